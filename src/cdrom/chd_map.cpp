// The hunk map of a CHD v5 file. A compressed file stores it as a Huffman-coded stream of hunk kinds (with
// run-length shorthands) followed by the lengths, CRCs and self references of each hunk, and guards it with
// a CRC-16 over the expanded 12-byte records; an uncompressed file stores one 32-bit hunk index per hunk.
#include <cstring>

#include "cdrom/chd_file.h"

namespace {

// Codes of the compressed map before expansion.
enum : uint8_t {
  kMapNone = 4,
  kMapSelf = 5,
  kMapParent = 6,
  // The two run codes repeat the last literal kind and take their count from one or two further
  // symbols of the same Huffman code.
  kMapRleSmall = 7,
  kMapRleLarge = 8,
  // The next two are short forms of kMapSelf without an operand: the same target as the previous
  // self reference, or the one after it.
  kMapSelf0 = 9,
  kMapSelf1 = 10,
  kMapParentSelf = 11,
  kMapParent0 = 12,
  kMapParent1 = 13,
};

// Most-significant-bit-first reader; reads past the end yield zeros and set `overflow`.
struct BitReader {
  // Unread bits sit left-aligned in acc, with bits counting how many are held. byte keeps
  // advancing beyond size, which is how overran can tell how many padding bytes were supplied.
  const uint8_t* data;
  size_t size;
  size_t byte = 0;
  uint64_t acc = 0;
  int bits = 0;
  bool overflow = false;

  void fill(int need) {
    while (bits < need) {
      uint8_t v = 0;
      if (byte < size)
        v = data[byte];
      else
        overflow = true;
      ++byte;
      // Places the new byte directly below the bits already held; with 8 held it is shifted by 48.
      acc |= uint64_t(v) << (56 - bits);
      bits += 8;
    }
  }
  uint32_t peek(int n) {
    // A field may be declared zero bits wide, and shifting a 64-bit value by 64 would be
    // undefined.
    if (n == 0) return 0;
    fill(n);
    return uint32_t(acc >> (64 - n));
  }
  // Needs at least n bits in acc, so a peek of n or more must come first.
  void remove(int n) {
    acc <<= n;
    bits -= n;
  }
  uint32_t read(int n) {
    const uint32_t v = peek(n);
    remove(n);
    return v;
  }
  // True when the reader consumed bits that were not there.
  bool overran() const { return byte > size && uint64_t(byte - size) * 8 > uint64_t(bits); }
};

// Canonical Huffman decoder of up to 16 symbols with codes of at most 8 bits, as the map header carries it.
struct MapHuffman {
  static constexpr int kCodes = 16;
  static constexpr int kMaxBits = 8;
  uint8_t lengths[kCodes] = {};
  uint16_t lookup[1 << kMaxBits] = {};  // symbol << 5 | length; 0 = no code

