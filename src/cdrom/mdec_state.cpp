// The MDEC state blob: one field list for save and load; a load checks everything and grows the buffers
// before it changes any field.
#include <cstring>

#include "cdrom/mdec.h"
#include "cdrom/mdec_device.h"
#include "core/timing.h"
#include "base/state_fields.h"

namespace {

// Sum of the widths in head_fields: 13 u32 (52), one u64 (8), 8 single bytes, 128 table bytes, 64
// u16 (128), 2 u32 (8) and one i64 (8) make 340. It has to change together with that list, or
// mdec_save_state returns false at its closing size check.
constexpr size_t kFixedBytes = 340;
constexpr uint32_t kMaxInputHalfwords = 0x400000;
constexpr uint32_t kMaxOutputBytes = 0x800000;
constexpr uint32_t kMaxExpectedHalfwords = 2 * 0xFFFF;  // the largest count a command word can ask for

// Staging copy of the fixed part, so that a load can check the values before g_mdec is touched.
// The defaults matter on save: version 2 and zero are written as they stand here. A load reads
// zero but makes no use of it.
struct MdecBlobHead {
  uint32_t version = 2;
  uint32_t command = 0, expected_halfwords = 0, last_status = 0;
  uint32_t decode_macroblocks = 0, decode_blocks = 0, decode_stop_reason = 0, decode_input_pos = 0,
           decode_input_end = 0;
  uint32_t dma_in_words = 0, dma_out_words = 0, dma_read_underflows = 0, output_pos = 0;
  uint64_t zero = 0;
  uint8_t output_bit15 = 0, output_signed = 0, output_depth = 0, current_block = 0, busy = 0, input_full = 0,
          enable_dma_in = 0, enable_dma_out = 0;
  uint8_t luma_q[64] = {}, chroma_q[64] = {};
  uint16_t scale[64] = {};
  uint32_t input_count = 0, output_size = 0;
  int64_t since_decode = -1;
};

// The order and widths of these calls are the blob's layout, shared by writer and reader, so a
// field added, moved or widened here changes both and breaks blobs saved earlier. The second
// argument of u8_max is the largest value the field may hold, such as 3 for output_depth.
template <class F> bool head_fields(F& f, MdecBlobHead& h) {
  f.u32(h.version);
  f.u32(h.command);
  f.u32(h.expected_halfwords);
  f.u32(h.last_status);
  f.u32(h.decode_macroblocks);
  f.u32(h.decode_blocks);
  f.u32(h.decode_stop_reason);
  f.u32(h.decode_input_pos);
  f.u32(h.decode_input_end);
  f.u32(h.dma_in_words);
  f.u32(h.dma_out_words);
  f.u32(h.dma_read_underflows);
  f.u32(h.output_pos);
  f.u64(h.zero);
  f.u8_max(h.output_bit15, 1);
  f.u8_max(h.output_signed, 1);
  f.u8_max(h.output_depth, 3);
  f.u8_max(h.current_block, 7);
  f.u8_max(h.busy, 1);
  f.u8_max(h.input_full, 1);
  f.u8_max(h.enable_dma_in, 1);
  f.u8_max(h.enable_dma_out, 1);
  f.bytes(h.luma_q, 64);
  f.bytes(h.chroma_q, 64);
  for (uint16_t& v : h.scale) f.u16(v);
  f.u32(h.input_count);
  f.u32(h.output_size);
  f.i64(h.since_decode);
  return f.ok();
}

// Reads and checks the fixed part; the variable part's bounds against `size` are checked too.
bool read_head(const uint8_t* blob, size_t size, MdecBlobHead& h) {
  if (!blob || size < kFixedBytes) return false;
  StateReader r(blob, kFixedBytes);
  if (!head_fields(r, h) || !r.finish()) return false;
  if (h.version != 1 && h.version != 2) return false;
  // Caps both counts before buffers are grown from them: 0x400000 halfwords and 0x800000 bytes are
  // 8 MiB each.
  if (h.input_count > kMaxInputHalfwords || h.output_size > kMaxOutputBytes) return false;
  if (h.output_pos > h.output_size) return false;
  if (h.expected_halfwords > kMaxExpectedHalfwords) return false;
  // The subtraction cannot wrap, as size was checked against kFixedBytes first. With input_count
  // 10 and output_size 64 the blob needs 340 + 20 + 64 = 424 bytes; a longer one passes and its
  // tail is ignored.
  return size - kFixedBytes >= static_cast<uint64_t>(h.output_size) + 2ull * h.input_count;
}

}  // namespace

size_t mdec_state_size() {
  const uint64_t n = kFixedBytes + 2ull * g_mdec.input_count + g_mdec.output_size;
  return n > 0xFFFFFFFFull ? 0 : static_cast<size_t>(n);
}

