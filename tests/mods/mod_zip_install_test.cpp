// Package installation from archives made by Python's zipfile: good archives unpack to the tree zipfile
// extracts; bad ones give their message and leave nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mods/install/mod_zip_install.h"
#include "mods_test_support.h"
#include "wait_until.h"

using namespace CorvalineV4;
namespace fs = std::filesystem;

namespace {

// Relative path to its content ("<dir>" for folders).
std::map<std::string, std::string> tree_of(const fs::path& top) {
  std::map<std::string, std::string> t;
  if (!fs::exists(top)) return t;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (e.is_symlink()) {
      t[rel] = "<link>";
    } else if (e.is_directory()) {
      t[rel] = "<dir>";
    } else {
      const std::vector<uint8_t> b = mods_test::read_bytes(e.path());
      t[rel] = std::string(b.begin(), b.end());
    }
  }
  return t;
}

// What a failed install may leave under the mods folder: at most an empty staging root.
void expect_nothing_left(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root)) {
    EXPECT_EQ(e.path().filename(), kModStagingDir) << "left behind: " << e.path();
  }
  if (fs::exists(root / kModStagingDir)) {
    EXPECT_TRUE(fs::is_empty(root / kModStagingDir)) << "staging left";
  }
}

struct Archives {
  fs::path dir;
  std::vector<std::pair<std::string, std::string>> cases;
};

const Archives& archives() {
  static Archives a = [] {
    Archives r;
    r.dir = fs::path(CV_BINARY_DIR) / "mods_tmp" / ("zip_archives." + std::to_string(getpid()));
    fs::remove_all(r.dir);
    int status = 0;
    mods_test::run(mods_test::python() + " " + mods_test::script("make_zip_archives.py") + " '" + r.dir.string() +
                       "' 2>/dev/null",
                   &status);
    EXPECT_EQ(status, 0);
    std::ifstream in(r.dir / "cases.txt");
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string expected = line.substr(tab + 1);
      const size_t nul = expected.find("\\0");
      if (nul != std::string::npos) expected.replace(nul, 2, std::string(1, '\0'));
      r.cases.emplace_back(line.substr(0, tab), expected);
    }
    return r;
  }();
  return a;
}

struct Result {
  bool ok;
  std::string error;
  ModPackage package;
};

Result install(const fs::path& root, const fs::path& archive, bool keep = true) {
  Result r;
  r.ok = mod_zip_install(root, archive, keep, r.package, &r.error);
  return r;
}

class ModZipInstall : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(archives().dir, ec);
  }
};

}  // namespace

