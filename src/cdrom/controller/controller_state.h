// The drive's state and the operations its parts share (registers, commands, reading, audio, speed, lid,
// state blob, diagnostics). One instance, main thread only.
#pragma once

#include <cstdint>

#include "cdrom/controller.h"
#include "cdrom/disc_access.h"
#include "core/device_clock.h"

constexpr int32_t CD_RESPONSE_DELAY = 5000;
constexpr int32_t CD_DEFERRED_DELAY = 500;
constexpr int32_t CD_SECTOR_SINGLE = 451584;
constexpr int32_t CD_SECTOR_DOUBLE = 225792;
constexpr int32_t CD_FRAME_SPAN = 564480;
constexpr uint64_t CD_LID_CLOSE_DELAY = 67737600;
constexpr int32_t CD_SLOT_BYTES = 2340;
constexpr int CD_SLOTS = 8;
constexpr int CD_MAX_ROUTES = 16;
constexpr int CD_ROUTE_LBAS = 64;

struct CdromSlot {
  uint8_t data[CD_SLOT_BYTES];
  int32_t size;
  int32_t read_pos;
};

// One row of the drive's warm-route table: the sector that arms the route, the sectors it serves ahead of
// the guest's reads, and the rate it serves them at.
struct CdWarmRouteRow {
  int32_t arm_lba;
  int32_t lbas[CD_ROUTE_LBAS];
  int32_t count;
  int32_t rate;
};

