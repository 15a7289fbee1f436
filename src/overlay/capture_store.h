// Overlay capture store: snapshots of the RAM pages that held executed code, with the executed and dispatched
// program counters, written as "corvaline overlay capture v3" JSON for the outside translator. Every snapshot
// goes to the latest file, to a content-addressed ".d" history and, when durable history is on, to an
// addendum of JSON lines (and immutable copies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A store path of this many bytes or more is refused.
constexpr size_t OVERLAY_CAPTURE_PATH_LIMIT = 768;
// A capture file is read back (to compare a history entry) only up to this size: far above any snapshot of
// 8 MiB of RAM, low enough that a wrong file cannot fill memory.
constexpr uint64_t OVERLAY_CAPTURE_FILE_CAP = 256u << 20;

// Sets the latest-file path (empty or null: "overlay_captures.json"); false with a message on standard error
// when it is too long. Starts the preservation writer.
bool overlay_capture_set_path(const char* path);
// The store path as "<dir>/overlay_captures.json" ("." when dir is empty or null).
bool overlay_capture_set_dir(const char* dir);
const std::string& overlay_capture_path();
void overlay_capture_set_enabled(bool enabled);
bool overlay_capture_enabled();
// Capture turns active with the first device load after the game's entry.
void overlay_capture_set_active(bool active);
bool overlay_capture_active();
// Durable history: the flag, the immutable-copy folder (null or empty: none) and the game identifier.
void overlay_capture_history_init(bool enabled, const char* immutable_dir, const char* game_id);
const std::string& overlay_capture_addendum_path();
const std::string& overlay_capture_run_id();
const std::string& overlay_capture_game_name();

// Words of a page map over the RAM in use.
uint32_t overlay_capture_map_words();
// Sets the page-map bit of every page in [start, end) holding an executed-word bit; `widen` grows the page
// range by one page each side where RAM allows.
void overlay_capture_page_map(uint32_t* map, uint32_t words, const uint32_t* executed, uint32_t start,
                              uint32_t end, bool widen);
// The next snapshot sequence number (the first is 1).
uint64_t overlay_capture_next_sequence();
// Writes one snapshot (`planes` are the kuseg, kseg0 and kseg1 planes, adjacent); returns its content hash, 0
// on failure. Safe from several threads at once.
uint64_t overlay_capture_persist(uint32_t map_words, const uint32_t* map, const uint32_t* entries,
                                 const uint32_t* planes, const uint32_t* executed, const uint8_t* ram,
                                 const char* reason, uint64_t sequence);
// A snapshot of the live bitmaps and RAM over [start, end); 0 when capture is not active or on failure.
uint64_t overlay_capture_write_range(const char* reason, uint32_t start, uint32_t end, bool widen);

// The snapshot text of a page map, as persist writes it (used by persist and by tests).
std::string overlay_capture_snapshot_text(uint32_t map_words, const uint32_t* map, const uint32_t* entries,
                                          const uint32_t* planes, const uint32_t* executed, const uint8_t* ram);
// Forgets the whole store state (path, flags, history, sequence counters).
void overlay_capture_store_reset();
