// The command interpreter: what each command byte does, its first answer and its second response.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "core/trace_rings.h"
#include "spu/spu_ports.h"

namespace {

// Runs one command byte against the drive. cdrom_execute_command drops a second response still
// waiting, changes the drive's state and answers at once; slower commands also schedule a second
// response. cdrom_second_response_check sends that one when its cycle has come and the interrupt
// flag is clear. Answers carry type 3 for a first response, 2 for a second and 5 for an error.
CdromController& c = cdrom_ctl;

enum DelayKind { kPause = 0, kSeek = 1, kMotor = 2, kStop = 3, kNone = -1 };

// There is one pending slot, so scheduling replaces what it held; kNone leaves the delay out of
// the statistics.
void schedule(uint8_t command, uint64_t d, int kind) {
  c.pending_cmd = command;
  c.pending_active = 1;
  c.pending_phase = 1;
  c.pending_due = cd_now() + d;
  if (kind >= 0) cd_stats_delay(kind, d);
}

void answer(std::initializer_list<uint8_t> b, uint8_t type) { cd_answer(b.begin(), static_cast<int>(b.size()), type); }

int32_t seek_lba() { return cd_msf_to_lba(c.seek_msf[0], c.seek_msf[1], c.seek_msf[2]); }

void setloc(int n) {
  if (n >= 3) {
    // The starting point has to be taken before the loop overwrites seek_msf, since seek_lba would
    // otherwise return the new target and the distance would be 0.
    const int32_t p = c.last_lba >= 0 ? c.last_lba : seek_lba();
    for (int i = 0; i < 3; ++i) c.seek_msf[i] = static_cast<uint8_t>(cd_from_bcd(c.params[i]));
    c.setloc_lba = seek_lba();
    c.setloc_pending = 1;
    // From LBA 1000, a target of 1016 is still a short seek and 1017 a long one.
    c.long_seek = std::llabs(static_cast<int64_t>(c.setloc_lba) - p) > 16 ? 1 : 0;
    cd_warm_route_setloc(c.setloc_lba);
  }
  answer({c.stat}, 3);
}

void play(int n) {
  if (!cdrom_disc_present()) {
    answer({static_cast<uint8_t>(c.stat | 0x01)}, 5);
    return;
  }
  const int32_t tracks = cdrom_disc_effective_track_count(c.disc);
  // A track parameter of 0 counts as none given, so playback starts from the Setloc target.
  const bool given = n >= 1 && cd_from_bcd(c.params[0]) != 0;
  int32_t t = 0;
  int32_t start = 0;
  if (given) {
    t = cd_from_bcd(c.params[0]);
    start = static_cast<int32_t>(cdrom_disc_effective_track_start(c.disc, t));
  } else {
    start = c.setloc_lba >= 0 ? c.setloc_lba : std::max(seek_lba(), 0);
    for (int32_t k = 1; k <= tracks; ++k) {
      // The last track whose pregap begins at or before the start wins; t stays 0 if there is
      // none.
      if (static_cast<int64_t>(cdrom_disc_effective_track_pregap(c.disc, k)) <= start) t = k;
    }
  }
  if (t >= 1 && t <= tracks && cdrom_disc_effective_track_is_audio(c.disc, t)) {
    cd_stop_reading();
    spu_cd_audio_clear();
    c.cdda_end_pending = 0;
    c.cdda_playing = 1;
    c.cdda_track = t;
    c.cdda_lba = start;
    c.cdda_delay = CD_SECTOR_SINGLE;
  } else if (given) {
    // A named track that is missing or holds data fails with the drive left as it was, whereas a
    // bare Play outside an audio track stops reading and still answers normally.
    answer({static_cast<uint8_t>(c.stat | 0x01), 0x10}, 5);
    return;
  } else {
    cd_stop_reading();
    c.cdda_end_pending = 0;
  }
  c.stat = static_cast<uint8_t>((c.stat & 0x1D) | 0x82);
  answer({c.stat}, 3);
}

void read_command(uint8_t command) {
  if (!cdrom_disc_present()) {
    answer({static_cast<uint8_t>(c.stat | 0x01)}, 5);
    return;
  }
  const bool differs = c.seek_msf[0] != c.read_msf[0] || c.seek_msf[1] != c.read_msf[1] ||
                       c.seek_msf[2] != c.read_msf[2];
  // A read command during a read restarts it only for a new target away from the read position;
  // otherwise the running read goes on and the target is marked as used.
  if (!c.reading || (c.setloc_pending && differs)) {
    cdrom_start_read(command);
  } else {
    c.setloc_pending = 0;
  }
  answer({c.stat}, 3);
}

// Needs the state from before the pause: `reading` and the status bits choose the position the
// delay is based on, and an idle drive gets the short fixed delay.
uint64_t pause_delay() {
  int64_t lba;
  if (c.reading) lba = cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
  else if (c.stat & 0xA0) lba = c.last_lba;
  else return 5000;
  // 64-bit: the product passes 32 bits beyond LBA 50415.
  uint64_t d = static_cast<uint64_t>(std::max<int64_t>(lba, 0)) * 42596u / 4500u + 1124584u;
  // At LBA 4500 the sum is 42596 + 1124584 = 1167180 cycles with mode bit 7 set, and twice that,
  // 2334360, with it clear.
  if (!(c.mode & 0x80)) d *= 2;
  return d;
}

void getloc_l() {
  const int32_t lba = c.last_lba >= 0 ? c.last_lba : cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
  // Disc addresses run 150 sectors ahead of LBAs, so LBA 0 is reported as 00:02:00; anything below
  // -150 is held at zero.
  const int32_t a = lba < -150 ? 0 : lba + 150;
  answer({cd_bcd(a / 4500), cd_bcd((a / 75) % 60), cd_bcd(a % 75),
          static_cast<uint8_t>(c.last_header_mode ? c.last_header_mode : 2), c.last_file, c.last_channel,
          c.last_submode, c.last_coding},
         3);
}

void getloc_p() {
  int32_t pos, track, start;
  if (c.cdda_playing) {
    pos = c.cdda_lba;
    track = c.cdda_track;
    start = static_cast<int32_t>(cdrom_disc_effective_track_start(c.disc, track));
  } else {
    // Outside audio playback the position is reported as if the whole disc were track 1 starting
    // at LBA 0.
    pos = cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    track = 1;
    start = 0;
  }
  const int32_t rel = std::max(pos - start, 0);
  const int32_t a = std::max(pos + 150, 0);
  answer({cd_bcd(track), 0x01, cd_bcd(rel / 4500), cd_bcd((rel / 75) % 60), cd_bcd(rel % 75), cd_bcd(a / 4500),
          cd_bcd((a / 75) % 60), cd_bcd(a % 75)},
         3);
}

void get_td(int n) {
  if (!cdrom_disc_present()) {
    answer({static_cast<uint8_t>(c.stat | 0x01), 0x80}, 5);
    return;
  }
  const int32_t t = n >= 1 ? cd_from_bcd(c.params[0]) : 0;
  // No parameter, track 0 and the raw byte 0xAA all ask for the lead-out; 0xAA is compared
  // undecoded because cd_from_bcd turns it into 110.
  const uint32_t lba = (t == 0 || (n >= 1 && c.params[0] == 0xAA)) ? cdrom_disc_effective_leadout(c.disc)
                                                                   : cdrom_disc_effective_track_start(c.disc, t);
  const uint64_t a = static_cast<uint64_t>(lba) + 150;
  // Only minutes and seconds are returned: LBA 333000 becomes 333150 and is reported as 74:02.
  answer({c.stat, cd_bcd(static_cast<int32_t>((a / 4500) % 100)), cd_bcd(static_cast<int32_t>((a / 75) % 60))}, 3);
}

void seek(uint8_t command) {
  if (!cdrom_disc_present()) {
    answer({static_cast<uint8_t>(c.stat | 0x05)}, 5);
    return;
  }
  cd_stop_reading();
  cd_xa_reset();
  spu_cd_audio_clear();
  cd_stop_audio();
  // The read position moves to the target at once; only the second response waits for the seek
  // delay.
  for (int i = 0; i < 3; ++i) c.read_msf[i] = c.seek_msf[i];
  c.stat = static_cast<uint8_t>((c.stat & 0x3F) | 0x40);
  answer({c.stat}, 3);
  // Divisor 2 halves a long seek to 903168 cycles, but a short one at divisor 8 would be 256 and
  // is held at 500.
  const int32_t base = c.long_seek ? 1806336 : 2048;
  schedule(command, static_cast<uint64_t>(cdrom_scaled_delay(base)), kSeek);
}

void second_response(uint8_t command) {
  switch (command) {
    case 0x07:
      c.stat |= 0x02;
      answer({c.stat}, 2);
      break;
    case 0x08:
      // The motor bit goes off here and not in the first answer, which still shows it.
      c.stat &= 0x1D;
      answer({c.stat}, 2);
      break;
    case 0x09:
      c.stat &= 0xDF;
      answer({c.stat}, 2);
      break;
    case 0x0A:
    case 0x1E: answer({c.stat}, 2); break;
    case 0x15:
    case 0x16:
      // The seek bit gives way to the read bit: 0x42 becomes 0x22.
      c.stat = static_cast<uint8_t>((c.stat & 0x9F) | 0x20);
      // Seeking again without a new Setloc then takes the short delay.
      c.long_seek = 0;
      c.setloc_pending = 0;
      answer({c.stat}, 2);
      break;
    case 0x1A:
      // The disc is looked for when the response is due, so one removed after the command was
      // issued gives the error.
      if (cdrom_disc_present()) {
        answer({c.stat, 0x00, 0x20, 0x00, static_cast<uint8_t>(c.region[0]), static_cast<uint8_t>(c.region[1]),
                static_cast<uint8_t>(c.region[2]), static_cast<uint8_t>(c.region[3])},
               2);
      } else {
        answer({static_cast<uint8_t>(c.stat | 0x08), 0x80}, 5);
      }
      break;
    default: break;
  }
}

}  // namespace