struct WarmRouteState {
  CdWarmRouteRow routes_table[CD_MAX_ROUTES];
  int32_t routes;
  uint8_t configured;
  int32_t enabled;
  uint8_t armed;
  int32_t armed_lba;
  uint8_t active;
  int32_t active_route;
  int32_t next_entry;
  int32_t route_lba;
  uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

struct CdromController {
  // host interface
  uint8_t index, stat, request, irq_enable, irq_flag;
  int32_t irq_raised, response_serial, raised_serial;
  uint64_t irq_due, deferred_data_due;
  // queues
  uint8_t params[16];
  int32_t param_count;
  uint8_t response[16];
  int32_t response_read, response_count;
  // commands
  uint8_t pending_cmd;
  int32_t pending_active, pending_phase;
  uint64_t pending_due;
  uint8_t queued_cmd;
  uint8_t queued_params[16];
  int32_t queued_param_count, queued;
  // position and reading
  uint8_t seek_msf[3];
  int32_t setloc_lba;
  uint8_t setloc_pending;
  int32_t long_seek;
  int32_t read_msf[3];
  uint8_t read_cmd;
  int32_t reading, read_delay;
  uint64_t read_due;
  int32_t accel_hold;
  CdromSlot slots[CD_SLOTS];
  uint32_t current_slot, last_slot;
  uint8_t last_sector[CD_SLOT_BYTES];
  int32_t last_lba, last_size;
  uint32_t last_frame;
  uint8_t last_mode, last_have_raw, last_header_mode, last_file, last_channel, last_submode, last_coding;
  uint8_t data_deferred, deferred_stat;
  int32_t deferred_slot;
  uint64_t deferred_timing_seq;
  // audio
  uint8_t mode, filter_file, filter_channel, muted;
  int32_t xa_stream_active;
  int32_t xa_history[4];  // left newest, left older, right newest, right older
  uint8_t xa_file, xa_channel, xa_coding;
  int32_t xa_end_pending;
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end_pending;
  uint64_t cdda_sectors;
  uint8_t volume_pending[4], volume[4];
  // disc and lid
  CdromDisc* disc;
  char region[4];
  uint8_t lid_open, shell_opened, lid_irq_pending;
  uint64_t lid_close_due;
  // speed
  int32_t speed_divisor, default_speed_divisor, instant_rate;
  WarmRouteState warm;
};

extern CdromController cdrom_ctl;

// The register trace's open run. A poll reads the status or the interrupt register again and again with nothing
// of the drive moving in between: its records are equal but for their sequence numbers and the cycles left to a
// pending command's second response. The ring keeps one entry for such a run (its first record) and those cycles
// for every record. The run is open while the newest entry is a read of one of the two registers and neither the
// drive (`cd_moved`) nor where and when the read was made (guest function, store pc, frame, I_STAT) has changed.
struct CdTraceRun {
  uint64_t records;  // since the last reset: the next record's sequence number
  uint32_t read;     // the open run's read (cd_trace_read_key), 0 while none is open
  uint32_t func, pc, frame, i_stat;
  uint8_t pending;
  uint32_t pending_delay[CDROM_TRACE_SLOTS];  // by sequence number modulo the slots
};
extern CdTraceRun cd_trace_run;
// A read of one of the two registers as the run holds it: never 0.
constexpr uint32_t cd_trace_read_key(uint32_t address, uint8_t value) {
  return 0x10000u | (address & 3u) << 8 | value;
}

// The drive's last tick only counted its delays down (registers.cpp) and nothing has moved it since: the next
// tick needs only the delays' and the waiting response's tests.
inline uint8_t cd_counting = 0;

// Something of the drive moved: a read repeating the open run's is its own entry again (where no record of the
// change follows), the clock asks the drive its next event again, and the next tick tests all it tests.
inline void cd_moved() {
  cd_trace_run.read = 0;
  clock_cdrom_idle = 0;
  cd_counting = 0;
}

uint64_t cd_now();
// Cycles from `now` to `due`, 0 once it is reached, at most 0x7FFFFFFF.
inline int32_t cd_cycles_left(uint64_t due, uint64_t now) {
  return due <= now ? 0 : static_cast<int32_t>(due - now < 0x7FFFFFFFu ? due - now : 0x7FFFFFFFu);
}
inline int32_t cd_msf_to_lba(int32_t m, int32_t s, int32_t f) {
  const int64_t v = int64_t{m} * 4500 + int64_t{s} * 75 + f - 150;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
// Counts a delay down by elapsed cycles without wrapping.
inline int32_t cd_count_down(int32_t delay, uint32_t elapsed) {
  const int64_t v = int64_t{delay} - elapsed;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v);
}
inline uint8_t cd_bcd(int32_t v) {
  const uint32_t u = v < 0 ? 0u : static_cast<uint32_t>(v) % 100u;
  return static_cast<uint8_t>(((u / 10) << 4) | (u % 10));
}
inline int32_t cd_from_bcd(uint8_t p) { return p - (p >> 4) * 6; }
inline bool cd_slot_unread(const CdromSlot& s) { return s.size > 0 && s.read_pos < s.size; }

// Response pattern: FIFO refilled with `n` bytes, flag `type` set, IRQ 2 scheduled.
void cd_answer(const uint8_t* bytes, int n, uint8_t type);
inline void cd_answer1(uint8_t b, uint8_t type) { cd_answer(&b, 1, type); }
void cdrom_raise_response(uint8_t type);
void cdrom_deliver_irq();
void cdrom_second_response_check();
void cdrom_execute_command(uint8_t command);
void cd_run_queued();
void cdrom_lid_irq_check();
void cd_lid_close_check();
void cdrom_data_end_check();

// stop reading / stop CD audio / XA reset, as the command table uses them
void cd_stop_reading();
void cd_stop_audio();
void cd_xa_reset();

void cdrom_start_read(uint8_t command);
bool cdrom_read_sector(int32_t minute, int32_t second, int32_t frame);
void cd_read_pipeline(uint32_t elapsed);
void cd_deliver_deferred();
void cd_cdda_tick(uint32_t elapsed);
bool cd_consumer_busy();

// XA-ADPCM: decodes one 2352-byte raw sector into stereo frames (interleaved L, R); returns the frame count.
int cd_xa_decode_sector(const uint8_t* raw, int16_t* out_frames, int32_t history[4], bool stereo);
int cd_xa_resample(const int16_t* in, int in_frames, int rate, int16_t* out, int max_out);
void cd_volume_apply(int16_t* frames, int count, const uint8_t volume[4]);

int32_t cdrom_scaled_delay(int32_t base);
int32_t cd_accelerated_period(int32_t normal);  // warm-route / divisor / instant rule, at least 500
bool cd_warm_route_active();
void cd_warm_route_setloc(int32_t target);
void cd_warm_route_reset_matching();
void cd_warm_route_clear_all();

// diagnostics
void cdrom_trace_record(uint8_t kind, int32_t a, int32_t b, uint8_t flag);
void cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t* params, int count);
void cd_rollback_line(const char* tag, uint8_t command, const uint8_t* params, int count);
void cd_rollback_bisect_line();
void cd_stats_delay(int kind, uint64_t d);  // 0 pause, 1 seek, 2 motor, 3 stop, 4 read start
void cd_stats_stream_start();
void cd_count_dataready();
void cd_count_int1_pended();
void cd_count_int1_lost();
void cd_count_ring_starved();
void cd_count_ring_dropped();
void cd_count_accel_wait(uint32_t cycles);
uint64_t cd_timing_begin(uint64_t due, int32_t lba);
void cd_timing_flag(uint64_t seq, uint8_t flags);
void cd_timing_armed(uint64_t seq);
void cd_timing_exposed_last_armed();
void cd_sector_history(int32_t lba, int32_t size, bool delivered, bool xa_audio, bool skip, const uint8_t* bytes);
void cd_burst_note();
void cd_xa_silence_report(const int16_t* frames, int count, int32_t lba, bool resampled);
bool cd_dma_trace_enabled();
void cd_diag_clear_on_init();
// The record a register access or an event makes now (its sequence number left 0): the ring's entries, and a
// repeated read's record, are what this gives.
void cd_trace_gather(CdromTraceRecord& r, uint8_t kind, int32_t a, int32_t b, uint8_t flag);
// Entries the ring was given since the last reset (a run of equal reads is one).
uint64_t cd_trace_entries();
#ifdef CV_TIMING_CHECK_EVENTS
// The check build compares every repeated read's record with the whole gather made at the read.
void cd_trace_check_repeat(uint64_t seq, uint32_t addr, uint32_t value);
#endif
