// mdecenc: PPM frames (and a 37800 Hz stereo WAV) to a movie sector stream (see movie_stream.h), and the
// MDEC tables the player uploads as a C source.
//   mdecenc [--xa WAV] [--budget SECTORS] [--tables-c OUT.c] OUT.xas FRAME.ppm...
// Each frame takes the finest quantiser scale whose codes fit in the budget of sectors (default 8).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "mdec_encode.h"
#include "movie_stream.h"

int main(int argc, char** argv) {
  std::string xa_path, tables_path;
  uint32_t budget = 8;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--xa" && i + 1 < argc) xa_path = argv[++i];
    else if (a == "--budget" && i + 1 < argc) budget = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--tables-c" && i + 1 < argc) tables_path = argv[++i];
    else paths.push_back(a);
  }
  if (paths.size() < 2 || budget == 0) {
    std::fprintf(stderr, "usage: mdecenc [--xa WAV] [--budget SECTORS] [--tables-c OUT.c] OUT.xas FRAME.ppm...\n");
    return 2;
  }
  std::string error;
  const MdecTables tables = mdec_default_tables();
  std::vector<MovieFrame> frames;
  uint32_t width = 0, height = 0;
  for (size_t i = 1; i < paths.size(); ++i) {
    RgbImage img;
    if (!ppm_read(paths[i], img, error)) {
      std::fprintf(stderr, "mdecenc: %s\n", error.c_str());
      return 1;
    }
    if (i == 1) {
      width = img.width;
      height = img.height;
    } else if (img.width != width || img.height != height) {
      std::fprintf(stderr, "mdecenc: %s: every frame must have the first one's size\n", paths[i].c_str());
      return 1;
    }
    MovieFrame f;
    // Codes shrink as the scale grows: the least scale that fits, by bisection.
    uint32_t lo = 1, hi = 63;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (mdec_encode_frame(img, tables, mid).size() * 2 <= size_t(budget) * 2016) hi = mid;
      else lo = mid + 1;
    }
    f.codes = mdec_encode_frame(img, tables, lo);
    frames.push_back(std::move(f));
  }
  std::vector<XaSectorSound> audio;
  if (!xa_path.empty()) {
    WavData wav;
    if (!wav_read(xa_path, wav, error) || !xa_encode(wav, XaFormat{37800, true}, audio, error)) {
      std::fprintf(stderr, "mdecenc: %s\n", error.c_str());
      return 1;
    }
  }
  std::vector<Mode2Unit> units;
  if (!movie_build(frames, width, height, audio, units, error) || !sector_stream_write(paths[0], units, error)) {
    std::fprintf(stderr, "mdecenc: %s\n", error.c_str());
    return 1;
  }
  if (!tables_path.empty()) {
    std::vector<uint8_t> t;
    for (uint8_t q : tables.luma) t.push_back(q);
    for (uint8_t q : tables.chroma) t.push_back(q);
    for (int16_t s : tables.scale) {
      t.push_back(uint8_t(s));
      t.push_back(uint8_t(uint16_t(s) >> 8));
    }
    if (!tool_write_c_array(tables_path, "movie_mdec_tables", t, error)) {
      std::fprintf(stderr, "mdecenc: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
