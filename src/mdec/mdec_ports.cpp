// The MDEC's ports, command state machine and DMA-side entry points.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/le_bytes.h"
#include "core/fatal_halt.h"
#include "core/timing.h"
#include "mdec/mdec.h"
#include "mdec/mdec_device.h"

// Takes command and parameter words, runs a command when its last parameter arrives, and hands the
// decoded bytes back. mdec_write_command and mdec_dma_write_block fill params until input_count
// reaches expected_halfwords; mdec_execute then loads a table or decodes into output. Pending
// output, where output_pos is below output_size, closes the DMA input until it has been read.
// Reads drain it through read_output_word or the bulk copies. All of this works on g_mdec, whose
// two buffers survive resets.
MdecState g_mdec{};

namespace {

constexpr uint64_t kCyclesPerHundredth = 338688;
constexpr uint64_t kCyclesFiveMs = 169344;

// Capacity that holds `need`, from `first` doubling; 0 when it cannot be represented.
uint32_t grown_capacity(uint32_t current, uint32_t first, uint32_t need) {
  // Counting in 64 bits keeps the doubling from wrapping to 0 and looping forever. With no buffer
  // yet, first 256 and need 300 give 512.
  uint64_t cap = current ? current : first;
  while (cap < need) cap *= 2;
  return cap > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(cap);
}

bool output_pending(const MdecState& s) { return s.output_pos < s.output_size; }

bool input_accepted(const MdecState& s) {
  return !output_pending(s) && (!s.busy || s.input_count < s.expected_halfwords);
}

// Overwriting the whole struct would leak the two buffers, so they are carried over. The scale
// table is kept too, which is why the prepared inverse-DCT pairs stay valid without another
// mdec_idct_prepare.
void clear_fields_keeping_buffers(MdecState& s) {
  MdecState keep = s;
  s = MdecState{};
  s.params = keep.params;
  s.params_capacity = keep.params_capacity;
  s.output = keep.output;
  s.output_capacity = keep.output_capacity;
  std::memcpy(s.luma_q, keep.luma_q, sizeof s.luma_q);
  std::memcpy(s.chroma_q, keep.chroma_q, sizeof s.chroma_q);
  std::memcpy(s.scale, keep.scale, sizeof s.scale);
  s.decode_count = keep.decode_count;
  s.last_decode_cycle = keep.last_decode_cycle;
}

// Byte offset in the output buffer of stream position `pos` as the data port hands colour output out: each
// macroblock as its four 8x8 blocks (top-left, top-right, bottom-left, bottom-right), each block's eight rows
// in turn. The buffer holds 16-pixel rows, the order DMA channel 1 delivers.
// Output that is not whole macroblocks of the current depth (a command changed the depth while output was
// pending, or a loaded state) is handed out in buffer order, so every offset stays inside the output.
uint32_t port_offset(const MdecState& s, uint32_t pos) {
  if (s.output_depth < 2) return pos;
  const uint32_t row = s.output_depth == 2 ? 48 : 32;  // bytes in a 16-pixel row
  const uint32_t mb = row * 16, half = row / 2, block = mb / 4;
  if (s.output_size % mb != 0) return pos;
  // At depth 2 a half row is 24 bytes, a block 192 and a macroblock 768. Position 24 is block 0,
  // row 1, so it maps to offset 48; position 192 starts block 1 and maps to 24; position 384
  // starts block 2 and maps to 384.
  const uint32_t within = pos % mb, b = within / block, r = within % block / half, c = within % half;
  return pos - within + ((b >> 1) * 8 + r) * row + (b & 1) * half + c;
}

uint32_t read_output_word(MdecState& s, bool port) {
  ++s.dma_out_words;
  if (!output_pending(s)) {
    // An empty read yields 0 and counts both as a transferred word and as an underflow.
    ++s.dma_read_underflows;
    return 0;
  }
  const uint32_t left = s.output_size - s.output_pos;
  uint32_t w = 0;
  if (left >= 4) {
    const uint8_t* p = s.output + (port ? port_offset(s, s.output_pos) : s.output_pos);
    w = le32(p);
    s.output_pos += 4;
  } else {
    for (uint32_t i = 0; i < left; ++i) w |= static_cast<uint32_t>(s.output[s.output_pos + i]) << (8 * i);
    s.output_pos += left;
  }
  // Clearing both ends the pending state, which reopens the input for the next command.
  if (s.output_pos >= s.output_size) s.output_pos = s.output_size = 0;
  return w;
}

void mdec_execute(MdecState& s) {
  switch (s.command >> 29) {
    case 1:
      ++s.decode_count;
      s.output_size = s.output_pos = 0;
      s.decode_macroblocks = s.decode_blocks = s.decode_stop_reason = s.decode_input_pos = 0;
      s.dma_out_words = s.dma_read_underflows = 0;
      s.decode_input_end = s.input_count;
      mdec_decode_command();
      // The activity clock follows colour decodes alone; depths 0 and 1 leave the previous stamp
      // in place.
      if (s.output_depth >= 2) s.last_decode_cycle = static_cast<int64_t>(cycle_clock.cycle);
      break;
    case 2:
      for (int i = 0; i < 64; ++i) s.luma_q[i] = static_cast<uint8_t>(s.params[i / 2] >> (8 * (i & 1)));
      // Luma is filled first because without bit 0 the chroma table is a copy of it. With the bit
      // set, the 64 chroma bytes come from halfwords 32 to 63.
      for (int i = 0; i < 64; ++i)
        s.chroma_q[i] = (s.command & 1) ? static_cast<uint8_t>(s.params[32 + i / 2] >> (8 * (i & 1))) : s.luma_q[i];
      break;
    case 3:
      // Stores the matrix transposed: halfword 1 (row 0, column 1) lands in scale[8].
      for (int n = 0; n < 64; ++n) s.scale[(n % 8) * 8 + n / 8] = static_cast<int16_t>(static_cast<int16_t>(s.params[n]) >> 3);
      mdec_idct_prepare();
      break;
    default: break;
  }
  s.expected_halfwords = s.input_count = 0;
  s.busy = s.input_full = 0;
}

// Needs input_count below expected_halfwords on entry. The low half goes first; the high half is
// dropped if the low one completed the count, which keeps the write inside the buffer sized for
// expected_halfwords.
void append_parameter_word(MdecState& s, uint32_t w) {
  s.params[s.input_count++] = static_cast<uint16_t>(w);
  if (s.input_count < s.expected_halfwords) s.params[s.input_count++] = static_cast<uint16_t>(w >> 16);
}

}  // namespace

