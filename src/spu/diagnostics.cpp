// The SPU event ring (key-on, key-off, sample ends, IRQ) and the status, register and voice snapshots that the
// debug port prints. Nothing here changes the sound.
#include "base/trace_ring.h"
#include "core/trace_rings.h"
#include "spu/spu_internal.h"

namespace {
TraceRing<SpuEvent, SPU_EVENT_RING_SIZE> g_events;

// The total is read before the push, so the sequence is the count as it stood without this event.
// The slot is cleared so that fields a recorder leaves alone read as zero instead of an older
// event's values.
SpuEvent& next_slot() {
  const uint64_t seq = g_events.total();
  SpuEvent& e = g_events.push();
  e = SpuEvent{};
  e.sequence = seq;
  e.frame = static_cast<uint32_t>(diag_frame_counter());
  return e;
}

// Bit n stands for hardware voice n; bank voices are not included.
uint32_t active_mask() {
  uint32_t m = 0;
  for (int n = 0; n < SPU_HW_VOICES; ++n)
    if (spu.voices[n].active) m |= 1u << n;
  return m;
}

// Joins a register pair whose low half comes first.
uint32_t reg32(int lo) { return spu.regs[lo] | (static_cast<uint32_t>(spu.regs[lo + 1]) << 16); }
}  // namespace

// Captures the voice's settings at the moment of the event, since the registers may change before
// anyone prints it. Hardware voices are read from their registers; higher numbers are bank voices,
// whose parameters are indexed from SPU_HW_VOICES.
void spu_event_record(uint8_t kind, int voice, uint32_t address) {
  SpuEvent& e = next_slot();
  e.kind = kind;
  e.voice = static_cast<uint8_t>(voice);
  e.address = address;
  if (voice < SPU_HW_VOICES) {
    e.volume_left = spu_voice_reg(voice, 0);
    e.volume_right = spu_voice_reg(voice, 1);
    e.pitch = spu_voice_reg(voice, 2);
    e.adsr_lo = spu_voice_reg(voice, 4);
    e.adsr_hi = spu_voice_reg(voice, 5);
  } else {
    const SpuBankVoiceParams& p = spu.bank_params[voice - SPU_HW_VOICES];
    e.volume_left = static_cast<uint16_t>(p.volume_left);
    e.volume_right = static_cast<uint16_t>(p.volume_right);
    e.pitch = p.pitch;
    e.adsr_lo = p.adsr_lo;
    e.adsr_hi = p.adsr_hi;
  }
}

// An IRQ belongs to no voice, so the voice is 0xFF, and the volume, pitch and ADSR fields stay
// zero.
void spu_event_record_irq(uint32_t address) {
  SpuEvent& e = next_slot();
  e.kind = SPU_EV_IRQ;
  e.voice = 0xFF;
  e.address = address;
}

uint64_t spu_event_count() { return g_events.total(); }

// A null buffer copies nothing and returns 0.
uint32_t spu_events_copy(SpuEvent* out, uint32_t n) {
  if (!out) return 0;
  return g_events.copy_newest(out, n);
}

void spu_event_ring_clear() { g_events.reset(); }

// Gathers the overall state in one struct, cleared first; a null pointer is ignored.
void spu_status_snapshot(SpuStatusSnapshot* out) {
  if (!out) return;
  *out = SpuStatusSnapshot{};
  out->ctrl = spu.regs[SPU_REG_CTRL];
  out->active_mask = active_mask();
  // The main volumes are worked out from the register and its sweep state, then halved, while the
  // CD volumes below are the raw registers read as signed.
  out->main_l = static_cast<int16_t>(spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_L], spu.main_l) >> 1);
  out->main_r = static_cast<int16_t>(spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_R], spu.main_r) >> 1);
  out->cd_l = static_cast<int16_t>(spu.regs[SPU_REG_CD_VOL_L]);
  out->cd_r = static_cast<int16_t>(spu.regs[SPU_REG_CD_VOL_R]);
  out->key_on_count = spu.key_on_count;
  out->render_frames = spu.stats.render_frames;
  out->nonzero_frames = spu.stats.nonzero_frames;
  out->last_peak = spu.stats.last_peak;
  out->peak = spu.stats.peak;
  // The CD ring writes its fill level and counters straight into the snapshot.
  spu_cd_audio_stats(&out->cd_frames, &out->cd_push_frames, &out->cd_overflow_frames, &out->cd_underflow_frames);
}

