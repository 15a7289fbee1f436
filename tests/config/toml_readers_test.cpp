// Every reader of a TOML file on what may stand at its path instead of a readable file: malformed UTF-8, a
// folder, a named pipe (which must not hold up start-up) and a file far over any size limit. Each read runs in a
// child process with a deadline, so a reader that waits on the pipe fails the row instead of the whole run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/settings_writer.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "gte/fov_scale_file.h"
#include "mods/mod_package_manager.h"
#include "settings_fixture.h"

namespace cvtest {
namespace {

namespace fs = std::filesystem;
using CorvalineV4::ModPackage;
using CorvalineV4::ModPackageManager;

// What `read` returns, computed in a child process; "blocked" when it has not answered within a minute. A reader
// that waits on the pipe waits for ever, and one that refuses it answers in moments, however loaded the machine: the
// bound only tells the two apart, and a row that does block costs a minute, not the whole run.
std::string in_child(const std::function<std::string()>& read) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = read();
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool done = false;
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) done = true;
    else out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!done) {
    ::kill(pid, SIGKILL);
    out = "blocked";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

enum class At { BadUtf8, Folder, Pipe, Huge };

// Puts the row's kind of entry at `path`. The huge file is sparse: nothing is written, and a reader that tried
// to take it whole would need 2 GiB.
void place(At at, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (at) {
    case At::BadUtf8: std::ofstream(path, std::ios::binary) << "[game]\nname = \"caf\xC3\"\n"; break;
    case At::Folder: fs::create_directory(path); break;
    case At::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case At::Huge: {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
      ::close(fd);
      break;
    }
  }
}

std::string thrown(const std::function<void()>& f) {
  try {
    f();
    return "accepted";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// How a reader words a refusal: the game-file readers keep the library's open-error words and put the path in
// front of the guard's; the settings and field-of-view readers name the file once; the package readers put
// "<path>: " in front of every reason.
enum class Words { GameFile, Named, PathInFront };

struct Reader {
  const char* name;
  const char* file;                                  // the name the reader looks for in its folder
  std::function<std::string(const fs::path&)> read;  // the reader's message for the file at the path
  size_t cap;                                        // its size limit
  Words words;
};

std::string expected(Words words, At at, const fs::path& p, size_t cap) {
  const std::string path = p.string();
  std::string reason;
  switch (at) {
    case At::BadUtf8: reason = "TOML text is not valid UTF-8"; break;
    case At::Folder:
    case At::Pipe: reason = "cannot open " + path; break;
    case At::Huge: reason = "TOML text is larger than " + std::to_string(cap) + " bytes"; break;
  }
  const bool opened = at == At::BadUtf8 || at == At::Huge;
  switch (words) {
    case Words::GameFile: return opened ? path + ": " + reason : "toml::parse: file open error -> " + path;
    case Words::Named: return opened ? path + ": " + reason : reason;
    case Words::PathInFront: return path + ": " + reason;
  }
  return {};
}

TEST(TomlReaders, RefuseWhatIsNotAReadableTomlFileWithoutWaiting) {
  const size_t own = TOML_OWN_FILE_LIMITS.max_bytes;
  const size_t user = TOML_USER_FILE_LIMITS.max_bytes;
  const Reader readers[] = {
      {"game.toml", "game.toml", [](const fs::path& p) { return thrown([&] { game_config_load(p); }); }, own,
       Words::GameFile},
      {"game_options.toml", "game_options.toml",
       [](const fs::path& p) { return thrown([&] { game_options_schema_load(p); }); }, own, Words::GameFile},
      {"BIOS profile", "OpenBIOS.toml",
       [](const fs::path& p) {
         BiosProfile profile;
         std::string message;
         return bios_profile_load(p, profile, message) ? "accepted" : message;
       },
       own, Words::GameFile},
      {"settings.toml", "settings.toml",
       [](const fs::path& p) {
         const UserSettings s = user_settings_load(p);
         return s.parse_failed ? s.parse_message : "accepted";
       },
       user, Words::Named},
      {"field of view", "game.toml",
       [](const fs::path& p) {
         ::testing::internal::CaptureStderr();
         const double scale = gte_read_fov_scale(p.string());
         const std::string err = ::testing::internal::GetCapturedStderr();
         const std::string lead = "corvaline: [video] fov_scale ignored (", tail = "); using 1.0 (faithful)\n";
         if (scale != 1.0 || err.rfind(lead, 0) != 0 || err.size() < lead.size() + tail.size()) return err;
         return err.substr(lead.size(), err.size() - lead.size() - tail.size());
       },
       own, Words::Named},
      {"mod manifest", "manifest.toml",
       [](const fs::path& p) {
         ModPackage pkg;
         std::string error;
         return ModPackageManager::read_manifest(p, pkg, &error) ? "accepted" : error;
       },
       TomlGuardLimits{}.max_bytes, Words::PathInFront},
      {"mod state", "state.toml",
       [](const fs::path& p) {
         ModPackageManager m(p.parent_path());
         std::string error;
         return m.load_state(&error) ? "accepted" : error;
       },
       TomlGuardLimits{}.max_bytes, Words::PathInFront},
  };
  SettingsTempDir dir;
  int n = 0;
  for (const Reader& r : readers) {
    for (const At at : {At::BadUtf8, At::Folder, At::Pipe, At::Huge}) {
      const fs::path p = dir / std::to_string(n++) / r.file;
      place(at, p);
      SCOPED_TRACE(std::string(r.name) + " row " + std::to_string(static_cast<int>(at)));
      EXPECT_EQ(in_child([&] { return r.read(p); }), expected(r.words, at, p, r.cap));
    }
  }
}

// The settings writer edits a file it can read and leaves alone one it cannot, without waiting on a pipe; its
// re-parse of the edited text goes through the same guard, so malformed text is not taken as a valid file.
TEST(TomlReaders, SettingsWriterLeavesWhatItCannotReadAlone) {
  SettingsTempDir dir;
  const struct {
    At at;
    const char* outcome;
  } rows[] = {{At::BadUtf8, "written"}, {At::Folder, "left"}, {At::Pipe, "left"}, {At::Huge, "left"}};
  int n = 0;
  for (const auto& row : rows) {
    const fs::path p = dir / std::to_string(n++) / "settings.toml";
    place(row.at, p);
    EXPECT_EQ(in_child([&] { return user_settings_update_controller(p, "rumble", true) ? "written" : "left"; }),
              row.outcome)
        << static_cast<int>(row.at);
  }
  EXPECT_FALSE(toml_text_parse("a = \"\xC3\"", "settings.toml", TOML_USER_FILE_LIMITS).ok);
  const TomlFileResult good = toml_text_parse("a = 1\n", "settings.toml", TOML_USER_FILE_LIMITS);
  ASSERT_TRUE(good.ok) << good.message;
  EXPECT_EQ(good.root.at("a").as_integer(), 1);
}

}  // namespace
}  // namespace cvtest
