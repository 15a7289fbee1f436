// Package archives into a fresh mods folder each: whatever the input, nothing may appear outside that folder,
// a failure leaves no staging folder and no package, and a success leaves exactly one package of plain files
// and folders.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/install/mod_zip_install.h"

using namespace CorvalineV4;
namespace fs = std::filesystem;

namespace {

// Kept in a plain array so the exit handler can still read it after static objects are gone.
char g_scratch[96];

const fs::path& scratch() {
  static fs::path dir = [] {
    // Memory-backed when the system has it: a successful install flushes its file system.
    char tmpl[64];
    std::snprintf(tmpl, sizeof(tmpl), "%s/corvaline_zipfuzz_XXXXXX",
                  fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    if (!mkdtemp(tmpl)) std::abort();
    std::snprintf(g_scratch, sizeof(g_scratch), "%s", tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_scratch, ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

[[noreturn]] void fault(const char* what, const fs::path& p) {
  std::fprintf(stderr, "fuzz_zip_install: %s: %s\n", what, p.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path base = scratch();
  const fs::path archive = base / "in.zip";
  const fs::path root = base / "root";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "sentinel");
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ModPackage package;
  std::string error;
  const bool keep = size == 0 || (data[size - 1] & 1) == 0;
  const bool ok = mod_zip_install(root, archive, keep, package, &error);

  for (const auto& e : fs::directory_iterator(base)) {
    if (e.path() != archive && e.path() != root) fault("written outside the mods folder", e.path());
  }
  if (!fs::is_empty(root / "sentinel")) fault("sentinel folder changed", root / "sentinel");
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name == "sentinel") continue;
    if (name == kModStagingDir) {
      if (!fs::is_empty(e.path())) fault("staging left behind", e.path());
      continue;
    }
    if (!ok || name != "installed") fault("unexpected entry in the mods folder", e.path());
  }
  if (!ok) {
    if (error.empty()) fault("failure without a message", root);
    return 0;
  }
  if (package.root != root / "installed" / package.id / package.version || !fs::is_directory(package.root))
    fault("package not where it says", package.root);
  for (const auto& e : fs::recursive_directory_iterator(root / "installed")) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
      fault("not a plain file or folder", e.path());
    const std::string rel = fs::relative(e.path(), root / "installed").string();
    if (rel.find(package.id) != 0) fault("outside the package", e.path());
  }
  return 0;
}
