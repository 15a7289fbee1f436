// The SPU state blob (register image, voices, mixer globals and, in the bank format, the bank voices) and the
// state digest. One field list, run over the SPU itself, serves save and load; a load first reads and checks the
// whole blob into a check record, so nothing of the live SPU changes before the blob is known good.
#include <cstring>
#include <new>
#include <vector>

#include "base/hash.h"
#include "core/timing.h"
#include "base/state_fields.h"
#include "spu/spu_internal.h"

namespace {

constexpr uint32_t kPlainSize = 3316, kBankSize = 6460;
constexpr uint32_t kRegsBytes = 512, kVoicesEnd = 3248;

// The blob's word that is not a field of the SPU: the cycles since the last output sample, so that a load
// resumes mid-sample where the save stopped.
struct BlobFrame {
  uint32_t trailing = 0;
};

template <class F> void in_range(F& f, int64_t v, int64_t lo, int64_t hi, const char* why) {
  if constexpr (F::reading) {
    if (v < lo || v > hi) f.fail(why);
  }
}

template <class F> void sweep_fields(F& f, VolumeSweep& s) {
  f.i16(s.current);
  f.i32(s.counter);
}

template <class F> void voice_fields(F& f, SpuCore& s, int n) {
  SpuVoice& v = s.voices[n];
  f.i32(v.active);
  f.u32(v.cur_addr);
  f.u32(v.repeat_addr);
  f.i32(v.bank);
  in_range(f, v.bank, 0, 31, "SPU state: voice bank out of range");
  f.i32(v.next_bank);
  in_range(f, v.next_bank, 0, 31, "SPU state: voice bank out of range");
  for (int i = 0; i < 28; ++i) f.i16(v.decoded()[i]);
  for (int i = 0; i < 3; ++i) f.i16(v.prev_tail()[i]);
  f.i32(v.sample_idx);
  in_range(f, v.sample_idx, 0, 28, "SPU state: sample index out of range");
  f.u32(v.phase);
  f.i16(v.hist1);
  f.i16(v.hist2);
  f.u8(v.flags);
  f.i16(v.env);
  f.i32(v.env_counter);
  f.u8_max(v.env_phase, 3);
  sweep_fields(f, s.sweep_l[n]);
  sweep_fields(f, s.sweep_r[n]);
}

// The field list over the SPU itself; `banks` and `trailing` follow the blob's size.
template <class F> bool blob_fields(F& f, SpuCore& s, BlobFrame& x, bool banks, bool trailing) {
  for (uint16_t& w : s.regs) f.u16(w);
  for (int n = 0; n < SPU_HW_VOICES; ++n) voice_fields(f, s, n);
  f.u32_max(s.transfer_addr, 0x7FFFF);
  f.u32(s.key_on_count);
  f.u32(s.endx);
  f.u16(s.kon_lo);
  f.u16(s.kon_hi);
  f.u16(s.koff_lo);
  f.u16(s.koff_hi);
  f.u8(s.irq_flag);
  f.u16(s.noise_lfsr);
  f.i32(s.noise_timer);
  f.u32(s.reverb_cur);
  f.u8_max(s.reverb_phase, 1);
  f.i32(s.reverb_pending_l);
  f.i32(s.reverb_pending_r);
  f.i32(s.reverb_out_l);
  f.i32(s.reverb_out_r);
  f.u32_max(s.capture_pos, 0x3FE);
  if (s.capture_pos & 1) f.fail("SPU state: odd capture position");
  sweep_fields(f, s.main_l);
  sweep_fields(f, s.main_r);
  if (banks) {
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
      SpuBankVoiceParams& p = s.bank_params[v];
      f.i16(p.volume_left);
      f.i16(p.volume_right);
      f.u16(p.pitch);
      f.u16(p.start);
      f.u16(p.adsr_lo);
      f.u16(p.adsr_hi);
      f.u16(p.unused);
      f.u16(p.repeat);
      f.u8_max(s.bank_mode[v], 3);
      voice_fields(f, s, SPU_HW_VOICES + v);
    }
  }
  if (trailing) f.u32(x.trailing);
  return f.ok();
}

// A check reads into this record, so that a refused blob changes nothing of the live SPU. Only the fields of
// the list are written (SPU RAM stays untouched).
SpuCore g_check;

bool blob_has_banks(uint32_t size) { return size == 6456 || size == kBankSize; }
bool blob_has_trailing(uint32_t size) { return size == kPlainSize || size == kBankSize; }

bool read_blob(const uint8_t* buffer, uint32_t size, SpuCore& into, BlobFrame& x) {
  StateReader r(buffer, size);
  blob_fields(r, into, x, blob_has_banks(size), blob_has_trailing(size));
  return r.finish();
}

}  // namespace

uint32_t spu_state_size() { return spu.bank_use ? kBankSize : kPlainSize; }

int spu_state_size_valid(uint32_t size) {
  return size == 3312 || size == kPlainSize || size == 6456 || size == kBankSize ? 1 : 0;
}

uint32_t spu_state_save(uint8_t* buffer) {
  spu_tick();
  BlobFrame x;
  const uint64_t now = timing_now();
  x.trailing = spu.started && now >= spu.last_cycle ? static_cast<uint32_t>((now - spu.last_cycle) % SPU_SAMPLE_CYCLES) : 0;
  if (buffer) {
    StateWriter w(buffer, spu_state_size());
    blob_fields(w, spu, x, spu.bank_use, true);
  }
  return x.trailing;
}

int spu_state_valid(const uint8_t* buffer, uint32_t size) {
  BlobFrame x;
  return buffer && spu_state_size_valid(size) && read_blob(buffer, size, g_check, x) ? 1 : 0;
}

int spu_state_load(const uint8_t* buffer, uint32_t size) {
  if (!spu_state_valid(buffer, size)) return 0;
  // The check read the whole blob: the same list over the live SPU cannot stop half-way.
  BlobFrame x;
  read_blob(buffer, size, spu, x);
  const bool banks = blob_has_banks(size);
  if (!banks) {
    for (int n = SPU_HW_VOICES; n < SPU_ALL_VOICES; ++n) {
      spu.voices[n] = SpuVoice{};
      spu.sweep_l[n] = VolumeSweep{};
      spu.sweep_r[n] = VolumeSweep{};
    }
    std::memset(spu.bank_params, 0, sizeof spu.bank_params);
    std::memset(spu.bank_mode, 0, sizeof spu.bank_mode);
  }
  spu.bank_use = banks;
  const uint32_t f = blob_has_trailing(size) ? x.trailing % SPU_SAMPLE_CYCLES : 0;
  const uint64_t now = timing_now();
  spu.last_cycle = now >= f ? now - f : now;
  spu.started = true;
  spu.busy = false;
  spu_output_reset();
  return 1;
}

void spu_state_digest(uint32_t out[3]) {
  if (!out) return;
  out[0] = out[1] = out[2] = 0;
  static std::vector<uint8_t> scratch;
  const uint32_t size = spu_state_size();
  try {
    if (scratch.size() < size) scratch.resize(size);
  } catch (const std::bad_alloc&) {
    return;
  }
  spu_state_save(scratch.data());
  out[0] = crc32(scratch.data(), kRegsBytes);
  out[1] = crc32(scratch.data() + kRegsBytes, kVoicesEnd - kRegsBytes);
  out[2] = crc32(scratch.data() + kVoicesEnd, size - kVoicesEnd);
}