// Reports register contents beside internal state such as the reverb and capture positions. The
// sweep masks are built with |=, so they rely on the clearing at the top.
void spu_registers_snapshot(SpuRegisterSnapshot* out) {
  if (!out) return;
  *out = SpuRegisterSnapshot{};
  out->ctrl = spu.regs[SPU_REG_CTRL];
  out->main_vol_l = spu.regs[SPU_REG_MAIN_VOL_L];
  out->main_vol_r = spu.regs[SPU_REG_MAIN_VOL_R];
  // Two 16-bit halves form one mask, cut to its low 24 bits: halves 0x0001 and 0x0080 give
  // 0x800001.
  out->kon = (spu.kon_lo | (static_cast<uint32_t>(spu.kon_hi) << 16)) & 0xFFFFFF;
  out->koff = (spu.koff_lo | (static_cast<uint32_t>(spu.koff_hi) << 16)) & 0xFFFFFF;
  out->pmon = reg32(SPU_REG_PMON_LO);
  out->non = reg32(SPU_REG_NON_LO);
  out->eon = reg32(SPU_REG_EON_LO);
  out->endx = spu.endx;
  out->active_mask = active_mask();
  out->irq_flag = spu.irq_flag;
  out->reverb_on = (spu.regs[SPU_REG_CTRL] & SPU_CTRL_REVERB) ? 1 : 0;
  // This register and the reverb base hold addresses in units of 8 bytes, so 0x0200 is reported as
  // 0x1000.
  out->irq_addr = static_cast<uint32_t>(spu.regs[SPU_REG_IRQ_ADDR]) * 8;
  out->reverb_mbase = static_cast<uint32_t>(spu.regs[SPU_REG_REVERB_MBASE]) * 8;
  out->reverb_cur = spu.reverb_cur;
  out->capture_pos = spu.capture_pos;
  out->noise_lfsr = spu.noise_lfsr;
  for (int n = 0; n < SPU_HW_VOICES; ++n) {
    // Bit 15 of a volume register selects sweep mode, and each such voice sets its own bit.
    if (spu_voice_reg(n, 0) & 0x8000) out->sweep_l_mask |= 1u << n;
    if (spu_voice_reg(n, 1) & 0x8000) out->sweep_r_mask |= 1u << n;
  }
  // Bit 0 is the left main volume's sweep flag and bit 1 the right one's, so 2 means only the
  // right sweeps.
  out->sweep_main = ((spu.regs[SPU_REG_MAIN_VOL_L] >> 15) & 1u) | (((spu.regs[SPU_REG_MAIN_VOL_R] >> 15) & 1u) << 1);
}

// Covers hardware voices only; any other number yields an all-zero snapshot instead of an error.
// Register values and the voice's running state are reported side by side, such as the repeat
// register next to the repeat address in use.
void spu_voice_snapshot(int32_t voice, SpuVoiceSnapshot* out) {
  if (!out) return;
  *out = SpuVoiceSnapshot{};
  if (voice < 0 || voice >= SPU_HW_VOICES) return;
  const SpuVoice& v = spu.voices[voice];
  out->active = v.active;
  out->vol_l = spu_voice_reg(voice, 0);
  out->vol_r = spu_voice_reg(voice, 1);
  out->pitch = spu_voice_reg(voice, 2);
  out->start = spu_voice_reg(voice, 3);
  out->adsr_lo = spu_voice_reg(voice, 4);
  out->adsr_hi = spu_voice_reg(voice, 5);
  out->repeat = spu_voice_reg(voice, 7);
  out->cur_addr = v.cur_addr;
  out->repeat_addr = v.repeat_addr;
  out->flags = v.flags;
  out->sample_idx = static_cast<uint8_t>(v.sample_idx);
  // Only the low 16 bits of the phase are reported.
  out->phase = static_cast<uint16_t>(v.phase);
  out->env = static_cast<uint16_t>(v.env);
  out->env_phase = v.env_phase;
  // Uses vol_l and vol_r as filled in above, so these two lines must stay after those reads.
  out->vol_cur_l = spu_volume_value(out->vol_l, spu.sweep_l[voice]);
  out->vol_cur_r = spu_volume_value(out->vol_r, spu.sweep_r[voice]);
}
