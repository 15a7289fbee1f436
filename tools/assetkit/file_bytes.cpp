/*
 * Reads and writes whole files for the asset tools, returning false with a message in `error` on
 * failure. The C array writer builds its text in memory and passes it to the plain writer, so it
 * takes the same route through the temporary file.
 */
#include "file_bytes.h"

#include <cstdio>

#include "base/file_read.h"

bool tool_write_file(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    error = "cannot create " + part;
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only when flushed.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(part.c_str());
    error = "cannot write " + part;
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    error = "cannot rename " + part + " to " + path;
    return false;
  }
  return true;
}

bool tool_read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  // The build's own inputs: no cap.
  if (!file_read_capped(path, UINT64_MAX, out).ok) {
    error = "cannot read " + path;
      return false;
  }
  return true;
}

bool tool_write_c_array(const std::string& path, const std::string& name, const std::vector<uint8_t>& bytes,
                        std::string& error) {
  std::string s = "/* Generated at build time. */\nconst unsigned char " + name + "[] __attribute__((aligned(4))) = {";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) s += "\n ";
    std::snprintf(buf, sizeof(buf), " %u,", bytes[i]);
    s += buf;
  }
  // An empty array still gets one element, as older C forbids empty braces, while its _size stays
  // 0.
  if (bytes.empty()) s += "0";
  s += "\n};\nconst unsigned int " + name + "_size = " + std::to_string(bytes.size()) + "u;\n";
  return tool_write_file(path, reinterpret_cast<const uint8_t*>(s.data()), s.size(), error);
}
