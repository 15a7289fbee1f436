// The CD-ROM controller as the rest of the system reaches it: the four registers, DMA channel 3's sector
// words, the event step, start-up settings, the lid and disc list, the state blob and the diagnostic readers.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mdec/mdec.h"

// registers and events
uint8_t cdrom_read_register(uint32_t address);
void cdrom_write_register(uint32_t address, uint8_t value);
void cdrom_tick(uint32_t elapsed);
// Nothing under way (no read, playback or lid change), nothing waiting for a due cycle or the guest's
// acknowledgement, no interrupt waiting to be raised: a tick changes nothing and the next event is "none".
bool cdrom_tick_idle();
// cdrom_tick for a caller that has just found cdrom_tick_idle false.
void cdrom_tick_busy(uint32_t elapsed);
// cdrom_tick for a catch-up short of the controller's next event, saying what it did: nothing (idle), only count
// a read's sector delay down or wait for a command's second response (either way the next event stands on the
// cycle it stood on), or the whole tick (the next event may have moved).
enum CdromQuietTick : uint8_t { CDROM_TICK_IDLE, CDROM_TICK_COUNTED, CDROM_TICK_RAN };
CdromQuietTick cdrom_tick_quiet(uint32_t elapsed);
// How many cycles from the drive's time cdrom_tick_quiet keeps from running the whole tick (0xFFFFFFFF: for as
// long as nothing else changes the drive; 0: its next tick may run whole): in those cycles nothing the drive
// shows changes, and its next event stays where it stood.
uint32_t cdrom_quiet_span();
void cdrom_tick_1ms();
uint32_t cdrom_next_event_cycles(uint32_t interrupt_mask);
// True when what a tick does depends on the cycle it runs at beyond the events cdrom_next_event_cycles reports
// (audio playback, a closing lid, a held or paused read, work waiting for the first tick): the scheduler's
// ticks must then come as often as they would for every other device's events.
bool cdrom_tick_timing_sensitive();
// Resets the controller; a non-null path closes the mounted disc and mounts that image instead.
void cdrom_init(const char* path);
// Closes the mounted disc (at exit); the drive then reports no disc.
void cdrom_shutdown();
bool cdrom_disc_present();

// commands
int32_t cdrom_setloc_lba();
void cdrom_set_region_string(const char* region4);

// sector data for DMA channel 3
uint32_t cdrom_dma_read_word();
bool cdrom_dma_data_ready();
// The words of the current sector a CD-ROM transfer can take now, without the readiness test's diagnostics.
uint32_t cdrom_dma_words_ready();
uint32_t cdrom_dma_sector_words();
int32_t cdrom_xa_stream_active();
bool cdrom_stream_active();

// load acceleration
void cdrom_set_default_speed_divisor(int32_t divisor);
int32_t cdrom_restore_speed_divisor();
void cdrom_set_speed_divisor(int32_t divisor);
void cdrom_set_instant_rate(int32_t rate);
int32_t cdrom_get_instant_rate();
void cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, uint32_t count, int32_t rate);
void cdrom_warm_route_enable(bool enabled);
bool cdrom_data_read_active();
bool cdrom_data_loading_active();

// lid, disc swap and disc list
void cdrom_lid_cycle();
void cdrom_set_disc_list(const char* const* paths, uint32_t count, int32_t current_index);
int32_t cdrom_disc_list_count();
int32_t cdrom_current_disc_index();
const char* cdrom_disc_list_path(int32_t n);
uint32_t cdrom_current_disc_leadout();
int32_t cdrom_current_disc_track_count();
bool cdrom_select_disc(int32_t n);

// save state
constexpr uint32_t CDROM_STATE_SIZE = 4935;
uint32_t cdrom_state_size();
void cdrom_state_save(uint8_t* buffer);
bool cdrom_state_load(const uint8_t* blob, uint32_t size);
// The whole check of cdrom_state_load (sizes and every field) without changing the drive.
bool cdrom_state_valid(const uint8_t* blob, uint32_t size);
void cdrom_savestate_boost_arm();
void cdrom_savestate_boost_tick();
bool cdrom_savestate_boost_busy();
int32_t cdrom_savestate_boost_frames();
void cdrom_clamp_pending_delays(bool log);
void cdrom_rebase_read_timing();

