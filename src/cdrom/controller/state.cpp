// The drive's save-state blob (4935 bytes, one field list for save and load) and the post-load clamp that
// shortens pending delays for a few seconds of guest time after a load.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "platform/env_switch.h"
#include "base/state_fields.h"

namespace {

CdromController& c = cdrom_ctl;

constexpr int32_t kClampCap = 4096;
constexpr int32_t kBoostFrames = 180;
int32_t g_boost_frames = 0;

// The blob's fields, as stored (times as cycles remaining).
struct CdromBlob {
  uint8_t index, stat, request, irq_enable, irq_flag;
  int32_t irq_raised, response_serial, raised_serial, irq_due_in;
  uint8_t params[16];
  int32_t param_count;
  uint8_t response[16];
  int32_t response_read, response_count;
  uint8_t slot[CD_SLOT_BYTES];
  int32_t slot_read_pos, slot_unread, slot_size;
  uint8_t last_sector[CD_SLOT_BYTES];
  int32_t last_lba, last_size;
  uint8_t reserved[16];
  uint32_t last_frame;
  uint8_t last_mode, last_have_raw, last_header_mode, last_file, last_channel, last_submode, last_coding;
  uint8_t seek_msf[3];
  int32_t setloc_lba, long_seek, reading;
  int32_t read_msf[3];
  uint8_t mode, read_cmd;
  int32_t read_delay;
  uint8_t filter_file, filter_channel, muted;
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end_pending, xa_end_pending;
  uint64_t cdda_sectors;
  int32_t xa_history[4];
  uint8_t xa_file, xa_channel, xa_coding;
  int32_t xa_stream_active, speed_divisor, default_speed_divisor, instant_rate;
  uint8_t pending_cmd;
  int32_t pending_active, pending_due_in, pending_phase;
  uint8_t queued_cmd;
  uint8_t queued_params[16];
  int32_t queued_param_count, queued;
  uint8_t data_deferred, deferred_stat;
};

template <class F> void cdrom_state_visit(F& f, CdromBlob& b) {
  f.u8(b.index); f.u8(b.stat); f.u8(b.request); f.u8(b.irq_enable); f.u8(b.irq_flag);
  f.i32(b.irq_raised); f.i32(b.response_serial); f.i32(b.raised_serial); f.i32(b.irq_due_in);
  f.bytes(b.params, 16); f.i32(b.param_count);
  f.bytes(b.response, 16); f.i32(b.response_read); f.i32(b.response_count);
  f.bytes(b.slot, CD_SLOT_BYTES); f.i32(b.slot_read_pos); f.i32(b.slot_unread); f.i32(b.slot_size);
  f.bytes(b.last_sector, CD_SLOT_BYTES); f.i32(b.last_lba); f.i32(b.last_size);
  f.bytes(b.reserved, 16); f.u32(b.last_frame);
  f.u8(b.last_mode); f.u8(b.last_have_raw); f.u8(b.last_header_mode); f.u8(b.last_file); f.u8(b.last_channel);
  f.u8(b.last_submode); f.u8(b.last_coding);
  f.bytes(b.seek_msf, 3); f.i32(b.setloc_lba); f.i32(b.long_seek); f.i32(b.reading);
  for (int32_t& v : b.read_msf) f.i32(v);
  f.u8(b.mode); f.u8(b.read_cmd); f.i32(b.read_delay);
  f.u8(b.filter_file); f.u8(b.filter_channel); f.u8(b.muted);
  f.i32(b.cdda_playing); f.i32(b.cdda_track); f.i32(b.cdda_lba); f.i32(b.cdda_delay); f.i32(b.cdda_end_pending);
  f.i32(b.xa_end_pending); f.u64(b.cdda_sectors);
  for (int32_t& v : b.xa_history) f.i32(v);
  f.u8(b.xa_file); f.u8(b.xa_channel); f.u8(b.xa_coding);
  f.i32(b.xa_stream_active); f.i32(b.speed_divisor); f.i32(b.default_speed_divisor); f.i32(b.instant_rate);
  f.u8(b.pending_cmd); f.i32(b.pending_active); f.i32(b.pending_due_in); f.i32(b.pending_phase);
  f.u8(b.queued_cmd); f.bytes(b.queued_params, 16); f.i32(b.queued_param_count); f.i32(b.queued);
  f.u8(b.data_deferred); f.u8(b.deferred_stat);
}

int32_t cycles_until(uint64_t due, uint64_t now) {
  return due <= now ? 0 : static_cast<int32_t>(std::min<uint64_t>(due - now, 0x7FFFFFFFu));
}

// Values that later index the queues or the sector, or divide: anything else is refused whole.
const char* blob_fault(const CdromBlob& b) {
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (b.index > 3) return "index above 3";
  if (!in(b.param_count, 0, 16) || !in(b.response_read, 0, 16) || !in(b.response_count, 0, 16) ||
      !in(b.queued_param_count, 0, 16)) {
    return "queue count outside 0..16";
  }
  if (!in(b.last_size, 0, CD_SLOT_BYTES)) return "last sector size outside 0..2340";
  if (!in(b.instant_rate, 1, 4096)) return "instant rate outside 1..4096";
  // Positions beyond any disc would overflow the position arithmetic later.
  if (!in(b.read_msf[0], 0, 999) || !in(b.read_msf[1], 0, 255) || !in(b.read_msf[2], 0, 255)) {
    return "read position out of range";
  }
  constexpr int32_t kLbaMax = 0x00FFFFFF;
  if (!in(b.last_lba, -150, kLbaMax) || !in(b.setloc_lba, -150, kLbaMax) || !in(b.cdda_lba, -150, kLbaMax)) {
    return "sector address out of range";
  }
  if (!in(b.cdda_track, 0, 99)) return "CD audio track outside 0..99";
  for (int32_t h : b.xa_history) {
    if (!in(h, -32768, 32767)) return "XA history outside 16 bits";
  }
  return nullptr;
}

}  // namespace

