// texconv: a PPM image to a GPU texture blob (see texture_convert.h).
//   texconv --bpp 4|8|16 [--semi] [--c-array NAME] IN.ppm OUT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "texture_convert.h"

// Returns 2 for a wrong number of paths and 1 when reading, converting or writing fails. An option
// that lacks its value falls through to the paths and so usually ends in the usage text.
int main(int argc, char** argv) {
  uint32_t bpp = 16;
  bool semi = false;
  std::string c_name;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Text that is not a number becomes 0, which texture_convert rejects.
    if (a == "--bpp" && i + 1 < argc) bpp = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--semi") semi = true;
    else if (a == "--c-array" && i + 1 < argc) c_name = argv[++i];
    else paths.push_back(a);
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: texconv --bpp 4|8|16 [--semi] [--c-array NAME] IN.ppm OUT\n");
    return 2;
  }
  RgbImage image;
  Texture tex;
  std::string error;
  // Conversion runs only after a successful read, so error holds the message of the step that
  // failed.
  if (!ppm_read(paths[0], image, error) || !texture_convert(image, bpp, semi, tex, error)) {
    std::fprintf(stderr, "texconv: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> blob = texture_blob(tex);
  const bool ok = c_name.empty() ? tool_write_file(paths[1], blob.data(), blob.size(), error)
                                 : tool_write_c_array(paths[1], c_name, blob, error);
  if (!ok) {
    std::fprintf(stderr, "texconv: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
