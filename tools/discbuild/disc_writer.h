// Turns a layout into disc-image files: "<stem>.bin" (the data track, raw Mode 2 sectors with EDC and
// parity), "<stem> (Track N).bin" for each CD-DA track (44100 Hz 16-bit stereo, padded to whole sectors),
// and "<stem>.cue". The data track holds the volume, then kDataTrackTailSectors empty Form 2 sectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_layout.h"
#include "sector_stream.h"
#include "wav_file.h"

constexpr uint32_t kDataTrackTailSectors = 150;

// Raw 2352-byte sectors of a data track from its Mode 2 units, starting at `first_lba`.
std::vector<uint8_t> disc_raw_data_track(const std::vector<Mode2Unit>& units, uint32_t first_lba);
// CD-DA bytes of a WAV (44100 Hz; a mono one is played on both sides), padded with silence to whole sectors,
// after `silence_frames` sectors of silence.
bool disc_cdda_track(const WavData& wav, uint32_t silence_frames, std::vector<uint8_t>& out, std::string& error);
// "mm:ss:ff" of a frame count.
std::string disc_msf_text(uint32_t frames);

struct DiscOutput {
  std::string cue_path;
  std::vector<std::string> bin_paths;
  uint32_t data_sectors = 0;
};

bool disc_write(const DiscLayout& layout, const std::string& out_dir, const std::string& stem, DiscOutput& out,
                std::string& error);
