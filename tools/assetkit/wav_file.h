// 16-bit PCM WAV files: reading (any rate, one or two channels, interleaved samples) and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavData {
  uint32_t rate = 44100;
  uint16_t channels = 2;
  std::vector<int16_t> samples;  // interleaved, frames * channels

  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads a RIFF/WAVE file of 16-bit PCM (format 1, or WAVE_FORMAT_EXTENSIBLE carrying PCM) with one or two
// channels. Returns false with a message for anything else or a malformed file.
bool wav_read(const std::string& path, WavData& out, std::string& error);
// Parses a WAV held in memory (the checks of wav_read).
bool wav_parse(const uint8_t* data, size_t size, WavData& out, std::string& error);
// Writes a 16-bit PCM WAV (through a temporary file renamed into place).
bool wav_write(const std::string& path, const WavData& wav, std::string& error);
