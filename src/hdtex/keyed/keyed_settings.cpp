// "config.yaml" of a keyed pack: flat "key: value" lines and one nested block of aliases. Only the small subset
// that packs use is read; everything else is a warning, and nothing in the file can make the open fail.
#include <filesystem>
#include <string_view>

#include "base/file_read.h"
#include "hdtex/keyed/keyed_state.h"

namespace fs = std::filesystem;

namespace {

// Reads the pack's config.yaml into the engine's settings, cache budgets and alias entries.
// keyed_read_settings loads the text, cuts it into lines and walks them in order: unindented pairs
// go to apply_setting, and indented ones under "Aliases" go to add_alias, which ends in
// keyed_add_entry. What carries over from line to line is whether the walk is inside the alias
// block. A value that does not parse costs a warning and leaves the setting as it was. The folder
// scan must have run before, since an alias gives way to a key already in name_index.
constexpr uint64_t kConfigCap = 1u << 20;
constexpr size_t kMaxLine = 4096;

// The result is a view into the caller's text and lives only as long as that text.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

std::string scalar(std::string_view raw) {
  std::string_view s = trim(raw);
  // The length test keeps a lone quote mark, which is both front and back, from counting as a
  // pair. Text inside quotes is taken as it stands: a " #" there opens no comment and escapes are
  // not decoded.
  if (s.size() > 1 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    return std::string(s.substr(1, s.size() - 2));
  }
  // A '#' needs a space before it to open a comment, so "tex#1.png" stays whole while "4 # note"
  // gives "4".
  const size_t comment = s.find(" #");
  if (comment != std::string_view::npos) return std::string(trim(s.substr(0, comment)));
  return std::string(s);
}

// Only a is folded, and only its ASCII letters, so b must be given in lower case. Both must end
// together: "tru" stops at index 3 with 'e' left in b and does not match.
bool equals_nocase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Ties a key to the member it sets, so a further integer option needs only a table row.
struct IntegerKey {
  const char* name;
  uint16_t KeyedSettings::*field;
};
const IntegerKey kIntegers[] = {
    {"MaxVRAMWriteSplits", &KeyedSettings::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &KeyedSettings::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &KeyedSettings::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &KeyedSettings::dump_texture_width_threshold},
    {"DumpTextureHeightThreshold", &KeyedSettings::dump_texture_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &KeyedSettings::dump_vram_write_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &KeyedSettings::dump_vram_write_height_threshold},
};

struct BooleanKey {
  const char* name;
  uint8_t KeyedSettings::*field;
};
const BooleanKey kBooleans[] = {
    {"DumpTexturePages", &KeyedSettings::dump_texture_pages},
    {"DumpFullTexturePages", &KeyedSettings::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &KeyedSettings::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &KeyedSettings::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &KeyedSettings::dump_c16_textures},
    {"ReducePaletteRange", &KeyedSettings::reduce_palette_range},
    {"ConvertCopiesToWrites", &KeyedSettings::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &KeyedSettings::replacement_scale_linear_filter},
};

// The three cache limits: the value as written, capped, and how it is stored.
enum class CacheKey { HashEntries, SnapshotMiB, ImageMiB, None };
CacheKey cache_key(const std::string& key) {
  if (key == "MaxHashCacheEntries") return CacheKey::HashEntries;
  if (key == "MaxHashCacheVRAMUsageMB") return CacheKey::SnapshotMiB;
  if (key == "MaxReplacementCacheVRAMUsage") return CacheKey::ImageMiB;
  return CacheKey::None;
}

void apply_setting(KeyedEngine* e, const std::string& key, const std::string& value) {
  for (const IntegerKey& k : kIntegers) {
    if (key != k.name) continue;
    uint64_t v = 0;
    // 65535 is the most a uint16_t holds, so the cast loses nothing; "65536" warns and the field
    // keeps its earlier value.
    if (keyed_parse_decimal(value, 65535, v)) e->settings.*k.field = uint16_t(v);
    else keyed_warn(e, "invalid config.yaml integer: " + key);
    return;
  }
  for (const BooleanKey& k : kBooleans) {
    if (key != k.name) continue;
    if (equals_nocase(value, "1") || equals_nocase(value, "on") || equals_nocase(value, "yes") ||
        equals_nocase(value, "true")) {
      e->settings.*k.field = 1;
    } else if (equals_nocase(value, "0") || equals_nocase(value, "no") || equals_nocase(value, "off") ||
               equals_nocase(value, "false")) {
      e->settings.*k.field = 0;
    } else {
      keyed_warn(e, "invalid config.yaml boolean: " + key);
    }
    return;
  }
  const CacheKey cache = cache_key(key);
  if (cache == CacheKey::None) {
    keyed_warn(e, "unsupported config.yaml option: " + key);
    return;
  }
  uint64_t v = 0;
  if (!keyed_parse_decimal(value, 0xFFFFFFFFull, v)) {
    keyed_warn(e, "invalid config.yaml cache limit: " + key);
    return;
  }
  switch (cache) {
    // Values over the cap are lowered to it without a warning: 10000 entries become 4096, and 128
    // MiB becomes 64 << 20, or 67108864 bytes.
    case CacheKey::HashEntries: e->hash_cache_limit = v < 4096 ? v : 4096; break;
    case CacheKey::SnapshotMiB: e->snapshot_budget = (v < 64 ? v : 64) << 20; break;
    case CacheKey::ImageMiB: e->worker.image_budget = (v < 64 ? v : 64) << 20; break;
    case CacheKey::None: break;
  }
}

// A relative path inside the replacements folder that names an image.
bool alias_path_ok(const std::string& text) {
  if (text.empty() || text[0] == '/' || text[0] == '\\') return false;
  const fs::path p(text);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // A drive letter ("C:") is a root name elsewhere; here it would be a folder of that name, which no pack means.
  if (text.size() >= 2 && text[1] == ':') return false;
  // Whole components are compared, so "a/../b.png" is refused although it would stay inside, while
  // "a/..b.png" passes this loop.
  for (const fs::path& part : p) {
    if (part == "..") return false;
  }
  return is_replacement_image_name(text);
}

void add_alias(KeyedEngine* e, const std::string& key_text, const std::string& path) {
  if (!alias_path_ok(path)) {
    keyed_warn(e, "unsupported alias path");
    return;
  }
  TextureKey key;
  // The caller has already parsed this text with success, so the result is not checked again.
  texture_key_parse(key_text.c_str(), key);
  const fs::path target = fs::path(e->replacements_dir) / path;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(target, ec))) {
    keyed_warn(e, "alias target missing");
    return;
  }
  // keyed_add_entry would flag the earlier entry ambiguous, so a key that a file or an earlier
  // alias holds is left alone here, without a warning.
  if (e->name_index.count(texture_key_text(key)) != 0) return;
  keyed_add_entry(e, key, target.string());
}

}  // namespace

