// The memory-card recorders: a summary of the first 32 sector reads since the last clear, and a one-shot
// capture of the guest store that first writes a byte just read from a card.
#include <cstring>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/timing.h"
#include "core/trace_rings.h"

namespace {

// Keeps two separate records of card traffic. Sector reads fill a plain array from the front until
// it is full, and later ones are dropped until card_read_summary_clear. The write capture is armed
// with one byte, waits for a store of that byte, records it in a ring and disarms itself.
CardReadSummary g_summary[CARD_READ_SUMMARIES];
uint32_t g_summary_count = 0;
uint64_t g_summary_seq = 0;

TraceRing<CardDataWrite, CARD_DATA_WRITES> g_writes;

struct ArmedCapture {
  uint8_t byte = 0;
  uint16_t state = 0;
  uint8_t index = 0;
  uint8_t slot = 0;
  bool armed = false;
};
ArmedCapture g_arm;

// Keeps g_arm.armed and the DIAG_STORE_CARD bit of diag_store_watch in step, so both must be
// changed through here. The other bits of the watch mask are left as they are.
void set_armed(bool armed) {
  g_arm.armed = armed;
  if (armed) {
    diag_store_watch |= DIAG_STORE_CARD;
  } else {
    diag_store_watch &= static_cast<uint8_t>(~DIAG_STORE_CARD);
  }
}

}  // namespace

void card_read_summary_record(uint32_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, int32_t data_idx,
                              const uint8_t* data) {
  if (g_summary_count >= CARD_READ_SUMMARIES) return;
  CardReadSummary& r = g_summary[g_summary_count];
  std::memset(&r, 0, sizeof r);
  // Sequence and count advance and are cleared together, so seq equals the entry's index in the
  // array.
  r.seq = g_summary_seq++;
  r.cyc = timing_now();
  r.current_func = current_function;
  r.last_store_pc = last_store_pc;
  r.sector = sector;
  r.slot = static_cast<uint8_t>(slot);
  r.cmd = cmd;
  r.checksum = checksum;
  r.data_idx = static_cast<uint8_t>(data_idx);
  r.dest_ram = 0;
  // A non-null data must point to at least sizeof r.data bytes. With null the bytes stay zero from
  // the memset.
  if (data != nullptr) std::memcpy(r.data, data, sizeof r.data);
  ++g_summary_count;
}

void card_read_summary_set_dest(uint32_t dest) {
  if (g_summary_count != 0) g_summary[g_summary_count - 1].dest_ram = dest;
}

// Hands out the live array, not a copy: later records and clears show through the pointer.
uint32_t card_read_summary_get(const CardReadSummary** base) {
  if (base) *base = g_summary;
  return g_summary_count;
}

void card_read_summary_clear() {
  std::memset(g_summary, 0, sizeof g_summary);
  g_summary_count = 0;
  g_summary_seq = 0;
}

// Arming again before a match replaces the byte and context that were waiting.
void card_data_write_arm(uint8_t byte, int32_t state, int32_t index, uint32_t slot) {
  g_arm.byte = byte;
  g_arm.state = static_cast<uint16_t>(state);
  g_arm.index = static_cast<uint8_t>(index);
  g_arm.slot = static_cast<uint8_t>(slot);
  set_armed(true);
}

void card_data_write_capture(uint32_t address, uint32_t value, uint32_t width) {
  // Only the low byte of the stored value is compared: armed with 0x41, a store of 0x1241 matches
  // and 0x4112 does not.
  if (!g_arm.armed || (value & 0xFFu) != g_arm.byte) return;
  const uint64_t seq = g_writes.total();
  CardDataWrite& r = g_writes.push();
  r.seq = seq;
  r.cyc = timing_now();
  r.addr = address;
  r.store_pc = last_store_pc;
  r.func = current_function;
  r.value = value;
  r.mc_state = g_arm.state;
  r.mc_idx = g_arm.index;
  r.width = static_cast<uint8_t>(width);
  r.slot = g_arm.slot;
  set_armed(false);
}

uint32_t card_data_writes_get(const CardDataWrite** base, uint64_t* total, uint32_t* head) {
  if (base) *base = g_writes.data();
  if (total) *total = g_writes.total();
  if (head) *head = g_writes.head();
  return static_cast<uint32_t>(g_writes.held());
}

// Also drops a capture that is armed but has not matched yet.
void card_data_writes_clear() {
  g_writes.clear();
  set_armed(false);
}
