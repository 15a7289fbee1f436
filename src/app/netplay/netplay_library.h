// The netplay library and lobby client as the host sees them: one table of entry points. This build links
// neither, so the table in force is the absent library's, whose every answer means "no session" (false, 0, -1,
// "off", "none"); the host then behaves as if a session never exists. A build with a real library (or a test
// with a fake one) installs its own table; no caller changes. All entry points run on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/mod_netplay.h"

struct CpuContext;
struct NetplayLaunch;
struct PadInputFrame;


struct NetplayLibrary {
  // --- session state ---
  bool (*active)();
  bool (*resimulating)();
  uint32_t (*sim_tick)();
  int (*local_seat)();
  int (*local_input_player)();
  int (*input_pad)();
  const char* (*transport_name)();
  const NetplaySessionInfo* (*session_info)();
  bool (*is_host)();
  bool (*rollback_enabled)();
  uint32_t (*resolved_through)();
  // True while the two players' inputs for one tick disagree; the outputs (each optional) name the tick and the
  // two input words.
  bool (*input_desync)(uint32_t* tick, uint32_t* local, uint32_t* remote);
  // Stall text (cut to the buffer), the tick and the lead.
  void (*stall_status)(char* text, size_t capacity, uint32_t* tick, int32_t* lead);
  void (*architecture)(char* text, size_t capacity, uint32_t* first, uint32_t* second);
  bool (*pass_blocked)();
  int (*present_override)();

  // --- start, end and lifecycle ---
  int (*start)(const NetplayLaunch* launch);  // 0 on success
  int (*end)();
  void (*shutdown)();
  void (*release)();
  void (*guest_boot)();
  void (*guest_execute)();
  void (*bind_context)(CpuContext* ctx);
  void (*disc_verified)();
  void (*after_admit_abandon)();
  void (*after_resync)();

  // --- frame pump and presentation ---
  bool (*link_up)();
  void (*link_text)(char* text, size_t capacity);
  bool (*peer_gone)();
  uint64_t (*boot_mismatch_since)();  // host millisecond time the boot digests began to disagree; 0 none
  bool (*state_load_failed)();
  bool (*state_barrier_pending)();
  uint64_t (*admit_wait_since)();     // host millisecond time the oldest waiting tick began to wait; 0 none
  bool (*wants_input)();
  bool (*tip_hold)();
  bool (*tick_admitted)();
  bool (*input_plugin_bypass)();
  int (*admit_budget_ms)();
  int (*frames_to_drop)();
  void (*poll)();
  void (*pump_begin)();
  void (*pump_idle)();
  void (*submit_input)(const PadInputFrame* frame);
  void (*input_captured)();
  void (*after_present_hold)(bool flag);
  void (*drop_frame)();
  void (*frame_hook)();
  void (*rollback_service)();
  void (*note_render_pass)();

  // --- save states and rollback ---
  int (*save_state)(int slot);
  int (*load_state)(int slot);
  int (*take_resume_pc)(CpuContext* ctx, uint32_t* resume);
  uint32_t (*sticky_resume_pc)();
  void (*rollback_boundary)(CpuContext* ctx, uint32_t address);
  bool (*cd_trace_enabled)();
  uint64_t (*catchup_target)();
  uint32_t (*frontier_remaining)();
  bool (*hold_present)();

  // --- lobby client and BIOS exchange ---
  int (*lobby_host)(char* error, size_t capacity);
  int (*lobby_join)(char* error, size_t capacity);
  void (*bios_identity)(char* text, size_t capacity, uint32_t* size, uint32_t* checksum);
};

// The table in force; never null.
extern const NetplayLibrary* g_netplay_library;
// The absent library's table: a fake copies it and replaces the entries it cares about.
const NetplayLibrary& netplay_library_absent();
// Installs a library table (it must outlive its use); null restores the absent library.
void netplay_library_set(const NetplayLibrary* library);

// --- session state ---
inline bool netplay_active() { return g_netplay_library->active(); }
inline bool netplay_resimulating() { return g_netplay_library->resimulating(); }
inline uint32_t netplay_sim_tick() { return g_netplay_library->sim_tick(); }
inline int netplay_local_seat() { return g_netplay_library->local_seat(); }
inline int netplay_local_input_player() { return g_netplay_library->local_input_player(); }
inline int netplay_input_pad() { return g_netplay_library->input_pad(); }
inline const char* netplay_transport_name() { return g_netplay_library->transport_name(); }
inline const NetplaySessionInfo* netplay_session_info() { return g_netplay_library->session_info(); }
inline bool netplay_is_host() { return g_netplay_library->is_host(); }
inline bool netplay_rollback_enabled() { return g_netplay_library->rollback_enabled(); }
inline uint32_t netplay_resolved_through() { return g_netplay_library->resolved_through(); }
inline bool netplay_input_desync(uint32_t* tick = nullptr, uint32_t* local = nullptr, uint32_t* remote = nullptr) {
  return g_netplay_library->input_desync(tick, local, remote);
}
inline void netplay_stall_status(char* text, size_t capacity, uint32_t* tick, int32_t* lead) {
  g_netplay_library->stall_status(text, capacity, tick, lead);
}
inline void netplay_architecture(char* text, size_t capacity, uint32_t* first, uint32_t* second) {
  g_netplay_library->architecture(text, capacity, first, second);
}
inline bool netplay_pass_blocked() { return g_netplay_library->pass_blocked(); }
inline int netplay_present_override() { return g_netplay_library->present_override(); }