void keyed_read_settings(KeyedEngine* e) {
  const fs::path file = fs::path(e->root) / "config.yaml";
  std::string text;
  const FileReadResult read = file_read_capped(file, kConfigCap, text);
  if (!read.ok) {
    // A pack may do without this file; the defaults then stand and no warning is given.
    if (file_read_missing(read)) return;
    if (read.failure == FileReadFailure::TooLarge || read.failure == FileReadFailure::NotRegular) {
      keyed_warn(e, "config.yaml exceeds 1 MiB");
    }
    return;  // one that cannot be opened or read reads as empty
  }
  // The views point into text, which must stay unchanged while they are used. A final newline adds
  // no empty line, and a '\r' stays in the view for trim to remove.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    lines.emplace_back(text.data() + at, end - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  bool in_aliases = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    const std::string_view line = trim(raw);
    // Blank and comment lines leave in_aliases alone, so they may stand inside the alias block.
    if (line.empty() || line[0] == '#') continue;
    if (raw.size() > kMaxLine) {
      keyed_warn(e, "oversized config.yaml line");
      continue;
    }
    // The split is at the first colon, so a value may hold further colons but a key may not.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      keyed_warn(e, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = scalar(line.substr(0, colon));
    const std::string value = scalar(line.substr(colon + 1));
    // raw has at least one character here, since its trimmed form was not empty.
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (indented) {
      if (!in_aliases) {
        keyed_warn(e, "unsupported nested config.yaml option: " + key);
        continue;
      }
      TextureKey parsed;
      if (!texture_key_parse(key.c_str(), parsed)) {
        keyed_warn(e, "invalid alias key");
        continue;
      }
      std::string path = value;
      if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        if (i + 1 >= lines.size()) {
          keyed_warn(e, "unsupported alias block");
          continue;
        }
        // Advancing i consumes the path line, so the loop does not read it again as a pair of its
        // own.
        const std::string_view next = lines[++i];
        const size_t first = next.find_first_not_of(" \t");
        // The path needs an indent of four characters or more: two spaces give first == 2 and a
        // warning.
        if (first != std::string_view::npos && first < 4) {
          keyed_warn(e, "unsupported alias block");
          continue;
        }
        // Block text is trimmed but not passed to scalar, so quotes and " #" remain part of the
        // path.
        path = std::string(trim(next));
      }
      add_alias(e, key, path);
      continue;
    }
    if (key == "Aliases") {
      in_aliases = true;
      continue;
    }
    // Another unindented pair closes the alias block, and indented pairs after it are warned about
    // until "Aliases" appears again.
    in_aliases = false;
    apply_setting(e, key, value);
  }
}
