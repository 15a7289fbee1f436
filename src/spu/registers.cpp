// The SPU's register file, the transfer port and DMA words, key-on/key-off and the reset. Every access first
// brings the mixer up to the current cycle so that a change takes effect exactly where the guest made it.
#include <cstring>

#include "core/irq.h"
#include "core/trace_rings.h"
#include "spu/sample_banks.h"
#include "spu/spu_internal.h"

// Holds the single state object that the mixer reads and these guest-facing functions change. A
// register write is stored in regs first, then decoded by halfword index: the voice blocks return
// early, and the rest go through a second switch for side effects. Reads return the stored word
// except where the live value differs, such as sweep levels, envelopes and status. The data port
// and both DMA functions share transfer_addr, testing it against the IRQ address before they touch
// RAM and advancing it afterwards.
SpuCore spu;

namespace {

constexpr uint32_t kSpuBase = 0x1F801C00u;
constexpr uint32_t kSpuEnd = 0x1F801FFFu;

void set_volume_word(VolumeSweep& sweep, uint16_t value) {
  // A fixed volume is stored doubled, so 0x3FFF becomes a level of 0x7FFE. A sweep word leaves the
  // level alone, and the sweep starts from wherever the volume stands.
  if ((value & 0x8000) == 0) sweep.current = static_cast<int16_t>(static_cast<uint16_t>(value << 1));
  sweep.counter = 0;
}

// Takes an address in 8-byte units, the scale of the IRQ address register. The flag stays set
// until a control write clears the IRQ enable bit.
void raise_irq(uint32_t unit) {
  spu.irq_flag = 1;
  irq_raise(9, unit * 8);
  spu_event_record_irq(unit * 8);
}

void transfer_store16(uint16_t value) {
  const uint32_t a = spu.transfer_addr;
  spu_irq_check(a, 2);
  if (a + 1 <= 0x7FFFF) {
    spu.ram[a] = static_cast<uint8_t>(value);
    spu.ram[a + 1] = static_cast<uint8_t>(value >> 8);
  }
  spu.transfer_addr = (a + 2) & 0x7FFFF;
}

}  // namespace

void spu_irq_raise_unit(uint32_t unit) { raise_irq(unit); }

void spu_key_on(int n) {
  SpuVoice& v = spu.voices[n];
  // The memset below wipes next_bank, so it is read first; the selection serves one key-on.
  const int32_t bank = v.next_bank;
  std::memset(&v, 0, sizeof v);
  v.bank = bank;
  v.active = 1;
  // Clearing bit 0 aligns the start to a 16-byte block: 0x1235 gives 0x1234 * 8 = 0x91A0.
  v.cur_addr = static_cast<uint32_t>(spu_voice_reg(n, 3) & 0xFFFE) * 8;
  v.repeat_addr = static_cast<uint32_t>(spu_voice_reg(n, 7) & 0xFFFE) * 8;
  // 28 means the current block is used up, which makes the voice's first sample fetch one before
  // any output.
  v.sample_idx = 28;
  ++spu.key_on_count;
  spu.endx &= ~(1u << n);
  spu_event_record(SPU_EV_KEYON, n, v.cur_addr);
}

void spu_key_off(int n) {
  SpuVoice& v = spu.voices[n];
  // Only a sounding voice enters release. It fades from its present level, and the mixer clears
  // active once the level reaches zero.
  if (!v.active) return;
  spu_event_record(SPU_EV_KEYOFF, n, v.cur_addr);
  v.env_phase = SPU_RELEASE;
  v.env_counter = 0;
}

uint32_t spu_control_register() { return spu.regs[SPU_REG_CTRL]; }

