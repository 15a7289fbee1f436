/*
 * Parses and builds WAV data byte by byte in little-endian order, whatever the host's own order.
 * The parser walks the chunk list, takes the layout from the fmt chunk and returns at the first
 * data chunk, so fmt has to come earlier. wav_read adds file loading and puts the path before
 * parser messages, while wav_write assembles the whole file in memory before handing it over.
 */
#include "wav_file.h"

#include <cstdio>
#include <cstring>

#include "file_bytes.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

}  // namespace

bool wav_parse(const uint8_t* data, size_t size, WavData& out, std::string& error) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return false;
  }
  bool have_fmt = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint32_t len = le32(data + pos + 4);
    const uint8_t* body = data + pos + 8;
    // Cannot wrap below zero, because the loop condition guarantees the 8 header bytes.
    const size_t avail = size - pos - 8;
    if (std::memcmp(data + pos, "fmt ", 4) == 0) {
      if (len < 16 || len > avail) {
        error = "bad fmt chunk";
        return false;
      }
      uint16_t format = le16(body);
      // The extensible format keeps the real format code in the first two bytes of its sub-format
      // field, at offset 24.
      if (format == 0xFFFE && len >= 40) format = le16(body + 24);
      // These fields are stored before they are checked, so out may hold refused values after a
      // failure.
      out.channels = le16(body + 2);
      out.rate = le32(body + 4);
      const uint16_t bits = le16(body + 14);
      if (format != 1 || bits != 16 || out.channels < 1 || out.channels > 2 || out.rate == 0) {
        error = "only 16-bit PCM with one or two channels is supported";
        return false;
      }
      have_fmt = true;
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
      if (!have_fmt) {
        error = "data chunk before fmt chunk";
        return false;
      }
      // Cuts an overlong chunk to the bytes present, then to whole frames: 10 stereo bytes give 10
      // / 4 * 2 = 4 samples. The fmt check has already ruled out zero channels.
      const size_t n = (len > avail ? avail : len) / (2u * out.channels) * out.channels;
      out.samples.resize(n);
      for (size_t i = 0; i < n; ++i) out.samples[i] = int16_t(le16(body + 2 * i));
      return true;
    }
    if (len > avail) break;
    // Chunks are padded to an even length, so a 5-byte body advances 14 bytes.
    pos += 8 + size_t(len) + (len & 1);
  }
  error = "no data chunk";
  return false;
}

bool wav_read(const std::string& path, WavData& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!tool_read_file(path, bytes, error)) return false;
  if (!wav_parse(bytes.data(), bytes.size(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool wav_write(const std::string& path, const WavData& wav, std::string& error) {
  std::vector<uint8_t> v;
  const uint32_t data_bytes = uint32_t(wav.samples.size() * 2);
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 100 samples give 36 + 200 = 236.
  put32(v, 36 + data_bytes);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(v, 16);
  put16(v, 1);
  put16(v, wav.channels);
  put32(v, wav.rate);
  put32(v, wav.rate * wav.channels * 2);
  put16(v, uint16_t(wav.channels * 2));
  put16(v, 16);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put32(v, data_bytes);
  for (int16_t s : wav.samples) put16(v, uint16_t(s));
  return tool_write_file(path, v.data(), v.size(), error);
}
