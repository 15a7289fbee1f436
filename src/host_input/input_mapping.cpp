// Gamepad mappings of the 24 PlayStation controls, the bindings of both players, and the source-list parser.
#include <SDL.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "host_input/input_binding.h"

// Turns text such as "a, lefty-" into lists of gamepad sources and keeps them in mappings of 24
// rows: one default mapping, plus one per device GUID. Parsing splits the text at commas,
// normalises the pieces and resolves them to SDL button or axis numbers. The default mapping is
// built on first use from a constant table, and a device mapping starts as a copy of it, so later
// edits to one leave the other alone. Finding the mapping of a binding falls back to the default
// when its device has none.
uint32_t pad_shortcut_mask = 0;

namespace {

struct RowDefault {
  const char* name;
  uint16_t pad_mask;
  uint16_t dpad_mask;
  const char* source;
};

// The first sixteen rows carry a button bit in pad_mask. The left-stick rows carry the matching
// d-pad bit in dpad_mask instead, so "up" and "ls_up" both hold 0x0010, and the right-stick rows
// have neither. The names are the keys by which input_mapping_row finds a row.
constexpr RowDefault kRows[kInputControls] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

InputMapping make_default() {
  InputMapping m;
  for (int i = 0; i < kInputControls; ++i) {
    m.rows[i].pad_mask = kRows[i].pad_mask;
    m.rows[i].name = kRows[i].name;
    m.rows[i].dpad_mask = kRows[i].dpad_mask;
    m.rows[i].sources = input_parse_sources(kRows[i].source);
  }
  return m;
}

InputBinding bindings[2];
ControllerPolicy policies[2];
std::unique_ptr<InputMapping> default_mapping;
std::map<std::string, InputMapping> device_mappings;
// About a tenth of 32767, the upper limit to which the setter clamps.
int32_t default_deadzone = 3277;
int32_t anti_deadzone = 0;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// One piece of a source list; false when it names no source.
bool parse_piece(std::string s, InputSource& out) {
  if (s.empty() || s == "none" || s == "disabled") return false;
  char sign = 0;
  // A trailing sign is split off only after a letter, digit or underscore: "lefty-" becomes
  // "lefty" with sign '-', while a lone "-" stays whole and matches no table.
  if (s.size() > 1 && (s.back() == '+' || s.back() == '-')) {
    const unsigned char prev = static_cast<unsigned char>(s[s.size() - 2]);
    if (std::isalnum(prev) || prev == '_') {
      sign = s.back();
      s.pop_back();
    }
  }
  auto button = [&](uint32_t i) { out = {kSourceButton, i}; return true; };
  auto axis = [&](uint32_t i, bool positive) {
    out = {positive ? kSourceAxisPositive : kSourceAxisNegative, i};
    return true;
  };
  // The numbers must equal SDL's SDL_GameControllerButton values, because the SDL lookup further
  // down stores its enum in the same field. Several names may share a button, as "back", "view"
  // and "select" do with 4.
  static const struct {
    const char* name;
    uint32_t button;
  } kButtons[] = {{"a", 0},          {"b", 1},           {"x", 2},          {"y", 3},          {"back", 4},
                  {"view", 4},       {"menu", 6},        {"start", 6},      {"guide", 5},      {"select", 4},
                  {"leftstick", 7},  {"rightstick", 8},  {"leftshoulder", 9}, {"lb", 9},       {"l1", 9},
                  {"rightshoulder", 10}, {"rb", 10},     {"r1", 10},        {"dpup", 11},      {"dpadup", 11},
                  {"dpdown", 12},    {"dpaddown", 12},   {"dpleft", 13},    {"dpadleft", 13},  {"dpright", 14},
                  {"dpadright", 14}};
  for (const auto& b : kButtons)
    if (s == b.name) return button(b.button);
  // A trigger without a sign means the positive direction, since it is pulled one way from rest.
  if (s == "lefttrigger" || s == "lt" || s == "l2") return axis(4, sign != '-');
  if (s == "righttrigger" || s == "rt" || s == "r2") return axis(5, sign != '-');
  static const char* kSticks[] = {"leftx", "lefty", "rightx", "righty"};
  for (uint32_t i = 0; i < 4; ++i)
    if (s == kSticks[i]) {
      // A stick axis has two directions, so "leftx" without a sign is ambiguous and names no
      // source.
      if (!sign) return false;
      return axis(i, sign == '+');
    }
  static const struct {
    const char* name;
    uint32_t axis;
    bool positive;
  } kDirections[] = {{"lsright", 0, true}, {"lsleft", 0, false}, {"lsdown", 1, true}, {"lsup", 1, false},
                     {"rsright", 2, true}, {"rsleft", 2, false}, {"rsdown", 3, true}, {"rsup", 3, false}};
  for (const auto& d : kDirections)
    if (s == d.name) return axis(d.axis, d.positive);
  // SDL's own names are tried last, so the tables above win when both know a name.
  const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(s.c_str());
  if (b != SDL_CONTROLLER_BUTTON_INVALID) return button(static_cast<uint32_t>(b));
  const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(s.c_str());
  if (a != SDL_CONTROLLER_AXIS_INVALID) return axis(static_cast<uint32_t>(a), sign != '-');
  return false;
}

}  // namespace

