/*
 * Holds the declared options in one process-wide store of parallel arrays, where a slot index ties
 * together an option's address, width, name, bounds and restored value. Loading resets the store,
 * copies the declarations and then matches the saved file's lines against them by name. Restored
 * values are not pushed into guest memory here; they are handed out by address on request, with
 * the caller's fallback when none was accepted. Saving and reporting go the other way, reading the
 * guest's present bytes through the supplied reader. Both depend on a load having filled the
 * slots, and no lock guards the store.
 */
#include "config/game_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "config/quoted_text.h"

namespace {

GameOptionsStore g_store;

constexpr int OPTIONS_FORMAT_VERSION = 1;
constexpr char OPTIONS_COMMENT[] = "# Persistent game options. Written by the runtime on exit.";
// Lines are read in pieces of this many characters; each piece of a longer line is a line of its own.
constexpr int OPTIONS_LINE_PIECE = 255;
// An options file holds a few dozen short lines; anything near this is not one.
constexpr uint64_t OPTIONS_FILE_CAP = 1u << 20;

uint32_t current_value(int slot, GuestByteRead read8) {
  uint32_t v = read8(g_store.addr[slot]) & 0xFF;
  // The second byte is the high one: 0x34 followed by 0x12 gives 0x1234. The result is unsigned,
  // from 0 to 65535, with no sign extension.
  if (g_store.size[slot] == 2) v |= (read8(g_store.addr[slot] + 1) & 0xFF) << 8;
  return v;
}

// The value of an options line: a C long with base detection, compared at its full width.
long parse_option_value(const char* text) { return std::strtol(text, nullptr, 0); }

void read_options_file() {
  std::string text;
  const FileReadResult read = file_read_capped(g_store.path, OPTIONS_FILE_CAP, text);
  if (!read.ok) {
    // A missing file is normal on a first run and stays silent; other read failures are printed.
    // Either way the store keeps its declarations and has no restored values.
    if (!file_read_missing(read)) std::fprintf(stderr, "corvaline: %s ignored: %s\n", g_store.path.c_str(), read.message.c_str());
    return;
  }
  g_store.file_opened = true;
  int accepted = 0;
  bool stop = false;
  text_pieces(text, OPTIONS_LINE_PIECE, [&](const std::string& piece) {
    const char* line = piece.c_str();
    // The callback cannot end the iteration, so after a version rejection it skips the pieces that
    // remain.
    if (stop || line[0] == '#' || line[0] == '\r' || line[0] == '\n') return;
    const char* eq = std::strchr(line, '=');
    if (!eq) return;
    // Compared byte for byte without trimming, so "volume =3" does not match an option called
    // "volume".
    const std::string_view key(line, static_cast<size_t>(eq - line));
    // Base detection makes "0x10" 16 and "010" 8. Text without digits gives 0, which then faces
    // the range check like any other value.
    const long value = parse_option_value(eq + 1);
    if (key == "format_version") {
      // Versions below 2 are accepted, and so is a file with no version line.
      if (value >= 2) {
        g_store.version_rejected = true;
        stop = true;
      }
      return;
    }
    for (int i = 0; i < g_store.count; ++i) {
      if (g_store.name[i] != key) continue;
      // The check comes before the narrowing to 32 bits. As both bounds are 32-bit, a value that
      // passes fits the cast below.
      if (value < g_store.min[i] || value > g_store.max[i]) {
        ++g_store.rejected;
      } else {
        g_store.loaded_value[i] = static_cast<int32_t>(value);
        g_store.valid[i] = 1;
        // Counts accepted lines, not distinct options: a repeated key counts again, and its last
        // in-range value wins.
        ++accepted;
      }
      // If two slots share a name, only the first can receive a value.
      break;
    }
  });
  // Slots filled before the version line may already be marked valid, but values_loaded stays
  // false, so game_options_value ignores them.
  if (stop) return;
  g_store.matched = accepted;
  g_store.values_loaded = accepted > 0;
}

}  // namespace

const GameOptionsStore& game_options_store() { return g_store; }

void game_options_load(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                       const int32_t* mins, const int32_t* maxs, int count) {
  // Comes before the argument check, so a call with no path or no options leaves an empty store:
  // lookups return their fallback and saving does nothing.
  g_store = GameOptionsStore{};
  if (!path || count <= 0) return;
  // The path is kept whole: a shortened path would name some other file and the options would be written there.
  g_store.path = path;
  const int n = count < GAME_OPTIONS_MAX_SLOTS ? count : GAME_OPTIONS_MAX_SLOTS;
  for (int i = 0; i < n; ++i) {
    g_store.addr[i] = addrs[i];
    g_store.size[i] = sizes[i] == 2 ? 2 : 1;
    const char* name = names && names[i] ? names[i] : "f";
    // The shortened name is used both for matching and for writing, so a long name still survives
    // a save and reload.
    g_store.name[i] = std::string(name, strnlen(name, GAME_OPTIONS_NAME_MAX));
    // A missing bounds array opens only its own side of the range.
    if (mins && maxs) {
      g_store.min[i] = mins[i];
      g_store.max[i] = maxs[i];
    } else if (!mins) {
      g_store.min[i] = INT32_MIN;
      g_store.max[i] = maxs ? maxs[i] : INT32_MAX;
    } else {
      g_store.min[i] = mins[i];
      g_store.max[i] = INT32_MAX;
    }
  }
  // Must precede the read, which searches only the first count slots.
  g_store.count = n;
  read_options_file();
}

