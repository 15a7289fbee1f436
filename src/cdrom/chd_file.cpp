/*
 * Opens a version 5 CHD container and serves its hunks one at a time. chd_file_open checks the
 * header, then has the map decoder for the file's form fill chd.map, and walks the metadata chain
 * last. Reads go through chd_read_at, which refuses a range outside the file. chd_file_read_hunk
 * then looks a hunk up in the map, loads or decodes its bytes and checks the CRC where the map
 * holds one. File handle, map, scratch buffer and codec state all live in the ChdFile, so open
 * must succeed before hunks can be read.
 */
#include "cdrom/chd_file.h"

#include "cdrom/chd_codecs.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

constexpr uint32_t kHeaderBytes = 124;
// A CD holds well under a gigabyte of frames; anything past 4 GiB is not a CD and would only make the
// map table absurdly large.
constexpr uint64_t kMaxLogicalBytes = 0x100000000ull;
// Bounds a chain that never repeats an offset yet goes on and on; read_metadata catches real loops
// separately.
constexpr size_t kMaxMetadataEntries = 4096;

uint64_t be(const uint8_t* p, int n) { return chd_be(p, n); }
bool read_at(ChdFile& chd, uint64_t offset, uint8_t* out, size_t n) { return chd_read_at(chd, offset, out, n); }

// Most significant byte first, matching chd_tag, so a codec id prints as its four letters;
// unprintable bytes become '?' to keep the error text readable.
std::string tag_text(uint32_t tag) {
  std::string s;
  for (int i = 3; i >= 0; --i) {
    const char c = char(tag >> (8 * i));
    s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return s;
}

struct Crc16Table {
  uint16_t t[256];
  // Entry i is what byte i leaves after eight shift steps from the top of the register: for i = 1
  // the set bit reaches 0x8000 after seven shifts and the eighth yields 0x1021.
  Crc16Table() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
      t[i] = c;
    }
  }
};

// Follows the linked list of metadata entries, each a 16-byte head (tag, one byte not used here,
// 24-bit length, 64-bit offset of the next entry) followed by its data. Offset 0 ends the list, so
// a file without metadata succeeds at once.
bool read_metadata(ChdFile& chd, uint64_t offset, std::string& error) {
  std::set<uint64_t> seen;
  while (offset != 0) {
    if (!seen.insert(offset).second) {
      error = "the CHD metadata chain loops";
      return false;
    }
    if (chd.metadata.size() >= kMaxMetadataEntries) {
      error = "the CHD metadata chain is too long";
      return false;
    }
    uint8_t head[16];
    if (!read_at(chd, offset, head, sizeof(head))) {
      error = "the CHD metadata lies past the end of the file";
      return false;
    }
    ChdMetadata m;
    m.tag = uint32_t(be(head, 4));
    const uint32_t length = uint32_t(be(head + 5, 3));
    m.data.resize(length);
    if (length > 0 && !read_at(chd, offset + 16, m.data.data(), length)) {
      error = "the CHD metadata lies past the end of the file";
      return false;
    }
    // Chain order is kept because chd_file_find_metadata counts entries of a tag in this order.
    chd.metadata.push_back(std::move(m));
    offset = be(head + 8, 8);
  }
  return true;
}

}  // namespace

ChdFile::ChdFile() = default;
// Constructor and destructor are defined here, where ChdCodecs is a complete type; the header only
// declares it, and unique_ptr cannot delete an incomplete type.
ChdFile::~ChdFile() { chd_file_close(*this); }