uint32_t cdrom_state_size() {
  CdromBlob b{};
  StateWriter w(nullptr, 0);
  cdrom_state_visit(w, b);
  return static_cast<uint32_t>(w.size);
}

void cdrom_save_state(uint8_t* buffer) {
  if (!buffer) return;
  const uint64_t now = cd_now();
  CdromBlob b{};
  b.index = c.index; b.stat = c.stat; b.request = c.request; b.irq_enable = c.irq_enable; b.irq_flag = c.irq_flag;
  b.irq_raised = c.irq_raised; b.response_serial = c.response_serial; b.raised_serial = c.raised_serial;
  b.irq_due_in = c.irq_due ? cycles_until(c.irq_due, now) : 0;
  std::memcpy(b.params, c.params, 16); b.param_count = c.param_count;
  std::memcpy(b.response, c.response, 16); b.response_read = c.response_read; b.response_count = c.response_count;
  const CdromSlot& s = c.slots[c.current_slot % CD_SLOTS];
  std::memcpy(b.slot, s.data, CD_SLOT_BYTES);
  b.slot_read_pos = s.read_pos; b.slot_unread = cd_slot_unread(s) ? 1 : 0; b.slot_size = s.size;
  std::memcpy(b.last_sector, c.last_sector, CD_SLOT_BYTES);
  b.last_lba = c.last_lba; b.last_size = c.last_size; b.last_frame = 0;
  b.last_mode = c.last_mode; b.last_have_raw = c.last_have_raw; b.last_header_mode = c.last_header_mode;
  b.last_file = c.last_file; b.last_channel = c.last_channel; b.last_submode = c.last_submode;
  b.last_coding = c.last_coding;
  std::memcpy(b.seek_msf, c.seek_msf, 3);
  b.setloc_lba = c.setloc_lba; b.long_seek = c.long_seek; b.reading = c.reading;
  for (int i = 0; i < 3; ++i) b.read_msf[i] = c.read_msf[i];
  b.mode = c.mode; b.read_cmd = c.read_cmd; b.read_delay = c.read_delay;
  b.filter_file = c.filter_file; b.filter_channel = c.filter_channel; b.muted = c.muted;
  b.cdda_playing = c.cdda_playing; b.cdda_track = c.cdda_track; b.cdda_lba = c.cdda_lba;
  b.cdda_delay = c.cdda_delay; b.cdda_end_pending = c.cdda_end_pending; b.xa_end_pending = c.xa_end_pending;
  b.cdda_sectors = c.cdda_sectors;
  for (int i = 0; i < 4; ++i) b.xa_history[i] = c.xa_history[i];
  b.xa_file = c.xa_file; b.xa_channel = c.xa_channel; b.xa_coding = c.xa_coding;
  b.xa_stream_active = c.xa_stream_active; b.speed_divisor = c.speed_divisor;
  b.default_speed_divisor = c.default_speed_divisor; b.instant_rate = c.instant_rate;
  b.pending_cmd = c.pending_cmd; b.pending_active = c.pending_active;
  b.pending_due_in = c.pending_active ? cycles_until(c.pending_due, now) : 0; b.pending_phase = c.pending_phase;
  b.queued_cmd = c.queued_cmd; std::memcpy(b.queued_params, c.queued_params, 16);
  b.queued_param_count = c.queued_param_count; b.queued = c.queued;
  b.data_deferred = c.data_deferred; b.deferred_stat = c.deferred_stat;
  StateWriter w(buffer, CDROM_STATE_SIZE);
  cdrom_state_visit(w, b);
}

