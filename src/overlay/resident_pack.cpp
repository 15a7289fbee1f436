// Resident packs: blobs and derived records, the ".pack" file form and its checks, the lookups.
#include "overlay/resident_pack.h"

#include <algorithm>
#include <cstring>

#include "base/hash.h"
#include "base/le_bytes.h"

namespace {

// Turns files' contents and derived data into one payload of blobs, each stored once per SHA-256,
// with file and derived records that point to blobs by index. A builder adds blobs and records;
// resident_pack_finish then computes the LBA order and the modified count, which the read lookup
// and resident_pack_modified_count depend on. Serializing writes header, records, a digest over
// both, then the payload. Parsing checks all of that into a local pack, finishes it and only then
// hands it over. The lookups return pointers into the payload, so these hold only while it is
// neither grown nor destroyed.
constexpr char kMagic[8] = {'C', 'R', 'V', 'L', 'E', 'S', '0', '1'};

std::array<uint8_t, 32> digest_of(const uint8_t* bytes, size_t length) {
  std::array<uint8_t, 32> d;
  sha256_digest(bytes, length, d.data());
  return d;
}

}  // namespace

// Null bytes are accepted only with length 0, which yields a record of an empty blob. UINT32_MAX
// is the failure value, and a null pack gives it without an error text.
uint32_t resident_pack_add_blob(ResidentPack* pack, const uint8_t* bytes, uint32_t length) {
  if (pack == nullptr || (bytes == nullptr && length != 0)) return UINT32_MAX;
  const std::array<uint8_t, 32> d = digest_of(bytes, length);
  // Equal content returns the index of the first copy, so several files and derived records may
  // share one blob.
  if (auto it = pack->blob_by_digest.find(d); it != pack->blob_by_digest.end()) return it->second;
  // Blobs start on 16-byte boundaries: after a payload of 20 bytes the next one goes to offset 32,
  // and the gap is filled with zeros.
  const uint64_t at = (pack->payload.size() + 15) & ~uint64_t{15};
  // The sum is 64-bit and cannot wrap, and the test comes before the payload is touched, so a
  // refused blob leaves the pack as it was apart from the error text.
  if (at + length > RESIDENT_PAYLOAD_MAX) {
    pack->error = "pack size limit";
    return UINT32_MAX;
  }
  pack->payload.resize(at, 0);
  // The source must not lie inside this same payload, because growing the vector can move its
  // buffer.
  pack->payload.insert(pack->payload.end(), bytes, bytes + length);
  ResidentBlobRecord r{at, length, {}};
  std::memcpy(r.sha256, d.data(), 32);
  pack->blobs.push_back(r);
  const uint32_t index = static_cast<uint32_t>(pack->blobs.size() - 1);
  pack->blob_by_digest.emplace(d, index);
  return index;
}

// The file record must already be in the pack, since the index is checked against the files added
// so far. Unlike resident_pack_add_blob, null bytes are refused even when the length is 0. A null
// tag is stored as 16 zero bytes.
bool resident_pack_add_derived(ResidentPack* pack, uint32_t file_index, uint32_t value, const uint8_t* tag,
                               const uint8_t* bytes, uint32_t length) {
  if (pack == nullptr) return false;
  if (file_index >= pack->files.size()) {
    pack->error = "derived record names no file";
    return false;
  }
  if (bytes == nullptr) {
    pack->error = "derived record without bytes";
    return false;
  }
  const uint32_t blob = resident_pack_add_blob(pack, bytes, length);
  if (blob == UINT32_MAX) return false;
  ResidentDerivedRecord r{file_index, value, {}, blob};
  if (tag != nullptr) std::memcpy(r.tag, tag, 16);
  pack->derived.push_back(r);
  return true;
}

const char* resident_pack_error(const ResidentPack* pack) { return pack != nullptr ? pack->error.c_str() : ""; }

