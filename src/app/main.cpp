// corvaline: the program entry. Start-up grows here as the subsystems arrive.
#include <cstdio>
#include <cstring>

namespace {

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: corvaline [options]\n"
      "  --bios PATH        BIOS image (default: bios/OpenBIOS.BIN next to the executable)\n"
      "  --game PATH        game configuration (default: game.toml)\n"
      "  --disc PATH        disc image (.cue .bin .img .iso .car .chd)\n"
      "  --renderer NAME    software, opengl or vulkan\n"
      "  --window-title T   window title\n"
      "  --memcard-dir DIR  folder of the memory-card images\n"
      "  --headless         run with no window and no audio device\n"
      "  --help             this text\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_usage(stdout);
      return 0;
    }
  }
  print_usage(stdout);
  return 0;
}
