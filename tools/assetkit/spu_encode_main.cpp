// spu_encode: a mono WAV (a stereo one is mixed down) to sound-processor ADPCM blocks.
//   spu_encode [--loop-block N] [--vag | --c-array NAME] IN.wav OUT
// With --vag the output carries the 48-byte VAGp header; with --c-array it is a C source defining NAME.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "spu_adpcm.h"
#include "wav_file.h"

int main(int argc, char** argv) {
  SpuEncodeOptions options;
  bool vag = false;
  std::string c_name;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--loop-block" && i + 1 < argc) options.loop_block = int32_t(std::strtol(argv[++i], nullptr, 10));
    else if (a == "--vag") vag = true;
    else if (a == "--c-array" && i + 1 < argc) c_name = argv[++i];
    else paths.push_back(a);
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: spu_encode [--loop-block N] [--vag] IN.wav OUT\n");
    return 2;
  }
  WavData wav;
  std::string error;
  if (!wav_read(paths[0], wav, error)) {
    std::fprintf(stderr, "spu_encode: %s\n", error.c_str());
    return 1;
  }
  std::vector<int16_t> mono(wav.frames());
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] = wav.channels == 1 ? wav.samples[i] : int16_t((int32_t(wav.samples[2 * i]) + wav.samples[2 * i + 1]) / 2);
  std::vector<uint8_t> blocks = spu_adpcm_encode(mono, options);
  if (vag) blocks = spu_vag_file(blocks, wav.rate, "corvaline");
  if (!c_name.empty()) {
    if (!tool_write_c_array(paths[1], c_name, blocks, error)) {
      std::fprintf(stderr, "spu_encode: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (!tool_write_file(paths[1], blocks.data(), blocks.size(), error)) {
    std::fprintf(stderr, "spu_encode: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
