// The "HDT1" blob of the upload tracking: what save states keep beside a slot and what a reload of the same pack
// carries over. One field list per part (header, record, piece) serves writing and reading, and reading checks
// the whole blob before the engine changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <queue>

#include "hdtex/hashlist/hashlist_state.h"

namespace {

constexpr uint32_t BLOB_VERSION = 1;
// Sums of the field lists below, to be kept in step with them: 4 + 5 * 4 = 24, 4 * 4 + 2 * 2 = 20
// and 6 * 2 = 12.
constexpr size_t HEADER_BYTES = 24, RECORD_BYTES = 20, PIECE_BYTES = 12;
// Records and pieces at their limits take 24 + 163840 + 3145728 bytes, which stays under the blob
// limit.
constexpr size_t MAX_RECORDS = 8192, MAX_PIECES = 262144, MAX_BLOB = 8u << 20;
constexpr uint8_t MAGIC[4] = {'H', 'D', 'T', '1'};

struct BlobWriter {
  std::vector<uint8_t> bytes;
  // Writes the low n bytes, lowest first: 0x0102 in two bytes becomes 02 01. Higher bits are
  // dropped, so values must be range-checked beforehand. The reference parameter matches the
  // reader's signature.
  bool field(uint32_t& v, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return true;
  }
  bool magic() {
    bytes.insert(bytes.end(), MAGIC, MAGIC + 4);
    return true;
  }
};

// Reads from memory it does not own. A field that does not fit returns false without moving the
// position or changing the value.
struct BlobReader {
  const uint8_t* at;
  size_t left;
  bool field(uint32_t& v, size_t n) {
    if (left < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(at[i]) << (8 * i);
    at += n;
    left -= n;
    return true;
  }
  bool magic() {
    if (left < 4 || std::memcmp(at, MAGIC, 4) != 0) return false;
    at += 4;
    left -= 4;
    return true;
  }
};

// 64-bit ids are held as two halves because a field carries at most 32 bits.
struct Header {
  uint32_t version = BLOB_VERSION, next_lo = 0, next_hi = 0, count = 0, reserved = 0;
};
struct RecordHead {
  uint32_t id_lo = 0, id_hi = 0, crc = 0, width = 0, height = 0, pieces = 0;
};
struct PieceFields {
  uint32_t x = 0, y = 0, width = 0, height = 0, source_x = 0, source_y = 0;
};

// The order of these calls is the blob's layout, for writing and reading alike. The chain stops at
// the first field that fails.
template <class IO> bool io_header(IO& io, Header& h) {
  return io.magic() && io.field(h.version, 4) && io.field(h.next_lo, 4) && io.field(h.next_hi, 4) &&
         io.field(h.count, 4) && io.field(h.reserved, 4);
}
template <class IO> bool io_record(IO& io, RecordHead& r) {
  return io.field(r.id_lo, 4) && io.field(r.id_hi, 4) && io.field(r.crc, 4) && io.field(r.width, 2) &&
         io.field(r.height, 2) && io.field(r.pieces, 4);
}
template <class IO> bool io_piece(IO& io, PieceFields& p) {
  return io.field(p.x, 2) && io.field(p.y, 2) && io.field(p.width, 2) && io.field(p.height, 2) &&
         io.field(p.source_x, 2) && io.field(p.source_y, 2);
}

// An upload is at most the whole of VRAM; both limits fit the two-byte fields.
bool record_size_ok(uint32_t width, uint32_t height) {
  return width >= 1 && width <= 1024 && height >= 1 && height <= 512;
}

// A piece must lie inside VRAM and its source inside the upload. At x 1000 a width of 24 passes
// and 25 fails.
bool piece_ok(const UploadPiece& p, uint32_t upload_width, uint32_t upload_height) {
  return p.width != 0 && p.height != 0 && p.x <= 1023 && p.y <= 511 && p.x + p.width <= 1024 &&
         p.y + p.height <= 512 && p.source_x < upload_width && p.source_y < upload_height &&
         p.source_x + p.width <= upload_width && p.source_y + p.height <= upload_height;
}

// Whether two pieces of one record overlap: a sweep over x with the active pieces kept by y. Pieces that are
// active together and do not overlap have disjoint y ranges, so only the nearest one below a new piece's end
// can overlap it.
bool pieces_overlap(const std::vector<UploadPiece>& pieces) {
  if (pieces.size() < 2) return false;
  std::vector<uint32_t> order(pieces.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Going by left edge, each piece need only be compared with those already begun and not yet
  // ended.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return pieces[a].x < pieces[b].x; });
  std::map<uint32_t, uint32_t> active;  // y start -> y end
  using Expiry = std::pair<uint32_t, uint32_t>;  // x end, y start
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<Expiry>> expiring;
  for (uint32_t i : order) {
    const UploadPiece& p = pieces[i];
    // The end is exclusive, so a piece ending at x 64 leaves before one starting at 64 is tested:
    // touching is not overlapping. Its y start is then free to be used as a key again.
    while (!expiring.empty() && expiring.top().first <= p.x) {
      active.erase(expiring.top().second);
      expiring.pop();
    }
    const uint32_t y0 = p.y, y1 = p.y + p.height;
    // Finds the last active piece that starts above y1. With 0..10 and 20..30 active, a new 10..20
    // fits because the piece before it ends at 10, while 9..20 overlaps.
    auto after = active.lower_bound(y1);
    if (after != active.begin() && std::prev(after)->second > y0) return true;
    active.emplace(y0, y1);
    expiring.emplace(p.x + p.width, y0);
  }
  return false;
}

UploadPiece to_piece(const PieceFields& f) { return UploadPiece{f.x, f.y, f.width, f.height, f.source_x, f.source_y}; }

}  // namespace

// Checks and sizes everything before writing anything. A null engine produces a valid blob with no
// records and next id 1. On failure the outputs stay null and 0.
bool hashlist_save_residency(const HashListEngine* e, uint8_t** blob, size_t* size) {
  if (blob == nullptr || size == nullptr) return false;
  *blob = nullptr;
  *size = 0;
  try {
    BlobWriter out;
    Header h;
    const uint64_t next = e != nullptr ? e->next_upload_id : 1;
    if (next == 0) return false;
    h.next_lo = uint32_t(next);
    h.next_hi = uint32_t(next >> 32);
    size_t total_pieces = 0, total = HEADER_BYTES;
    if (e != nullptr) {
      if (e->records.size() > MAX_RECORDS) return false;
      for (const UploadRecord& r : e->records) {
        // Reading demands the same of ids and sizes, so a record it would refuse is not written.
        if (r.id == 0 || r.id >= next || !record_size_ok(r.width, r.height) || r.pieces.empty()) return false;
        total_pieces += r.pieces.size();
        if (total_pieces > MAX_PIECES) return false;
        for (const UploadPiece& p : r.pieces) {
          if (!piece_ok(p, r.width, r.height)) return false;
        }
        // One record with two pieces brings the total to 24 + 20 + 24 = 68 bytes.
        total += RECORD_BYTES + PIECE_BYTES * r.pieces.size();
      }
      h.count = uint32_t(e->records.size());
    }
    if (total > MAX_BLOB) return false;
    out.bytes.reserve(total);
    io_header(out, h);
    if (e != nullptr) {
      for (const UploadRecord& r : e->records) {
        RecordHead head{uint32_t(r.id), uint32_t(r.id >> 32), r.crc, r.width, r.height, uint32_t(r.pieces.size())};
        io_record(out, head);
        for (const UploadPiece& p : r.pieces) {
          PieceFields f{p.x, p.y, p.width, p.height, p.source_x, p.source_y};
          io_piece(out, f);
        }
      }
    }
    // The caller receives a malloc block of its own, to be released with free.
    auto* copy = static_cast<uint8_t*>(std::malloc(out.bytes.size()));
    if (copy == nullptr) return false;
    std::memcpy(copy, out.bytes.data(), out.bytes.size());
    *blob = copy;
    *size = out.bytes.size();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Either output may be null. Both are written only after the last check, so a refused blob changes
// neither.
bool hashlist_parse_residency(const uint8_t* blob, size_t size, uint64_t* next_id,
                              std::vector<HashListResidentRecord>* records) {
  if (blob == nullptr || size < HEADER_BYTES || size > MAX_BLOB) return false;
  try {
    BlobReader in{blob, size};
    Header h;
    if (!io_header(in, h)) return false;
    const uint64_t next = uint64_t{h.next_hi} << 32 | h.next_lo;
    if (h.version != BLOB_VERSION || next == 0 || h.reserved != 0 || h.count > MAX_RECORDS) return false;
    std::vector<HashListResidentRecord> parsed;
    std::vector<uint64_t> ids;
    std::vector<UploadPiece> pieces;
    size_t total_pieces = 0;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
      RecordHead head;
      if (in.left < RECORD_BYTES || !io_record(in, head)) return false;
      const uint64_t id = uint64_t{head.id_hi} << 32 | head.id_lo;
      if (id == 0 || !record_size_ok(head.width, head.height) || head.pieces == 0) return false;
      // Tested before the pieces are read, so an excessive count is refused without growing the
      // list.
      total_pieces += head.pieces;
      if (total_pieces > MAX_PIECES) return false;
      pieces.clear();
      for (uint32_t k = 0; k < head.pieces; ++k) {
        PieceFields f;
        if (in.left < PIECE_BYTES || !io_piece(in, f)) return false;
        const UploadPiece p = to_piece(f);
        if (!piece_ok(p, head.width, head.height)) return false;
        pieces.push_back(p);
      }
      if (pieces_overlap(pieces)) return false;
      ids.push_back(id);
      largest = std::max(largest, id);
      if (records != nullptr) {
        parsed.push_back(HashListResidentRecord{id, head.crc, uint16_t(head.width), uint16_t(head.height), pieces});
      }
    }
    // Leftover bytes mean the counts do not describe the blob. An id at or above the next one
    // could be handed out a second time.
    if (in.left != 0 || largest >= next) return false;
    std::sort(ids.begin(), ids.end());
    // Sorting puts equal ids side by side. They must be unique because the draw lookup maps an id
    // to a single record.
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return false;
    if (next_id != nullptr) *next_id = next;
    if (records != nullptr) *records = std::move(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs the same checks as loading, without keeping the records.
bool hashlist_check_residency(const uint8_t* blob, size_t size) {
  return hashlist_parse_residency(blob, size, nullptr, nullptr);
}

// With a null engine this only validates the blob.
bool hashlist_load_residency(HashListEngine* e, const uint8_t* blob, size_t size) {
  uint64_t next = 0;
  std::vector<HashListResidentRecord> parsed;
  if (!hashlist_parse_residency(blob, size, &next, &parsed)) return false;
  if (e == nullptr) return true;
  try {
    // Built aside and then moved in, so an allocation failure here leaves the engine's records as
    // they were.
    std::vector<UploadRecord> records;
    records.reserve(parsed.size());
    for (HashListResidentRecord& p : parsed) {
      UploadRecord r;
      r.id = p.id;
      r.crc = p.crc;
      r.width = p.width;
      r.height = p.height;
      r.pieces = std::move(p.pieces);
      // The box is not stored in the blob and is derived again once the pieces are in place.
      hashlist_record_box(r);
      records.push_back(std::move(r));
    }
    e->records = std::move(records);
    e->next_upload_id = next;
  } catch (const std::exception&) {
    return false;
  }
  // The id map holds positions in the record list, so it must be rebuilt after the list is
  // replaced.
  hashlist_rebuild_index(e);
  return true;
}
