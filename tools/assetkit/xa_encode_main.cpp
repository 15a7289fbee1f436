// xa_encode: WAV files to an interleaved XA sector stream (2336-byte units, see sector_stream.h).
//   xa_encode [--rate 37800|18900] [--mono] [--file N] [--stride N] [--filter F] [--range R] OUT.xas IN.wav...
// Each WAV becomes one stream, on channels 0, 1, 2... of the file number given (default 1). --filter and
// --range make every sound unit use that filter and range (fixtures for decoder tests).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xa_interleave.h"

int main(int argc, char** argv) {
  XaFormat format;
  uint32_t file = 1, stride = 0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc) format.rate = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--mono") format.stereo = false;
    else if (a == "--file" && i + 1 < argc) file = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--stride" && i + 1 < argc) stride = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--filter" && i + 1 < argc) format.force_filter = int(std::strtol(argv[++i], nullptr, 10));
    else if (a == "--range" && i + 1 < argc) format.force_range = int(std::strtol(argv[++i], nullptr, 10));
    else paths.push_back(a);
  }
  if (paths.size() < 2 || file > 255) {
    std::fprintf(stderr, "usage: xa_encode [--rate 37800|18900] [--mono] [--file N] [--stride N] [--filter F] [--range R] OUT.xas IN.wav...\n");
    return 2;
  }
  std::vector<XaStreamInput> streams;
  std::string error;
  for (size_t i = 1; i < paths.size(); ++i) {
    WavData wav;
    XaStreamInput s;
    s.file = uint8_t(file);
    if (!wav_read(paths[i], wav, error) || !xa_encode(wav, format, s.sectors, error)) {
      std::fprintf(stderr, "xa_encode: %s: %s\n", paths[i].c_str(), error.c_str());
      return 1;
    }
    streams.push_back(std::move(s));
  }
  std::vector<Mode2Unit> units;
  if (!xa_interleave_streams(streams, format, stride, units, error) || !sector_stream_write(paths[0], units, error)) {
    std::fprintf(stderr, "xa_encode: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