// diagnostics
#pragma pack(push, 1)
struct CdromTraceRecord {
  uint64_t seq;
  uint32_t addr, val, func, pc, frame, i_stat;
  uint8_t kind, w, index, stat, irq_enable, irq_flag, param, resp_read, resp_count, sector_avail, request, mode,
      pending_cmd, pending, reading, read_cmd;
  uint32_t sector_pos, sector_size, pending_delay;
  int32_t read_delay;
};
struct CdromCommandHistoryRecord {
  uint64_t seq, cycle;
  uint32_t frame, func, pc, i_stat;
  uint8_t kind, command, param_count, params[16];
  uint8_t stat, request, irq_enable, irq_flag, mode, seek_msf[3], read_msf[3], read_cmd, reading, pending_cmd,
      pending, queued_cmd, queued, response_count, response[16], zero[3];
};
struct CdromSectorHistoryRecord {
  uint64_t seq;
  int32_t lba, size;
  uint32_t frame;
  uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding, data_delivered, xa_audio_delivered,
      skip_reason;
  uint16_t bytes_len;
  uint8_t bytes[128];
};
struct CdromReadBurst {
  uint32_t start_frame, end_frame;
  uint64_t start_ms, end_ms;
  uint32_t sectors;
  int32_t rate, divisor;
  uint32_t pad;
};
struct CdromTimingRecord {
  uint64_t seq, due, buffer, irq_arm, intc;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;
  uint8_t pad[7];
};
#pragma pack(pop)
static_assert(sizeof(CdromTraceRecord) == 64);
static_assert(sizeof(CdromCommandHistoryRecord) == 88);
static_assert(sizeof(CdromSectorHistoryRecord) == 160);
static_assert(sizeof(CdromReadBurst) == 40);
static_assert(sizeof(CdromTimingRecord) == 56);

struct CdromStatusSnapshot {
  uint64_t seq;
  uint8_t index, stat, request, irq_enable, irq_flag, mode, seek_msf[3], pending_cmd, queued_cmd, queued,
      queued_param_count;
  int32_t has_disc, param_count, response_read, response_count, sector_pos, sector_avail, sector_size, reading,
      read_msf[3];
  uint8_t read_cmd, filter_file, filter_channel, muted;
  int32_t read_delay, irq_due_in, pending_active, pending_due_in, pending_phase, speed_divisor;
  uint32_t i_stat;
  int32_t last_lba, last_size;
  uint32_t last_frame;
  uint8_t last_mode, last_have_raw;
  uint64_t read_hold_cycles, read_hold_events, int1_pended, int1_lost, ring_starved, ring_dropped, accel_waits,
      accel_wait_cycles;
  uint8_t int1_pending_now;
};
struct CdromLastSectorInfo {
  int32_t sector_avail, read_pos, size, last_lba, last_size;
  uint32_t last_frame;
  uint8_t last_mode, last_have_raw;
};

// The register trace: the newest CDROM_TRACE_SLOTS records, each at its running sequence number. A poll's run of
// equal reads is kept as one entry, so a record is read by its number rather than from the slots.
constexpr uint32_t CDROM_TRACE_SLOTS = 65536;
// Records since the last reset (also the sequence number of the next).
uint64_t cdrom_trace_count();
// The record of `seq`, as it was made; false once it is older than the newest CDROM_TRACE_SLOTS (or not made yet).
bool cdrom_trace_get(uint64_t seq, CdromTraceRecord* out);
void cdrom_trace_reset();
uint64_t cdrom_command_history_ring(const CdromCommandHistoryRecord** out);
void cdrom_command_history_reset();
uint64_t cdrom_sector_history_ring(const CdromSectorHistoryRecord** out);
void cdrom_sector_history_reset();
uint32_t cdrom_bursts_count();
int32_t cdrom_bursts_copy(CdromReadBurst* out, int32_t max);
void cdrom_timing_reset();
uint64_t cdrom_timing_record_count();
bool cdrom_timing_record_get(uint64_t seq, CdromTimingRecord* out);
int32_t cdrom_timing_summary_json(char* buffer, size_t length);
void cdrom_status_snapshot(CdromStatusSnapshot* out);
uint32_t cdrom_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* destination, CdromLastSectorInfo* info);
int32_t cdrom_warm_route_status_json(char* buffer, size_t length);
uint64_t cdrom_dataready_fires();
int32_t cdrom_last_sector_lba();
