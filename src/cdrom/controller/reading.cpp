// The read pipeline: ReadN/ReadS timing, one sector per period into the eight slots, data-ready interrupts
// (held back while the guest has not acknowledged), the data port and DMA channel 3.
#include <algorithm>
#include <cstring>

#include "base/le_bytes.h"
#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "core/dma.h"
#include "core/trace_rings.h"
#include "spu/spu_ports.h"

namespace {

CdromController& c = cdrom_ctl;

CdromSlot& current() { return c.slots[c.current_slot % CD_SLOTS]; }

int32_t normal_period() { return (c.mode & 0x80) ? CD_SECTOR_DOUBLE : CD_SECTOR_SINGLE; }

// Mode bits 0x40 and 0x08 turn on XA playback and the XA filter. Reads with either keep the normal
// period, as sound has to arrive at its real speed.
bool plain_data_mode() { return !c.xa_stream_active && !(c.mode & 0x48); }

// Counts in plain binary, not BCD, with 75 frames to a second: 00:59:74 becomes 01:00:00.
void advance_msf() {
  if (++c.read_msf[2] >= 75) {
    c.read_msf[2] = 0;
    if (++c.read_msf[1] >= 60) {
      c.read_msf[1] = 0;
      ++c.read_msf[0];
    }
  }
}

int32_t read_lba() { return cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]); }

// Sector scratch: the raw sector and the XA frames, reused (the tick allocates nothing).
uint8_t g_raw[2352];
// The last sector read met damaged image data: the drive answers a read error in place of its data.
bool g_sector_damaged = false;
int16_t g_xa_in[4032 * 2];
// Sized for the longest case: 4032 mono frames at 18900 Hz become 4032 * 44100 / 18900 = 9408
// frames at 44100 Hz.
int16_t g_xa_out[9408 * 2];

void decode_xa(int32_t lba, uint8_t coding) {
  const uint8_t file = g_raw[16], channel = g_raw[17];
  if (!c.xa_stream_active || file != c.xa_file || channel != c.xa_channel || coding != c.xa_coding) {
    // ADPCM decoding builds on the samples before it, so the history carries over from sector to
    // sector but must start at zero when the file, channel or coding changes.
    for (int32_t& h : c.xa_history) h = 0;
    c.xa_file = file;
    c.xa_channel = channel;
    c.xa_coding = coding;
    c.xa_stream_active = 1;
  }
  const bool stereo = coding & 1;
  const int in = cd_xa_decode_sector(g_raw, g_xa_in, c.xa_history, stereo);
  const int rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
  cd_xa_silence_report(g_xa_in, in, lba, false);
  const int out = cd_xa_resample(g_xa_in, in, rate, g_xa_out, 9408);
  cd_volume_apply(g_xa_out, out, c.volume);
  cd_xa_silence_report(g_xa_out, out, lba, true);
  spu_cd_audio_push(g_xa_out, out);
  cdrom_trace_record('A', (channel << 16) | (file << 24) | (coding << 8) | ((out / 32) & 0xFF), lba, 0);
}

}  // namespace

// An unacknowledged interrupt does not count as busy while the CD DMA is running, because the
// guest is then already taking data.
bool cd_consumer_busy() { return c.data_deferred || (c.irq_flag != 0 && !dma_cdrom_active()); }

// Drops whatever is left of an earlier read, slots and held interrupt included, then schedules the
// first sector from the seek position. The data request bit is cleared, so the guest has to set it
// again before the DMA functions hand out data.
void cdrom_start_read(uint8_t command) {
  cd_moved();
  cd_stop_audio();
  for (CdromSlot& s : c.slots) s.size = s.read_pos = 0;
  c.request &= 0x7F;
  c.current_slot = c.last_slot = 0;
  c.data_deferred = 0;
  c.deferred_stat = 0;
  c.deferred_data_due = 0;
  c.deferred_timing_seq = ~0ull;
  if (c.mode & 0x40) {
    cd_xa_reset();
    spu_cd_audio_clear();
  }
  c.setloc_pending = 0;
  for (int i = 0; i < 3; ++i) c.read_msf[i] = c.seek_msf[i];
  c.read_cmd = command;
  int32_t d = (c.mode & 0x80) ? CD_SECTOR_SINGLE : 2 * CD_SECTOR_SINGLE;
  if (plain_data_mode()) d = cd_accelerated_period(d);
  cd_stats_delay(4, static_cast<uint64_t>(d));
  c.read_delay = d;
  c.read_due = cd_now() + static_cast<uint64_t>(d);
  cd_stats_stream_start();
  c.reading = 1;
  c.accel_hold = 0;
  c.stat |= 0x20;
  event_ring_record(9, 18, static_cast<uint32_t>(d));
  cd_rollback_bisect_line();
}