void spu_write_register(uint32_t address, uint32_t value_in) {
  spu_tick();
  audio_event_record(1, address, value_in);
  // Drops the top three address bits, so the segment mirrors of a register decode alike.
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a < kSpuBase || a > kSpuEnd) return;
  const uint32_t off = a - kSpuBase;
  if (off >= 0x200) return;  // the current-volume window is read-only
  const uint16_t value = static_cast<uint16_t>(value_in);
  const int idx = static_cast<int>(off >> 1);
  spu.regs[idx] = value;
  if (idx < SPU_HW_VOICES * 8) {
    // Eight halfwords per voice: offset 0x2E is index 23, voice 2, register 7.
    const int n = idx >> 3;
    switch (idx & 7) {
      case 0: set_volume_word(spu.sweep_l[n], value); break;
      case 1: set_volume_word(spu.sweep_r[n], value); break;
      // Moves the loop point of a voice already playing; the mask gives the same 16-byte alignment
      // as key-on.
      case 7: spu.voices[n].repeat_addr = (static_cast<uint32_t>(value) * 8) & 0x7FFF0; break;
      default: break;
    }
    return;
  }
  const bool irq_on = (spu.regs[SPU_REG_CTRL] & SPU_CTRL_IRQ) != 0;
  switch (idx) {
    case SPU_REG_MAIN_VOL_L: set_volume_word(spu.main_l, value); break;
    case SPU_REG_MAIN_VOL_R: set_volume_word(spu.main_r, value); break;
    case SPU_REG_KON_LO:
      spu.kon_lo = value;
      // Keys act at the moment of the write, and a set bit restarts a voice even if it is still
      // sounding.
      for (int n = 0; n < 16; ++n)
        if ((value >> n) & 1) spu_key_on(n);
      break;
    case SPU_REG_KON_HI:
      spu.kon_hi = value;
      for (int n = 0; n < 8; ++n)
        if ((value >> n) & 1) spu_key_on(16 + n);
      break;
    case SPU_REG_KOFF_LO:
      spu.koff_lo = value;
      for (int n = 0; n < 16; ++n)
        if ((value >> n) & 1) spu_key_off(n);
      break;
    case SPU_REG_KOFF_HI:
      spu.koff_hi = value;
      for (int n = 0; n < 8; ++n)
        if ((value >> n) & 1) spu_key_off(16 + n);
      break;
    case SPU_REG_REVERB_MBASE: spu.reverb_cur = static_cast<uint32_t>(value) * 8; break;
    case SPU_REG_IRQ_ADDR:
      if (irq_on) spu_irq_check(spu.transfer_addr, 2);
      break;
    case SPU_REG_TRANSFER_ADDR:
      spu.transfer_addr = static_cast<uint32_t>(value) * 8;
      // Pointing the port at the IRQ address is itself a hit, unless the flag is already set.
      if (irq_on && spu.regs[SPU_REG_IRQ_ADDR] == value && !spu.irq_flag) raise_irq(value);
      break;
    case SPU_REG_DATA: transfer_store16(value); break;
    case SPU_REG_CTRL:
      // Clearing the enable bit acknowledges the interrupt; setting it tests the current transfer
      // address at once.
      if ((value & SPU_CTRL_IRQ) == 0) spu.irq_flag = 0;
      else spu_irq_check(spu.transfer_addr, 2);
      break;
    default: break;
  }
}