bool cdrom_load_state(const uint8_t* blob, uint32_t size) {
  if (!blob || size == 0 || size != cdrom_state_size()) return false;
  CdromBlob b{};
  StateReader r(blob, size);
  cdrom_state_visit(r, b);
  if (!r.finish()) return false;
  if (const char* why = blob_fault(b)) {
    std::fprintf(stderr, "cdrom: state blob refused: %s\n", why);
    return false;
  }
  const uint64_t now = cd_now();
  c.index = b.index; c.stat = b.stat; c.request = b.request; c.irq_enable = b.irq_enable; c.irq_flag = b.irq_flag;
  c.irq_raised = b.irq_raised; c.response_serial = b.response_serial; c.raised_serial = b.raised_serial;
  std::memcpy(c.params, b.params, 16); c.param_count = b.param_count;
  std::memcpy(c.response, b.response, 16); c.response_read = b.response_read; c.response_count = b.response_count;
  std::memcpy(c.last_sector, b.last_sector, CD_SLOT_BYTES);
  c.last_lba = b.last_lba; c.last_size = b.last_size; c.last_frame = b.last_frame;
  c.last_mode = b.last_mode; c.last_have_raw = b.last_have_raw; c.last_header_mode = b.last_header_mode;
  c.last_file = b.last_file; c.last_channel = b.last_channel; c.last_submode = b.last_submode;
  c.last_coding = b.last_coding;
  std::memcpy(c.seek_msf, b.seek_msf, 3);
  c.setloc_lba = b.setloc_lba; c.long_seek = b.long_seek; c.reading = b.reading;
  for (int i = 0; i < 3; ++i) c.read_msf[i] = b.read_msf[i];
  c.mode = b.mode; c.read_cmd = b.read_cmd; c.read_delay = b.read_delay;
  c.filter_file = b.filter_file; c.filter_channel = b.filter_channel; c.muted = b.muted;
  c.cdda_playing = b.cdda_playing; c.cdda_track = b.cdda_track; c.cdda_lba = b.cdda_lba;
  c.cdda_delay = b.cdda_delay; c.cdda_end_pending = b.cdda_end_pending; c.xa_end_pending = b.xa_end_pending;
  c.cdda_sectors = b.cdda_sectors;
  for (int i = 0; i < 4; ++i) c.xa_history[i] = b.xa_history[i];
  c.xa_file = b.xa_file; c.xa_channel = b.xa_channel; c.xa_coding = b.xa_coding;
  c.xa_stream_active = b.xa_stream_active; c.speed_divisor = b.speed_divisor;
  c.default_speed_divisor = b.default_speed_divisor; c.instant_rate = b.instant_rate;
  c.pending_cmd = b.pending_cmd; c.pending_active = b.pending_active; c.pending_phase = b.pending_phase;
  c.queued_cmd = b.queued_cmd; std::memcpy(c.queued_params, b.queued_params, 16);
  c.queued_param_count = b.queued_param_count; c.queued = b.queued;
  c.data_deferred = b.data_deferred; c.deferred_stat = b.deferred_stat;
  // Only the current sector travels: it comes back in slot 0.
  for (CdromSlot& s : c.slots) s.size = s.read_pos = 0;
  CdromSlot& s0 = c.slots[0];
  std::memcpy(s0.data, b.slot, CD_SLOT_BYTES);
  s0.size = (b.slot_size < 0 || b.slot_size > CD_SLOT_BYTES) ? 0 : b.slot_size;
  s0.read_pos = (b.slot_read_pos < 0 || b.slot_read_pos > s0.size) ? 0 : b.slot_read_pos;
  c.current_slot = c.last_slot = 0;
  c.deferred_slot = 0;
  c.deferred_data_due = 0;
  c.setloc_pending = 0;
  c.irq_due = b.irq_due_in > 0 ? now + static_cast<uint64_t>(b.irq_due_in) : 0;
  c.pending_due = c.pending_active ? now + static_cast<uint64_t>(std::max(b.pending_due_in, 0)) : 0;
  c.read_due = (c.reading && c.read_delay > 0) ? now + static_cast<uint64_t>(c.read_delay) : 0;
  c.lid_close_due = 0;
  c.lid_open = c.shell_opened = c.lid_irq_pending = 0;
  if (c.disc && (c.stat & 0x11) == 0x11) {
    c.lid_close_due = now + CD_LID_CLOSE_DELAY;
    c.lid_open = 1;
    c.shell_opened = 1;
  } else if (c.stat & 0x10) {
    c.shell_opened = 1;
  }
  return true;
}