// Reads one sector and sends it either to the XA decoder or to the next slot. True means a slot
// was filled; false covers decoded, filtered and damaged sectors, which the caller tells apart
// through g_sector_damaged.
bool cdrom_read_sector(int32_t minute, int32_t second, int32_t frame) {
  cd_moved();
  const int32_t lba = cd_msf_to_lba(minute, second, frame);
  uint8_t* user = g_raw + 24;
  bool have_raw = false;
  g_sector_damaged = false;
  if (c.disc && cdrom_disc_read_raw(c.disc, lba, g_raw, sizeof g_raw)) {
    have_raw = true;
  } else {
    std::memset(g_raw, 0, sizeof g_raw);
    if (c.disc && !cdrom_disc_read_user(c.disc, lba, user, 2048)) {
      std::memset(user, 0, 2048);
      g_sector_damaged = cdrom_disc_read_damaged(c.disc, lba) != 0;
    }
  }
  // Leaves before a slot or a last_ field is touched, so the previous sector stays readable.
  if (g_sector_damaged) {
    cdrom_trace_record('E', lba, 0, 0);
    return false;
  }
  const uint8_t header_mode = have_raw ? g_raw[15] : 0;
  const uint8_t file = have_raw ? g_raw[16] : 0, channel = have_raw ? g_raw[17] : 0;
  const uint8_t submode = have_raw ? g_raw[18] : 0, coding = have_raw ? g_raw[19] : 0;
  // Both submode bits are needed, 0x40 for real time and 0x04 for audio.
  const bool realtime_audio = header_mode == 2 && (submode & 0x44) == 0x44;
  const bool filter_match = file == c.filter_file && channel == c.filter_channel;
  bool decoded = false;
  if (realtime_audio && (c.mode & 0x40) && !c.muted) {
    if ((c.mode & 0x08) && !filter_match) {
      cdrom_trace_record('a', (file << 16) | (channel << 8) | coding, lba, 0);
    } else if (((coding >> 4) & 3) != 0 || ((coding >> 2) & 3) > 1) {
      cdrom_trace_record('X', (file << 16) | (channel << 8) | coding, lba, 0);
    } else {
      decode_xa(lba, coding);
      decoded = true;
    }
  }
  // With the filter on, real-time audio stays out of the slots even if its file and channel do not
  // match. With it off, audio that was not decoded is delivered as data.
  const bool delivered = !decoded && !(realtime_audio && (c.mode & 0x08));
  if ((submode & 0x84) == 0x84 && (!(c.mode & 0x08) || filter_match)) {
    c.xa_end_pending = 1;
    if (c.mode & 0x02) cd_stop_reading();
  }
  if (delivered) {
    const uint32_t next = (c.last_slot + 1) % CD_SLOTS;
    CdromSlot& s = c.slots[next];
    if (cd_slot_unread(s)) cd_count_ring_dropped();
    std::memset(s.data, 0, sizeof s.data);
    if (c.mode & 0x20) {
      if (have_raw) {
        // Starts after the 12 sync bytes, so CD_SLOT_BYTES may be at most 2352 - 12 = 2340.
        std::memcpy(s.data, g_raw + 12, CD_SLOT_BYTES);
        s.size = CD_SLOT_BYTES;
      } else {
        // Without a raw sector the header is made up from the position: 4 header bytes, 8 zero
        // subheader bytes and 2048 of data make 2060.
        s.data[0] = cd_bcd(minute);
        s.data[1] = cd_bcd(second);
        s.data[2] = cd_bcd(frame);
        s.data[3] = 0x02;
        std::memcpy(s.data + 12, user, 2048);
        s.size = 2060;
      }
    } else {
      std::memcpy(s.data, user, 2048);
      s.size = 2048;
    }
    s.read_pos = 0;
    c.last_slot = next;
    std::memcpy(c.last_sector, s.data, CD_SLOT_BYTES);
    c.last_size = s.size;
    cd_burst_note();
    if (cd_warm_route_active()) ++c.warm.sectors;
    c.last_lba = lba;
  } else {
    std::memcpy(c.last_sector, user, 2048);
    std::memset(c.last_sector + 2048, 0, CD_SLOT_BYTES - 2048);
    c.last_lba = lba;
    c.last_size = 2048;
  }
  c.last_frame = static_cast<uint32_t>(dbg_frame_counter);
  c.last_mode = c.mode;
  c.last_have_raw = have_raw ? 1 : 0;
  c.last_header_mode = header_mode;
  c.last_file = file;
  c.last_channel = channel;
  c.last_submode = submode;
  c.last_coding = coding;
  cd_sector_history(lba, c.last_size, delivered, decoded, realtime_audio && !delivered, c.last_sector);
  cdrom_trace_record('S', lba, c.last_size, delivered ? 1 : 0);
  if (!delivered) {
    cdrom_trace_record('s', (file << 24) | (channel << 16) | (submode << 8) | coding, lba, 0);
  }
  return delivered;
}

