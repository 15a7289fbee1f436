// A resident pack as the cache builds and verifies it: its payload, file, derived and blob records, and the
// ".pack" file form (index, index digest, payload).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "overlay/resident_cache.h"

struct ResidentFileRecord {
  uint32_t lba, size, stored, verified, blob;
};
struct ResidentDerivedRecord {
  uint32_t file, value;
  uint8_t tag[16];
  uint32_t blob;
};
struct ResidentBlobRecord {
  uint64_t offset;
  uint32_t length;
  uint8_t sha256[32];
};

struct ResidentPack {
  std::vector<uint8_t> payload;
  std::vector<ResidentFileRecord> files;
  std::vector<ResidentDerivedRecord> derived;
  std::vector<ResidentBlobRecord> blobs;
  std::map<std::array<uint8_t, 32>, uint32_t> blob_by_digest;
  std::vector<uint32_t> by_lba;  // file record numbers sorted by start LBA
  uint32_t modified = 0;
  std::string error;  // the builder's last error
};

constexpr uint64_t RESIDENT_PAYLOAD_MAX = 0x80000000ull;

// Sorts the LBA index and counts the files whose content did not match.
void resident_pack_finish(ResidentPack& pack);
// The whole ".pack" file: header with `key`, records, index digest, payload.
std::vector<uint8_t> resident_pack_serialize(const ResidentPack& pack, const uint8_t key[32]);
// Parses and checks a ".pack" file against `key` and the described file count (every check of the cache but the
// disc locations). False with the reason.
bool resident_pack_parse(const std::vector<uint8_t>& bytes, const uint8_t key[32], uint32_t file_count,
                         ResidentPack& out, std::string& reason);
