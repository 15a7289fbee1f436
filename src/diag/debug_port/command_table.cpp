/*
 * Builds, while compiling, one table that pairs each debug command name with its handler, and
 * looks names up in it at run time. One array fixes the names and their order; a second, in an
 * order of its own, pairs names with handlers. A compile-time check proves that every handler
 * entry uses a listed name, and the two arrays are then joined by comparing text, leaving a null
 * handler where no entry matches. A closing row with a null name ends the table, and lookup walks
 * from the front until it meets the name or that row. The data is constant, so reading it needs no
 * lock.
 */
#include "diag/debug_port/commands.h"

#include <cstring>

#include "diag/debug_port/handlers.h"

namespace {

// Every command name in table order. A name whose family is not built in this tree has no handler and answers
// "unknown command"; the four aliases (read_ram/dump_ram, wtrace_arm/wtrace_add, wtrace_disarm/wtrace_del,
// wtrace_reset/wtrace_clear) share one handler each.
constexpr const char* kCommandNames[kDbgCommandCount] = {
    "phase_profile", "starv_ring", "data_shards", "vsync_query_hle", "warm_cd_route", "phase_hot", "gcp_ring",
    "idle_skip", "lockstep", "lockstep_func", "ping", "xlate", "parity_dump", "parity_ctl", "devtrace_dump",
    "devtrace_ctl", "latency", "vk_perf", "game_options", "stack_profile", "xprobe", "xprobe_arm", "xprobe_watch",
    "ce_profile", "frame", "frame_fingerprint", "record_frame", "record_frame_dump", "record_reads_dump",
    "get_registers", "read_ram", "dump_ram", "write_ram", "gpu_state", "geom_correction", "pgxp", "pgxp_tri_ring",
    "pgxp_store_ring", "pgxp_shadow", "host_profile", "pgxp_miss_ring", "ws_aspect_cone_site", "ws_margin",
    "ws_hud_mode", "ws_tag_stats", "mod_counters", "host_launch_timings", "resident_status", "netplay_status",
    "resident_events", "capture_mark", "present_image_ring_stats", "render_thread", "frame_gen",
    "present_image_ring_get", "kernel_bless", "ws_aspect", "display_aspect", "window_size", "ws_nw", "debug_key",
    "scanline", "ws_backdrop_ring", "ws_ui_groups", "ws_backdrop_margin", "ws_backdrop_stretch", "ws_dbg_stretch",
    "ws_far_threshold", "ws_dome", "ws_dome_probe", "ws_census", "vekt_freshfix", "mem_words", "vram_peek",
    "gl_coh_ring", "gl_present_ring", "present_ring", "gpu_timeline", "nclip_stats", "frame_perf", "batch_sites",
    "post_aa", "fmv_chroma", "texture_lod", "accurate_blending", "texture_filter", "bloom", "dithering",
    "gl_ws_ablate", "gl_interp", "render_pass_stats", "openxr_stats", "openxr_views", "openxr_control",
    "openxr_input", "openxr_hands", "stereo_stats", "stereo_dump", "render_pass_dump", "render_pass_refuse",
    "gl_wide_fast", "gl_texwin_batch", "synth_recurse", "gl_fbo_peek", "gl_vram_diff", "irq_state", "vblank_rate",
    "cycles_to_next_event", "timers_state", "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history",
    "cdrom_sector_history_clear", "cdrom_command_history", "cdrom_command_history_clear", "cdrom_trace_dump",
    "cdrom_trace_clear", "dma_state", "dma_trace_dump", "dma_trace_clear", "dma_cdrom_history", "sio_state",
    "mc_status", "spu_status", "spu_voices", "spu_ram", "spu_events", "spu_events_reset", "audio_stats", "audio_wav",
    "audio_events", "card_buffer_dump", "sio_arm_audit", "sio_burst_stats", "pace_state", "chain_trace", "sio_trace",
    "sio_trace_window", "sio_pc_trace", "sio_pc_window", "sio_ctrl_reg_trace", "sio_ctrl_reg_window",
    "sio_ctrl_reg_clear", "restore_trace", "restore_trace_window", "restore_trace_clear", "thread_trace",
    "thread_trace_clear", "thread_ctx_ring", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats",
    "sreg_trace_clear", "probe_trace", "probe_clear", "dirty_ram_stats", "dirty_ram_unsupported", "dirty_block_log",
    "dirty_flow_log", "dirty_insn_log", "dirty_insn_dump_file", "dirty_block_dump_file", "fntrace_arm",
    "fntrace_arm_clear", "fntrace_armed", "fntrace_clear", "fntrace_dump", "unknown_dispatch_log", "bioscall_dump",
    "guest_tty_dump", "bios_info", "hle_dump", "card_trace_dump", "card_txn_dump", "card_read_summary",
    "card_read_summary_reset", "card_data_writes", "card_data_writes_reset", "sio_irq_dump", "sio_irq_window",
    "evcb_snapshot", "evcb_walk_dump", "evcb_walk_stats", "imask_trace", "card_handoff", "watch", "unwatch",
    "wtrace_arm", "wtrace_disarm", "wtrace_disarm_all", "wtrace_reset", "wtrace_ranges", "wtrace_dump",
    "cdrom_timing_dump", "wtrace_stats", "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_boot_stats",
    "wtrace_boot_reset", "wtrace_all_dump", "wtrace_all_stats", "wtrace_all_reset", "wtrace_trans_dump",
    "wtrace_trans_stats", "wtrace_trans_reset", "call_focus_dump", "call_focus_stats", "call_focus_reset",
    "wtrace_range", "wtrace_add", "wtrace_del", "wtrace_clear", "freeze_check", "d44_ring", "irqctx_ring",
    "irq_exc_stats", "dma_hold_stats", "dma_hold_ring", "sp_ring", "disp_ring", "cyc_watch", "cyc_watch_dump",
    "cyc_watch_clear", "pc_probe_arm", "pc_probe_dump", "pc_probe_clear", "mmio_dump", "mmio_clear", "capture_freeze",
    "rtrace_dump", "rtrace_clear", "rtrace_arm", "rtrace_ranges", "rtrace_stats", "gp1_dump", "mdec_state",
    "mdec_trace", "fmv_state", "mdec_trace_clear", "set_input", "press", "pad_status", "rewind_status", "clear_input",
    "input_route_clear", "input_route_append", "input_route_start", "input_route_stop", "input_route_status",
    "savestate", "savestate_status", "snapshot_status", "turbo", "turbo_state", "pause", "continue", "step",
    "run_to_frame", "dirty_break_range", "dirty_break_clear", "dirty_break_state", "history", "get_frame",
    "frame_range", "frame_timeseries", "first_failure", "read_frame_ram", "set_snapshot", "get_snapshots",
    "screenshot", "screenshot_file", "screenshot_hires", "present_shot", "present_shot_seq", "host_osd_shot",
    "display_ring_get", "display_ring_aux", "display_ring_stats", "dump_buffer", "wide_full", "video_info",
    "hd_textures", "dynres", "dynres_force", "dynres_check", "screenshot_wide_hires", "wide_shot", "gpu_opcodes",
    "gpu_ring_stats", "gpu_frame_dump", "a0_history", "c0_history", "capture_quads", "get_quads", "gte_state",
    "gte_ring_dump", "gte_intpl_dump", "gte_frame_stats", "gte_latch_dump", "quit", "dispatch_stats",
    "segment_misses", "dispatch_check", "dispatch_tail", "card_mgr_trace", "card_mgr_clear", "fn_filter",
    "fn_disable", "fn_clear", "fn_stats", "fn_entry_dump", "fn_entry_tail", "fn_exit_dump", "overlay_dump",
    "cd_read_log", "disc_select", "cd_reinsert", "overlay_loader_status", "overlay_candidates",
    "overlay_static_entries", "overlay_native_ring", "overlay_irq_suppress_on", "overlay_irq_suppress_off",
    "overlay_irq_ratelimit", "overlay_native_event_granularity", "event_ring_dump", "event_ring_tail",
    "event_ring_clear", "overlay_diff_on", "overlay_diff_off", "overlay_shadow_dump", "overlay_shadow_detail",
    "overlay_fp_dump", "dirty_insn_gate", "insn_freeze", "insn_freeze_status", "insn_freeze_target", "s3_smear_watch",
    "callret_watch", "insn_freeze_snapshot", "ra_load_watch", "overlay_native_on", "overlay_native_off",
    "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump", "cdrom_instant_rate", "cd_overwrite",
    "cdrom_bursts", "cdrom_timing", "turbo_loads", "turbo_audio_sink", "load_transitions", "autocompile_status",
    "autocompile_run", "overlay_rescan",
};

// The handlers built in this tree, by name; an alias names its handler twice.
constexpr DbgCommand kBuilt[] = {
    {"ping", dbg_cmd_ping},
    {"frame", dbg_cmd_frame},
    {"get_registers", dbg_cmd_get_registers},
    {"irq_state", dbg_cmd_irq_state},
    {"cycles_to_next_event", dbg_cmd_cycles_to_next_event},
    {"read_ram", dbg_cmd_read_ram},
    {"dump_ram", dbg_cmd_read_ram},
    {"write_ram", dbg_cmd_write_ram},
    {"mem_words", dbg_cmd_mem_words},
    {"record_frame", dbg_cmd_record_frame},
    {"record_frame_dump", dbg_cmd_record_frame_dump},
    {"record_reads_dump", dbg_cmd_record_reads_dump},
    {"frame_fingerprint", dbg_cmd_frame_fingerprint},
    {"lockstep", dbg_cmd_lockstep},
    {"lockstep_func", dbg_cmd_lockstep_func},
    {"idle_skip", dbg_cmd_idle_skip},
    {"vsync_query_hle", dbg_cmd_vsync_query_hle},
    {"kernel_bless", dbg_cmd_kernel_bless},
    {"xprobe", dbg_cmd_xprobe},
    {"xprobe_arm", dbg_cmd_xprobe_arm},
    {"xprobe_watch", dbg_cmd_xprobe_watch},
    {"stack_profile", dbg_cmd_stack_profile},
    {"ce_profile", dbg_cmd_ce_profile},
    {"dispatch_stats", dbg_cmd_dispatch_stats},
    {"dispatch_check", dbg_cmd_dispatch_check},
    {"dispatch_tail", dbg_cmd_dispatch_tail},
    {"unknown_dispatch_log", dbg_cmd_unknown_dispatch_log},
    {"segment_misses", dbg_cmd_segment_misses},
    {"parity_ctl", dbg_cmd_parity_ctl},
    {"parity_dump", dbg_cmd_parity_dump},
    {"devtrace_ctl", dbg_cmd_devtrace_ctl},
    {"devtrace_dump", dbg_cmd_devtrace_dump},
    {"phase_profile", dbg_cmd_phase_profile},
    {"host_profile", dbg_cmd_host_profile},
    {"capture_mark", dbg_cmd_capture_mark},
    {"display_ring_stats", dbg_cmd_display_ring_stats},
    {"screenshot", dbg_cmd_screenshot},
    {"screenshot_file", dbg_cmd_screenshot_file},
    {"present_shot_seq", dbg_cmd_present_shot_seq},
    {"display_ring_get", dbg_cmd_display_ring_get},
    {"display_ring_aux", dbg_cmd_display_ring_aux},
    {"cyc_watch", dbg_cmd_cyc_watch},
    {"cyc_watch_dump", dbg_cmd_cyc_watch_dump},
    {"cyc_watch_clear", dbg_cmd_cyc_watch_clear},
    {"pc_probe_arm", dbg_cmd_pc_probe_arm},
    {"pc_probe_dump", dbg_cmd_pc_probe_dump},
    {"pc_probe_clear", dbg_cmd_pc_probe_clear},
    {"set_input", dbg_cmd_set_input},
    {"press", dbg_cmd_press},
    {"clear_input", dbg_cmd_clear_input},
    {"input_route_clear", dbg_cmd_input_route_clear},
    {"input_route_append", dbg_cmd_input_route_append},
    {"input_route_start", dbg_cmd_input_route_start},
    {"input_route_stop", dbg_cmd_input_route_stop},
    {"input_route_status", dbg_cmd_input_route_status},
    {"turbo", dbg_cmd_turbo},
    {"turbo_state", dbg_cmd_turbo_state},
    {"pad_status", dbg_cmd_pad_status},
    {"sio_state", dbg_cmd_sio_state},
    {"mc_status", dbg_cmd_mc_status},
    {"card_buffer_dump", dbg_cmd_card_buffer_dump},
    {"sio_arm_audit", dbg_cmd_sio_arm_audit},
    {"sio_burst_stats", dbg_cmd_sio_burst_stats},
    {"pace_state", dbg_cmd_pace_state},
    {"sio_trace", dbg_cmd_sio_trace},
    {"sio_trace_window", dbg_cmd_sio_trace_window},
    {"sio_pc_trace", dbg_cmd_sio_pc_trace},
    {"sio_pc_window", dbg_cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", dbg_cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", dbg_cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", dbg_cmd_sio_ctrl_reg_clear},
    {"pause", dbg_cmd_pause},
    {"continue", dbg_cmd_continue},
    {"step", dbg_cmd_step},
    {"run_to_frame", dbg_cmd_run_to_frame},
    {"dirty_break_range", dbg_cmd_dirty_break_range},
    {"dirty_break_clear", dbg_cmd_dirty_break_clear},
    {"dirty_break_state", dbg_cmd_dirty_break_state},
    {"history", dbg_cmd_history},
    {"get_frame", dbg_cmd_get_frame},
    {"frame_range", dbg_cmd_frame_range},
    {"frame_timeseries", dbg_cmd_frame_timeseries},
    {"first_failure", dbg_cmd_first_failure},
    {"read_frame_ram", dbg_cmd_read_frame_ram},
    {"set_snapshot", dbg_cmd_set_snapshot},
    {"get_snapshots", dbg_cmd_get_snapshots},
    {"ws_aspect_cone_site", dbg_cmd_ws_aspect_cone_site},
    {"ws_margin", dbg_cmd_ws_margin},
    {"ws_hud_mode", dbg_cmd_ws_hud_mode},
    {"ws_tag_stats", dbg_cmd_ws_tag_stats},
    {"ws_aspect", dbg_cmd_ws_aspect},
    {"ws_backdrop_ring", dbg_cmd_ws_backdrop_ring},
    {"ws_ui_groups", dbg_cmd_ws_ui_groups},
    {"ws_backdrop_margin", dbg_cmd_ws_backdrop_margin},
    {"ws_dbg_stretch", dbg_cmd_ws_dbg_stretch},
    {"ws_far_threshold", dbg_cmd_ws_far_threshold},
    {"ws_dome", dbg_cmd_ws_dome},
    {"ws_dome_probe", dbg_cmd_ws_dome_probe},
    {"ws_census", dbg_cmd_ws_census},
    {"card_trace_dump", dbg_cmd_card_trace_dump},
    {"card_txn_dump", dbg_cmd_card_txn_dump},
    {"card_read_summary", dbg_cmd_card_read_summary},
    {"card_read_summary_reset", dbg_cmd_card_read_summary_reset},
    {"card_data_writes", dbg_cmd_card_data_writes},
    {"card_data_writes_reset", dbg_cmd_card_data_writes_reset},
    {"sio_irq_dump", dbg_cmd_sio_irq_dump},
    {"sio_irq_window", dbg_cmd_sio_irq_window},
    {"imask_trace", dbg_cmd_imask_trace},
    {"card_handoff", dbg_cmd_card_handoff},
    {"cdrom_timing_dump", dbg_cmd_cdrom_timing_dump},
    {"mdec_state", dbg_cmd_mdec_state},
    {"mdec_trace", dbg_cmd_mdec_trace},
    {"mdec_trace_clear", dbg_cmd_mdec_trace_clear},
    {"timers_state", dbg_cmd_timers_state},
    {"cdrom_sector_history", dbg_cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", dbg_cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", dbg_cmd_cdrom_command_history},
    {"cdrom_command_history_clear", dbg_cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", dbg_cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", dbg_cmd_cdrom_trace_clear},
    {"dma_state", dbg_cmd_dma_state},
    {"dma_trace_dump", dbg_cmd_dma_trace_dump},
    {"dma_trace_clear", dbg_cmd_dma_trace_clear},
    {"cdrom_state", dbg_cmd_cdrom_state},
    {"cdrom_sector_dump", dbg_cmd_cdrom_sector_dump},
    {"spu_status", dbg_cmd_spu_status},
    {"spu_voices", dbg_cmd_spu_voices},
    {"spu_ram", dbg_cmd_spu_ram},
    {"spu_events", dbg_cmd_spu_events},
    {"spu_events_reset", dbg_cmd_spu_events_reset},
    {"audio_stats", dbg_cmd_audio_stats},
    {"audio_wav", dbg_cmd_audio_wav},
    {"audio_events", dbg_cmd_audio_events},
    {"phase_hot", dbg_cmd_phase_hot},
    {"gcp_ring", dbg_cmd_gcp_ring},
    {"starv_ring", dbg_cmd_starv_ring},
    {"latency", dbg_cmd_latency},
    {"vk_perf", dbg_cmd_vk_perf},
    {"gpu_timeline", dbg_cmd_gpu_timeline},
    {"present_ring", dbg_cmd_present_ring},
    {"gl_present_ring", dbg_cmd_gl_present_ring},
    {"gl_coh_ring", dbg_cmd_gl_coh_ring},
    {"present_image_ring_stats", dbg_cmd_present_image_ring_stats},
    {"present_image_ring_get", dbg_cmd_present_image_ring_get},
    {"render_thread", dbg_cmd_render_thread},
    {"frame_gen", dbg_cmd_frame_gen},
    {"host_launch_timings", dbg_cmd_host_launch_timings},
    {"rewind_status", dbg_cmd_rewind_status},
    {"savestate", dbg_cmd_savestate},
    {"savestate_status", dbg_cmd_savestate_status},
    {"snapshot_status", dbg_cmd_snapshot_status},
    {"watch", dbg_cmd_watch},
    {"unwatch", dbg_cmd_unwatch},
    {"wtrace_arm", dbg_cmd_wtrace_arm},
    {"wtrace_disarm", dbg_cmd_wtrace_disarm},
    {"wtrace_disarm_all", dbg_cmd_wtrace_disarm_all},
    {"wtrace_reset", dbg_cmd_wtrace_reset},
    {"wtrace_ranges", dbg_cmd_wtrace_ranges},
    {"wtrace_range", dbg_cmd_wtrace_range},
    {"wtrace_dump", dbg_cmd_wtrace_dump},
    {"wtrace_stats", dbg_cmd_wtrace_stats},
    {"wtrace_boot_dump", dbg_cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", dbg_cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", dbg_cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", dbg_cmd_wtrace_boot_reset},
    {"wtrace_all_dump", dbg_cmd_wtrace_all_dump},
    {"wtrace_all_stats", dbg_cmd_wtrace_all_stats},
    {"wtrace_all_reset", dbg_cmd_wtrace_all_reset},
    {"wtrace_trans_dump", dbg_cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", dbg_cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", dbg_cmd_wtrace_trans_reset},
    {"call_focus_dump", dbg_cmd_call_focus_dump},
    {"call_focus_stats", dbg_cmd_call_focus_stats},
    {"call_focus_reset", dbg_cmd_call_focus_reset},
    {"mmio_dump", dbg_cmd_mmio_dump},
    {"mmio_clear", dbg_cmd_mmio_clear},
    {"rtrace_dump", dbg_cmd_rtrace_dump},
    {"rtrace_clear", dbg_cmd_rtrace_clear},
    {"rtrace_arm", dbg_cmd_rtrace_arm},
    {"rtrace_ranges", dbg_cmd_rtrace_ranges},
    {"rtrace_stats", dbg_cmd_rtrace_stats},
    {"gp1_dump", dbg_cmd_gp1_dump},
    {"wtrace_add", dbg_cmd_wtrace_arm},
    {"wtrace_del", dbg_cmd_wtrace_disarm},
    {"wtrace_clear", dbg_cmd_wtrace_reset},
    {"vblank_rate", dbg_cmd_vblank_rate},
    {"dma_cdrom_history", dbg_cmd_dma_cdrom_history},
    {"quit", dbg_cmd_quit},
};

// Names compared up to the first difference (no length taken first), so the table builds within the compiler's
// budget for constant evaluation.
constexpr bool same_name(const char* a, const char* b) {
  // Stops at the end of a or at the first difference. Testing only a for its terminator protects b
  // as well: if b is shorter, its zero differs from a's character and ends the loop before b is
  // read past its end. "press" against "present_ring" stops after four equal characters, at s
  // against e. Neither pointer may be null.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // True only if both strings ended together, since the loop leaves on a's terminator or on a
  // mismatch. With a "turbo" and b "turbo_state" it stops after five steps with zero against an
  // underscore, so a name that is just the beginning of another does not match it.
  return *a == *b;
}

// Finds the handler by scanning kBuilt from the front, so if a name were entered twice the first
// entry would win. build_table calls it once for each listed name. "dump_ram" yields
// dbg_cmd_read_ram, the same function as "read_ram", while "gte_state" has no entry and yields
// null.
constexpr DbgHandler built_handler(const char* name) {
  for (const DbgCommand& c : kBuilt) {
    if (same_name(c.name, name)) return c.handler;
  }
  // Null is a valid result, not an error: build_table stores it, the name keeps its row, and
  // whoever calls through a row has to test the handler first.
  return nullptr;
}

// Compares kBuilt with kCommandNames. This is needed because build_table walks only the names and
// asks for a handler for each; a handler entry whose name is spelled differently would never be
// asked for and would drop out of the table without a sign. The check works in one direction: a
// listed name without a handler passes, because that is how commands that are not built are
// represented.
constexpr bool every_built_command_is_named() {
  for (const DbgCommand& c : kBuilt) {
    bool named = false;
    // Once named is true, the || skips same_name, so the remaining names cost no character
    // comparisons, which keeps down the work done in constant evaluation. For "ping", the eleventh
    // name, eleven names are compared and the rest are only stepped over.
    for (const char* name : kCommandNames) named = named || same_name(name, c.name);
    if (!named) return false;
  }
  return true;
}
// To add a command, put its name in kCommandNames, raise kDbgCommandCount in commands.h to match,
// and enter the handler in kBuilt. With only the last step done, this assertion stops the build.
// With more names than the count allows, the array itself fails to compile.
static_assert(every_built_command_is_named(), "a built handler's name is not a row of the table");

// Joins the two lists row by row. The order comes from kCommandNames alone, so entries in kBuilt
// can be moved without changing a row's index: "phase_profile" is row 0 and "starv_ring" row 1,
// although their handlers come well after that of "ping" in kBuilt.
constexpr DbgCommandTable build_table() {
  DbgCommandTable table{};
  for (uint32_t i = 0; i < kDbgCommandCount; ++i) {
    // A count larger than the number of names would leave null pointers at the end of
    // kCommandNames. built_handler would then read through one, which is not allowed in a constant
    // expression, so the table would fail to compile instead of holding an early null name that
    // cuts lookup short.
    table.rows[i] = DbgCommand{kCommandNames[i], built_handler(kCommandNames[i])};
  }
  // Index 356 is the last of the 357 slots, just past the rows filled above. dbg_command_find uses
  // no count and relies on this null name to stop; without it the walk would run off the array.
  table.rows[kDbgCommandCount] = DbgCommand{nullptr, nullptr};
  return table;
}

}  // namespace

// constinit makes the compiler reject this line if build_table cannot be evaluated at compile
// time, so the table is complete before any code runs and can be searched even from the
// constructors of other global objects. A const object at namespace scope would normally have
// internal linkage; the extern declaration in commands.h makes it external, so that header has to
// be included above this line.
constinit const DbgCommandTable dbg_command_table = build_table();

// Compares whole names from the front, 356 of them when nothing matches. Two results must be told
// apart: null means that no such name is listed, while a row whose handler is null means that the
// name is known but has nothing to run, so a caller checks the row and then its handler. The
// pointer refers to the constant table, stays valid for the whole run and must not be freed. name
// must be a terminated string and not null, because strcmp reads it unchecked.
const DbgCommand* dbg_command_find(const char* name) {
  // The test on row->name comes before strcmp in each round, so the null name of the closing row
  // is never passed to it.
  for (const DbgCommand* row = dbg_command_table.rows; row->name != nullptr; ++row) {
    // An alias returns its own row, not that of the name it doubles: "wtrace_add" gives the row
    // named "wtrace_add", whose handler is dbg_cmd_wtrace_arm.
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}
