// discbuild: builds a disc image from a layout file (see disc_layout.h).
//   discbuild LAYOUT OUT_DIR STEM [--chd]
// writes OUT_DIR/STEM.cue with its .bin files, and with --chd also OUT_DIR/STEM.chd through
// "chdman createcd".
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "disc_writer.h"

namespace {

int run_chdman(const std::string& cue, const std::string& chd) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // chdman prints progress to stderr; keep the build log quiet unless it fails.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    execlp("chdman", "chdman", "createcd", "-f", "-i", cue.c_str(), "-o", chd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--chd")) {
    std::fprintf(stderr, "usage: discbuild LAYOUT OUT_DIR STEM [--chd]\n");
    return 2;
  }
  DiscLayout layout;
  DiscOutput out;
  std::string error;
  if (!disc_layout_read(argv[1], layout, error) || !disc_write(layout, argv[2], argv[3], out, error)) {
    std::fprintf(stderr, "discbuild: %s\n", error.c_str());
    return 1;
  }
  if (argc == 5) {
    const std::string chd = std::string(argv[2]) + "/" + argv[3] + ".chd";
    const int rc = run_chdman(out.cue_path, chd);
    if (rc != 0) {
      std::fprintf(stderr, "discbuild: chdman createcd failed (status %d) for %s\n", rc, chd.c_str());
      return 1;
    }
  }
  return 0;
}