InputBinding* input_binding(int port) { return port == 0 || port == 1 ? &bindings[port] : nullptr; }
ControllerPolicy* input_controller_policy(int port) { return port == 0 || port == 1 ? &policies[port] : nullptr; }

InputMapping& input_default_mapping() {
  // The object is not replaced once built, so references to it stay valid and
  // input_mapping_reset_defaults edits it in place.
  if (!default_mapping) default_mapping = std::make_unique<InputMapping>(make_default());
  return *default_mapping;
}

InputMapping* input_device_mapping(const std::string& guid, bool create) {
  auto it = device_mappings.find(guid);
  if (it != device_mappings.end()) return &it->second;
  if (!create) return nullptr;
  // Copies the default mapping as it stands now. Map nodes do not move, so the returned pointer
  // holds until input_device_mappings_clear.
  return &device_mappings.emplace(guid, input_default_mapping()).first->second;
}

void input_device_mappings_clear() { device_mappings.clear(); }
// The visitor receives the stored mapping and may edit it, but must not clear the map during the
// walk.
void input_device_mappings_for_each(void (*visit)(InputMapping& mapping)) {
  for (auto& e : device_mappings) visit(e.second);
}
int32_t input_default_deadzone() { return default_deadzone; }
void input_set_default_deadzone(int32_t v) { default_deadzone = v < 0 ? 0 : v > 32767 ? 32767 : v; }
int32_t input_anti_deadzone() { return anti_deadzone; }
void input_set_anti_deadzone(int32_t v) { anti_deadzone = v < 0 ? 0 : v > 32767 ? 32767 : v; }

const InputMapping& input_mapping_for_binding(const InputBinding& b) {
  if (b.device_guid[0]) {
    if (const InputMapping* m = input_device_mapping(b.device_guid, false)) return *m;
  }
  return input_default_mapping();
}

// The match is case-sensitive, and each row must have a non-null name, which make_default
// provides.
const InputMappingRow* input_mapping_row(const InputMapping& m, const char* name) {
  if (!name) return nullptr;
  for (const InputMappingRow& r : m.rows)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

InputMappingRow* input_mapping_row(InputMapping& m, const char* name) {
  return const_cast<InputMappingRow*>(input_mapping_row(static_cast<const InputMapping&>(m), name));
}

std::vector<InputSource> input_parse_sources(const std::string& text) {
  std::vector<InputSource> out;
  size_t start = 0;
  // The last piece is parsed before the loop ends. "a,,lefty-" gives "a", "" and "lefty-"; the
  // empty piece is dropped, leaving button 0 and axis 1 negative. Empty text yields an empty list.
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string piece = lower(trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    InputSource s{};
    if (parse_piece(piece, s)) out.push_back(s);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void input_mapping_set(InputMapping& mapping, const char* name, const std::string& text) {
  if (InputMappingRow* r = input_mapping_row(mapping, name)) r->sources = input_parse_sources(text);
}

// Device mappings copied earlier keep their own rows; only the default mapping is restored.
void input_mapping_reset_defaults() {
  InputMapping& m = input_default_mapping();
  for (int i = 0; i < kInputControls; ++i) {
    m.rows[i].sources.clear();
    input_mapping_set(m, kRows[i].name, kRows[i].source);
  }
}