TEST_F(ModZipInstall, ArchivesFromZipfile) {
  const Archives& a = archives();
  ASSERT_GE(a.cases.size(), 60u);
  for (const auto& [file, expected] : a.cases) {
    SCOPED_TRACE(file);
    mods_test::TempDir root("." + file);
    const bool developer = expected == "DEVELOPER";
    const Result r = install(root.path, a.dir / file, !developer);
    if (expected == "OK") {
      ASSERT_TRUE(r.ok) << r.error;
      const fs::path dest = root.path / "installed" / "zip-test" / "1.2.3";
      EXPECT_EQ(r.package.id, "zip-test");
      EXPECT_EQ(r.package.version, "1.2.3");
      EXPECT_EQ(r.package.root, dest);
      EXPECT_EQ(r.package.installed, 1u);
      const fs::path stem = a.dir / (file.substr(0, file.size() - 4) + ".tree");
      EXPECT_TRUE(tree_of(dest) == tree_of(stem));
      EXPECT_TRUE(fs::is_empty(root.path / kModStagingDir));
      // The same archive again: refused after unpacking, its staging folder removed, the first copy kept.
      const Result again = install(root.path, a.dir / file);
      EXPECT_FALSE(again.ok);
      EXPECT_EQ(again.error, "package version is already installed");
      EXPECT_TRUE(fs::is_empty(root.path / kModStagingDir));
      EXPECT_TRUE(tree_of(dest) == tree_of(stem));
      continue;
    }
    EXPECT_FALSE(r.ok);
    if (developer) {
      EXPECT_EQ(r.error,
                "this package contains only developer-channel features, which are not available in this build");
      expect_nothing_left(root.path);
      // Kept developer features: the same archive installs.
      EXPECT_TRUE(install(root.path, a.dir / file, true).ok);
      continue;
    }
    if (expected == "MANIFEST*") {
      // The reader's message, naming the manifest inside the staging folder.
      EXPECT_NE(r.error.find("/.staging/install-"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("manifest.toml: "), std::string::npos) << r.error;
    } else if (!expected.empty() && expected.back() == '*') {
      EXPECT_EQ(r.error.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
      EXPECT_GT(r.error.size(), expected.size() - 1);
    } else {
      EXPECT_EQ(r.error, expected);
    }
    expect_nothing_left(root.path);
  }
}

TEST_F(ModZipInstall, FileLevelRefusals) {
  mods_test::TempDir dir;
  const fs::path root = dir.path / "mods";
  fs::create_directories(root);
  // Missing archive, a folder, a 21-byte file, and one byte over the size cap (sparse).
  Result r = install(root, dir.path / "missing.zip");
  EXPECT_EQ(r.error, "cannot open " + (dir.path / "missing.zip").string());
  r = install(root, dir.path);
  EXPECT_EQ(r.error, "cannot open " + dir.path.string());
  mods_test::write_bytes(dir.path / "21.zip", std::vector<uint8_t>(21, 'P'));
  EXPECT_EQ(install(root, dir.path / "21.zip").error, "not a ZIP archive");
  { std::ofstream(dir.path / "big.zip").close(); }
  fs::resize_file(dir.path / "big.zip", 0x10000001);
  EXPECT_EQ(install(root, dir.path / "big.zip").error, "archive is too large");
  fs::remove(dir.path / "big.zip");
  expect_nothing_left(root);
  EXPECT_FALSE(fs::exists(root / kModStagingDir)) << "archive checks run before anything is written";
}

TEST_F(ModZipInstall, StagingFolderOfAnEarlierInstall) {
  const Archives& a = archives();
  mods_test::TempDir dir;
  const fs::path archive = a.dir / "stored.zip";
  const std::vector<uint8_t> bytes = mods_test::read_bytes(archive);
  int status = 0;
  const std::string crc = mods_test::run(
      mods_test::python() + " -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
          archive.string() + "'",
      &status);
  ASSERT_EQ(status, 0);
  const fs::path staging = dir.path / kModStagingDir / ("install-" + crc.substr(0, crc.find('\n')));
  fs::create_directories(staging / "half");
  const Result r = install(dir.path, archive);
  EXPECT_EQ(r.error, "install staging path already exists; remove " + staging.string());
  EXPECT_TRUE(fs::exists(staging / "half")) << "an earlier folder is left alone";
  EXPECT_FALSE(fs::exists(dir.path / "installed"));
  fs::remove_all(staging);
  EXPECT_TRUE(install(dir.path, archive).ok);
}

TEST_F(ModZipInstall, StagingRootThatIsAFile) {
  mods_test::TempDir dir;
  { std::ofstream(dir.path / kModStagingDir) << "x"; }
  const Result r = install(dir.path, archives().dir / "stored.zip");
  EXPECT_EQ(r.error.rfind("cannot create install staging root: ", 0), 0u) << r.error;
  EXPECT_FALSE(fs::exists(dir.path / "installed"));
}

TEST_F(ModZipInstall, DestinationTakenByAnEmptyFolderOrALink) {
  // Anything at the destination, even a dangling link, counts as installed; nothing is replaced.
  const Archives& a = archives();
  mods_test::TempDir dir;
  fs::create_directories(dir.path / "installed" / "zip-test");
  fs::create_symlink("nowhere", dir.path / "installed" / "zip-test" / "1.2.3");
  EXPECT_EQ(install(dir.path, a.dir / "stored.zip").error, "package version is already installed");
  EXPECT_TRUE(fs::is_symlink(dir.path / "installed" / "zip-test" / "1.2.3"));
  EXPECT_TRUE(fs::is_empty(dir.path / kModStagingDir));
}

TEST_F(ModZipInstall, KilledAtRandomMomentsLeavesThePackageWholeOrAbsent) {
  const Archives& a = archives();
  const fs::path archive = a.dir / "many.zip";
  const auto expected = tree_of(a.dir / "many.tree");
  // How long one install takes here: the fastest of three, so that a slow first run (cold caches) does not push
  // every kill past the end.
  auto span = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    mods_test::TempDir probe(".probe" + std::to_string(i));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(install(probe.path, archive).ok);
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
  }
  // midway: killed after the install had started extracting into its staging folder and before it published.
  int whole = 0, absent = 0, midway = 0;
  // One round: an install in a child of its own, killed once `moment` (given the root and the child) returns; the
  // package is then whole or absent.
  const auto round = [&](int n, const std::function<void(const fs::path&, pid_t)>& moment) {
    mods_test::TempDir root("." + std::to_string(n));
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ModPackage p;
      const char go = 1;
      if (write(started[1], &go, 1) != 1) _exit(2);
      _exit(mod_zip_install(root.path, archive, true, p, nullptr) ? 0 : 1);
    }
    // The moment counts from the child's start, not from the fork.
    close(started[1]);
    char go = 0;
    ASSERT_EQ(read(started[0], &go, 1), 1);
    close(started[0]);
    moment(root.path, child);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const fs::path dest = root.path / "installed" / "zip-test" / "1.2.3";
    if (fs::exists(dest)) {
      EXPECT_TRUE(tree_of(dest) == expected) << "round " << n << ": a partial package was published";
      ++whole;
    } else {
      ++absent;
      const fs::path staging = root.path / kModStagingDir;
      if (fs::exists(staging) && !fs::is_empty(staging)) ++midway;
    }
  };
  std::mt19937 rng(2028);
  int n = 0;
  for (; n < 24; ++n) {
    const long delay = long(rng() % uint32_t(span.count() * 3 / 2 + 1));
    round(n, [delay](const fs::path&, pid_t) { std::this_thread::sleep_for(std::chrono::microseconds(delay)); });
  }
  // Kills that all landed before the install began or after it ended would prove nothing. The random moments
  // follow a span measured before them, which a machine whose load changed meanwhile no longer keeps: then the
  // kill comes as soon as the staging folder holds something (watched without pause), round after round until
  // one lands in the middle.
  const auto end = cvtest::hang_guard_end();
  for (; midway == 0 && std::chrono::steady_clock::now() < end; ++n) {
    round(n, [end](const fs::path& root, pid_t child) {
      const fs::path staging = root / kModStagingDir;
      std::error_code ec;
      while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(staging, ec) && !fs::is_empty(staging, ec)) return;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
          return;  // the install ended first
        }
        std::this_thread::yield();
      }
    });
  }
  RecordProperty("whole", whole);
  RecordProperty("absent", absent);
  RecordProperty("midway", midway);
  RecordProperty("rounds", n);
  EXPECT_GT(midway, 0) << "no kill landed while the install was working (whole " << whole << ", absent " << absent
                       << ")";
}
