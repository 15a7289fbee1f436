/*
 * Supplies the table of netplay entry points used when no real library is installed, and holds the
 * pointer through which the header's inline wrappers call. The pointer starts at that table and
 * netplay_library_set moves it, so a caller needs no test of its own for a library. The functions
 * here give fixed answers and fill the outputs they are handed, so the caller reads defined
 * values.
 */
#include "app/netplay/netplay_library.h"

#include <cstdio>

namespace {

// Cuts `what` to capacity - 1 characters and terminates it; a null buffer or a capacity of 0 is
// skipped.
void put_text(char* text, size_t capacity, const char* what) {
  if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "%s", what);
}

bool no() { return false; }
bool yes() { return true; }
uint32_t zero_u32() { return 0; }
uint64_t zero_u64() { return 0; }
int zero() { return 0; }
int none() { return -1; }
void nothing() {}

// Hands out one value-initialised record that lives as long as the program, so its fields can be
// read without a null check.
const NetplaySessionInfo* absent_session_info() {
  static const NetplaySessionInfo info{};
  return &info;
}

bool absent_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) {
  if (tick) *tick = 0;
  if (local) *local = 0;
  if (remote) *remote = 0;
  return false;
}

void absent_stall_status(char* text, size_t capacity, uint32_t* tick, int32_t* lead) {
  put_text(text, capacity, "off");
  if (tick) *tick = 0;
  if (lead) *lead = 0;
}

void absent_architecture(char* text, size_t capacity, uint32_t* first, uint32_t* second) {
  put_text(text, capacity, "off");
  if (first) *first = 0;
  if (second) *second = 0;
}

void absent_link_text(char* text, size_t capacity) { put_text(text, capacity, "off"); }

int absent_lobby(char* error, size_t capacity) {
  put_text(error, capacity, "this build has no lobby client");
  return -1;
}

void absent_bios_identity(char* text, size_t capacity, uint32_t* size, uint32_t* checksum) {
  // Nine bytes are the 8 letters plus the terminator. Unlike put_text, this leaves a smaller
  // buffer untouched instead of cutting the name.
  if (text != nullptr && capacity >= 9) std::snprintf(text, capacity, "%s", "openbios");
  if (size) *size = 0;
  if (checksum) *checksum = 0;
}

int absent_take_resume_pc(CpuContext*, uint32_t* resume) {
  if (resume) *resume = 0;
  return 0;
}

// Fill every entry, in the order the struct declares them: the wrappers call through without a
// null check, and designated initialisers must follow that order. tick_admitted is the one flag
// that answers true, so a wait for admission ends at once.
constexpr NetplayLibrary kAbsent = {
    .active = no,
    .resimulating = no,
    .sim_tick = zero_u32,
    .local_seat = none,
    .local_input_player = none,
    .input_pad = zero,
    .transport_name = [] { return "none"; },
    .session_info = absent_session_info,
    .is_host = no,
    .rollback_enabled = no,
    .resolved_through = zero_u32,
    .input_desync = absent_input_desync,
    .stall_status = absent_stall_status,
    .architecture = absent_architecture,
    .pass_blocked = no,
    .present_override = zero,

    .start = [](const NetplayLaunch*) { return -1; },
    .end = none,
    .shutdown = nothing,
    .release = nothing,
    .guest_boot = nothing,
    .guest_execute = nothing,
    .bind_context = [](CpuContext*) {},
    .disc_verified = nothing,
    .after_admit_abandon = nothing,
    .after_resync = nothing,

    .link_up = no,
    .link_text = absent_link_text,
    .peer_gone = no,
    .boot_mismatch_since = zero_u64,
    .state_load_failed = no,
    .state_barrier_pending = no,
    .admit_wait_since = zero_u64,
    .wants_input = no,
    .tip_hold = no,
    .tick_admitted = yes,
    .input_plugin_bypass = no,
    .admit_budget_ms = [] { return 1500; },
    .frames_to_drop = zero,
    .poll = nothing,
    .pump_begin = nothing,
    .pump_idle = nothing,
    .submit_input = [](const PadInputFrame*) {},
    .input_captured = nothing,
    .after_present_hold = [](bool) {},
    .drop_frame = nothing,
    .frame_hook = nothing,
    .rollback_service = nothing,
    .note_render_pass = nothing,

    .save_state = [](int) { return 0; },
    .load_state = [](int) { return 0; },
    .take_resume_pc = absent_take_resume_pc,
    .sticky_resume_pc = zero_u32,
    .rollback_boundary = [](CpuContext*, uint32_t) {},
    .cd_trace_enabled = no,
    .catchup_target = zero_u64,
    .frontier_remaining = zero_u32,
    .hold_present = no,

    .lobby_host = absent_lobby,
    .lobby_join = absent_lobby,
    .bios_identity = absent_bios_identity,
};

}  // namespace

// Initialised from a constant address, so the wrappers already work during the start-up of other
// static objects.
const NetplayLibrary* g_netplay_library = &kAbsent;

const NetplayLibrary& netplay_library_absent() { return kAbsent; }

void netplay_library_set(const NetplayLibrary* library) { g_netplay_library = library != nullptr ? library : &kAbsent; }
