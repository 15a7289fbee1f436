// Disc identity and inspection: before boot, what a player's disc image is (does it mount, its TOC
// fingerprint, volume id, boot serial and region) and whether it meets a netplay requirement record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DiscInspection {
  uint8_t image_opened = 0;
  uint8_t iso_found = 0;
  std::string volume_id;
  std::string serial;
  std::string region;
  uint8_t expected_serial_given = 0;
  uint8_t serial_matched = 0;
  uint8_t crc_computed = 0;
  uint32_t crc32 = 0;
  uint8_t crc_check_requested = 0;
  uint8_t crc_matched = 0;
  uint8_t mounted_cue = 0;
  uint8_t cue_fell_back = 0;
  uint8_t cue_substituted = 0;
  uint8_t toc_opened = 0;
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;
  uint8_t netplay_ok = 0;
  std::string netplay_error;
  std::string error;
  // What the mount found wrong with an image it can still play (files cut short, a cut cue sheet), one
  // sentence each; and whether the data track could be read through for the game ID.
  std::vector<std::string> damage;
  uint8_t scan_failed = 0;
};

struct DiscNetplayRequirements {
  uint8_t require_full_cue = 0;
  int32_t track_count = 0;
  uint8_t check_leadout = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;
};

DiscInspection disc_inspect(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                            bool check_crc, bool compute_crc, const DiscNetplayRequirements* requirements);
void disc_check_netplay_requirements(DiscInspection& ins, const DiscNetplayRequirements& req);
std::string disc_serial_from_boot_text(const uint8_t* data, size_t size);
std::string disc_region_from_serial(const std::string& serial);
bool disc_buffer_contains(const uint8_t* data, size_t size, const std::string& needle);
