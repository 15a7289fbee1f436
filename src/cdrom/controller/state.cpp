// The drive's save-state blob (4935 bytes, one field list for save and load, run over the drive itself) and the
// post-load clamp that shortens pending delays for a few seconds of guest time after a load.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "platform/env_switch.h"
#include "base/state_fields.h"

namespace {

CdromController& c = cdrom_ctl;

constexpr int32_t kClampCap = 4096;
constexpr int32_t kBoostFrames = 180;
int32_t g_boost_frames = 0;

// The blob's words that are not fields of the drive as it runs: the two due times as cycles remaining, the
// current sector's unread flag, 16 reserved bytes and the frame number of the last sector (a save writes 0; a
// load takes what the blob holds).
struct BlobFrame {
  int32_t irq_due_in = 0, pending_due_in = 0;
  int32_t slot_unread = 0;
  uint8_t reserved[16] = {};
  uint32_t last_frame = 0;
};

// `slot` is the sector slot that travels: the current one on save, slot 0 on load.
template <class F> void cdrom_state_visit(F& f, CdromController& c, CdromSlot& slot, BlobFrame& x) {
  f.u8(c.index); f.u8(c.stat); f.u8(c.request); f.u8(c.irq_enable); f.u8(c.irq_flag);
  f.i32(c.irq_raised); f.i32(c.response_serial); f.i32(c.raised_serial); f.i32(x.irq_due_in);
  f.bytes(c.params, 16); f.i32(c.param_count);
  f.bytes(c.response, 16); f.i32(c.response_read); f.i32(c.response_count);
  f.bytes(slot.data, CD_SLOT_BYTES); f.i32(slot.read_pos); f.i32(x.slot_unread); f.i32(slot.size);
  f.bytes(c.last_sector, CD_SLOT_BYTES); f.i32(c.last_lba); f.i32(c.last_size);
  f.bytes(x.reserved, 16); f.u32(x.last_frame);
  f.u8(c.last_mode); f.u8(c.last_have_raw); f.u8(c.last_header_mode); f.u8(c.last_file); f.u8(c.last_channel);
  f.u8(c.last_submode); f.u8(c.last_coding);
  f.bytes(c.seek_msf, 3); f.i32(c.setloc_lba); f.i32(c.long_seek); f.i32(c.reading);
  for (int32_t& v : c.read_msf) f.i32(v);
  f.u8(c.mode); f.u8(c.read_cmd); f.i32(c.read_delay);
  f.u8(c.filter_file); f.u8(c.filter_channel); f.u8(c.muted);
  f.i32(c.cdda_playing); f.i32(c.cdda_track); f.i32(c.cdda_lba); f.i32(c.cdda_delay); f.i32(c.cdda_end_pending);
  f.i32(c.xa_end_pending); f.u64(c.cdda_sectors);
  for (int32_t& v : c.xa_history) f.i32(v);
  f.u8(c.xa_file); f.u8(c.xa_channel); f.u8(c.xa_coding);
  f.i32(c.xa_stream_active); f.i32(c.speed_divisor); f.i32(c.default_speed_divisor); f.i32(c.instant_rate);
  f.u8(c.pending_cmd); f.i32(c.pending_active); f.i32(x.pending_due_in); f.i32(c.pending_phase);
  f.u8(c.queued_cmd); f.bytes(c.queued_params, 16); f.i32(c.queued_param_count); f.i32(c.queued);
  f.u8(c.data_deferred); f.u8(c.deferred_stat);
}

// Values that later index the queues or the sector, or divide: anything else is refused whole.
const char* blob_fault(const CdromController& b) {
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

// A load reads into this copy of the drive and replaces the drive with it only when the whole blob is good.
CdromController g_scratch;

}  // namespace

uint32_t cdrom_state_size() {
  BlobFrame x;
  StateWriter w(nullptr, 0);
  cdrom_state_visit(w, c, c.slots[0], x);
  return static_cast<uint32_t>(w.size);
}

void cdrom_state_save(uint8_t* buffer) {
  if (!buffer) return;
  const uint64_t now = cd_now();
  CdromSlot& slot = c.slots[c.current_slot % CD_SLOTS];
  BlobFrame x;
  x.irq_due_in = c.irq_due ? cd_cycles_left(c.irq_due, now) : 0;
  x.pending_due_in = c.pending_active ? cd_cycles_left(c.pending_due, now) : 0;
  x.slot_unread = cd_slot_unread(slot) ? 1 : 0;
  StateWriter w(buffer, CDROM_STATE_SIZE);
  cdrom_state_visit(w, c, slot, x);
}

namespace {

// Reads the blob into the scratch drive and checks every field; the reason when a field is out of range.
bool decode_blob(const uint8_t* blob, uint32_t size, BlobFrame& x, const char** why) {
  *why = nullptr;
  if (!blob || size == 0 || size != cdrom_state_size()) return false;
  CdromController& n = g_scratch;
  n = c;
  StateReader r(blob, size);
  // Only the current sector travels: it comes back in slot 0.
  cdrom_state_visit(r, n, n.slots[0], x);
  if (!r.finish()) return false;
  *why = blob_fault(n);
  return *why == nullptr;
}

}  // namespace

bool cdrom_state_valid(const uint8_t* blob, uint32_t size) {
  BlobFrame x;
  const char* why = nullptr;
  return decode_blob(blob, size, x, &why);
}

bool cdrom_state_load(const uint8_t* blob, uint32_t size) {
  BlobFrame x;
  const char* why = nullptr;
  if (!decode_blob(blob, size, x, &why)) {
    if (why) std::fprintf(stderr, "cdrom: state blob refused: %s\n", why);
    return false;
  }
  CdromController& n = g_scratch;
  const uint64_t now = cd_now();
  n.last_frame = x.last_frame;
  CdromSlot& s0 = n.slots[0];
  s0.size = (s0.size < 0 || s0.size > CD_SLOT_BYTES) ? 0 : s0.size;
  s0.read_pos = (s0.read_pos < 0 || s0.read_pos > s0.size) ? 0 : s0.read_pos;
  for (int i = 1; i < CD_SLOTS; ++i) n.slots[i].size = n.slots[i].read_pos = 0;
  n.current_slot = n.last_slot = 0;
  n.deferred_slot = 0;
  n.deferred_data_due = 0;
  n.setloc_pending = 0;
  n.irq_due = x.irq_due_in > 0 ? now + static_cast<uint64_t>(x.irq_due_in) : 0;
  n.pending_due = n.pending_active ? now + static_cast<uint64_t>(std::max(x.pending_due_in, 0)) : 0;
  n.read_due = (n.reading && n.read_delay > 0) ? now + static_cast<uint64_t>(n.read_delay) : 0;
  n.lid_close_due = 0;
  n.lid_open = n.shell_opened = n.lid_irq_pending = 0;
  if (n.disc && (n.stat & 0x11) == 0x11) {
    n.lid_close_due = now + CD_LID_CLOSE_DELAY;
    n.lid_open = 1;
    n.shell_opened = 1;
  } else if (n.stat & 0x10) {
    n.shell_opened = 1;
  }
  c = n;
  cd_moved();
  return true;
}

void cdrom_clamp_pending_delays(bool log) {
  cd_moved();
  const uint64_t now = cd_now();
  if (c.pending_active && c.pending_due > now + kClampCap) {
    if (log) {
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending_cmd,
                   cd_cycles_left(c.pending_due, now), kClampCap);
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
  cd_moved();
  c.read_due = (c.reading && c.read_delay > 0) ? cd_now() + static_cast<uint64_t>(c.read_delay) : 0;
  c.lid_close_due = 0;
  c.lid_open = c.shell_opened = c.lid_irq_pending = 0;
}