  // Reads the sixteen code lengths, assigns the canonical codes and fills the lookup table. Must
  // run once before decode, on the same reader, because the coded hunk kinds follow the table
  // directly.
  bool import(BitReader& br) {
    int node = 0;
    while (node < kCodes) {
      int nb = int(br.read(4));
      // Nibble 1 is an escape. Followed by another 1 it means a literal length of 1; otherwise the
      // second nibble is a length and the third a repeat count less 3, so 1, 0, 5 writes eight
      // zeros.
      if (nb != 1) {
        lengths[node++] = uint8_t(nb);
        continue;
      }
      nb = int(br.read(4));
      if (nb == 1) {
        lengths[node++] = 1;
        continue;
      }
      const int rep = int(br.read(4)) + 3;
      if (node + rep > kCodes) return false;
      for (int k = 0; k < rep; ++k) lengths[node++] = uint8_t(nb);
    }
    // Longest codes take the lowest values; each shorter length starts where the longer ones end.
    uint32_t histo[33] = {};
    for (int i = 0; i < kCodes; ++i) {
      if (lengths[i] > kMaxBits) return false;
      histo[lengths[i]]++;
    }
    uint32_t start = 0;
    // Turns counts into the first code of each length. For lengths 1, 2, 2 the two-bit codes start
    // at 0 and the one-bit code at 1, giving 00, 01 and 1. An odd total at any length above 1
    // cannot be halved into the next shorter one and is rejected.
    for (int len = 32; len > 0; --len) {
      const uint32_t next = (start + histo[len]) >> 1;
      if (len != 1 && next * 2 != start + histo[len]) return false;
      histo[len] = start;
      start = next;
    }
    for (int i = 0; i < kCodes; ++i) {
      if (lengths[i] == 0) continue;
      const uint32_t code = histo[lengths[i]]++;
      const int shift = kMaxBits - lengths[i];
      // Each code owns every 8-bit value that begins with it: code 01 fills entries 64 to 127. The
      // check on last stops too many codes, such as three of length 1, from writing past the
      // table.
      const uint32_t first = code << shift, last = (code + 1) << shift;
      if (last > (1u << kMaxBits)) return false;
      for (uint32_t k = first; k < last; ++k) lookup[k] = uint16_t(i << 5 | lengths[i]);
    }
    return !br.overran();
  }
  // Looks up the next 8 bits at once but removes only the length of the code found. An entry is
  // never 0 for a real code, even for symbol 0, because its low five bits hold a nonzero length.
  bool decode(BitReader& br, uint8_t& symbol) {
    const uint16_t e = lookup[br.peek(kMaxBits)];
    if (e == 0) return false;
    br.remove(e & 0x1F);
    symbol = uint8_t(e >> 5);
    return true;
  }
};

uint64_t be(const uint8_t* p, int n) { return chd_be(p, n); }
bool read_at(ChdFile& chd, uint64_t offset, uint8_t* out, size_t n) { return chd_read_at(chd, offset, out, n); }

// Every self reference must end, after following copies of copies, at a stored hunk; no cycles.
bool resolve_self_references(ChdFile& chd, std::string& error) {
  const uint32_t n = chd.hunk_count;
  std::vector<uint8_t> state(n, 0);  // 0 unvisited, 1 on the current path, 2 resolved
  std::vector<uint32_t> path;
  for (uint32_t i = 0; i < n; ++i) {
    if (chd.map[i].kind != kChdHunkSelf || state[i] == 2) continue;
    path.clear();
    uint32_t cur = i;
    while (chd.map[cur].kind == kChdHunkSelf && state[cur] != 2) {
      if (state[cur] == 1) {
        error = "the CHD hunk map has a cycle of self references";
        return false;
      }
      state[cur] = 1;
      path.push_back(cur);
      const uint64_t target = chd.map[cur].offset;
      if (target >= n) {
        error = "the CHD hunk map refers to a hunk past the end";
        return false;
      }
      cur = uint32_t(target);
    }
    // The walk stops either at a hunk with its own data or at a reference resolved earlier, whose
    // offset already names the final hunk.
    const uint32_t final_target = chd.map[cur].kind == kChdHunkSelf ? uint32_t(chd.map[cur].offset) : cur;
    for (uint32_t h : path) {
      chd.map[h].offset = final_target;
      state[h] = 2;
    }
  }
  return true;
}

// Subtracting from file_size only after offset is known to fit keeps the test free of wraparound.
bool check_stored_extent(const ChdFile& chd, const ChdMapEntry& e) {
  return e.offset <= chd.file_size && e.length <= chd.file_size - e.offset;
}

}  // namespace