// --- start, end and lifecycle ---
inline int netplay_start(const NetplayLaunch* launch) { return g_netplay_library->start(launch); }
inline int netplay_end() { return g_netplay_library->end(); }
inline void netplay_shutdown() { g_netplay_library->shutdown(); }
inline void netplay_release() { g_netplay_library->release(); }
inline void netplay_guest_boot() { g_netplay_library->guest_boot(); }
inline void netplay_guest_execute() { g_netplay_library->guest_execute(); }
inline void netplay_bind_context(CpuContext* ctx) { g_netplay_library->bind_context(ctx); }
inline void netplay_disc_verified() { g_netplay_library->disc_verified(); }
inline void netplay_after_admit_abandon() { g_netplay_library->after_admit_abandon(); }
inline void netplay_after_resync() { g_netplay_library->after_resync(); }

// --- frame pump and presentation ---
inline bool netplay_link_up() { return g_netplay_library->link_up(); }
inline void netplay_link_text(char* text, size_t capacity) { g_netplay_library->link_text(text, capacity); }
inline bool netplay_peer_gone() { return g_netplay_library->peer_gone(); }
inline uint64_t netplay_boot_mismatch_since() { return g_netplay_library->boot_mismatch_since(); }
inline bool netplay_state_load_failed() { return g_netplay_library->state_load_failed(); }
inline bool netplay_state_barrier_pending() { return g_netplay_library->state_barrier_pending(); }
inline uint64_t netplay_admit_wait_since() { return g_netplay_library->admit_wait_since(); }
inline bool netplay_wants_input() { return g_netplay_library->wants_input(); }
inline bool netplay_tip_hold() { return g_netplay_library->tip_hold(); }
inline bool netplay_tick_admitted() { return g_netplay_library->tick_admitted(); }
inline bool netplay_input_plugin_bypass() { return g_netplay_library->input_plugin_bypass(); }
inline int netplay_admit_budget_ms() { return g_netplay_library->admit_budget_ms(); }
inline int netplay_frames_to_drop() { return g_netplay_library->frames_to_drop(); }
inline void netplay_poll() { g_netplay_library->poll(); }
inline void netplay_pump_begin() { g_netplay_library->pump_begin(); }
inline void netplay_pump_idle() { g_netplay_library->pump_idle(); }
inline void netplay_submit_input(const PadInputFrame* frame) { g_netplay_library->submit_input(frame); }
inline void netplay_input_captured() { g_netplay_library->input_captured(); }
inline void netplay_after_present_hold(bool flag) { g_netplay_library->after_present_hold(flag); }
inline void netplay_drop_frame() { g_netplay_library->drop_frame(); }
inline void netplay_frame_hook() { g_netplay_library->frame_hook(); }
inline void netplay_rollback_service() { g_netplay_library->rollback_service(); }
inline void netplay_note_render_pass() { g_netplay_library->note_render_pass(); }

// --- save states and rollback ---
inline int netplay_save_state(int slot) { return g_netplay_library->save_state(slot); }
inline int netplay_load_state(int slot) { return g_netplay_library->load_state(slot); }
// Nonzero with a nonzero address makes the top-level dispatch resume there; nothing resumes without a session.
inline int rollback_take_resume_pc(CpuContext* ctx, uint32_t* resume) {
  return g_netplay_library->take_resume_pc(ctx, resume);
}
inline uint32_t rollback_sticky_resume_pc() { return g_netplay_library->sticky_resume_pc(); }
inline void netplay_rollback_boundary(CpuContext* ctx, uint32_t address) {
  g_netplay_library->rollback_boundary(ctx, address);
}
// The CD-ROM controller's rollback command trace; never on without netplay.
inline bool rollback_cd_trace_enabled() { return g_netplay_library->cd_trace_enabled(); }
inline uint64_t rollback_catchup_target() { return g_netplay_library->catchup_target(); }
inline uint32_t rollback_frontier_remaining() { return g_netplay_library->frontier_remaining(); }
inline bool rollback_hold_present() { return g_netplay_library->hold_present(); }

// --- lobby client and BIOS exchange ---
// The absent library writes "this build has no lobby client" (cut to the buffer) and returns -1.
inline int netplay_lobby_host(char* error, size_t capacity) { return g_netplay_library->lobby_host(error, capacity); }
inline int netplay_lobby_join(char* error, size_t capacity) { return g_netplay_library->lobby_join(error, capacity); }
// The absent library writes "openbios" when the buffer holds at least 9 characters and zeroes both outputs.
inline void netplay_bios_identity(char* text, size_t capacity, uint32_t* size, uint32_t* checksum) {
  g_netplay_library->bios_identity(text, capacity, size, checksum);
}
