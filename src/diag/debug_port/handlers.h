// The handlers of the debug commands built in this tree, one declaration per command (an alias shares one).
// Each runs on the emulation thread inside dbg_poll with the request id and the whole request line, and writes
// its reply with the writers of diag/debug_port/reply.h.
#pragma once

#include <cstdint>

// Guest CPU and memory (cpu_commands.cpp).
void dbg_cmd_ping(int32_t id, const char* line);
void dbg_cmd_frame(int32_t id, const char* line);
void dbg_cmd_get_registers(int32_t id, const char* line);
void dbg_cmd_read_ram(int32_t id, const char* line);  // also "dump_ram"
void dbg_cmd_write_ram(int32_t id, const char* line);
void dbg_cmd_mem_words(int32_t id, const char* line);
void dbg_cmd_record_frame(int32_t id, const char* line);
void dbg_cmd_record_frame_dump(int32_t id, const char* line);
void dbg_cmd_record_reads_dump(int32_t id, const char* line);
void dbg_cmd_frame_fingerprint(int32_t id, const char* line);

// The execution core's checkers and probes (core_probe_commands.cpp).
void dbg_cmd_lockstep(int32_t id, const char* line);
void dbg_cmd_lockstep_func(int32_t id, const char* line);
void dbg_cmd_idle_skip(int32_t id, const char* line);
void dbg_cmd_vsync_query_hle(int32_t id, const char* line);
void dbg_cmd_kernel_bless(int32_t id, const char* line);
void dbg_cmd_xprobe(int32_t id, const char* line);
void dbg_cmd_xprobe_arm(int32_t id, const char* line);
void dbg_cmd_xprobe_watch(int32_t id, const char* line);
void dbg_cmd_stack_profile(int32_t id, const char* line);
void dbg_cmd_ce_profile(int32_t id, const char* line);

// Guest-call dispatch (dispatch_commands.cpp).
void dbg_cmd_dispatch_stats(int32_t id, const char* line);
void dbg_cmd_dispatch_check(int32_t id, const char* line);
void dbg_cmd_dispatch_tail(int32_t id, const char* line);
void dbg_cmd_unknown_dispatch_log(int32_t id, const char* line);
void dbg_cmd_segment_misses(int32_t id, const char* line);

// The guest-thread transition ring and the device-event ring (trace_commands.cpp).
void dbg_cmd_parity_ctl(int32_t id, const char* line);
void dbg_cmd_parity_dump(int32_t id, const char* line);
void dbg_cmd_devtrace_ctl(int32_t id, const char* line);
void dbg_cmd_devtrace_dump(int32_t id, const char* line);

// Interrupts, device events, the CD-ROM sector timing and the MDEC (device_commands.cpp).
void dbg_cmd_irq_state(int32_t id, const char* line);
void dbg_cmd_cycles_to_next_event(int32_t id, const char* line);
void dbg_cmd_vblank_rate(int32_t id, const char* line);
void dbg_cmd_cdrom_timing_dump(int32_t id, const char* line);
void dbg_cmd_cdrom_state(int32_t id, const char* line);
void dbg_cmd_cdrom_sector_dump(int32_t id, const char* line);
void dbg_cmd_mdec_state(int32_t id, const char* line);
void dbg_cmd_mdec_trace(int32_t id, const char* line);
void dbg_cmd_mdec_trace_clear(int32_t id, const char* line);

// The root counters and the CD-ROM and DMA rings (ring_listing_commands.cpp).
void dbg_cmd_timers_state(int32_t id, const char* line);
void dbg_cmd_cdrom_sector_history(int32_t id, const char* line);
void dbg_cmd_cdrom_sector_history_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_command_history(int32_t id, const char* line);
void dbg_cmd_cdrom_command_history_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_trace_dump(int32_t id, const char* line);
void dbg_cmd_cdrom_trace_clear(int32_t id, const char* line);
void dbg_cmd_dma_state(int32_t id, const char* line);
void dbg_cmd_dma_trace_dump(int32_t id, const char* line);
void dbg_cmd_dma_trace_clear(int32_t id, const char* line);
void dbg_cmd_dma_cdrom_history(int32_t id, const char* line);

