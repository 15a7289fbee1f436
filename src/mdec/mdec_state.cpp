// The MDEC state blob: one field list for save and load, run over the live decoder. A load reads and checks the
// fixed part into a scratch copy and grows the buffers before it changes any field.
#include "mdec/mdec.h"
#include "mdec/mdec_device.h"
#include "core/timing.h"
#include "base/state_fields.h"

namespace {

constexpr size_t kFixedBytes = 340;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kMaxInputHalfwords = 0x400000;
constexpr uint32_t kMaxOutputBytes = 0x800000;
constexpr uint32_t kMaxExpectedHalfwords = 2 * 0xFFFF;  // the largest count a command word can ask for

// The blob's words that are not fields of the decoder: its version, a reserved word, and the time since the
// last decode (-1 for none) that stands for the decode's cycle.
struct BlobFrame {
  uint32_t version = kVersion;
  uint64_t reserved = 0;
  int64_t since_decode = -1;
};

// The fixed part; it ends with the sizes of the variable part.
template <class F> bool fixed_fields(F& f, MdecState& s, BlobFrame& x) {
  f.u32(x.version);
  f.u32(s.command);
  f.u32(s.expected_halfwords);
  f.u32(s.last_status);
  f.u32(s.decode_macroblocks);
  f.u32(s.decode_blocks);
  f.u32(s.decode_stop_reason);
  f.u32(s.decode_input_pos);
  f.u32(s.decode_input_end);
  f.u32(s.dma_in_words);
  f.u32(s.dma_out_words);
  f.u32(s.dma_read_underflows);
  f.u32(s.output_pos);
  f.u64(x.reserved);
  f.u8_max(s.output_bit15, 1);
  f.u8_max(s.output_signed, 1);
  f.u8_max(s.output_depth, 3);
  f.u8_max(s.current_block, 7);
  f.u8_max(s.busy, 1);
  f.u8_max(s.input_full, 1);
  f.u8_max(s.enable_dma_in, 1);
  f.u8_max(s.enable_dma_out, 1);
  f.bytes(s.luma_q, 64);
  f.bytes(s.chroma_q, 64);
  for (int16_t& v : s.scale) f.i16(v);
  f.u32(s.input_count);
  f.u32(s.output_size);
  f.i64(x.since_decode);
  return f.ok();
}

// The variable part: the pending parameter halfwords, then the output bytes; the buffers must hold them.
template <class F> bool buffer_fields(F& f, MdecState& s) {
  for (uint32_t i = 0; i < s.input_count; ++i) f.u16(s.params[i]);
  if (s.output_size) f.bytes(s.output, s.output_size);
  return f.ok();
}

// Reads and checks the fixed part into `s`; the variable part's bounds against `size` are checked too.
bool read_fixed(const uint8_t* blob, size_t size, MdecState& s, BlobFrame& x) {
  if (!blob || size < kFixedBytes) return false;
  StateReader r(blob, kFixedBytes);
  if (!fixed_fields(r, s, x) || !r.finish()) return false;
  if (x.version != 1 && x.version != kVersion) return false;
  if (s.input_count > kMaxInputHalfwords || s.output_size > kMaxOutputBytes) return false;
  if (s.output_pos > s.output_size) return false;
  if (s.expected_halfwords > kMaxExpectedHalfwords) return false;
  return size - kFixedBytes >= static_cast<uint64_t>(s.output_size) + 2ull * s.input_count;
}

}  // namespace

size_t mdec_state_size() {
  const uint64_t n = kFixedBytes + 2ull * g_mdec.input_count + g_mdec.output_size;
  return n > 0xFFFFFFFFull ? 0 : static_cast<size_t>(n);
}

bool mdec_state_save(uint8_t* buffer, size_t capacity) {
  const size_t size = mdec_state_size();
  if (size == 0 || !buffer || capacity < size) return false;
  BlobFrame x;
  const int64_t since = mdec_cycles_since_decode();
  x.since_decode = since < 0 ? -1 : since;
  StateWriter w(buffer, capacity);
  fixed_fields(w, g_mdec, x);
  buffer_fields(w, g_mdec);
  return w.ok() && w.size == size;
}

bool mdec_state_valid(const uint8_t* blob, size_t size) {
  MdecState scratch = g_mdec;
  BlobFrame x;
  return read_fixed(blob, size, scratch, x);
}

bool mdec_state_load(const uint8_t* blob, size_t size) {
  MdecState scratch = g_mdec;
  BlobFrame x;
  if (!read_fixed(blob, size, scratch, x)) return false;
  // Room first, so that a refused load leaves every field as it was.
  uint32_t need_params = scratch.input_count > scratch.expected_halfwords ? scratch.input_count
                                                                          : scratch.expected_halfwords;
  if (need_params == 0) need_params = 1;
  if (!mdec_grow_params(need_params) || !mdec_grow_output(scratch.output_size ? scratch.output_size : 1)) return false;

  MdecState& s = g_mdec;
  scratch.params = s.params;
  scratch.params_capacity = s.params_capacity;
  scratch.output = s.output;
  scratch.output_capacity = s.output_capacity;
  s = scratch;
  mdec_idct_prepare();
  StateReader r(blob + kFixedBytes, size - kFixedBytes);
  buffer_fields(r, s);
  const uint64_t now = cycle_clock.cycle;
  const bool none = x.since_decode < 0 || static_cast<uint64_t>(x.since_decode) > now ||
                    (x.version == 1 && x.since_decode == 1000);
  s.last_decode_cycle = none ? MDEC_NO_DECODE : static_cast<int64_t>(now - static_cast<uint64_t>(x.since_decode));
  return true;
}
