// DEFLATE decoding with canonical Huffman tables. Codes are read bit by bit through the canonical walk; a small
// lookup of the codes of up to kFastBits bits, filled from the same canonical table, answers the common short
// codes in one step and leaves every longer or undefined code to the walk, so both give the same answers.
#include "mods/mod_inflate.h"

#include <cstring>

namespace CorvalineV4 {
namespace {

// Decompresses a raw DEFLATE stream into a buffer whose exact size is known beforehand.
// mod_inflate sizes the buffer and mod_inflate_into sets up an Inflater, whose run() reads block
// headers and sends a block either to stored() or to a table builder followed by codes(). They
// draw from one BitReader and advance the shared pos, which never passes limit; output already
// written doubles as the history for back references. A failure ends the whole decode with its
// status, and success needs pos to equal limit after the final block.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The i-th code length in the stream belongs to symbol kCodeLengthOrder[i]. Only the first ncode
// are sent, at least the four for 16, 17, 18 and 0, and the rest stay 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kFastBits = 10;

// A canonical table with its short-code lookup: entry (symbol << 4 | length), 0 where no code of up to
// kFastBits bits starts with those bits.
struct DecodeTable {
  HuffmanTable canon;
  uint16_t fast[1u << kFastBits];
};

// Walks the codes in the order huffman_build sorted the symbols, by length and then by symbol
// value, so code and index advance together and no search is needed.
bool decode_table_build(const uint8_t* lengths, size_t n, DecodeTable& t) {
  if (!huffman_build(lengths, n, t.canon)) return false;
  std::memset(t.fast, 0, sizeof(t.fast));
  unsigned code = 0;
  size_t index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    for (unsigned k = 0; k < t.canon.count[len]; ++k, ++code, ++index) {
      // A code arrives with its highest bit first, but the next bit sits lowest in the buffer, so
      // the lookup index needs the code reversed: 110 becomes 011, which is 3.
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      const uint16_t entry = uint16_t(t.canon.symbols[index] << 4 | len);
      // The bits above the code can be anything, so the entry is repeated for each of their
      // values. A 3-bit code at index 3 fills 3, 11, 19 and so on, 128 slots of the 1024.
      for (unsigned i = reversed; i < (1u << kFastBits); i += 1u << len) t.fast[i] = entry;
    }
    code <<= 1;
  }
  return true;
}

// `next` points at the first byte not yet included in `count`, even when some of its bits already
// sit in the buffer. stored() relies on this to step back to the right byte.
struct BitReader {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t bits = 0;   // bits not yet used, next one lowest; those at and above `count` are not counted yet
  unsigned count = 0;

  // Tops the buffer up to at least 56 bits while 8 input bytes remain, else byte by byte.
  void refill() {
    if (end - next >= 8) {
      uint64_t word;
      std::memcpy(&word, next, 8);
      // Bits at and above count may be there from the last load; they come from the same bytes, so
      // ORing them in again changes nothing. The memcpy puts the first byte lowest only on a
      // little-endian host.
      bits |= word << count;
      // Advances by the whole bytes that now count. With count 10, (63 - 10) >> 3 is 6 bytes, and
      // 10 | 56 gives 58, the same as 10 + 48.
      next += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && next < end) {
        bits |= uint64_t(*next++) << count;
        count += 8;
      }
    }
  }
  bool need(unsigned n) {
    // Near the end of the input the refill can fall short, so callers must test the result before
    // take().
    if (count < n) refill();
    return count >= n;
  }
  uint32_t take(unsigned n) {  // n <= count; n < 32
    const uint32_t v = uint32_t(bits) & ((1u << n) - 1u);
    drop(n);
    return v;
  }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  // The canonical walk: one bit per length, comparing against the codes of that length.
  int walk(const HuffmanTable& t, InflateStatus& why) {
    // Having fewer than 15 bits is no error yet, because a short code may still fit; the loop
    // fails only when it needs a bit that is missing.
    if (count < 15) refill();
    int code = 0, first = 0;
    size_t index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      if (len > count) {
        why = InflateStatus::InputEnded;
        return -1;
      }
      code |= int((bits >> (len - 1)) & 1u);
      const int n = t.count[len];
      // For the lengths {2, 1, 3, 3} the symbols are sorted as 1, 0, 2, 3. Reading 1, 1, 0 passes
      // length 1 (code 1, first 0) and length 2 (code 3, first 2), then matches at length 3 with
      // code 6 and first 6, so at is 2 and the symbol is 2.
      if (code - n < first) {
        const size_t at = index + size_t(code - first);
        if (at >= t.symbols.size()) break;
        drop(len);
        return t.symbols[at];
      }
      index += size_t(n);
      first = (first + n) << 1;
      code <<= 1;
    }
    // huffman_build accepts incomplete tables, so the bits can match no code at all.
    why = InflateStatus::BadSymbol;
    return -1;
  }
  int decode(const DecodeTable& t, InflateStatus& why) {
    if (count < kFastBits) refill();
    // With fewer bits the index would take in bits that are not counted, so the last codes of the
    // input go through the walk.
    if (count >= kFastBits) {
      const uint16_t e = t.fast[bits & ((1u << kFastBits) - 1u)];
      if (e) {
        // An entry of 1048 is 65 << 4 | 8: it uses up 8 bits and yields symbol 65.
        drop(e & 15u);
        return e >> 4;
      }
    }
    return walk(t.canon, why);
  }
};

