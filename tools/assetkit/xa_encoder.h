// XA-ADPCM audio sectors (4-bit): 18 sound groups of 128 bytes per sector, each group a 16-byte header of
// eight unit parameters (filter and range, with their copies) and 28 words of eight nibbles. Mono sectors
// hold 8 units of 28 samples per group in order; stereo ones alternate left (even units) and right (odd).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wav_file.h"

constexpr size_t kXaGroupsPerSector = 18;
constexpr size_t kXaSoundBytes = kXaGroupsPerSector * 128;  // 2304; the rest of the 2324 data bytes stay 0

struct XaFormat {
  uint32_t rate = 37800;  // 37800 or 18900
  bool stereo = true;
  // For fixtures: every sound unit uses this filter (0..3) and range (0..12); -1 lets the encoder choose.
  int force_filter = -1;
  int force_range = -1;
};

// The coding-information byte of the subheader.
uint8_t xa_coding_byte(const XaFormat& format);
// Sample frames (per channel) one sector holds: 2016 stereo, 4032 mono.
uint32_t xa_frames_per_sector(const XaFormat& format);
// One sector of a stream in every N at double speed: 8 for 37800 Hz stereo, 16 for 37800 Hz mono or
// 18900 Hz stereo, 32 for 18900 Hz mono.
uint32_t xa_interleave(const XaFormat& format);
bool xa_format_valid(const XaFormat& format);

using XaSectorSound = std::array<uint8_t, kXaSoundBytes>;

// Encodes PCM at the format's rate into sectors (the last padded with silence). A mono WAV feeds both sides
// of a stereo format; a stereo WAV for a mono format is mixed down. Refuses another sample rate.
bool xa_encode(const WavData& wav, const XaFormat& format, std::vector<XaSectorSound>& sectors, std::string& error);

// Decodes sectors as the drive does (before resampling): interleaved frames, one or two channels.
std::vector<int16_t> xa_decode(const std::vector<XaSectorSound>& sectors, const XaFormat& format);
