// Where the build put the test discs (see make_fixtures.sh).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The folder comes from the CV_CDROM_FIXTURES define, and the name is appended as given.
inline std::string fixture(const std::string& name) { return std::string(CV_CDROM_FIXTURES) + "/" + name; }

// Binary mode keeps the bytes untranslated. A path that cannot be opened gives an empty vector,
// not an error.
inline std::vector<uint8_t> fixture_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  return std::vector<uint8_t>(t.begin(), t.end());
}

inline std::string fixture_text(const std::string& path) {
  const std::vector<uint8_t> b = fixture_bytes(path);
  return std::string(b.begin(), b.end());
}