struct Inflater {
  BitReader in;
  uint8_t* out;
  size_t pos = 0;
  size_t limit;
  DecodeTable lit;
  DecodeTable dist;
  HuffmanTable code_table;

  InflateStatus stored() {
    // Bytes enter the buffer whole, so count & 7 is what remains of the current byte. With 53 bits
    // left, 5 are dropped and 48 stay.
    in.drop(in.count & 7u);
    if (!in.need(32)) return InflateStatus::InputEnded;
    const uint32_t len = in.take(16);
    const uint32_t inverse = in.take(16);
    // Whole bytes still in the bit buffer go back to the input.
    in.next -= in.count >> 3;
    // Bits above count must go too, or a later refill would OR new bytes onto them.
    in.bits = 0;
    in.count = 0;
    if ((len ^ 0xFFFFu) != inverse) return InflateStatus::StoredLength;
    // pos never exceeds limit, so the subtraction cannot wrap.
    if (len > limit - pos) return InflateStatus::StoredLength;
    if (len > size_t(in.end - in.next)) return InflateStatus::StoredLength;
    // Skipping an empty copy keeps memcpy away from a null output, which is possible when nothing
    // is expected.
    if (len) std::memcpy(out + pos, in.next, len);
    in.next += len;
    pos += len;
    return InflateStatus::Ok;
  }

