// What the keyed engine's tests share: a fresh folder per test, files written into it, Python (Pillow, zlib) as
// the outside judge, a VRAM array and draw keys.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hdtex/keyed_engine.h"

namespace cvkeyed {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const void* data, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

inline void write_text(const fs::path& path, const std::string& text) { write_bytes(path, text.data(), text.size()); }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The Python model of a texture's dump and Pillow's reading of a dump (dump_model.py's usage).
inline const fs::path kDumpModel = fs::path(CV_SOURCE_DIR) / "tests" / "hdtex" / "dump_model.py";

inline bool have_pillow() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

class KeyedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cv_keyed_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    vram_.assign(1024 * 512, 0);
  }
  void TearDown() override {
    for (KeyedEngine* e : engines_) keyed_destroy(e);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a Python script with the arguments; its exit status.
  int python(const std::string& script, const std::vector<std::string>& args = {}) {
    const fs::path file = dir_ / ("script_" + std::to_string(scripts_++) + ".py");
    write_text(file, script);
    return python_file(file, args);
  }
  static int python_file(const fs::path& file, const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " + shell_quote(file.string());
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    return std::system(cmd.c_str());
  }

  // xxhsum's XXH3 (-H3) of the halfwords written little-endian: the outside judge of every key hash.
  uint64_t xxhsum(const std::vector<uint16_t>& halfwords) {
    const fs::path file = dir_ / "xxhsum.bin";
    std::vector<uint8_t> bytes;
    for (uint16_t h : halfwords) bytes.insert(bytes.end(), {uint8_t(h), uint8_t(h >> 8)});
    write_bytes(file, bytes.data(), bytes.size());
    const std::string cmd = "xxhsum -H3 " + shell_quote(file.string()) + " 2>/dev/null > " +
                            shell_quote((dir_ / "xxhsum.txt").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir_ / "xxhsum.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("XXH3 (", 0), 0u) << line;
    const size_t eq = line.rfind("= ");
    return eq == std::string::npos ? 0 : std::strtoull(line.substr(eq + 2).c_str(), nullptr, 16);
  }
  static bool have_xxhsum() { return std::system("xxhsum -V >/dev/null 2>&1") == 0; }

  KeyedEngine* open(const fs::path& root, std::string* error = nullptr) {
    KeyedEngine* e = nullptr;
    char message[512] = {};
    const bool ok = keyed_open(root.string(), &e, message, sizeof message);
    if (error != nullptr) *error = message;
    if (ok) engines_.push_back(e);
    return ok ? e : nullptr;
  }
  // Destroys an engine this fixture opened before the test ends (it writes its pending dumps).
  void close(KeyedEngine* e) {
    for (auto it = engines_.begin(); it != engines_.end(); ++it) {
      if (*it == e) {
        engines_.erase(it);
        break;
      }
    }
    keyed_destroy(e);
  }

  std::string diagnostic(KeyedEngine* e) {
    KeyedEngineStats s;
    keyed_stats(e, &s);
    return s.diagnostic;
  }
  KeyedEngineStats stats(KeyedEngine* e) {
    KeyedEngineStats s;
    keyed_stats(e, &s);
    return s;
  }

  TextureDrawKey draw(uint16_t page_x, uint16_t page_y, uint8_t mode, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                      uint16_t palette_x = 0, uint16_t palette_y = 0) {
    TextureDrawKey k;
    k.page_x = page_x;
    k.page_y = page_y;
    k.mode = mode;
    k.u_min = u0;
    k.u_max = u1;
    k.v_min = v0;
    k.v_max = v1;
    k.palette_x = palette_x;
    k.palette_y = palette_y;
    k.vram = vram_.data();
    k.vram_size = vram_.size();
    return k;
  }

  // Puts a rectangle into VRAM (as an upload's data would land) and tells the engine.
  int upload(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& data) {
    for (uint32_t row = 0; row < h; ++row)
      for (uint32_t i = 0; i < w; ++i) vram_[(y + row) * 1024 + x + i] = data[size_t{row} * w + i];
    return keyed_note_upload(e, x, y, w, h, vram_.data(), vram_.size());
  }
  static std::vector<uint16_t> pattern(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> out(size_t{w} * h);
    uint32_t v = seed * 2654435761u + 1;
    for (uint16_t& p : out) {
      v = v * 1103515245u + 12345u;
      p = uint16_t(v >> 9);
    }
    return out;
  }

  fs::path dir_;
  std::vector<uint16_t> vram_;
  std::vector<KeyedEngine*> engines_;
  int scripts_ = 0;
};

}  // namespace cvkeyed