uint32_t spu_read_register(uint32_t address) {
  spu_tick();
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a < kSpuBase || a > kSpuEnd) return 0;
  const uint32_t off = a - kSpuBase;
  if (off >= 0x200) {
    const uint32_t w = off - 0x200;
    if (w >= SPU_HW_VOICES * 4) return 0;
    // Four bytes per voice, left then right: window offset 10 is voice 2, right.
    const int n = static_cast<int>(w >> 2);
    const bool right = (w & 2) != 0;
    const uint16_t word = spu_voice_reg(n, right ? 1 : 0);
    return static_cast<uint16_t>(spu_volume_value(word, right ? spu.sweep_r[n] : spu.sweep_l[n]));
  }
  const int idx = static_cast<int>(off >> 1);
  const uint16_t word = spu.regs[idx];
  if (idx < SPU_HW_VOICES * 8) {
    const int n = idx >> 3;
    switch (idx & 7) {
      // A fixed volume reads back as written, because current holds it doubled.
      case 0: return (word & 0x8000) ? static_cast<uint16_t>(spu.sweep_l[n].current) : word;
      case 1: return (word & 0x8000) ? static_cast<uint16_t>(spu.sweep_r[n].current) : word;
      case 6: return static_cast<uint16_t>(spu.voices[n].env);
      default: return word;
    }
  }
  const uint16_t ctrl = spu.regs[SPU_REG_CTRL];
  switch (idx) {
    case SPU_REG_MAIN_VOL_L: return (word & 0x8000) ? static_cast<uint16_t>(spu.main_l.current) : word;
    case SPU_REG_MAIN_VOL_R: return (word & 0x8000) ? static_cast<uint16_t>(spu.main_r.current) : word;
    case SPU_REG_ENDX_LO: return spu.endx & 0xFFFF;
    case SPU_REG_ENDX_LO + 1: return (spu.endx >> 16) & 0xFF;
    case SPU_REG_STATUS:
      // Bits 0-5 mirror control, bit 6 is the IRQ flag, bit 7 repeats control bit 5, and bit 11
      // tells which half of the capture areas is being written. Control 0x20 with capture_pos
      // 0x200 and no IRQ reads 0x8A0.
      return (ctrl & 0x3F) | (static_cast<uint32_t>(spu.irq_flag & 1) << 6) | (((ctrl >> 5) & 1u) << 7) |
             (((spu.capture_pos >> 9) & 1u) << 11);
    case SPU_REG_CUR_MAIN_L:
      return static_cast<uint16_t>(spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_L], spu.main_l));
    case SPU_REG_CUR_MAIN_R:
      return static_cast<uint16_t>(spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_R], spu.main_r));
    default: return word;
  }
}

void spu_dma_write_word(uint32_t word) {
  spu_tick();
  const uint32_t a = spu.transfer_addr;
  spu_irq_check(a, 4);
  // A word that would cross the end of RAM is dropped whole, yet the address still advances:
  // 0x7FFFE wraps to 2.
  if (a + 3 <= 0x7FFFF) {
    for (int i = 0; i < 4; ++i) spu.ram[a + i] = static_cast<uint8_t>(word >> (8 * i));
  }
  spu.transfer_addr = (a + 4) & 0x7FFFF;
}

uint32_t spu_dma_read_word() {
  spu_tick();
  const uint32_t a = spu.transfer_addr;
  spu_irq_check(a, 4);
  uint32_t word = 0;
  if (a + 3 <= 0x7FFFF) {
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(spu.ram[a + i]) << (8 * i);
  }
  spu.transfer_addr = (a + 4) & 0x7FFFF;
  return word;
}

uint32_t spu_ram_copy(uint32_t address, void* destination, uint32_t length) {
  if (address > 0x7FFFF || !destination) return 0;
  // Subtracting from the size avoids the overflow that address + length could have. No catch-up
  // runs here, so the copy shows RAM as last mixed.
  const uint32_t n = length < SPU_RAM_SIZE - address ? length : SPU_RAM_SIZE - address;
  std::memcpy(destination, spu.ram + address, n);
  return n;
}

uint8_t* spu_ram_pointer() { return spu.ram; }
uint32_t spu_ram_size() { return SPU_RAM_SIZE; }
uint8_t* spu_ram_base() { return spu.ram; }
int spu_present() { return 1; }

void spu_reset() {
  // Must precede the memset, which wipes the bank state in spu. With started cleared, the next
  // tick only notes the cycle and mixes nothing.
  spu_banks_free();
  std::memset(&spu, 0, sizeof spu);  // RAM, registers, voices, sweeps, globals, banks, clock, statistics
  spu_event_ring_clear();
  spu_cd_audio_clear();
  spu_shadow_reset();
  spu_output_reset();
}
