// The SPU state blob (register image, voices, mixer globals and, in the bank format, the bank voices) and the
// state digest. One field list serves save and load; a load reads and checks the whole blob into a scratch copy
// before anything of the live SPU changes.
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

struct BlobVoice {
  SpuVoice v;
  VolumeSweep l, r;
};

struct SpuBlob {
  uint16_t regs[256];
  BlobVoice voices[SPU_ALL_VOICES];
  uint32_t transfer_addr, key_on_count, endx;
  uint16_t kon_lo, kon_hi, koff_lo, koff_hi;
  uint8_t irq_flag;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint32_t reverb_cur;
  uint8_t reverb_phase;
  int32_t pending_l, pending_r, out_l, out_r;
  uint32_t capture_pos;
  VolumeSweep main_l, main_r;
  SpuBankVoiceParams params[SPU_HW_VOICES];
  uint8_t modes[SPU_HW_VOICES];
  uint32_t trailing;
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

template <class F> void voice_fields(F& f, BlobVoice& b) {
  SpuVoice& v = b.v;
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
  sweep_fields(f, b.l);
  sweep_fields(f, b.r);
}

template <class F> void blob_fields(F& f, SpuBlob& b, bool banks, bool trailing) {
  for (uint16_t& w : b.regs) f.u16(w);
  for (int n = 0; n < SPU_HW_VOICES; ++n) voice_fields(f, b.voices[n]);
  f.u32_max(b.transfer_addr, 0x7FFFF);
  f.u32(b.key_on_count);
  f.u32(b.endx);
  f.u16(b.kon_lo);
  f.u16(b.kon_hi);
  f.u16(b.koff_lo);
  f.u16(b.koff_hi);
  f.u8(b.irq_flag);
  f.u16(b.noise_lfsr);
  f.i32(b.noise_timer);
  f.u32(b.reverb_cur);
  f.u8_max(b.reverb_phase, 1);
  f.i32(b.pending_l);
  f.i32(b.pending_r);
  f.i32(b.out_l);
  f.i32(b.out_r);
  f.u32_max(b.capture_pos, 0x3FE);
  if (b.capture_pos & 1) f.fail("SPU state: odd capture position");
  sweep_fields(f, b.main_l);
  sweep_fields(f, b.main_r);
  if (banks) {
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
      SpuBankVoiceParams& p = b.params[v];
      f.i16(p.volume_left);
      f.i16(p.volume_right);
      f.u16(p.pitch);
      f.u16(p.start);
      f.u16(p.adsr_lo);
      f.u16(p.adsr_hi);
      f.u16(p.unused);
      f.u16(p.repeat);
      f.u8_max(b.modes[v], 3);
      voice_fields(f, b.voices[SPU_HW_VOICES + v]);
    }
  }
  if (trailing) f.u32(b.trailing);
}

SpuBlob g_scratch;

void capture_live(SpuBlob& b) {
  std::memcpy(b.regs, spu.regs, sizeof b.regs);
  for (int n = 0; n < SPU_ALL_VOICES; ++n) b.voices[n] = {spu.voices[n], spu.sweep_l[n], spu.sweep_r[n]};
  b.transfer_addr = spu.transfer_addr;
  b.key_on_count = spu.key_on_count;
  b.endx = spu.endx;
  b.kon_lo = spu.kon_lo;
  b.kon_hi = spu.kon_hi;
  b.koff_lo = spu.koff_lo;
  b.koff_hi = spu.koff_hi;
  b.irq_flag = spu.irq_flag;
  b.noise_lfsr = spu.noise_lfsr;
  b.noise_timer = spu.noise_timer;
  b.reverb_cur = spu.reverb_cur;
  b.reverb_phase = spu.reverb_phase;
  b.pending_l = spu.reverb_pending_l;
  b.pending_r = spu.reverb_pending_r;
  b.out_l = spu.reverb_out_l;
  b.out_r = spu.reverb_out_r;
  b.capture_pos = spu.capture_pos;
  b.main_l = spu.main_l;
  b.main_r = spu.main_r;
  std::memcpy(b.params, spu.bank_params, sizeof b.params);
  std::memcpy(b.modes, spu.bank_mode, sizeof b.modes);
  const uint64_t now = timing_now();
  b.trailing = spu.started && now >= spu.last_cycle ? static_cast<uint32_t>((now - spu.last_cycle) % SPU_SAMPLE_CYCLES) : 0;
}