void cdrom_clamp_pending_delays(bool log) {
  const uint64_t now = cd_now();
  if (c.pending_active && c.pending_due > now + kClampCap) {
    if (log) {
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending_cmd,
                   cycles_until(c.pending_due, now), kClampCap);
    }
    c.pending_due = now + kClampCap;
  }
  if (c.reading && !c.xa_stream_active && c.read_delay > kClampCap) {
    if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", c.read_delay, kClampCap);
    c.read_delay = kClampCap;
    c.read_due = now + kClampCap;
  }
  if (c.irq_due > now + kClampCap) c.irq_due = now + kClampCap;
  if (log) std::fflush(stderr);
}

void cdrom_savestate_boost_arm() {
  g_boost_frames = kBoostFrames;
  static const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
  if (probe) {
    const bool log = env_text_begins_with_one(probe);
    cdrom_clamp_pending_delays(log);
    if (log) {
      std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostFrames, kClampCap);
      std::fflush(stderr);
    }
  } else {
    cdrom_clamp_pending_delays(false);
  }
}

void cdrom_savestate_boost_tick() {
  if (g_boost_frames <= 0) return;
  cdrom_clamp_pending_delays(false);
  --g_boost_frames;
}

bool cdrom_savestate_boost_busy() {
  if (g_boost_frames <= 0) return false;
  return (c.pending_active && c.pending_due > cd_now()) || (c.reading && !c.xa_stream_active);
}

int32_t cdrom_savestate_boost_frames() { return g_boost_frames; }

void cdrom_rebase_read_timing() {
  c.read_due = (c.reading && c.read_delay > 0) ? cd_now() + static_cast<uint64_t>(c.read_delay) : 0;
  c.lid_close_due = 0;
  c.lid_open = c.shell_opened = c.lid_irq_pending = 0;
}
