// Shared by the plan pipeline tests: the cdrom test discs, Python's hashlib as the digest judge, and a clean
// mod runtime whose stock image and mods folder a test sets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mod_runtime_state.h"
#include "mods_test_support.h"

namespace pipeline_test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) { return fs::path(CV_CDROM_FIXTURES) / name; }

// hashlib's SHA-256 of a whole file, or of `length` bytes at each of the (position, length) pieces given.
inline std::string hashlib_file(const fs::path& path, const std::string& pieces = "") {
  const std::string code =
      "import hashlib,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "p=[tuple(map(int,x.split(':'))) for x in sys.argv[2].split(',') if x]\n"
      "h=hashlib.sha256()\n"
      "[h.update(d[a:a+n]) for a,n in p] if p else h.update(d)\n"
      "print(h.hexdigest())\n";
  std::string out =
      mods_test::run(mods_test::python() + " -c \"" + code + "\" '" + path.string() + "' '" + pieces + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs an argv-free command line (the test's own tools); true when it exits with 0.
inline bool sh(const std::string& command) {
  int status = 0;
  mods_test::run(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A runtime as start-up leaves it before the launch resolve: ready, the mods folder as the manager's root, the
// stock image given, no plan.
inline void runtime_with_stock(const fs::path& mods_folder, const fs::path& stock) {
  ModRuntimeState& s = mod_runtime_state();
  mod_runtime_install_for_test(CorvalineV4::ModPlan{}, CorvalineV4::ModPackageManager(mods_folder), true);
  s.stock_image = stock;
  s.private_disc.clear();
  s.last_error.clear();
}

}  // namespace pipeline_test
