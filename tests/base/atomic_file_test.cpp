#include "base/atomic_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include "config/settings_fixture.h"

namespace {

AtomicFileStep g_fail_at;
bool fail_at_step(AtomicFileStep step) { return step != g_fail_at; }

AtomicFileStep g_die_at;
bool die_at_step(AtomicFileStep step) {
  if (step == g_die_at) ::_exit(0);  // the process ends here, as on a crash or power cut
  return true;
}

struct HookReset {
  ~HookReset() { atomic_file_set_step_hook(nullptr); }
};

constexpr AtomicFileStep ALL_STEPS[] = {AtomicFileStep::WriteTemp, AtomicFileStep::KeepBackup,
                                        AtomicFileStep::Rename, AtomicFileStep::SyncFolder};

}  // namespace

TEST(AtomicFile, CreatesNewFileWithoutBackup) {
  SettingsTempDir dir;
  const auto file = dir / "settings.toml";
  const AtomicFileResult r = atomic_file_replace(file, "a = 1\n");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(read_file(file), "a = 1\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml.tmp"));
}

TEST(AtomicFile, KeepsPreviousContentAsBackupAndKeepsMode) {
  SettingsTempDir dir;
  const auto file = dir / "settings.toml";
  write_file(file, "old\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_file(dir / "settings.toml.bak", "older\n");
  ASSERT_TRUE(atomic_file_replace(file, "new\n").ok);
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_EQ(read_file(dir / "settings.toml.bak"), "old\n");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Outputs (caches, captures) are replaced the same way but keep no previous copy.
TEST(AtomicFile, OutputsKeepNoBackup) {
  SettingsTempDir dir;
  const auto file = dir / "pack.bin";
  write_file(file, "old\n");
  ASSERT_TRUE(atomic_file_replace(file, "new\n", AtomicBackup::None).ok);
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pack.bin.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pack.bin.tmp"));
}

TEST(AtomicFile, FollowsSymbolicLink) {
  SettingsTempDir dir;
  write_file(dir / "real.toml", "old\n");
  std::filesystem::create_symlink(dir / "real.toml", dir / "link.toml");
  ASSERT_TRUE(atomic_file_replace(dir / "link.toml", "new\n").ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.toml"));
  EXPECT_EQ(read_file(dir / "real.toml"), "new\n");
}

TEST(AtomicFile, StaleTemporaryFileIsReplaced) {
  SettingsTempDir dir;
  write_file(dir / "f.tmp", "stale stale stale\n");
  ASSERT_TRUE(atomic_file_replace(dir / "f", "x").ok);
  EXPECT_EQ(read_file(dir / "f"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
}

TEST(AtomicFile, MissingFolderIsAnError) {
  SettingsTempDir dir;
  const AtomicFileResult r = atomic_file_replace(dir / "no" / "f", "x");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot write"), std::string::npos);
}

// A failing operation reports an error and, up to the rename, leaves the old file exactly as it was.
TEST(AtomicFile, InjectedFailureLeavesPreviousFileIntact) {
  HookReset reset;
  for (AtomicFileStep step : ALL_STEPS) {
    SettingsTempDir dir;
    const auto file = dir / "game.options";
    write_file(file, "old content\n");
    g_fail_at = step;
    atomic_file_set_step_hook(fail_at_step);
    const AtomicFileResult r = atomic_file_replace(file, "new content\n");
    atomic_file_set_step_hook(nullptr);
    const int at = static_cast<int>(step);
    if (step == AtomicFileStep::KeepBackup) {
      EXPECT_TRUE(r.ok) << at;  // the backup is best effort
      EXPECT_EQ(read_file(file), "new content\n");
    } else if (step == AtomicFileStep::SyncFolder) {
      EXPECT_FALSE(r.ok) << at;
      EXPECT_EQ(read_file(file), "new content\n");
    } else {
      EXPECT_FALSE(r.ok) << at;
      EXPECT_EQ(read_file(file), "old content\n") << at;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "game.options.tmp")) << at;
  }
}

// A process that dies at any point of the replace leaves the file holding the old or the new text, whole.
TEST(AtomicFile, ProcessKilledMidReplaceLeavesOldOrNewWhole) {
  const std::string old_text(100000, 'o');
  const std::string new_text(150000, 'n');
  for (AtomicFileStep step : ALL_STEPS) {
    SettingsTempDir dir;
    const auto file = dir / "settings.toml";
    write_file(file, old_text);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_die_at = step;
      atomic_file_set_step_hook(die_at_step);
      atomic_file_replace(file, new_text);
      ::_exit(3);  // not reached: every step is a hook point
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string now = read_file(file);
    if (step <= AtomicFileStep::Rename) {
      EXPECT_EQ(now, old_text) << static_cast<int>(step);
    } else {
      EXPECT_EQ(now, new_text);
    }
  }
}

// Two instances sharing a folder replace one file at once (both publish the mods state at start-up, say): every
// replace succeeds, neither removes or renames the other's temporary file, and the file ends whole.
TEST(AtomicFile, ProcessesReplacingOneFileAtOnceAllSucceed) {
  SettingsTempDir dir;
  const auto file = dir / "state.toml";
  constexpr int kWriters = 4, kRounds = 150;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      const std::string text(20000, static_cast<char>('a' + w));
      int failed = 0;
      for (int i = 0; i < kRounds; ++i) failed += atomic_file_replace(file, text).ok ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer saw a replace fail";
  }
  const std::string now = read_file(file);
  ASSERT_EQ(now.size(), 20000u);
  EXPECT_EQ(now, std::string(20000, now[0]));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.toml.tmp"));
}

// A stream written to its temporary file and moved into place: whole on success; a failed write or rename, or
// an abandoned stream, leaves the previous file and no temporary file behind, and says what failed.
TEST(AtomicStream, CommitsWholeOrLeavesThePreviousFile) {
  HookReset reset;
  const struct {
    const char* what;
    bool fail;
    AtomicFileStep step;
    bool abandon;
    const char* message;
  } rows[] = {
      {"commit", false, AtomicFileStep::WriteTemp, false, ""},
      {"failed write", true, AtomicFileStep::WriteTemp, false, "cannot write"},
      {"failed rename", true, AtomicFileStep::Rename, false, "cannot move into place"},
      {"abandoned", false, AtomicFileStep::WriteTemp, true, ""},
  };
  for (const auto& row : rows) {
    SettingsTempDir dir;
    const auto file = dir / "event_ring.json";
    write_file(file, "old\n");
    AtomicStream out;
    std::string message;
    ASSERT_TRUE(atomic_stream_open(out, file, &message)) << message;
    std::fputs("new\n", out.file);
    if (row.abandon) {
      atomic_stream_abandon(out);
      EXPECT_EQ(read_file(file), "old\n") << row.what;
    } else {
      g_fail_at = row.step;
      if (row.fail) atomic_file_set_step_hook(fail_at_step);
      const bool ok = atomic_stream_commit(out, &message);
      atomic_file_set_step_hook(nullptr);
      EXPECT_EQ(ok, !row.fail) << row.what;
      EXPECT_EQ(read_file(file), row.fail ? "old\n" : "new\n") << row.what;
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << row.what << ": " << message;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "event_ring.json.tmp")) << row.what;
  }
  AtomicStream none;
  std::string message;
  EXPECT_FALSE(atomic_stream_open(none, "/nonexistent-dir/x.csv", &message));
  EXPECT_NE(message.find("cannot create"), std::string::npos) << message;
}

// Publishing never replaces: a file or a folder moves only to a name nothing holds yet.
TEST(AtomicPublish, MovesOnlyToAFreeName) {
  SettingsTempDir dir;
  struct Case {
    bool folder;
    bool taken;
    int result;
  } cases[] = {{false, false, 0}, {false, true, EEXIST}, {true, false, 0}, {true, true, EEXIST}};
  int n = 0;
  for (const Case& c : cases) {
    const auto from = dir / ("from" + std::to_string(n));
    const auto to = dir / ("to" + std::to_string(n++));
    if (c.folder) {
      std::filesystem::create_directories(from / "inside");
      if (c.taken) std::filesystem::create_directories(to / "other");
    } else {
      write_file(from, "new");
      if (c.taken) write_file(to, "edited");
    }
    EXPECT_EQ(atomic_publish_no_replace(from, to), c.result) << n;
    if (c.result == 0) {
      EXPECT_FALSE(std::filesystem::exists(from));
      EXPECT_TRUE(c.folder ? std::filesystem::is_directory(to / "inside") : read_file(to) == "new");
    } else {
      EXPECT_TRUE(std::filesystem::exists(from));
      EXPECT_TRUE(c.folder ? std::filesystem::is_directory(to / "other") : read_file(to) == "edited");
    }
  }
  EXPECT_EQ(atomic_publish_no_replace(dir / "missing", dir / "somewhere"), ENOENT);
}