// The pointer test forces an allocation even for a request of 0. realloc keeps the halfwords
// already stored, and a failure leaves the old buffer and capacity in use.
bool mdec_grow_params(uint32_t halfwords) {
  MdecState& s = g_mdec;
  if (halfwords <= s.params_capacity && s.params) return true;
  const uint32_t cap = grown_capacity(s.params_capacity, 256, halfwords);
  if (cap == 0) return false;
  void* p = std::realloc(s.params, static_cast<size_t>(cap) * sizeof(uint16_t));
  if (!p) return false;
  s.params = static_cast<uint16_t*>(p);
  s.params_capacity = cap;
  return true;
}

bool mdec_grow_output(uint32_t bytes) {
  MdecState& s = g_mdec;
  if (bytes <= s.output_capacity && s.output) return true;
  const uint32_t cap = grown_capacity(s.output_capacity, 4096, bytes);
  if (cap == 0) return false;
  void* p = std::realloc(s.output, cap);
  if (!p) return false;
  s.output = static_cast<uint8_t*>(p);
  s.output_capacity = cap;
  return true;
}

void mdec_reset() {
  MdecState& s = g_mdec;
  clear_fields_keeping_buffers(s);
  // The helper keeps the decode count and time for resets through the control port; a full reset
  // has to clear both itself.
  s.decode_count = 0;
  std::memset(s.luma_q, 1, sizeof s.luma_q);
  std::memset(s.chroma_q, 1, sizeof s.chroma_q);
  s.output_depth = 3;
  s.current_block = 4;
  char why[160];
  // Borrows the live scale table, so it has to run before the table is given its reset contents
  // below.
  if (!mdec_selfcheck(why, sizeof why)) {
    char text[224];
    std::snprintf(text, sizeof text, "corvaline: MDEC self-check failed: %s", why);
    std::fprintf(stderr, "%s\n", text);
    fatal_halt(text);
  }
  std::memset(s.scale, 0, sizeof s.scale);
  mdec_idct_prepare();
  s.last_decode_cycle = MDEC_NO_DECODE;
}