// The name pointers borrow from `fields`, which is enough because game_options_load copies the
// text before returning. Fields beyond the slot limit are dropped in declaration order.
void game_options_arm(const std::string& path, const std::vector<GameOptionField>& fields) {
  if (fields.empty()) return;
  const size_t n = fields.size() < GAME_OPTIONS_MAX_SLOTS ? fields.size() : GAME_OPTIONS_MAX_SLOTS;
  uint32_t addrs[GAME_OPTIONS_MAX_SLOTS];
  uint8_t sizes[GAME_OPTIONS_MAX_SLOTS];
  const char* names[GAME_OPTIONS_MAX_SLOTS];
  int32_t mins[GAME_OPTIONS_MAX_SLOTS];
  int32_t maxs[GAME_OPTIONS_MAX_SLOTS];
  auto saturate = [](int64_t v) {
    // For example, 5000000000 becomes 2147483647, where a plain cast would give 705032704.
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  for (size_t i = 0; i < n; ++i) {
    const GameOptionField& f = fields[i];
    addrs[i] = f.addr;
    sizes[i] = static_cast<uint8_t>(f.size);
    names[i] = f.name.c_str();
    mins[i] = f.has_range ? saturate(f.min) : INT32_MIN;
    maxs[i] = f.has_range ? saturate(f.max) : INT32_MAX;
  }
  game_options_load(path.c_str(), addrs, sizes, names, mins, maxs, static_cast<int>(n));
}

uint32_t game_options_value(uint32_t addr, uint32_t fallback) {
  if (!g_store.values_loaded) return fallback;
  for (int i = 0; i < g_store.count; ++i) {
    // Addresses differing only in their top three bits match, so 0x80012340 finds a slot declared
    // as 0xA0012340. The first match decides, even if it holds no accepted value. A negative value
    // comes back as its 32-bit pattern, -1 as 0xFFFFFFFF.
    if (((g_store.addr[i] ^ addr) & 0x1FFFFFFFu) == 0) return g_store.valid[i] ? g_store.loaded_value[i] : fallback;
  }
  return fallback;
}

bool game_options_save_with(GuestByteRead read8) {
  if (g_store.count <= 0) return false;
  uint32_t values[GAME_OPTIONS_MAX_SLOTS];
  bool any_nonzero = false;
  for (int i = 0; i < g_store.count; ++i) {
    values[i] = current_value(i, read8);
    any_nonzero |= values[i] != 0;
  }
  // A fresh run whose options are still zero leaves no file behind.
  if (!any_nonzero && !g_store.values_loaded) return false;
  std::string text = OPTIONS_COMMENT;
  // The version line goes ahead of the options so that the reader meets it before any value.
  text += "\nformat_version=" + std::to_string(OPTIONS_FORMAT_VERSION) + "\n";
  // Values are written in decimal as the guest holds them; the declared range is applied only on
  // loading.
  for (int i = 0; i < g_store.count; ++i) text += g_store.name[i] + "=" + std::to_string(values[i]) + "\n";
  return atomic_file_replace(g_store.path, text).ok;
}

size_t game_options_status_json_with(char* out, size_t capacity, GuestByteRead read8) {
  std::string json = "{\"count\":" + std::to_string(g_store.count) +
                     ",\"have_file\":" + std::to_string(g_store.values_loaded ? 1 : 0) +
                     ",\"fopen\":" + std::to_string(g_store.file_opened ? 1 : 0) +
                     ",\"matched\":" + std::to_string(g_store.matched) +
                     ",\"rejected\":" + std::to_string(g_store.rejected) +
                     ",\"version_rejected\":" + std::to_string(g_store.version_rejected ? 1 : 0) +
                     ",\"format_version\":" + std::to_string(OPTIONS_FORMAT_VERSION) + ",\"path\":\"";
  std::string path = g_store.path;
  for (char& c : path) {
    // Done before escaping, so separators in a Windows path appear as single slashes rather than
    // doubled backslashes.
    if (c == '\\') c = '/';
  }
  json_escape_append(json, path);
  json += "\",\"fields\":[";
  for (int i = 0; i < g_store.count; ++i) {
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", g_store.addr[i]);
    json += i ? ",{\"name\":\"" : "{\"name\":\"";
    json_escape_append(json, g_store.name[i]);
    // "loaded" is the value taken from the file, shown unsigned, and means something only when
    // "valid" is 1; "cur" is read from the guest as the report is built.
    json += "\",\"addr\":\"" + std::string(addr) + "\",\"size\":" + std::to_string(g_store.size[i]) +
            ",\"min\":" + std::to_string(g_store.min[i]) + ",\"max\":" + std::to_string(g_store.max[i]) +
            ",\"loaded\":" + std::to_string(static_cast<uint32_t>(g_store.loaded_value[i])) +
            ",\"valid\":" + std::to_string(g_store.valid[i]) + ",\"cur\":" + std::to_string(current_value(i, read8)) +
            "}";
  }
  json += "]}";
  // A null buffer or zero capacity only measures. With a capacity of 10, nine characters and the
  // terminator are stored, so a result of 10 or more tells the caller the text was cut.
  if (out && capacity > 0) {
    const size_t n = json.size() < capacity ? json.size() : capacity - 1;
    std::memcpy(out, json.data(), n);
    out[n] = '\0';
  }
  return json.size();
}