// Works in two passes over one bit stream: first the kinds of all hunks, then the fields each kind
// calls for. The second pass rebuilds the expanded record of each hunk for the CRC, and self
// references are resolved only once the whole map has passed.
bool chd_decode_compressed_map(ChdFile& chd, uint64_t map_offset, std::string& error) {
  uint8_t head[16];
  if (!read_at(chd, map_offset, head, sizeof(head))) {
    error = "the CHD hunk map lies past the end of the file";
    return false;
  }
  const uint64_t map_bytes = be(head, 4);
  const uint64_t first_offset = be(head + 4, 6);
  const uint16_t map_crc = uint16_t(be(head + 10, 2));
  const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  // BitReader returns at most 32 bits per read.
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
    error = "the CHD hunk map header is corrupt";
    return false;
  }
  // The subtraction cannot wrap because the 16-byte head was just read from there. Testing before
  // the allocation limits the buffer to the size of the file.
  if (map_bytes > chd.file_size - map_offset - 16) {
    error = "the CHD hunk map lies past the end of the file";
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(map_bytes));
  if (!read_at(chd, map_offset + 16, raw.data(), raw.size())) {
    error = "the CHD hunk map could not be read";
    return false;
  }
  BitReader br{raw.data(), raw.size()};
  MapHuffman huff;
  if (!huff.import(br)) {
    error = "the CHD hunk map's code table is corrupt";
    return false;
  }
  const uint32_t n = chd.hunk_count;
  std::vector<uint8_t> codes(n);
  // A run code ahead of any literal therefore repeats kind 0.
  uint8_t last = 0;
  uint32_t repeat = 0;
  for (uint32_t h = 0; h < n; ++h) {
    if (repeat > 0) {
      codes[h] = last;
      --repeat;
      continue;
    }
    uint8_t v = 0, a = 0, b = 0;
    if (!huff.decode(br, v)) {
      error = "the CHD hunk map is corrupt";
      return false;
    }
    if (v == kMapRleSmall) {
      if (!huff.decode(br, a)) return error = "the CHD hunk map is corrupt", false;
      codes[h] = last;
      // This hunk takes the first copy, so a = 4 leaves 6 more and the run covers 7 hunks.
      repeat = 2u + a;
    } else if (v == kMapRleLarge) {
      if (!huff.decode(br, a) || !huff.decode(br, b)) return error = "the CHD hunk map is corrupt", false;
      codes[h] = last;
      // The two symbols form the high and low half of one count: a = 1, b = 2 gives 36 further
      // hunks, 37 in all.
      repeat = 2u + 16u + (uint32_t(a) << 4) + b;
    } else {
      codes[h] = last = v;
    }
  }

  chd.map.assign(n, ChdMapEntry{});
  // Stored hunks lie back to back, so no offsets are coded. Starting at 1000, a 200-byte hunk, a
  // self reference and another stored hunk give the last one offset 1200, as references take no
  // space.
  uint64_t cur = first_offset;
  uint64_t last_self = 0;
  uint16_t crc = 0xFFFF;
  for (uint32_t h = 0; h < n; ++h) {
    ChdMapEntry& e = chd.map[h];
    uint8_t stored_code = codes[h];
    uint64_t offset = cur;
    uint32_t length = 0;
    uint16_t hcrc = 0;
    switch (codes[h]) {
      case 0:
      case 1:
      case 2:
      case 3:
        length = br.read(length_bits);
        cur += length;
        hcrc = uint16_t(br.read(16));
        e.kind = codes[h];
        e.has_crc = 1;
        break;
      case kMapNone:
        length = chd.hunk_bytes;
        cur += length;
        hcrc = uint16_t(br.read(16));
        e.kind = kChdHunkNone;
        e.has_crc = 1;
        break;
      case kMapSelf:
        offset = last_self = br.read(self_bits);
        e.kind = kChdHunkSelf;
        break;
      case kMapSelf1:
        ++last_self;
        [[fallthrough]];
      case kMapSelf0:
        // The CRC is defined over expanded records, so the short forms must be entered as a plain
        // self reference with its full target.
        stored_code = kMapSelf;
        offset = last_self;
        e.kind = kChdHunkSelf;
        break;
      case kMapParent:
      case kMapParentSelf:
      case kMapParent0:
      case kMapParent1:
        error = "the CHD refers to a parent image; delta CHDs are not supported";
        return false;
      default:
        error = "the CHD hunk map holds an unknown hunk kind";
        return false;
    }
    e.length = length;
    e.offset = offset;
    e.crc = hcrc;
    // Layout is kind, 24-bit length, 48-bit offset, 16-bit CRC, all big-endian. Self references go
    // in with length and CRC zero and the hunk number as offset, before any chain is followed.
    uint8_t rec[12];
    rec[0] = stored_code;
    for (int i = 0; i < 3; ++i) rec[1 + i] = uint8_t(length >> (16 - 8 * i));
    for (int i = 0; i < 6; ++i) rec[4 + i] = uint8_t(offset >> (40 - 8 * i));
    rec[10] = uint8_t(hcrc >> 8);
    rec[11] = uint8_t(hcrc);
    crc = chd_crc16(rec, sizeof(rec), crc);
    if (e.kind <= kChdHunkCodec3 || e.kind == kChdHunkNone) {
      // A stored length above hunk_bytes would not fit the one-hunk buffer used for reads.
      if (e.kind <= kChdHunkCodec3 && (chd.compressors[e.kind] == 0 || length == 0 || length > chd.hunk_bytes)) {
        error = "the CHD hunk map gives a hunk an impossible codec or length";
        return false;
      }
      if (!check_stored_extent(chd, e)) {
        error = "the CHD hunk map points past the end of the file";
        return false;
      }
    }
  }
  // Missing bits read as zeros, so truncation shows only here; the loops themselves are bounded by
  // the hunk count.
  if (br.overran()) {
    error = "the CHD hunk map is truncated";
    return false;
  }
  if (crc != map_crc) {
    error = "the CHD hunk map fails its CRC";
    return false;
  }
  return resolve_self_references(chd, error);
}

// Entries count in units of whole hunks: index 3 with 19584-byte hunks lies at byte 58752. No CRCs
// exist in this form, so has_crc stays 0.
bool chd_decode_flat_map(ChdFile& chd, uint64_t map_offset, std::string& error) {
  const uint64_t bytes = uint64_t(chd.hunk_count) * 4;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  if (!read_at(chd, map_offset, raw.data(), raw.size())) {
    error = "the CHD hunk map lies past the end of the file";
    return false;
  }
  chd.map.assign(chd.hunk_count, ChdMapEntry{});
  for (uint32_t h = 0; h < chd.hunk_count; ++h) {
    ChdMapEntry& e = chd.map[h];
    const uint64_t index = be(raw.data() + size_t(h) * 4, 4);
    if (index == 0) {
      e.kind = kChdHunkZero;
      continue;
    }
    e.kind = kChdHunkNone;
    e.offset = index * chd.hunk_bytes;
    e.length = chd.hunk_bytes;
    if (!check_stored_extent(chd, e)) {
      error = "the CHD hunk map points past the end of the file";
      return false;
    }
  }
  return true;
}