uint32_t mdec_read(uint32_t address) {
  MdecState& s = g_mdec;
  if ((address & 7) == 0) return read_output_word(s, true);
  uint32_t st = 0;
  // Parameter words still due, minus one: 64 halfwords with none received read as 31. With nothing
  // due the field is 0xFFFF.
  if (s.busy && s.input_count < s.expected_halfwords) st = ((s.expected_halfwords - s.input_count + 1) / 2) - 1;
  else st = 0xFFFF;
  st |= static_cast<uint32_t>(s.current_block & 7) << 16;
  st |= static_cast<uint32_t>(s.output_bit15 & 1) << 23;
  st |= static_cast<uint32_t>(s.output_signed & 1) << 24;
  st |= static_cast<uint32_t>(s.output_depth & 3) << 25;
  if (output_pending(s) && s.enable_dma_out) st |= 1u << 27;
  const bool accepted = input_accepted(s);
  if (accepted && s.enable_dma_in) st |= 1u << 28;
  if (s.busy) st |= 1u << 29;
  if (!accepted) st |= 1u << 30;
  if (!output_pending(s)) st |= 1u << 31;
  s.last_status = st;
  return st;
}

uint32_t mdec_write(uint32_t address, uint32_t value) {
  if ((address & 7) == 0) {
    mdec_write_command(value);
    return 0;
  }
  MdecState& s = g_mdec;
  // Bit 31 abandons the running command and any pending output but keeps the tables. The enables
  // are taken from the same word afterwards, as the clear has zeroed them.
  if (value & 0x80000000u) {
    clear_fields_keeping_buffers(s);
    s.output_depth = 3;
    s.current_block = 4;
  }
  s.enable_dma_in = value >> 30 & 1;
  s.enable_dma_out = value >> 29 & 1;
  return value >> 30 & 1;
}

void mdec_write_command(uint32_t w) {
  MdecState& s = g_mdec;
  if (s.busy && s.input_count < s.expected_halfwords) {
    append_parameter_word(s, w);
    if (s.input_count >= s.expected_halfwords) mdec_execute(s);
    return;
  }
  s.command = w;
  s.output_bit15 = w >> 25 & 1;
  s.output_signed = w >> 26 & 1;
  s.output_depth = w >> 27 & 3;
  s.current_block = 4;
  s.input_count = 0;
  s.busy = 1;
  s.input_full = 0;
  switch (w >> 29) {
    case 1: s.expected_halfwords = 2 * (w & 0xFFFF); break;
    case 2: s.expected_halfwords = (w & 1) ? 64 : 32; break;
    case 3: s.expected_halfwords = 64; break;
    default: s.expected_halfwords = 0; break;
  }
  // A command without parameters ends here, as no last parameter would come to finish it; one
  // whose buffer cannot grow is dropped too.
  if (s.expected_halfwords == 0 || !mdec_grow_params(s.expected_halfwords)) {
    s.busy = 0;
    s.expected_halfwords = 0;
  }
}

bool mdec_dma_in_ready() { return input_accepted(g_mdec); }
void mdec_dma_write_word(uint32_t word) { mdec_write_command(word); }

// Returns how many words were taken; it stops early when a decode leaves output pending, and the
// remaining words are untouched.
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count) {
  MdecState& s = g_mdec;
  uint32_t used = 0;
  while (used < count) {
    if (output_pending(s)) break;
    if (!s.busy) {
      mdec_write_command(words[used++]);
      continue;
    }
    // Without this stop a busy decoder whose count is exactly met would take 0 words per pass and
    // loop forever.
    if (s.input_count >= s.expected_halfwords) break;
    const uint32_t due_words = (s.expected_halfwords - s.input_count + 1) / 2;
    const uint32_t take = due_words < count - used ? due_words : count - used;
    for (uint32_t i = 0; i < take; ++i) append_parameter_word(s, words[used + i]);
    used += take;
    if (s.input_count >= s.expected_halfwords) mdec_execute(s);
  }
  return used;
}

// Words that can be sent before the state can change: one when a command is due, otherwise the
// parameters left, rounded up to whole words; 0 while input is closed.
uint32_t mdec_dma_in_words_until_change() {
  const MdecState& s = g_mdec;
  if (!input_accepted(s)) return 0;
  if (!s.busy) return 1;
  return (s.expected_halfwords - s.input_count + 1) / 2;
}