  InflateStatus dynamic_tables() {
    if (!in.need(14)) return InflateStatus::InputEnded;
    const unsigned nlit = in.take(5) + 257;
    const unsigned ndist = in.take(5) + 1;
    const unsigned ncode = in.take(4) + 4;
    uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
      if (!in.need(3)) return InflateStatus::InputEnded;
      code_lengths[kCodeLengthOrder[i]] = uint8_t(in.take(3));
    }
    if (!huffman_build(code_lengths, 19, code_table)) return InflateStatus::BadCodeLengths;
    // Fits the largest counts the header can express, 31 + 257 and 31 + 1.
    uint8_t lengths[288 + 32];
    const unsigned total = nlit + ndist;
    unsigned i = 0;
    InflateStatus why = InflateStatus::Ok;
    // Literal and distance lengths form one sequence, so a repeat may run across the border
    // between them; they are split only after the loop.
    while (i < total) {
      const int sym = in.walk(code_table, why);
      if (sym < 0) return why;
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      uint8_t value = 0;
      unsigned run;
      if (sym == 16) {
        if (i == 0) return InflateStatus::BadRepeat;
        value = lengths[i - 1];
        if (!in.need(2)) return InflateStatus::InputEnded;
        run = 3 + in.take(2);
      } else if (sym == 17) {
        if (!in.need(3)) return InflateStatus::InputEnded;
        run = 3 + in.take(3);
      } else {
        if (!in.need(7)) return InflateStatus::InputEnded;
        run = 11 + in.take(7);
      }
      if (run > total - i) return InflateStatus::BadRepeat;
      std::memset(lengths + i, value, run);
      i += run;
    }
    if (!decode_table_build(lengths, nlit, lit)) return InflateStatus::BadCodeLengths;
    bool any_distance = false;
    for (unsigned k = 0; k < ndist; ++k) any_distance |= lengths[nlit + k] != 0;
    if (!any_distance) return InflateStatus::EmptyDistanceCode;
    if (!decode_table_build(lengths + nlit, ndist, dist)) return InflateStatus::BadCodeLengths;
    return InflateStatus::Ok;
  }

  // These constant lengths always form complete codes, so the build results need no check. The
  // literal table has to be built before the buffer is reused for distances.
  InflateStatus fixed_tables() {
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    decode_table_build(lengths, 288, lit);
    std::memset(lengths, 5, 32);
    decode_table_build(lengths, 32, dist);
    return InflateStatus::Ok;
  }

  InflateStatus codes() {
    InflateStatus why = InflateStatus::Ok;
    for (;;) {
      const int sym = in.decode(lit, why);
      if (sym < 0) return why;
      if (sym < 256) {
        if (pos == limit) return InflateStatus::OutputFull;
        out[pos++] = uint8_t(sym);
        continue;
      }
      if (sym == 256) return InflateStatus::Ok;
      // The fixed table also gives codes to 286 and 287, which have no entry in the length tables;
      // distance symbols 30 and 31 are refused below for the same reason.
      if (sym > 285) return InflateStatus::BadSymbol;
      const unsigned li = unsigned(sym) - 257;
      if (!in.need(kLengthExtra[li])) return InflateStatus::InputEnded;
      // Symbol 266 gives li 9, so the base is 13 and one extra bit makes the length 13 or 14.
      const size_t len = kLengthBase[li] + in.take(kLengthExtra[li]);
      const int dsym = in.decode(dist, why);
      if (dsym < 0) return why;
      if (dsym > 29) return InflateStatus::BadSymbol;
      if (!in.need(kDistanceExtra[dsym])) return InflateStatus::InputEnded;
      const size_t distance = kDistanceBase[dsym] + in.take(kDistanceExtra[dsym]);
      // Keeps the source from starting before the first output byte.
      if (distance > pos) return InflateStatus::BadDistance;
      if (len > limit - pos) return InflateStatus::OutputFull;
      uint8_t* to = out + pos;
      const uint8_t* from = to - distance;
      if (distance >= len) {
        std::memcpy(to, from, len);
      } else {
        // Overlapping copy: each byte may be one this copy just wrote.
        for (size_t k = 0; k < len; ++k) to[k] = from[k];
      }
      pos += len;
    }
  }

  InflateStatus run() {
    for (;;) {
      if (!in.need(3)) return InflateStatus::InputEnded;
      const uint32_t final_block = in.take(1);
      const uint32_t type = in.take(2);
      InflateStatus s;
      if (type == 0) {
        s = stored();
      } else if (type == 3) {
        return InflateStatus::BadBlockType;
      } else {
        s = type == 1 ? fixed_tables() : dynamic_tables();
        if (s == InflateStatus::Ok) s = codes();
      }
      if (s != InflateStatus::Ok) return s;
      if (final_block) return pos == limit ? InflateStatus::Ok : InflateStatus::SizeMismatch;
    }
  }
};

}  // namespace

// Sorts the used symbols by length, then by value, with a counting sort. The lengths {2, 1, 3, 3}
// give the offsets 0, 1, 2 for lengths 1 to 3 and the order 1, 0, 2, 3. A table with no used
// symbol is refused.
bool huffman_build(const uint8_t* lengths, size_t count, HuffmanTable& table) {
  std::memset(table.count, 0, sizeof(table.count));
  table.symbols.clear();
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] > 15) return false;
    ++table.count[lengths[i]];
  }
  if (table.count[0] == count) return false;
  // left counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and
  // are refused; a remainder above 0 is accepted as an incomplete table.
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= table.count[len];
    if (left < 0) return false;
  }
  uint16_t offsets[16];
  offsets[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + table.count[len]);
  table.symbols.resize(count - table.count[0]);
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i]) table.symbols[offsets[lengths[i]]++] = uint16_t(i);
  }
  return true;
}

// The output must have room for `expected` bytes, and may be partly written when the status is not
// Ok.
InflateStatus mod_inflate_into(const uint8_t* input, size_t input_size, uint8_t* output, size_t expected) {
  Inflater inf{BitReader{input, input + input_size}, output, 0, expected, {}, {}, {}};
  return inf.run();
}

bool mod_inflate(const uint8_t* input, size_t input_size, size_t expected, std::vector<uint8_t>& output) {
  output.clear();
  output.resize(expected);
  if (mod_inflate_into(input, input_size, output.data(), expected) == InflateStatus::Ok) return true;
  // A failed decode hands back no partial bytes and releases the memory.
  output.clear();
  output.shrink_to_fit();
  return false;
}

}  // namespace CorvalineV4
