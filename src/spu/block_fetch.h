// A voice's next ADPCM block: the loop and stop flags of the block just played, the fetch and decode, and the
// ENDX bit. The event and the IRQ address check it causes come back as a note, so that a caller mixing one voice
// over a whole run can replay them later in the order the samples made them.
#pragma once

#include "spu/sample_banks.h"
#include "spu/spu_internal.h"

struct SpuFetchNote {
  uint32_t event_address;  // the repeat address an end flag jumped to
  uint32_t block_address;  // the block fetched
  uint8_t event;           // 0, SPU_EV_END_LOOP or SPU_EV_END_STOP
  uint8_t irq_check;       // a fetch from SPU RAM by a hardware voice is watched by the IRQ address
};

inline SpuFetchNote spu_fetch_block_noted(int n, SpuVoice& v) {
  SpuFetchNote note{0, 0, 0, 0};
  if (v.flags & 0x01) {
    v.cur_addr = v.repeat_addr;
    note.event_address = v.repeat_addr;
    if (v.flags & 0x02) {
      note.event = SPU_EV_END_LOOP;
    } else {
      note.event = SPU_EV_END_STOP;
      v.env_phase = SPU_RELEASE;
      v.env_counter = 0;
      v.env = 0;
    }
  }
  uint32_t addr = v.cur_addr & 0x7FFFF;
  if (addr > 0x7FFF0) addr = 0;
  note.block_address = addr;
  const uint8_t* block;
  if (v.bank == 0) {
    note.irq_check = n < SPU_HW_VOICES;
    block = spu.ram + addr;
  } else {
    block = spu_bank_block(v.bank, addr);
  }
  spu_decode_block(v, block);
  const uint8_t f = block[1];
  if (f & 0x04) {
    v.repeat_addr = addr;
    if (n < SPU_HW_VOICES) spu.regs[n * 8 + 7] = static_cast<uint16_t>(addr >> 3);
  }
  v.flags = f;
  v.sample_idx = 0;
  v.cur_addr = (addr + 16) & 0x7FFFF;
  if (n < SPU_HW_VOICES && (f & 0x01)) spu.endx |= 1u << n;
  return note;
}

inline void spu_fetch_note_apply(int n, const SpuFetchNote& note) {
  if (note.event) spu_event_record(note.event, n, note.event_address);
  if (note.irq_check) spu_irq_check(note.block_address, 16);
}