// The memory-card and controller-port traces (card_trace_commands.cpp).
void dbg_cmd_card_trace_dump(int32_t id, const char* line);
void dbg_cmd_card_txn_dump(int32_t id, const char* line);
void dbg_cmd_card_read_summary(int32_t id, const char* line);
void dbg_cmd_card_read_summary_reset(int32_t id, const char* line);
void dbg_cmd_card_data_writes(int32_t id, const char* line);
void dbg_cmd_card_data_writes_reset(int32_t id, const char* line);
void dbg_cmd_sio_irq_dump(int32_t id, const char* line);
void dbg_cmd_sio_irq_window(int32_t id, const char* line);
void dbg_cmd_imask_trace(int32_t id, const char* line);
void dbg_cmd_card_handoff(int32_t id, const char* line);

// Profiling and captures (profile_commands.cpp).
void dbg_cmd_phase_profile(int32_t id, const char* line);
void dbg_cmd_host_profile(int32_t id, const char* line);
void dbg_cmd_capture_mark(int32_t id, const char* line);
void dbg_cmd_display_ring_stats(int32_t id, const char* line);

// Pictures and the display ring (display_commands.cpp).
void dbg_cmd_screenshot(int32_t id, const char* line);
void dbg_cmd_screenshot_file(int32_t id, const char* line);
void dbg_cmd_present_shot_seq(int32_t id, const char* line);
void dbg_cmd_display_ring_get(int32_t id, const char* line);
void dbg_cmd_display_ring_aux(int32_t id, const char* line);

// The cycle watch and the PC probes (watch_commands.cpp).
void dbg_cmd_cyc_watch(int32_t id, const char* line);
void dbg_cmd_cyc_watch_dump(int32_t id, const char* line);
void dbg_cmd_cyc_watch_clear(int32_t id, const char* line);
void dbg_cmd_pc_probe_arm(int32_t id, const char* line);
void dbg_cmd_pc_probe_dump(int32_t id, const char* line);
void dbg_cmd_pc_probe_clear(int32_t id, const char* line);

// The debug pad override, the scripted input route and turbo (input_commands.cpp).
void dbg_cmd_set_input(int32_t id, const char* line);
void dbg_cmd_press(int32_t id, const char* line);
void dbg_cmd_clear_input(int32_t id, const char* line);
void dbg_cmd_input_route_clear(int32_t id, const char* line);
void dbg_cmd_input_route_append(int32_t id, const char* line);
void dbg_cmd_input_route_start(int32_t id, const char* line);
void dbg_cmd_input_route_stop(int32_t id, const char* line);
void dbg_cmd_input_route_status(int32_t id, const char* line);
void dbg_cmd_turbo(int32_t id, const char* line);
void dbg_cmd_turbo_state(int32_t id, const char* line);
void dbg_cmd_pad_status(int32_t id, const char* line);

// The controller port and the memory cards (sio_commands.cpp).
void dbg_cmd_sio_state(int32_t id, const char* line);
void dbg_cmd_mc_status(int32_t id, const char* line);
void dbg_cmd_card_buffer_dump(int32_t id, const char* line);
void dbg_cmd_sio_arm_audit(int32_t id, const char* line);
void dbg_cmd_sio_burst_stats(int32_t id, const char* line);
void dbg_cmd_pace_state(int32_t id, const char* line);
void dbg_cmd_sio_trace(int32_t id, const char* line);
void dbg_cmd_sio_trace_window(int32_t id, const char* line);
void dbg_cmd_sio_pc_trace(int32_t id, const char* line);
void dbg_cmd_sio_pc_window(int32_t id, const char* line);
void dbg_cmd_sio_ctrl_reg_trace(int32_t id, const char* line);
void dbg_cmd_sio_ctrl_reg_window(int32_t id, const char* line);
void dbg_cmd_sio_ctrl_reg_clear(int32_t id, const char* line);

