/*
 * Reads and writes binary PPM images as packed RGB bytes. Parsing moves one position through the
 * header, each number leaving it just past its digits, and the pixels are located from where it
 * ends.
 */
#include "ppm_image.h"

#include "file_bytes.h"

namespace {

// Skips blanks and # comments, in any mix, before the digits; false when no digit follows.
bool next_number(const uint8_t* d, size_t size, size_t& pos, uint32_t& out) {
  for (;;) {
    while (pos < size && (d[pos] == ' ' || d[pos] == '\n' || d[pos] == '\r' || d[pos] == '\t')) ++pos;
    if (pos < size && d[pos] == '#') {
      while (pos < size && d[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  if (pos >= size || d[pos] < '0' || d[pos] > '9') return false;
  // Stopping at 100000 prevents overflow: 1234567 is cut at 123456, still far above the limits
  // checked later.
  uint64_t v = 0;
  while (pos < size && d[pos] >= '0' && d[pos] <= '9' && v < 100000) v = v * 10 + uint64_t(d[pos++] - '0');
  out = uint32_t(v);
  return true;
}

}  // namespace

bool ppm_parse(const uint8_t* data, size_t size, RgbImage& out, std::string& error) {
  size_t pos = 2;
  uint32_t w, h, maxval;
  if (size < 2 || data[0] != 'P' || data[1] != '6' || !next_number(data, size, pos, w) ||
      !next_number(data, size, pos, h) || !next_number(data, size, pos, maxval) || pos >= size) {
    error = "not a binary PPM (P6)";
    return false;
  }
  if (w == 0 || h == 0 || w > 4096 || h > 4096 || maxval != 255) {
    error = "PPM must be 1..4096 pixels a side with 8-bit channels";
    return false;
  }
  ++pos;  // the single blank after maxval
  const size_t need = size_t(w) * h * 3;
  // `pos` was below `size` before its last increment, so the subtraction cannot wrap. Bytes beyond
  // `need` are ignored.
  if (size - pos < need) {
    error = "PPM pixel data is short";
    return false;
  }
  // `out` is changed only after each check has passed.
  out.width = w;
  out.height = h;
  out.rgb.assign(data + pos, data + pos + need);
  return true;
}

bool ppm_read(const std::string& path, RgbImage& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!tool_read_file(path, bytes, error)) return false;
  if (!ppm_parse(bytes.data(), bytes.size(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// `image.rgb` must hold width * height * 3 bytes, as it is appended unchanged.
bool ppm_write(const std::string& path, const RgbImage& image, std::string& error) {
  std::string head = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), image.rgb.begin(), image.rgb.end());
  return tool_write_file(path, out.data(), out.size(), error);
}
