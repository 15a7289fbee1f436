// The DEFLATE decoder (RFC 1951) of the package installer: one raw stream from memory into a buffer of a size
// known in advance. Every step is bounded by the input and the expected output size; nothing is read past the
// input or written past the expected size.
//
// It differs from zlib on purpose in two ways: incomplete Huffman codes, literal/length counts above 286 and
// distance counts above 30 are accepted until a symbol without a meaning is decoded; and a distance code with no
// code at all is refused even in a block that holds only literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace CorvalineV4 {

// A canonical Huffman code: how many codes each length has, and the symbols in canonical order (by length,
// then by symbol value).
struct HuffmanTable {
  uint16_t count[16] = {};          // [0]: symbols without a code; [L]: codes of length L
  std::vector<uint16_t> symbols;
};

// Builds `table` from one code length per symbol. False for a length above 15, for no code at all and for an
// over-subscribed code; an incomplete code is accepted.
bool huffman_build(const uint8_t* lengths, size_t count, HuffmanTable& table);

// Why a decode ended; everything but Ok is a failure.
enum class InflateStatus : uint8_t {
  Ok,
  InputEnded,          // a bit or byte was needed past the end of the input
  BadBlockType,        // block type 3
  StoredLength,        // stored block: complement mismatch, or more bytes than output room or input
  BadCodeLengths,      // a code-length code, literal/length or distance table that does not build
  EmptyDistanceCode,   // a dynamic block whose distance code lengths are all zero
  BadRepeat,           // code 16 with no previous length, or a run past the total count
  BadSymbol,           // a code with no symbol, a literal/length symbol above 285, a distance symbol above 29
  BadDistance,         // a distance further back than the output so far
  OutputFull,          // a literal or copy that does not fit into the expected size
  SizeMismatch,        // the final block ended before the expected size was reached
};

// Decodes `input` into exactly `expected` bytes at `output` (room for `expected` bytes). On failure the
// content of `output` is unspecified.
InflateStatus mod_inflate_into(const uint8_t* input, size_t input_size, uint8_t* output, size_t expected);

// The same into `output`, sized to `expected` first; true only for Ok. `output` is emptied on failure.
bool mod_inflate(const uint8_t* input, size_t input_size, size_t expected, std::vector<uint8_t>& output);

}  // namespace CorvalineV4
