// The ".ranges" manifest that lies beside every overlay library: per native function its guest entry, its code
// ranges in guest RAM and the CRC-32 those ranges must have, plus the library's segment, pair id and provenance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int OVERLAY_MAX_RANGES = 16;
constexpr size_t OVERLAY_MANIFEST_LINE_MAX = 128;
// A manifest file larger than this is refused unread (one names a few thousand functions in a few megabytes).
constexpr uint64_t OVERLAY_MANIFEST_CAP = 64u << 20;

struct ManifestCandidate {
  uint32_t entry;  // guest address as written
  uint32_t crc;
  uint32_t present;
  uint32_t range_start[OVERLAY_MAX_RANGES];
  uint32_t range_len[OVERLAY_MAX_RANGES];
  int32_t nranges;
};

struct OverlayManifest {
  std::vector<ManifestCandidate> candidates;
  uint32_t segment = 0x80000000u;
  uint64_t pair_id = 0;
  bool has_pair_id = false;
  int provenance = 0;  // 0 none, 1 hosted, 2 orphan, -1 unknown or repeated
};

// Parses manifest text. False with the reason in `error` when any line breaks the grammar; the manifest is then
// rejected whole.
bool overlay_manifest_parse_text(const std::string& text, OverlayManifest* out, std::string* error);
// Reads and parses the file; false when it cannot be read or does not parse.
bool overlay_manifest_parse(const std::string& path, OverlayManifest* out, std::string* error);
// A candidate the dispatcher can guard: present, 1..16 non-overlapping word-aligned KSEG0 ranges inside 8 MB,
// a word-aligned entry of KUSEG, KSEG0 or KSEG1 below physical 8 MB that lies in one of them.
bool overlay_manifest_candidate_complete(const ManifestCandidate& c);

// Library file names: region "_" key [ "_" third ] ".so", each field eight hex digits of either case.
bool overlay_library_name_parse(const std::string& file_name, uint32_t* region, uint32_t* key);
// The library's manifest and resident-marker paths (".so" replaced).
std::string overlay_library_sibling(const std::string& library_path, const char* extension);
// The segment a directory holds libraries of: "seg-kuseg" 0, "seg-kseg1" 0xA0000000, anything else KSEG0.
uint32_t overlay_directory_segment(const std::string& directory);