void resident_pack_finish(ResidentPack& pack) {
  pack.by_lba.resize(pack.files.size());
  for (uint32_t i = 0; i < pack.by_lba.size(); ++i) pack.by_lba[i] = i;
  // Being stable, the sort keeps files with the same start LBA in record order, and
  // resident_pack_read then picks the last of them.
  std::stable_sort(pack.by_lba.begin(), pack.by_lba.end(),
                   [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified = static_cast<uint32_t>(
      std::count_if(pack.files.begin(), pack.files.end(), [](const ResidentFileRecord& f) { return f.verified == 0; }));
}

// The layout is fixed and resident_pack_parse reads it by offset: counts at 12, 16 and 20, key at
// 24, payload length at 56, records from 64. A file record takes 20 bytes, a derived record 28 and
// a blob record 48, so a change here needs the same change there.
std::vector<uint8_t> resident_pack_serialize(const ResidentPack& pack, const uint8_t key[32]) {
  std::vector<uint8_t> b(kMagic, kMagic + 8);
  append_le32(b, 1);
  append_le32(b, static_cast<uint32_t>(pack.files.size()));
  append_le32(b, static_cast<uint32_t>(pack.derived.size()));
  append_le32(b, static_cast<uint32_t>(pack.blobs.size()));
  b.insert(b.end(), key, key + 32);
  append_le64(b, pack.payload.size());
  for (const ResidentFileRecord& f : pack.files) {
    for (uint32_t v : {f.lba, f.size, f.stored, f.verified, f.blob}) append_le32(b, v);
  }
  for (const ResidentDerivedRecord& d : pack.derived) {
    append_le32(b, d.file);
    append_le32(b, d.value);
    b.insert(b.end(), d.tag, d.tag + 16);
    append_le32(b, d.blob);
  }
  for (const ResidentBlobRecord& r : pack.blobs) {
    append_le64(b, r.offset);
    append_le32(b, r.length);
    append_le32(b, 0);
    b.insert(b.end(), r.sha256, r.sha256 + 32);
  }
  uint8_t digest[32];
  // This digest covers the header and the records but not the payload; the blob bytes are covered
  // by the SHA-256 in each blob record.
  sha256_digest(b.data(), b.size(), digest);
  b.insert(b.end(), digest, digest + 32);
  b.insert(b.end(), pack.payload.begin(), pack.payload.end());
  return b;
}

bool resident_pack_parse(const std::vector<uint8_t>& b, const uint8_t key[32], uint32_t file_count, ResidentPack& out,
                         std::string& reason) {
  const uint64_t n = b.size();
  // At least 64 bytes must be present before the fixed header fields are read.
  if (n < 64 || n > RESIDENT_PAYLOAD_MAX) return reason = "size out of range", false;
  if (std::memcmp(b.data(), kMagic, 8) != 0 || le32(&b[8]) != 1) return reason = "magic or version", false;
  if (std::memcmp(&b[24], key, 32) != 0) return reason = "key", false;
  const uint32_t f = le32(&b[12]), d = le32(&b[16]), nb = le32(&b[20]);
  const uint64_t p = le64(&b[56]);
  if (f != file_count) return reason = "file count", false;
  // With one file, no derived record and one blob this is 64 + 20 + 48 = 132, so the digest fills
  // 132 to 163 and the payload starts at 164.
  const uint64_t index_end = 64 + 20ull * f + 28ull * d + 48ull * nb;
  // The first test bounds the index before the digest reads it. It also means that a huge payload
  // length cannot wrap the second sum round to the real size.
  if (index_end + 32 > n || index_end + 32 + p != n) return reason = "counts past the size", false;
  uint8_t digest[32];
  sha256_digest(b.data(), index_end, digest);
  if (std::memcmp(digest, &b[index_end], 32) != 0) return reason = "index digest", false;
  const uint8_t* payload = b.data() + index_end + 32;
  ResidentPack pack;
  const uint8_t* at = &b[64];
  for (uint32_t i = 0; i < f; ++i, at += 20) {
    pack.files.push_back({le32(at), le32(at + 4), le32(at + 8), le32(at + 12), le32(at + 16)});
  }
  for (uint32_t i = 0; i < d; ++i, at += 28) {
    ResidentDerivedRecord r{le32(at), le32(at + 4), {}, le32(at + 24)};
    std::memcpy(r.tag, at + 8, 16);
    pack.derived.push_back(r);
  }
  for (uint32_t i = 0; i < nb; ++i, at += 48) {
    ResidentBlobRecord r{le64(at), le32(at + 8), {}};
    std::memcpy(r.sha256, at + 16, 32);
    // Comparing the length with what remains after the offset avoids a sum that could wrap.
    if (r.offset > p || r.length > p - r.offset) return reason = "blob outside the payload", false;
    if (digest_of(payload + r.offset, r.length) != std::to_array(r.sha256)) return reason = "blob digest", false;
    pack.blob_by_digest.emplace(std::to_array(r.sha256), i);
    pack.blobs.push_back(r);
  }
  for (const ResidentFileRecord& r : pack.files) {
    // A file is stored in whole 2048-byte sectors with less than one sector of padding: 5000 bytes
    // need 6144, while 8192 would be refused. The blob index is tested first because the next test
    // uses it.
    if (r.blob >= nb || pack.blobs[r.blob].length != r.stored || r.stored % 2048 != 0 || r.stored < r.size ||
        r.stored - r.size > 2047) {
      return reason = "file record", false;
    }
  }
  for (const ResidentDerivedRecord& r : pack.derived) {
    if (r.blob >= nb || r.file >= f) return reason = "derived record", false;
  }
  pack.payload.assign(payload, payload + p);
  // The LBA order and the modified count are not in the file form, so they are computed again
  // here.
  resident_pack_finish(pack);
  out = std::move(pack);
  return true;
}

uint32_t resident_pack_file_count(const ResidentPack* p) {
  return p != nullptr ? static_cast<uint32_t>(p->files.size()) : 0;
}

// Either output pointer may be null, and neither is written when the lookup fails.
const uint8_t* resident_pack_file(const ResidentPack* p, uint32_t index, uint32_t* size, uint32_t* stored) {
  if (p == nullptr || index >= p->files.size()) return nullptr;
  const ResidentFileRecord& f = p->files[index];
  if (size != nullptr) *size = f.size;
  if (stored != nullptr) *stored = f.stored;
  return p->payload.data() + p->blobs[f.blob].offset;
}

uint32_t resident_pack_file_lba(const ResidentPack* p, uint32_t index) {
  return p != nullptr && index < p->files.size() ? p->files[index].lba : 0;
}

uint32_t resident_pack_file_verified(const ResidentPack* p, uint32_t index) {
  return p != nullptr && index < p->files.size() ? p->files[index].verified : 0;
}

uint32_t resident_pack_modified_count(const ResidentPack* p) { return p != nullptr ? p->modified : 0; }
uint32_t resident_pack_derived_count(const ResidentPack* p) {
  return p != nullptr ? static_cast<uint32_t>(p->derived.size()) : 0;
}
uint32_t resident_pack_blob_count(const ResidentPack* p) {
  return p != nullptr ? static_cast<uint32_t>(p->blobs.size()) : 0;
}
uint64_t resident_pack_payload_length(const ResidentPack* p) { return p != nullptr ? p->payload.size() : 0; }

const uint8_t* resident_pack_derived(const ResidentPack* p, uint32_t index, uint32_t* file_index, uint32_t* value,
                                     uint8_t tag[16], uint32_t* length) {
  if (p == nullptr || index >= p->derived.size()) return nullptr;
  const ResidentDerivedRecord& d = p->derived[index];
  if (file_index != nullptr) *file_index = d.file;
  if (value != nullptr) *value = d.value;
  if (tag != nullptr) std::memcpy(tag, d.tag, 16);
  if (length != nullptr) *length = p->blobs[d.blob].length;
  return p->payload.data() + p->blobs[d.blob].offset;
}

// Only one file is considered, the last one starting at or below the address, so a read that runs
// on into the next file gives null even if that file is in the pack.
const uint8_t* resident_pack_read(const ResidentPack* p, uint32_t lba, uint32_t bytes, int32_t* file_index) {
  if (p == nullptr || p->by_lba.empty()) return nullptr;
  // The last file whose start LBA is at or below `lba`.
  size_t lo = 0, hi = p->by_lba.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (p->files[p->by_lba[mid]].lba <= lba) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The address lies before the first file.
  if (lo == 0) return nullptr;
  const uint32_t index = p->by_lba[lo - 1];
  const ResidentFileRecord& f = p->files[index];
  const uint64_t offset = static_cast<uint64_t>(lba - f.lba) * 2048;
  // For a file at LBA 100 with 6144 stored bytes, a read at 102 has offset 4096: 2048 bytes fit,
  // 4096 do not. Testing the offset first keeps the subtraction from wrapping.
  if (offset > f.stored || bytes > f.stored - offset) return nullptr;
  if (file_index != nullptr) *file_index = static_cast<int32_t>(index);
  return p->payload.data() + p->blobs[f.blob].offset + offset;
}