// Advances the read by n cycles and handles at most one sector per call. The two waits at the top
// return before the countdown, so time spent there delays the sector.
void cd_read_pipeline(uint32_t n) {
  const bool busy = cd_consumer_busy();
  if (cd_warm_route_active() && busy) {
    ++c.warm.consumer_waits;
    c.warm.consumer_wait_cycles += n;
    return;
  }
  // An accelerated read waits for a busy guest, but for about one normal sector period at most.
  // After that it goes on as a real drive would.
  if (plain_data_mode() && !(c.mode & 0x20) && c.speed_divisor != 1 && busy && c.accel_hold < normal_period()) {
    c.accel_hold = static_cast<int32_t>(std::min<int64_t>(int64_t{c.accel_hold} + n, INT32_MAX));
    cd_count_accel_wait(n);
    return;
  }
  c.read_delay = cd_count_down(c.read_delay, n);
  if (c.read_delay > 0) return;
  const uint64_t now = cd_now();
  const uint64_t seq = cd_timing_begin(c.read_due ? c.read_due : now, read_lba());
  // The sector is read even though the last interrupt is still unacknowledged. A running DMA moves
  // straight on to the new slot; otherwise the interrupt is held for later.
  if (c.irq_flag != 0) {
    const bool delivered = cdrom_read_sector(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    // A damaged sector waits for the guest's acknowledge, then reads again and answers its error.
    if (!g_sector_damaged) advance_msf();
    if (delivered) {
      if (dma_cdrom_active()) {
        c.current_slot = c.last_slot;
        cd_timing_flag(seq, 0x01 | 0x02);
      } else {
        // There is room for one held interrupt. A newer sector replaces the older one, whose
        // timing record is then marked lost.
        if (c.data_deferred) {
          cd_count_int1_lost();
          cdrom_trace_record('P', c.last_lba, 0, 0);
          cd_timing_flag(c.deferred_timing_seq, 0x08);
        }
        c.data_deferred = 1;
        c.deferred_stat = c.stat;
        c.deferred_slot = static_cast<int32_t>(c.last_slot);
        c.deferred_timing_seq = seq;
        cd_count_int1_pended();
        cd_timing_flag(seq, 0x01 | 0x04);
      }
    }
  } else {
    if (cd_slot_unread(current())) cdrom_trace_record('O', current().read_pos, 0, 0);
    const bool delivered = cdrom_read_sector(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    if (g_sector_damaged) {
      // As a scratched disc: the read stops with a read error (status with its seek-error bit, code 04h) and
      // the guest decides whether to try again.
      cd_stop_reading();
      const uint8_t r[2] = {static_cast<uint8_t>(c.stat | 0x04), 0x04};
      cd_answer(r, 2, 5);
      cd_timing_flag(seq, 0x01);
      return;
    }
    advance_msf();
    bool answered = false;
    // The end of an XA file answers INT4 in place of data-ready, even if this sector also filled a
    // slot.
    if (c.xa_end_pending) {
      c.xa_end_pending = 0;
      cd_answer1(c.stat, 4);
      answered = true;
    } else if (delivered) {
      c.current_slot = c.last_slot;
      cd_answer1(c.stat, 1);
      cd_count_dataready();
      answered = true;
    }
    if (answered) {
      cd_timing_flag(seq, 0x01);
      cd_timing_armed(seq);
    }
  }
  if (!c.reading) return;  // an auto-pause at the end of an XA file stopped the read
  c.accel_hold = 0;
  int32_t p = normal_period();
  if (plain_data_mode()) p = cd_accelerated_period(p);
  // An overshoot is taken off the next period so the average rate holds: a delay of -100 gives p -
  // 100. If the overshoot is a whole period or more, a full period starts instead of a burst of
  // catch-up sectors.
  c.read_delay = c.read_delay < -0x40000000 ? p : c.read_delay + p;
  if (c.read_delay <= 0) c.read_delay = p;
  c.read_due = cd_now() + static_cast<uint64_t>(c.read_delay);
}

// Gives the held interrupt with the status saved when its sector arrived. The slot is switched
// before the answer, so the guest finds the matching data when it reacts.
void cd_deliver_deferred() {
  c.data_deferred = 0;
  c.current_slot = static_cast<uint32_t>(c.deferred_slot) % CD_SLOTS;
  cd_answer1(c.deferred_stat, 1);
  cd_timing_armed(c.deferred_timing_seq);
  cd_count_dataready();
}

void cdrom_data_end_check() {
  if (c.cdda_end_pending && c.irq_flag == 0) {
    c.cdda_end_pending = 0;
    cd_answer1(c.stat, 4);
  }
}

uint32_t cdrom_dma_read_word() {
  cd_moved();
  CdromSlot& s = current();
  // With the request bit off or fewer than four bytes left, the result is 0 and the read position
  // does not move, so the caller has to check readiness to tell this from real data.
  if (!(c.request & 0x80) || s.read_pos < 0 || s.size - s.read_pos < 4) return 0;
  const uint8_t* p = s.data + s.read_pos;
  const uint32_t w = le32(p);
  s.read_pos += 4;
  if (cd_dma_trace_enabled()) cdrom_trace_record('D', static_cast<int32_t>(w), s.read_pos, 0);
  return w;
}

bool cdrom_dma_data_ready() {
  CdromSlot& s = current();
  const bool ready = (c.request & 0x80) && s.read_pos >= 0 && s.size - s.read_pos >= 4;
  // Counts a poll that finds the current slot used up while a newer one has already been filled.
  // Repeated polls in that state each count.
  if (!cd_slot_unread(s) && c.current_slot != c.last_slot) cd_count_ring_starved();
  return ready;
}

uint32_t cdrom_dma_words_ready() {
  const CdromSlot& s = current();
  if (!(c.request & 0x80) || s.read_pos < 0 || s.size - s.read_pos < 4) return 0;
  return static_cast<uint32_t>((s.size - s.read_pos) / 4);
}

uint32_t cdrom_dma_sector_words() {
  const CdromSlot& s = current();
  // An empty slot reports the size the current mode would deliver. The division rounds up: 2048
  // bytes are 512 words and 2060 are 515.
  const int32_t bytes = s.size > 0 ? s.size : ((c.mode & 0x20) ? CD_SLOT_BYTES : 2048);
  return static_cast<uint32_t>((bytes + 3) / 4);
}

int32_t cdrom_xa_stream_active() { return cdrom_ctl.xa_stream_active; }

// Counts a read with XA playback, whole-sector or filter mode set as a stream, even before the
// first audio sector has been decoded.
bool cdrom_stream_active() { return cdrom_ctl.xa_stream_active || (cdrom_ctl.reading && (cdrom_ctl.mode & 0x68)); }