// The frame history, its RAM windows and the one-shot call watch (frame_history_commands.cpp).
void dbg_cmd_pause(int32_t id, const char* line);
void dbg_cmd_continue(int32_t id, const char* line);
void dbg_cmd_step(int32_t id, const char* line);
void dbg_cmd_run_to_frame(int32_t id, const char* line);
void dbg_cmd_dirty_break_range(int32_t id, const char* line);
void dbg_cmd_dirty_break_clear(int32_t id, const char* line);
void dbg_cmd_dirty_break_state(int32_t id, const char* line);
void dbg_cmd_history(int32_t id, const char* line);
void dbg_cmd_get_frame(int32_t id, const char* line);
void dbg_cmd_frame_range(int32_t id, const char* line);
void dbg_cmd_frame_timeseries(int32_t id, const char* line);
void dbg_cmd_first_failure(int32_t id, const char* line);
void dbg_cmd_read_frame_ram(int32_t id, const char* line);
void dbg_cmd_set_snapshot(int32_t id, const char* line);
void dbg_cmd_get_snapshots(int32_t id, const char* line);

// The widescreen engine and the GTE's widescreen settings (widescreen_commands.cpp).
void dbg_cmd_ws_aspect_cone_site(int32_t id, const char* line);
void dbg_cmd_ws_backdrop_ring(int32_t id, const char* line);
void dbg_cmd_ws_backdrop_margin(int32_t id, const char* line);
void dbg_cmd_ws_margin(int32_t id, const char* line);
void dbg_cmd_ws_hud_mode(int32_t id, const char* line);
void dbg_cmd_ws_tag_stats(int32_t id, const char* line);
void dbg_cmd_ws_aspect(int32_t id, const char* line);
void dbg_cmd_ws_ui_groups(int32_t id, const char* line);
void dbg_cmd_ws_dbg_stretch(int32_t id, const char* line);
void dbg_cmd_ws_far_threshold(int32_t id, const char* line);
void dbg_cmd_ws_dome(int32_t id, const char* line);
void dbg_cmd_ws_dome_probe(int32_t id, const char* line);
void dbg_cmd_ws_census(int32_t id, const char* line);

// The sound processor and the audio path to the host (spu_commands.cpp).
void dbg_cmd_spu_status(int32_t id, const char* line);
void dbg_cmd_spu_voices(int32_t id, const char* line);
void dbg_cmd_spu_ram(int32_t id, const char* line);
void dbg_cmd_spu_events(int32_t id, const char* line);
void dbg_cmd_spu_events_reset(int32_t id, const char* line);
void dbg_cmd_audio_stats(int32_t id, const char* line);
void dbg_cmd_audio_wav(int32_t id, const char* line);
void dbg_cmd_audio_events(int32_t id, const char* line);

// The performance instruments and the presentation logs (timing_ring_commands.cpp).
void dbg_cmd_phase_hot(int32_t id, const char* line);
void dbg_cmd_gcp_ring(int32_t id, const char* line);
void dbg_cmd_starv_ring(int32_t id, const char* line);
void dbg_cmd_latency(int32_t id, const char* line);
void dbg_cmd_vk_perf(int32_t id, const char* line);
void dbg_cmd_gpu_timeline(int32_t id, const char* line);
void dbg_cmd_present_ring(int32_t id, const char* line);
void dbg_cmd_gl_present_ring(int32_t id, const char* line);
void dbg_cmd_gl_coh_ring(int32_t id, const char* line);
void dbg_cmd_present_image_ring_stats(int32_t id, const char* line);
void dbg_cmd_present_image_ring_get(int32_t id, const char* line);
void dbg_cmd_render_thread(int32_t id, const char* line);
void dbg_cmd_frame_gen(int32_t id, const char* line);
void dbg_cmd_host_launch_timings(int32_t id, const char* line);

