// The background compile runner: starts the outside translator and compiler as a child process on the
// capture store, reads its output, loads every library it announces on a worker thread and adopts them on
// the main thread, one per host frame. Also the backend choice, the command check and the status JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/capture.h"

// Backend codes.
constexpr int OVERLAY_BACKEND_GCC = 1;
constexpr int OVERLAY_BACKEND_AUTO = 2;
constexpr int OVERLAY_BACKEND_TCC = 3;
constexpr int OVERLAY_BACKEND_AUTO_NO_GCC = 4;
// The longest command the runner takes, in characters.
constexpr size_t OVERLAY_AUTOCOMPILE_CMD_LIMIT = 8191;

// The backend for a request (null, "gcc", "tcc", "auto-no-gcc", other: automatic) and whether gcc is
// available; `PSX_OVERLAY_BACKEND` overrides. Result OVERLAY_BACKEND_GCC or OVERLAY_BACKEND_TCC.
int overlay_backend_select(const char* request, bool gcc_available);
int overlay_backend_effective();
const char* overlay_backend_name(int code);
const char* overlay_backend_note();
// Whether gcc, cc or clang is an executable file in a `PATH` folder (searched once per process).
bool overlay_toolchain_find_gcc();
// The same search over a given `PATH` text, uncached.
bool overlay_toolchain_search_gcc(const char* path_list);

void overlay_autocompile_set_paths(const char* cache_dir, const char* capture_path);
// Stores and checks a command. With `argv` (the default command) the child runs that vector directly and
// `command` is its text for messages; without it the command is the user's own, run by "/bin/sh -c".
void overlay_autocompile_check_command(const char* command, const char* working_dir,
                                       const std::vector<std::string>* argv = nullptr);

bool overlay_autocompile_configured();
bool overlay_autocompile_start();
void overlay_autocompile_pump();
// Writes the status object into `out` (NUL-terminated); returns its length.
size_t overlay_autocompile_status_json(char* out, size_t capacity);
// Escapes `text` into `out` as the status object does; stops 8 bytes before the end. Returns the length.
size_t json_escape_into(char* out, size_t capacity, const char* text, size_t length);

// Counters of the runner, for tests and the status.
struct OverlayAutocompileCounters {
  int state;  // 0 idle, 1 running, 2 done
  uint32_t runs, fails, rescans, consecutive_fails;
  int last_exit;
  uint32_t shard_ok, shard_fail, shard_skipped, shard_fail_total;
  bool shard_result_seen;
  uint32_t malformed, publish_fail, alloc_fail;
  uint64_t retry_deadline_ms;
  uint32_t published_adopted;
  uint32_t ready;  // libraries loaded and waiting for the main thread's pump
};
OverlayAutocompileCounters overlay_autocompile_counters();
// The process id of the running child (its process group), 0 when none.
int overlay_autocompile_child_pid();
// The clock the back-off reads (milliseconds since start); null restores the steady clock.
void overlay_autocompile_set_clock(uint64_t (*now_ms)());
// Parses one result line as the reader does: true with the three counts when it matches.
bool overlay_autocompile_parse_result(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// Applies the failure back-off once (a failed run).
void overlay_autocompile_backoff();
// Shuts the runner down and forgets every state (tests).
void overlay_autocompile_reset();

// The runner's internals shared by its two files.
uint64_t overlay_autocompile_now_ms();
void overlay_autocompile_record_degraded(const std::string& reason);