void mdec_dma_in_begin() {}
void mdec_dma_in_complete(uint32_t channel, uint32_t words) {
  (void)channel;
  g_mdec.dma_in_words += words;
}
bool mdec_dma_out_ready() { return output_pending(g_mdec); }
uint32_t mdec_dma_read_word() { return read_output_word(g_mdec, false); }
uint32_t mdec_dma_out_words_pending() {
  const MdecState& s = g_mdec;
  return output_pending(s) ? (s.output_size - s.output_pos + 3) / 4 : 0;
}
void mdec_dma_out_begin() {}
void mdec_dma_out_complete() {}

int64_t mdec_cycles_since_decode() {
  if (g_mdec.last_decode_cycle == MDEC_NO_DECODE) return -1;
  return static_cast<int64_t>(cycle_clock.cycle) - g_mdec.last_decode_cycle;
}

// The window is n hundredths of a second plus 5 ms: n = 2 allows 846720 cycles, 25 ms. The 64-bit
// product cannot overflow for a 32-bit n.
bool mdec_recently_active(uint32_t n) {
  if (g_mdec.last_decode_cycle == MDEC_NO_DECODE) return false;
  const int64_t since = static_cast<int64_t>(cycle_clock.cycle) - g_mdec.last_decode_cycle;
  return since <= static_cast<int64_t>(static_cast<uint64_t>(n) * kCyclesPerHundredth + kCyclesFiveMs);
}

namespace {

// Whole colour macroblocks in data-port order (block by block, each block's half rows) while they start at the
// read position; HALF is the bytes of 8 pixels. Returns the words copied.
template <uint32_t HALF>
uint32_t copy_port_macroblocks(MdecState& s, uint32_t* out, uint32_t n) {
  constexpr uint32_t kRow = 2 * HALF, kMb = 16 * kRow, kMbWords = kMb / 4;
  uint32_t i = 0;
  while (s.output_pos % kMb == 0 && s.output_size - s.output_pos >= kMb && n - i >= kMbWords) {
    const uint8_t* src = s.output + s.output_pos;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out + i);
    for (uint32_t b = 0; b < 4; ++b)
      for (uint32_t r = 0; r < 8; ++r, dst += HALF) std::memcpy(dst, src + ((b >> 1) * 8 + r) * kRow + (b & 1) * HALF, HALF);
    s.output_pos += kMb;
    i += kMbWords;
  }
  return i;
}

}  // namespace

// Takes up to n words and returns how many; running dry ends it early without counting an
// underflow, since the closing loop tests for pending output first.
uint32_t mdec_read_words(uint32_t* out, uint32_t n) {
  MdecState& s = g_mdec;
  uint32_t i = 0;
  if (s.output_depth >= 2) {
    // x86-64 stores the words little-endian, as the guest reads them.
    i = s.output_depth == 2 ? copy_port_macroblocks<24>(s, out, n) : copy_port_macroblocks<16>(s, out, n);
    s.dma_out_words += i;
    if (s.output_pos >= s.output_size) s.output_pos = s.output_size = 0;
  } else {
    // Whole words in one copy; the bytes are little-endian like the guest's words.
    i = (s.output_size - s.output_pos) / 4;
    if (i > n) i = n;
    if (i > 1) {
      // With 10 whole words pending and n = 32, 9 are copied here and the port path takes the
      // tenth.
      --i;  // the last word goes through the port path, which also ends the output
      for (uint32_t k = 0; k < i; ++k) {
        const uint8_t* p = s.output + s.output_pos + 4 * k;
        out[k] = le32(p);
      }
      s.output_pos += 4 * i;
      s.dma_out_words += i;
    } else {
      i = 0;
    }
  }
  // Picks up what the bulk copies left: a start inside a macroblock, a last partial word, or a
  // short request.
  for (; i < n && output_pending(s); ++i) out[i] = read_output_word(s, true);
  return i;
}

uint32_t mdec_decode_count() { return g_mdec.decode_count; }

void mdec_debug_snapshot(MdecStatusSnapshot* out) {
  const MdecState& s = g_mdec;
  *out = MdecStatusSnapshot{s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos,
                            s.output_depth, s.output_signed, s.output_bit15, s.busy, s.input_full,
                            s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
                            s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
                            s.dma_in_words, s.dma_out_words, s.dma_read_underflows};
}

uint64_t mdec_trace_total() { return 0; }
uint32_t mdec_trace_copy(void* out, uint32_t capacity) {
  (void)out, (void)capacity;
  return 0;
}
void mdec_trace_reset() {}