// Save states, rewind and the snapshot moment, through the host operations (save_state_commands.cpp).
void dbg_cmd_rewind_status(int32_t id, const char* line);
void dbg_cmd_savestate(int32_t id, const char* line);
void dbg_cmd_savestate_status(int32_t id, const char* line);
void dbg_cmd_snapshot_status(int32_t id, const char* line);

// The byte watch list, the trace ranges and the memory-access trace rings (watchpoint_commands.cpp).
void dbg_cmd_watch(int32_t id, const char* line);
void dbg_cmd_unwatch(int32_t id, const char* line);
void dbg_cmd_wtrace_arm(int32_t id, const char* line);     // also "wtrace_add"
void dbg_cmd_wtrace_disarm(int32_t id, const char* line);  // also "wtrace_del"
void dbg_cmd_wtrace_disarm_all(int32_t id, const char* line);
void dbg_cmd_wtrace_reset(int32_t id, const char* line);  // also "wtrace_clear"
void dbg_cmd_wtrace_ranges(int32_t id, const char* line);
void dbg_cmd_wtrace_range(int32_t id, const char* line);
void dbg_cmd_wtrace_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_summary(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_reset(int32_t id, const char* line);
void dbg_cmd_wtrace_all_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_all_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_all_reset(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_reset(int32_t id, const char* line);
void dbg_cmd_call_focus_dump(int32_t id, const char* line);
void dbg_cmd_call_focus_stats(int32_t id, const char* line);
void dbg_cmd_call_focus_reset(int32_t id, const char* line);
void dbg_cmd_mmio_dump(int32_t id, const char* line);
void dbg_cmd_mmio_clear(int32_t id, const char* line);
void dbg_cmd_rtrace_dump(int32_t id, const char* line);
void dbg_cmd_rtrace_clear(int32_t id, const char* line);
void dbg_cmd_rtrace_arm(int32_t id, const char* line);
void dbg_cmd_rtrace_ranges(int32_t id, const char* line);
void dbg_cmd_rtrace_stats(int32_t id, const char* line);
void dbg_cmd_gp1_dump(int32_t id, const char* line);

// The guest thread context ring and the traces this build does not record (guest_trace_commands.cpp).
void dbg_cmd_thread_ctx_ring(int32_t id, const char* line);
void dbg_cmd_chain_trace(int32_t id, const char* line);
void dbg_cmd_restore_trace(int32_t id, const char* line);
void dbg_cmd_restore_trace_window(int32_t id, const char* line);
void dbg_cmd_thread_trace(int32_t id, const char* line);
void dbg_cmd_sreg_trace_dump(int32_t id, const char* line);
void dbg_cmd_sreg_trace_find(int32_t id, const char* line);
void dbg_cmd_sreg_trace_stats(int32_t id, const char* line);
void dbg_cmd_probe_trace(int32_t id, const char* line);
// "restore_trace_clear", "thread_trace_clear", "sreg_trace_clear", "probe_clear": nothing is recorded to clear.
void dbg_cmd_unrecorded_trace_clear(int32_t id, const char* line);

// Dirty code, the text guard, the function trace, BIOS and kernel calls, the TTY and the event blocks
// (code_trace_commands.cpp).
void dbg_cmd_dirty_ram_stats(int32_t id, const char* line);
void dbg_cmd_dirty_ram_unsupported(int32_t id, const char* line);
void dbg_cmd_dirty_block_log(int32_t id, const char* line);
void dbg_cmd_dirty_flow_log(int32_t id, const char* line);
void dbg_cmd_dirty_insn_log(int32_t id, const char* line);
void dbg_cmd_dirty_insn_dump_file(int32_t id, const char* line);
void dbg_cmd_dirty_block_dump_file(int32_t id, const char* line);
void dbg_cmd_fntrace_arm(int32_t id, const char* line);
void dbg_cmd_fntrace_arm_clear(int32_t id, const char* line);
void dbg_cmd_fntrace_armed(int32_t id, const char* line);
void dbg_cmd_fntrace_clear(int32_t id, const char* line);
void dbg_cmd_fntrace_dump(int32_t id, const char* line);
void dbg_cmd_bioscall_dump(int32_t id, const char* line);
void dbg_cmd_guest_tty_dump(int32_t id, const char* line);
void dbg_cmd_hle_dump(int32_t id, const char* line);
void dbg_cmd_evcb_snapshot(int32_t id, const char* line);
void dbg_cmd_evcb_walk_dump(int32_t id, const char* line);
void dbg_cmd_evcb_walk_stats(int32_t id, const char* line);

// Disc loading, the disc list and the device event ring (disc_commands.cpp).
void dbg_cmd_card_mgr_trace(int32_t id, const char* line);
void dbg_cmd_card_mgr_clear(int32_t id, const char* line);
void dbg_cmd_cd_read_log(int32_t id, const char* line);
void dbg_cmd_disc_select(int32_t id, const char* line);
void dbg_cmd_cd_reinsert(int32_t id, const char* line);
void dbg_cmd_event_ring_dump(int32_t id, const char* line);
void dbg_cmd_event_ring_tail(int32_t id, const char* line);
void dbg_cmd_event_ring_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_instant_rate(int32_t id, const char* line);
void dbg_cmd_cd_overwrite(int32_t id, const char* line);
void dbg_cmd_cdrom_bursts(int32_t id, const char* line);
void dbg_cmd_cdrom_timing(int32_t id, const char* line);

// The GPU's command statistics and transfer histories, the quad capture and the GTE (gpu_dump_commands.cpp).
void dbg_cmd_gpu_opcodes(int32_t id, const char* line);
void dbg_cmd_gpu_ring_stats(int32_t id, const char* line);
void dbg_cmd_gpu_frame_dump(int32_t id, const char* line);
void dbg_cmd_a0_history(int32_t id, const char* line);
void dbg_cmd_c0_history(int32_t id, const char* line);
void dbg_cmd_capture_quads(int32_t id, const char* line);
void dbg_cmd_get_quads(int32_t id, const char* line);
void dbg_cmd_gte_state(int32_t id, const char* line);
void dbg_cmd_gte_ring_dump(int32_t id, const char* line);
void dbg_cmd_gte_intpl_dump(int32_t id, const char* line);
void dbg_cmd_gte_frame_stats(int32_t id, const char* line);
void dbg_cmd_gte_latch_dump(int32_t id, const char* line);

// The function filter and traces, and the dispatcher's and interpreter's watches (function_watch_commands.cpp).
void dbg_cmd_fn_filter(int32_t id, const char* line);
void dbg_cmd_fn_disable(int32_t id, const char* line);
void dbg_cmd_fn_clear(int32_t id, const char* line);
void dbg_cmd_fn_stats(int32_t id, const char* line);
void dbg_cmd_fn_entry_dump(int32_t id, const char* line);
void dbg_cmd_fn_exit_dump(int32_t id, const char* line);
void dbg_cmd_fn_entry_tail(int32_t id, const char* line);
void dbg_cmd_dirty_insn_gate(int32_t id, const char* line);
void dbg_cmd_insn_freeze(int32_t id, const char* line);
void dbg_cmd_insn_freeze_status(int32_t id, const char* line);
void dbg_cmd_insn_freeze_target(int32_t id, const char* line);
void dbg_cmd_insn_freeze_snapshot(int32_t id, const char* line);
void dbg_cmd_s3_smear_watch(int32_t id, const char* line);
void dbg_cmd_callret_watch(int32_t id, const char* line);
void dbg_cmd_ra_load_watch(int32_t id, const char* line);

// The overlay code system (overlay_commands.cpp).
void dbg_cmd_overlay_dump(int32_t id, const char* line);
void dbg_cmd_overlay_candidates(int32_t id, const char* line);
void dbg_cmd_overlay_static_entries(int32_t id, const char* line);
void dbg_cmd_overlay_native_ring(int32_t id, const char* line);
void dbg_cmd_overlay_diff_on(int32_t id, const char* line);
void dbg_cmd_overlay_diff_off(int32_t id, const char* line);
void dbg_cmd_overlay_shadow_dump(int32_t id, const char* line);
void dbg_cmd_overlay_shadow_detail(int32_t id, const char* line);
void dbg_cmd_overlay_native_on(int32_t id, const char* line);
void dbg_cmd_overlay_native_off(int32_t id, const char* line);
void dbg_cmd_overlay_native_block(int32_t id, const char* line);
void dbg_cmd_overlay_rescan(int32_t id, const char* line);

// The precision geometry's rings and shadows, VRAM reads and the debug keys (geometry_commands.cpp).
void dbg_cmd_pgxp_tri_ring(int32_t id, const char* line);
void dbg_cmd_pgxp_store_ring(int32_t id, const char* line);
void dbg_cmd_pgxp_shadow(int32_t id, const char* line);
void dbg_cmd_pgxp_miss_ring(int32_t id, const char* line);
void dbg_cmd_vram_peek(int32_t id, const char* line);
void dbg_cmd_debug_key(int32_t id, const char* line);

// Warm CD-ROM routes, in-game options and netplay (service_commands.cpp).
void dbg_cmd_warm_cd_route(int32_t id, const char* line);
void dbg_cmd_game_options(int32_t id, const char* line);
void dbg_cmd_netplay_status(int32_t id, const char* line);

// Run control (run_control_commands.cpp).
void dbg_cmd_quit(int32_t id, const char* line);

// The freeze check, the interrupt, DMA and stack rings and the freeze-capture frame (hang_commands.cpp).
void dbg_cmd_freeze_check(int32_t id, const char* line);
void dbg_cmd_d44_ring(int32_t id, const char* line);
void dbg_cmd_irqctx_ring(int32_t id, const char* line);
void dbg_cmd_irq_exc_stats(int32_t id, const char* line);
void dbg_cmd_dma_hold_stats(int32_t id, const char* line);
void dbg_cmd_dma_hold_ring(int32_t id, const char* line);
void dbg_cmd_sp_ring(int32_t id, const char* line);
void dbg_cmd_disp_ring(int32_t id, const char* line);
void dbg_cmd_capture_freeze(int32_t id, const char* line);

// The overlay loader's status, its interrupt policy, call log, probe, capture and background compiler
// (overlay_control_commands.cpp).
void dbg_cmd_overlay_loader_status(int32_t id, const char* line);
void dbg_cmd_overlay_irq_suppress_on(int32_t id, const char* line);
void dbg_cmd_overlay_irq_suppress_off(int32_t id, const char* line);
void dbg_cmd_overlay_irq_ratelimit(int32_t id, const char* line);
void dbg_cmd_overlay_native_event_granularity(int32_t id, const char* line);
void dbg_cmd_overlay_fp_dump(int32_t id, const char* line);
void dbg_cmd_overlay_cps_probe(int32_t id, const char* line);
void dbg_cmd_overlay_capture_dump(int32_t id, const char* line);
void dbg_cmd_autocompile_status(int32_t id, const char* line);
void dbg_cmd_autocompile_run(int32_t id, const char* line);

// The GPU's and the GTE's state, the column refresh fix, the BIOS image and the mods' counters
// (gpu_state_commands.cpp).
void dbg_cmd_gpu_state(int32_t id, const char* line);
void dbg_cmd_geom_correction(int32_t id, const char* line);
void dbg_cmd_nclip_stats(int32_t id, const char* line);
void dbg_cmd_vekt_freshfix(int32_t id, const char* line);
void dbg_cmd_bios_info(int32_t id, const char* line);
void dbg_cmd_mod_counters(int32_t id, const char* line);

// The renderer's optional features, performance and batching figures and VRAM read-back, through the host's
// debug operations (renderer_commands.cpp).
void dbg_cmd_post_aa(int32_t id, const char* line);
void dbg_cmd_fmv_chroma(int32_t id, const char* line);
void dbg_cmd_texture_lod(int32_t id, const char* line);
void dbg_cmd_accurate_blending(int32_t id, const char* line);
void dbg_cmd_texture_filter(int32_t id, const char* line);
void dbg_cmd_bloom(int32_t id, const char* line);
void dbg_cmd_dithering(int32_t id, const char* line);
void dbg_cmd_gl_ws_ablate(int32_t id, const char* line);
void dbg_cmd_gl_interp(int32_t id, const char* line);
void dbg_cmd_gl_wide_fast(int32_t id, const char* line);
void dbg_cmd_gl_texwin_batch(int32_t id, const char* line);
void dbg_cmd_synth_recurse(int32_t id, const char* line);
void dbg_cmd_gl_fbo_peek(int32_t id, const char* line);
void dbg_cmd_gl_vram_diff(int32_t id, const char* line);
void dbg_cmd_frame_perf(int32_t id, const char* line);
void dbg_cmd_batch_sites(int32_t id, const char* line);

// The host's display controls and the precision geometry's switches (display_control_commands.cpp).
void dbg_cmd_scanline(int32_t id, const char* line);
void dbg_cmd_display_aspect(int32_t id, const char* line);
void dbg_cmd_window_size(int32_t id, const char* line);
void dbg_cmd_ws_nw(int32_t id, const char* line);
void dbg_cmd_pgxp(int32_t id, const char* line);

// More pictures: internal resolution, the presenter's shot, the host's text layer, a VRAM area and the widened
// surface (display_commands.cpp); the video pipeline, the texture pack and dynamic resolution
// (video_commands.cpp).
void dbg_cmd_screenshot_hires(int32_t id, const char* line);
void dbg_cmd_present_shot(int32_t id, const char* line);
void dbg_cmd_host_osd_shot(int32_t id, const char* line);
void dbg_cmd_dump_buffer(int32_t id, const char* line);
void dbg_cmd_wide_full(int32_t id, const char* line);
void dbg_cmd_screenshot_wide_hires(int32_t id, const char* line);
void dbg_cmd_wide_shot(int32_t id, const char* line);
void dbg_cmd_video_info(int32_t id, const char* line);
void dbg_cmd_hd_textures(int32_t id, const char* line);
void dbg_cmd_dynres(int32_t id, const char* line);
void dbg_cmd_dynres_force(int32_t id, const char* line);
void dbg_cmd_dynres_check(int32_t id, const char* line);

// Data shards, the translation layer and the resident disc-content cache (service_commands.cpp).
void dbg_cmd_data_shards(int32_t id, const char* line);
void dbg_cmd_xlate(int32_t id, const char* line);
void dbg_cmd_resident_status(int32_t id, const char* line);
void dbg_cmd_resident_events(int32_t id, const char* line);

// Turbo loading, its silent sound and the loading transitions (disc_commands.cpp); the movie auto-skip state
// (device_commands.cpp).
void dbg_cmd_turbo_loads(int32_t id, const char* line);
void dbg_cmd_turbo_audio_sink(int32_t id, const char* line);
void dbg_cmd_load_transitions(int32_t id, const char* line);
void dbg_cmd_fmv_state(int32_t id, const char* line);

// The backdrop stretch's settings and the renderer's stretch figures (widescreen_commands.cpp).
void dbg_cmd_ws_backdrop_stretch(int32_t id, const char* line);

// Render passes, stereo pairs and the VR layer (render_pass_commands.cpp).
void dbg_cmd_render_pass_stats(int32_t id, const char* line);
void dbg_cmd_render_pass_dump(int32_t id, const char* line);
void dbg_cmd_render_pass_refuse(int32_t id, const char* line);
void dbg_cmd_stereo_stats(int32_t id, const char* line);
void dbg_cmd_stereo_dump(int32_t id, const char* line);
void dbg_cmd_openxr_stats(int32_t id, const char* line);
void dbg_cmd_openxr_views(int32_t id, const char* line);
void dbg_cmd_openxr_control(int32_t id, const char* line);
void dbg_cmd_openxr_input(int32_t id, const char* line);
void dbg_cmd_openxr_hands(int32_t id, const char* line);
