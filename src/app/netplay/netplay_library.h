// The netplay library and lobby client as the host sees them. This build links neither: every entry point
// gives the fixed answer of "no session", so the host behaves as if a session never exists. A build with a
// real library replaces these definitions; no caller changes.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

// --- session state ---
inline bool netplay_active() { return false; }
inline bool netplay_resimulating() { return false; }
inline uint32_t netplay_sim_tick() { return 0; }
inline int netplay_local_seat() { return -1; }
inline int netplay_local_input_player() { return -1; }
inline int netplay_input_pad() { return 0; }
inline const char* netplay_transport_name() { return "none"; }

struct NetplaySessionInfo {
  uint32_t aspect_width = 0;
  uint32_t aspect_height = 0;
  uint32_t session_descriptor = 0;
};
const NetplaySessionInfo* netplay_session_info();

inline bool netplay_is_host() { return false; }
inline bool netplay_rollback_enabled() { return false; }
inline uint32_t netplay_resolved_through() { return 0; }
inline bool netplay_input_desync() { return false; }
// Writes "off" (cut to the buffer) and zero tick and lead.
void netplay_stall_status(char* text, size_t capacity, uint32_t* tick, int32_t* lead);
// Writes "off" and two zero counts.
void netplay_architecture(char* text, size_t capacity, uint32_t* first, uint32_t* second);
inline bool netplay_pass_blocked() { return false; }
inline int netplay_present_override() { return 0; }

// --- start, end and lifecycle ---
inline int netplay_end() { return -1; }
inline void netplay_shutdown() {}
inline void netplay_release() {}
inline void netplay_guest_boot() {}
inline void netplay_guest_execute() {}
inline void netplay_bind_context(CpuContext*) {}
inline void netplay_disc_verified() {}
inline void netplay_after_admit_abandon() {}
inline void netplay_after_resync() {}

// --- frame pump and presentation ---
inline bool netplay_link_up() { return false; }
// Writes "off" (cut to the buffer).
void netplay_link_text(char* text, size_t capacity);
inline bool netplay_peer_gone() { return false; }
inline uint64_t netplay_boot_mismatch_since() { return 0; }
inline bool netplay_state_load_failed() { return false; }
inline bool netplay_state_barrier_pending() { return false; }
inline bool netplay_wants_input() { return false; }
inline bool netplay_tip_hold() { return false; }
inline bool netplay_tick_admitted() { return true; }
inline bool netplay_input_plugin_bypass() { return false; }
inline int netplay_admit_budget_ms() { return 1500; }
inline int netplay_frames_to_drop() { return 0; }
inline void netplay_poll() {}
inline void netplay_pump_begin() {}
inline void netplay_pump_idle() {}
inline void netplay_submit_input(uint64_t /*frame*/) {}
inline void netplay_input_captured() {}
inline void netplay_after_present_hold(bool /*flag*/) {}
inline void netplay_drop_frame() {}
inline void netplay_frame_hook() {}
inline void netplay_rollback_service() {}
inline void netplay_note_render_pass() {}

// --- save states and rollback ---
inline int netplay_save_state(int /*slot*/) { return 0; }
inline int netplay_load_state(int /*slot*/) { return 0; }
// Nonzero with a nonzero address makes the top-level dispatch resume there; nothing resumes in this build.
inline int rollback_take_resume_pc(CpuContext*, uint32_t* resume) {
  if (resume) *resume = 0;
  return 0;
}
inline uint32_t rollback_sticky_resume_pc() { return 0; }
inline void netplay_rollback_boundary(CpuContext*, uint32_t /*address*/) {}
// The CD-ROM controller's rollback command trace; never on without netplay.
inline bool rollback_cd_trace_enabled() { return false; }
inline uint64_t rollback_catchup_target() { return 0; }
inline uint32_t rollback_frontier_remaining() { return 0; }
inline bool rollback_hold_present() { return false; }

// --- lobby client and BIOS exchange ---
// Both write "this build has no lobby client" (cut to the buffer) and return -1.
int netplay_lobby_host(char* error, size_t capacity);
int netplay_lobby_join(char* error, size_t capacity);
// Writes "openbios" when the buffer holds at least 9 characters; zeroes both outputs.
void netplay_bios_identity(char* text, size_t capacity, uint32_t* size, uint32_t* checksum);