// Passing the previous result as crc continues a checksum over several blocks, as the map decoder
// does record by record.
uint16_t chd_crc16(const uint8_t* data, size_t size, uint16_t crc) {
  static const Crc16Table table;
  for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ table.t[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

// May be called repeatedly, since each step copes with an already closed file. The sizes and
// counts keep their old values, so a null fp is what marks the object as closed.
void chd_file_close(ChdFile& chd) {
  if (chd.fp) fclose(chd.fp);
  chd.fp = nullptr;
  chd.map.clear();
  chd.metadata.clear();
  chd.compressed.clear();
  chd.codecs.reset();
}

uint64_t chd_be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

bool chd_read_at(ChdFile& chd, uint64_t offset, uint8_t* out, size_t n) {
  // Comparing n with the bytes left, after offset is known to fit, avoids an offset + n sum that
  // could wrap around.
  if (offset > chd.file_size || n > chd.file_size - offset) return false;
  if (fseeko(chd.fp, off_t(offset), SEEK_SET) != 0) return false;
  return fread(out, 1, n, chd.fp) == n;
}

bool chd_file_open(ChdFile& chd, const std::string& path, std::string& error) {
  chd_file_close(chd);
  auto fail = [&](const std::string& why) {
    error = why;
    chd_file_close(chd);
    return false;
  };
  chd.fp = fopen(path.c_str(), "rb");
  if (!chd.fp) return fail("cannot open " + path);
  if (fseeko(chd.fp, 0, SEEK_END) != 0) return fail("cannot read " + path);
  chd.file_size = uint64_t(ftello(chd.fp));
  uint8_t h[kHeaderBytes];
  // Only 16 bytes are read first, enough for the signature, header length and version, so an
  // unsupported version is reported as such before the full header is demanded.
  if (!read_at(chd, 0, h, 16) || std::memcmp(h, "MComprHD", 8) != 0) return fail(path + " is not a CHD file");
  const uint32_t version = uint32_t(be(h + 12, 4));
  if (version != 5) return fail(path + " is a version " + std::to_string(version) + " CHD; only version 5 is supported");
  if (be(h + 8, 4) != kHeaderBytes || !read_at(chd, 0, h, kHeaderBytes)) return fail("the CHD header is truncated");
  for (int i = 0; i < 4; ++i) chd.compressors[i] = uint32_t(be(h + 16 + 4 * i, 4));
  chd.logical_bytes = be(h + 32, 8);
  const uint64_t map_offset = be(h + 40, 8);
  const uint64_t meta_offset = be(h + 48, 8);
  chd.hunk_bytes = uint32_t(be(h + 56, 4));
  chd.unit_bytes = uint32_t(be(h + 60, 4));
  bool has_parent = false;
  // The last 20 header bytes identify the parent; all zeros means the file stands alone.
  for (int i = 104; i < 124; ++i) has_parent |= h[i] != 0;
  if (has_parent) return fail("the CHD needs a parent image; delta CHDs are not supported");
  // Whole frames per hunk are required so that no frame straddles two hunks; eight frames, for
  // example, give 19584 bytes.
  if (chd.hunk_bytes == 0 || chd.hunk_bytes % kChdFrameBytes != 0 || chd.hunk_bytes > kChdMaxHunkBytes)
    return fail("the CHD hunk size " + std::to_string(chd.hunk_bytes) + " is not a CD hunk size");
  if (chd.unit_bytes == 0 || chd.hunk_bytes % chd.unit_bytes != 0) return fail("the CHD unit size is corrupt");
  if (chd.logical_bytes == 0 || chd.logical_bytes > kMaxLogicalBytes) return fail("the CHD logical size is not that of a CD");
  // Rounds up so a partial last hunk counts: 40000 bytes in 19584-byte hunks make 3. Both map
  // decoders size their tables from this, so it must be set before they run.
  chd.hunk_count = uint32_t((chd.logical_bytes + chd.hunk_bytes - 1) / chd.hunk_bytes);
  for (uint32_t c : chd.compressors)
    if (c != 0 && !chd_codec_supported(c))
      return fail("the CHD uses the codec '" + tag_text(c) + "', which this reader does not decode");
  // An empty first codec slot marks an uncompressed file, which has the flat map and needs no
  // codec state.
  if (chd.compressors[0] != 0) {
    if (!chd_decode_compressed_map(chd, map_offset, error)) return fail(error);
    chd.codecs = chd_codecs_create(chd.hunk_bytes);
  } else {
    if (!chd_decode_flat_map(chd, map_offset, error)) return fail(error);
  }
  if (!read_metadata(chd, meta_offset, error)) return fail(error);
  chd.compressed.assign(chd.hunk_bytes, 0);
  return true;
}

bool chd_file_find_metadata(const ChdFile& chd, uint32_t tag, uint32_t index, std::string& text) {
  uint32_t seen = 0;
  for (const ChdMetadata& m : chd.metadata) {
    if (m.tag != tag) continue;
    // Only entries with the wanted tag advance the count, so index is relative to that tag.
    if (seen++ != index) continue;
    const size_t n = std::min<size_t>(m.data.size(), 255);
    text.assign(reinterpret_cast<const char*>(m.data.data()), n);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return true;
  }
  return false;
}

bool chd_file_read_hunk(ChdFile& chd, uint32_t hunk, uint8_t* dest, std::string& error) {
  if (!chd.fp || hunk >= chd.hunk_count) {
    error = "CHD hunk out of range";
    return false;
  }
  const ChdMapEntry* e = &chd.map[hunk];
  // One step is enough: the map decoder has already pointed every self reference at a hunk that is
  // not itself a reference. From here on e is the target's entry, so its CRC is the one checked.
  if (e->kind == kChdHunkSelf) e = &chd.map[size_t(e->offset)];
  switch (e->kind) {
    case kChdHunkZero:
      std::memset(dest, 0, chd.hunk_bytes);
      return true;
    case kChdHunkNone:
      if (!read_at(chd, e->offset, dest, chd.hunk_bytes)) {
        error = "a CHD hunk could not be read";
        return false;
      }
      break;
    default:
      // The length test keeps the read below inside the one-hunk buffer, and the kind test keeps
      // the index into compressors under 4.
      if (e->kind > kChdHunkCodec3 || e->length > chd.compressed.size()) {
        error = "a CHD hunk has a corrupt map entry";
        return false;
      }
      if (!read_at(chd, e->offset, chd.compressed.data(), e->length)) {
        error = "a CHD hunk could not be read";
        return false;
      }
      if (!chd_codec_decode(chd, chd.compressors[e->kind], chd.compressed.data(), e->length, dest, error))
        return false;
      break;
  }
  // Checked over the decoded hunk, so it covers the codec's result as well as the stored bytes.
  // Entries from a flat map carry no CRC.
  if (e->has_crc && chd_crc16(dest, chd.hunk_bytes) != e->crc) {
    error = "a CHD hunk fails its CRC";
    return false;
  }
  return true;
}
