#include "config/game_options.h"

namespace {

constexpr char OPTIONS_EXTENSION[] = ".options";
// A file name is at most 255 bytes on the file systems we run on; the extension takes the rest.
constexpr size_t ID_COMPONENT_MAX = 255 - (sizeof OPTIONS_EXTENSION - 1);

}  // namespace

// The id comes from "game.toml"; whatever it holds, the options file must stay a single name in the
// executable's folder, never a path into another folder or a device.
std::string game_options_file_name(const std::string& game_id) {
  std::string component = game_id;
  if (component.size() > ID_COMPONENT_MAX) {
    size_t cut = ID_COMPONENT_MAX;
    while (cut > 0 && (static_cast<unsigned char>(component[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    component.resize(cut);
  }
  for (char& c : component) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (component.empty() || component == "." || component == "..") component = "game";
  return component + OPTIONS_EXTENSION;
}