void cd_stop_reading() {
  c.reading = 0;
  c.read_cmd = 0;
  c.read_delay = 0;
  c.read_due = 0;
  c.data_deferred = 0;
  c.deferred_stat = 0;
  c.deferred_data_due = 0;
  c.deferred_timing_seq = ~0ull;
}

void cd_stop_audio() {
  c.cdda_playing = c.cdda_track = c.cdda_delay = c.cdda_end_pending = 0;
  // Only the play bit is cleared; the motor bit stays as it is.
  c.stat &= 0x7F;
}

void cd_xa_reset() {
  // The decoder is handed these values as its history, so leftovers would carry the previous
  // stream's samples into the next one.
  for (int32_t& h : c.xa_history) h = 0;
  c.xa_file = c.xa_channel = c.xa_coding = 255;
  c.xa_stream_active = 0;
}

void cdrom_execute_command(uint8_t command) {
  cd_moved();
  cdrom_trace_record('C', command, c.param_count, 0);
  event_ring_record(9, 17, command);
  // A new command cancels the second response of the one before it, which the guest then never
  // receives.
  if (c.pending_active) {
    c.pending_active = 0;
    cdrom_trace_record('X', c.pending_cmd, 0, 0);
  }
  const int n = std::clamp(c.param_count, 0, 16);
  // The history record and the log line at the end use this copy of the parameters.
  uint8_t params[16];
  std::memcpy(params, c.params, sizeof params);
  c.response_read = c.response_count = 0;
  const bool present = cdrom_disc_present();
  switch (command) {
    case 0x01:
      c.stat |= present ? 0x02 : 0x10;
      answer({c.stat}, 3);
      // The shell bit is cleared after the answer has been built, so the guest sees 0x10 once
      // after the lid closes and finds it gone on the next status read.
      if (!c.lid_open && c.shell_opened) {
        c.shell_opened = 0;
        c.stat &= static_cast<uint8_t>(~0x10);
      }
      break;
    case 0x02: setloc(n); break;
    case 0x03: play(n); break;
    case 0x06:
    case 0x1B: read_command(command); break;
    case 0x07:
      // Starting a motor that already runs is an error and schedules no second response.
      if (c.stat & 0x02) {
        answer({static_cast<uint8_t>(c.stat | 0x01), 0x20}, 5);
      } else {
        answer({c.stat}, 3);
        // During an XA stream the delay stays at 30000 cycles whatever the divisor.
        schedule(command, static_cast<uint64_t>(c.xa_stream_active ? 30000 : cdrom_scaled_delay(30000)), kMotor);
      }
      break;
    case 0x08:
      cd_stop_reading();
      cd_stop_audio();
      cd_xa_reset();
      spu_cd_audio_clear();
      c.stat &= 0x1F;
      answer({c.stat}, 3);
      schedule(command, static_cast<uint64_t>(cdrom_scaled_delay(30000)), kStop);
      break;
    case 0x09: {
      // Taken before the calls below clear `reading` and the play bit, which would shorten the
      // delay to the idle drive's 5000 cycles.
      const uint64_t d = pause_delay();
      cd_stop_reading();
      cd_stop_audio();
      cd_xa_reset();
      spu_cd_audio_clear();
      c.stat &= 0x5F;
      answer({c.stat}, 3);
      schedule(command, d, kPause);
      break;
    }
    case 0x0A:
      cd_stop_reading();
      cd_stop_audio();
      spu_cd_audio_clear();
      cd_xa_reset();
      // The status is replaced as a whole, dropping old read, seek, play and error bits.
      c.stat = present ? 0x02 : 0x10;
      answer({c.stat}, 3);
      // This delay is fixed and does not follow the speed divisor.
      schedule(command, 131072, kMotor);
      break;
    case 0x0B:
      c.muted = 1;
      answer({c.stat}, 3);
      break;
    case 0x0C:
      c.muted = 0;
      answer({c.stat}, 3);
      break;
    case 0x0D:
      // With fewer than two parameters the filter stays as it was, though the command still
      // answers normally.
      if (n >= 2) {
        c.filter_file = params[0];
        c.filter_channel = params[1];
        cd_xa_reset();
      }
      answer({c.stat}, 3);
      break;
    case 0x0E:
      if (n >= 1) {
        c.mode = params[0];
        // Turning bit 6 off ends XA playback, so the decoder state and the audio already queued go
        // with it.
        if (!(c.mode & 0x40)) {
          cd_xa_reset();
          spu_cd_audio_clear();
        }
      }
      answer({c.stat}, 3);
      break;
    case 0x0F: answer({c.stat, c.mode, 0x00, c.filter_file, c.filter_channel}, 3); break;
    case 0x10: getloc_l(); break;
    case 0x11: getloc_p(); break;
    case 0x13:
      if (c.disc) {
        answer({c.stat, 0x01, cd_bcd(std::max(cdrom_disc_effective_track_count(c.disc), 1))}, 3);
      } else {
        answer({c.stat, 0x01, 0x01}, 3);
      }
      break;
    case 0x14: get_td(n); break;
    case 0x15:
    case 0x16: seek(command); break;
    case 0x19:
      if (n >= 1 && params[0] == 0x20) answer({0x94, 0x09, 0x19, 0xC0}, 3);
      else answer({c.stat}, 3);
      break;
    case 0x1A:
      answer({c.stat}, 3);
      schedule(command, 33868, kNone);
      break;
    case 0x1E:
      answer({c.stat}, 3);
      schedule(command, 30000000, kNone);
      break;
    default: answer({static_cast<uint8_t>(c.stat | 0x01)}, 5); break;
  }
  c.param_count = 0;
  if (c.irq_flag != 0 && !(c.irq_flag & c.irq_enable & 7)) cdrom_trace_record('f', c.irq_flag, c.irq_enable, 0);
  cdrom_deliver_irq();
  cdrom_command_history_record('C', command, params, n);
  cd_rollback_line("ISSUE", command, params, n);
}

void cdrom_second_response_check() {
  // Reaching the due cycle is not enough: the response also waits until the guest has acknowledged
  // the previous interrupt, so it cannot overwrite an answer not yet taken.
  if (!c.pending_active || cd_now() < c.pending_due || c.irq_flag != 0) return;
  c.pending_active = 0;
  c.pending_due = 0;
  c.response_read = c.response_count = 0;
  second_response(c.pending_cmd);
  cd_rollback_line("DONE", c.pending_cmd, nullptr, 0);
}

int32_t cdrom_setloc_lba() { return cdrom_ctl.setloc_lba; }

void cdrom_set_region_string(const char* region4) {
  // Copies exactly four bytes and adds no terminator, so `region4` must hold at least four; null
  // keeps the current region.
  if (region4) std::memcpy(cdrom_ctl.region, region4, 4);
}