bool mdec_save_state(uint8_t* buffer, size_t capacity) {
  const size_t size = mdec_state_size();
  if (size == 0 || !buffer || capacity < size) return false;
  const MdecState& s = g_mdec;
  MdecBlobHead h;
  h.command = s.command;
  h.expected_halfwords = s.expected_halfwords;
  h.last_status = s.last_status;
  h.decode_macroblocks = s.decode_macroblocks;
  h.decode_blocks = s.decode_blocks;
  h.decode_stop_reason = s.decode_stop_reason;
  h.decode_input_pos = s.decode_input_pos;
  h.decode_input_end = s.decode_input_end;
  h.dma_in_words = s.dma_in_words;
  h.dma_out_words = s.dma_out_words;
  h.dma_read_underflows = s.dma_read_underflows;
  h.output_pos = s.output_pos;
  h.output_bit15 = s.output_bit15, h.output_signed = s.output_signed, h.output_depth = s.output_depth;
  h.current_block = s.current_block, h.busy = s.busy, h.input_full = s.input_full;
  h.enable_dma_in = s.enable_dma_in, h.enable_dma_out = s.enable_dma_out;
  std::memcpy(h.luma_q, s.luma_q, 64);
  std::memcpy(h.chroma_q, s.chroma_q, 64);
  for (int i = 0; i < 64; ++i) h.scale[i] = static_cast<uint16_t>(s.scale[i]);
  h.input_count = s.input_count;
  h.output_size = s.output_size;
  const int64_t since = mdec_cycles_since_decode();
  // Stores an age in cycles, not the cycle itself, so the value still holds when the clock reads
  // differently at load time.
  h.since_decode = since < 0 ? -1 : since;
  StateWriter w(buffer, capacity);
  head_fields(w, h);
  for (uint32_t i = 0; i < s.input_count; ++i) w.le(s.params[i]);
  if (s.output_size) w.raw(s.output, s.output_size);
  return w.ok() && w.size == size;
}

bool mdec_state_valid(const uint8_t* blob, size_t size) {
  MdecBlobHead h;
  return read_head(blob, size, h);
}

bool mdec_load_state(const uint8_t* blob, size_t size) {
  MdecBlobHead h;
  if (!read_head(blob, size, h)) return false;
  // Room first, so that a refused load leaves every field as it was.
  uint32_t need_params = h.input_count > h.expected_halfwords ? h.input_count : h.expected_halfwords;
  // The larger count leaves room for the halfwords an unfinished command still expects: with 100
  // stored of 256 expected, 256 are asked for. Two zero counts still ask for one element.
  if (need_params == 0) need_params = 1;
  if (!mdec_grow_params(need_params) || !mdec_grow_output(h.output_size ? h.output_size : 1)) return false;

  MdecState& s = g_mdec;
  s.command = h.command;
  s.expected_halfwords = h.expected_halfwords;
  s.last_status = h.last_status;
  s.decode_macroblocks = h.decode_macroblocks;
  s.decode_blocks = h.decode_blocks;
  s.decode_stop_reason = h.decode_stop_reason;
  s.decode_input_pos = h.decode_input_pos;
  s.decode_input_end = h.decode_input_end;
  s.dma_in_words = h.dma_in_words;
  s.dma_out_words = h.dma_out_words;
  s.dma_read_underflows = h.dma_read_underflows;
  s.output_pos = h.output_pos;
  s.output_bit15 = h.output_bit15, s.output_signed = h.output_signed, s.output_depth = h.output_depth;
  s.current_block = h.current_block, s.busy = h.busy, s.input_full = h.input_full;
  s.enable_dma_in = h.enable_dma_in, s.enable_dma_out = h.enable_dma_out;
  std::memcpy(s.luma_q, h.luma_q, 64);
  std::memcpy(s.chroma_q, h.chroma_q, 64);
  for (int i = 0; i < 64; ++i) s.scale[i] = static_cast<int16_t>(h.scale[i]);
  // Has to follow the copy of the scale table, so that the preparation works from the loaded
  // values.
  mdec_idct_prepare();
  s.input_count = h.input_count;
  s.output_size = h.output_size;
  const uint8_t* p = blob + kFixedBytes;
  for (uint32_t i = 0; i < h.input_count; ++i) s.params[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
  if (h.output_size) std::memcpy(s.output, p + 2ull * h.input_count, h.output_size);
  const uint64_t now = cycle_clock.cycle;
  // Turns the age back into a cycle on the present clock, which must therefore be restored before
  // this call. At cycle 5000 an age of 1200 gives 3800, while 6000 would fall before cycle 0 and
  // counts as no decode. In version 1 blobs an age of exactly 1000 also means none.
  const bool none = h.since_decode < 0 || static_cast<uint64_t>(h.since_decode) > now ||
                    (h.version == 1 && h.since_decode == 1000);
  s.last_decode_cycle = none ? MDEC_NO_DECODE : static_cast<int64_t>(now - static_cast<uint64_t>(h.since_decode));
  return true;
}
