// Fuzz inputs reach the readers the way players' files do: written to a file in a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Kept in a plain array so the exit handler can still read it after static objects are gone.
inline char g_fuzz_dir[64];

inline std::string fuzz_scratch_dir() {
  if (!g_fuzz_dir[0]) {
    char tmpl[] = "/tmp/corvaline_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::snprintf(g_fuzz_dir, sizeof(g_fuzz_dir), "%s", tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_fuzz_dir, ec);
    });
  }
  return g_fuzz_dir;
}

inline std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch_dir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