void apply(const SpuBlob& b, bool banks) {
  std::memcpy(spu.regs, b.regs, sizeof spu.regs);
  const int count = banks ? SPU_ALL_VOICES : SPU_HW_VOICES;
  for (int n = 0; n < count; ++n) {
    spu.voices[n] = b.voices[n].v;
    spu.sweep_l[n] = b.voices[n].l;
    spu.sweep_r[n] = b.voices[n].r;
  }
  if (banks) {
    std::memcpy(spu.bank_params, b.params, sizeof spu.bank_params);
    std::memcpy(spu.bank_mode, b.modes, sizeof spu.bank_mode);
  } else {
    for (int n = SPU_HW_VOICES; n < SPU_ALL_VOICES; ++n) {
      spu.voices[n] = SpuVoice{};
      spu.sweep_l[n] = VolumeSweep{};
      spu.sweep_r[n] = VolumeSweep{};
    }
    std::memset(spu.bank_params, 0, sizeof spu.bank_params);
    std::memset(spu.bank_mode, 0, sizeof spu.bank_mode);
  }
  spu.bank_use = banks;
  spu.transfer_addr = b.transfer_addr;
  spu.key_on_count = b.key_on_count;
  spu.endx = b.endx;
  spu.kon_lo = b.kon_lo;
  spu.kon_hi = b.kon_hi;
  spu.koff_lo = b.koff_lo;
  spu.koff_hi = b.koff_hi;
  spu.irq_flag = b.irq_flag;
  spu.noise_lfsr = b.noise_lfsr;
  spu.noise_timer = b.noise_timer;
  spu.reverb_cur = b.reverb_cur;
  spu.reverb_phase = b.reverb_phase;
  spu.reverb_pending_l = b.pending_l;
  spu.reverb_pending_r = b.pending_r;
  spu.reverb_out_l = b.out_l;
  spu.reverb_out_r = b.out_r;
  spu.capture_pos = b.capture_pos;
  spu.main_l = b.main_l;
  spu.main_r = b.main_r;
}

}  // namespace

uint32_t spu_state_size() { return spu.bank_use ? kBankSize : kPlainSize; }

int spu_state_size_valid(uint32_t size) {
  return size == 3312 || size == kPlainSize || size == 6456 || size == kBankSize ? 1 : 0;
}

uint32_t spu_save_state(uint8_t* buffer) {
  spu_tick();
  capture_live(g_scratch);
  if (buffer) {
    StateWriter w(buffer, spu_state_size());
    blob_fields(w, g_scratch, spu.bank_use, true);
  }
  return g_scratch.trailing;
}

namespace {

// Reads the blob into the scratch record, checking every field; the SPU is not touched.
bool decode_blob(const uint8_t* buffer, uint32_t size, bool banks, bool trailing) {
  if (!buffer || !spu_state_size_valid(size)) return false;
  g_scratch = SpuBlob{};
  StateReader r(buffer, size);
  blob_fields(r, g_scratch, banks, trailing);
  return r.finish();
}

bool blob_has_banks(uint32_t size) { return size == 6456 || size == kBankSize; }
bool blob_has_trailing(uint32_t size) { return size == kPlainSize || size == kBankSize; }

}  // namespace

int spu_state_valid(const uint8_t* buffer, uint32_t size) {
  return decode_blob(buffer, size, blob_has_banks(size), blob_has_trailing(size)) ? 1 : 0;
}

int spu_load_state(const uint8_t* buffer, uint32_t size) {
  const bool banks = blob_has_banks(size);
  const bool trailing = blob_has_trailing(size);
  if (!decode_blob(buffer, size, banks, trailing)) return 0;
  apply(g_scratch, banks);
  const uint32_t f = trailing ? g_scratch.trailing % SPU_SAMPLE_CYCLES : 0;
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
  spu_save_state(scratch.data());
  out[0] = crc32(scratch.data(), kRegsBytes);
  out[1] = crc32(scratch.data() + kRegsBytes, kVoicesEnd - kRegsBytes);
  out[2] = crc32(scratch.data() + kVoicesEnd, size - kVoicesEnd);
}
