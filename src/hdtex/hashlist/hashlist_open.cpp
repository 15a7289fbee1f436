// Opening a hash-list pack: where its PNGs and its "Hashes.ini" are, the replacement table, its ambiguous keys
// and the pack id that ties a save state's residency to the set of keys.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>

#include "base/file_read.h"
#include "base/fnv1a.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace fs = std::filesystem;

namespace {

// Truncates to the buffer and always terminates; a null or zero-sized buffer is left alone.
void put_error(char* error, size_t size, const char* text) {
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text);
}

// Accepts one to eight hex digits, so the value cannot overflow 32 bits. A sign, space or "0x"
// prefix fails, and the output is written only on success.
bool hex_group(std::string_view text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return false;
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

// The cast matters: tolower is undefined for negative char values, which non-ASCII bytes can be.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length test comes first, or the subtraction would wrap for a short string.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The error_code overload turns a failed query into false instead of an exception.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// "Hashes.ini": one "<pair> = <value>" a line; comments, sections and anything else are skipped.
void read_hashes_ini(HashListEngine& e, const fs::path& path,
                     std::unordered_map<uint64_t, std::string>& values) {
  std::string text;
  // An unreadable list is not an error: the pack still opens, with empty values.
  if (!file_read_capped(path, FILE_READ_USER_TEXT_CAP, text).ok) return;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim_whitespace(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint32_t first = 0, second = 0;
    if (!parse_hash_pair(trim_whitespace(line.substr(0, eq)), &first, &second)) continue;
    std::string value = trim_whitespace(line.substr(eq + 1));
    if (value.empty()) continue;
    // A later line for the same pair replaces the earlier one. Pairs compare as numbers, so "0A-1"
    // and "a-01" are one entry, counted once.
    values[hashlist_key(first, second)] = std::move(value);
  }
  e.ini_entries = values.size();
}

bool open_pack(const char* root_arg, HashListEngine** out, char* error, size_t error_size) {
  // The argument wins over the environment variable, and an empty string counts as unset in both.
  std::string root = root_arg != nullptr ? root_arg : "";
  if (root.empty()) {
    const char* env = std::getenv("CORVALINE_HD_TEXTURE_ROOT");
    if (env != nullptr) root = env;
  }
  if (root.empty()) {
    put_error(error, error_size, "HD asset root is unset (CORVALINE_HD_TEXTURE_ROOT)");
    return false;
  }
  std::error_code ec;
  // Made absolute so that the stored paths still hold if the working directory changes.
  const fs::path abs = fs::absolute(fs::path(root), ec);
  if (ec || !fs::is_directory(abs, ec)) {
    put_error(error, error_size, "HD asset root is not a directory");
    return false;
  }

  // Two layouts are accepted: PNGs directly in the root, or a root with the list and one
  // replacement directory. The PNG test runs first, so a single well-named PNG in the root settles
  // it.
  fs::path replacement_dir, ini;
  bool have_png = false;
  for (fs::directory_iterator it(abs, ec), end; !ec && it != end; it.increment(ec)) {
    uint32_t a, b;
    if (is_regular(it->path()) && hashlist_parse_png_name(it->path().string(), &a, &b)) {
      have_png = true;
      break;
    }
  }
  if (have_png) {
    replacement_dir = abs;
    // The root's own list is preferred, then its parent's; if neither exists the read fails
    // quietly.
    ini = is_regular(abs / "Hashes.ini") ? abs / "Hashes.ini" : abs.parent_path() / "Hashes.ini";
  } else if (is_regular(abs / "Hashes.ini")) {
    int found = 0;
    for (fs::directory_iterator it(abs, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dir_ec;
      if (!it->is_directory(dir_ec)) continue;
      if (!ends_with(lower(it->path().filename().string()), "-texture-replacements")) continue;
      // Counts every match rather than stopping at the first, so two candidates are refused
      // instead of chosen by directory order.
      ++found;
      replacement_dir = it->path();
    }
    if (found != 1) {
      put_error(error, error_size, "pack root must contain exactly one *-texture-replacements directory");
      return false;
    }
    ini = abs / "Hashes.ini";
  } else {
    put_error(error, error_size, "no numeric PNGs or Hashes.ini + replacement directory found");
    return false;
  }

  // Owned here until release() at the end, so each early return below frees it.
  auto engine = std::make_unique<HashListEngine>();
  engine->root = abs.string();
  engine->replacement_dir = replacement_dir.string();
  std::unordered_map<uint64_t, std::string> values;
  // Must precede the PNG loop, which copies the values into the entries.
  read_hashes_ini(*engine, ini, values);

  std::vector<std::string> paths;
  fs::directory_iterator it(replacement_dir, ec);
  if (ec) {
    put_error(error, error_size, "failed to scan replacement directory");
    return false;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    uint32_t a, b;
    if (is_regular(it->path()) && hashlist_parse_png_name(it->path().string(), &a, &b)) {
      paths.push_back(it->path().string());
    }
  }
  // A failed increment also ends the loop, so this check keeps a partial listing from passing as a
  // whole pack.
  if (ec) {
    put_error(error, error_size, "failed to scan replacement directory");
    return false;
  }
  if (paths.empty()) {
    put_error(error, error_size, "replacement directory has no numeric PNGs");
    return false;
  }
  // Directory order is unspecified; sorting makes the path kept for a duplicated key the same on
  // each run.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    uint32_t first = 0, second = 0;
    hashlist_parse_png_name(path, &first, &second);
    ++engine->png_files;
    const uint64_t key = hashlist_key(first, second);
    // The first path stays but the key becomes ambiguous. "1-2.png", "01-2.png" and "1-02.png"
    // count as three files, one entry and one ambiguous key.
    const auto found = engine->entries.find(key);
    if (found != engine->entries.end()) {
      if (!found->second.ambiguous) ++engine->ambiguous;
      found->second.ambiguous = true;
      continue;
    }
    ReplacementEntry entry;
    entry.first = first;
    entry.second = second;
    entry.path = path;
    const auto value = values.find(key);
    if (value != values.end()) entry.value = value->second;
    engine->entries.emplace(key, std::move(entry));
    // The first number is the upload's CRC, as the draw lookup pairs it with the palette's.
    engine->known_crcs.insert(first);
  }

  std::vector<uint64_t> keys;
  keys.reserve(engine->entries.size());
  for (const auto& [key, entry] : engine->entries) keys.push_back(key);
  // Sorted so that the id depends on the set of keys and not on the table's iteration order.
  std::sort(keys.begin(), keys.end());
  uint32_t id = FNV1A32_BASIS;
  for (uint64_t key : keys) {
    uint8_t bytes[8];
    // Bytes go in lowest first, so the id does not depend on the host's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(key >> (8 * i));
    id = fnv1a32(bytes, sizeof bytes, id);
  }
  // 0 is the answer for a null engine, so a hash of 0 is moved to 1.
  engine->pack_id = id == 0 ? 1 : id;
  *out = engine.release();
  return true;
}

}  // namespace

// The flag is set under the lock so that the loader cannot miss it between testing and sleeping.
// Joining waits for a decode in progress, because the thread still uses the members.
HashListEngine::~HashListEngine() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  wake.notify_all();
  if (loader.joinable()) loader.join();
}

// For text that is all whitespace the first loop reaches the end, and the result is empty.
std::string trim_whitespace(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Splits at the first dash; a second dash fails as a non-hex character. "1f-A0" gives 0x1F and
// 0xA0. The first output may already be written when the second half fails.
bool parse_hash_pair(const std::string& text, uint32_t* first, uint32_t* second) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  const std::string_view view(text);
  uint32_t a = 0, b = 0;
  if (!hex_group(view.substr(0, dash), &a)) return false;
  if (first != nullptr) *first = a;
  if (!hex_group(view.substr(dash + 1), &b)) return false;
  if (second != nullptr) *second = b;
  return true;
}

// The extension matches in any case, but the rest of the file name must be exactly one pair.
bool hashlist_parse_png_name(const std::string& path, uint32_t* first, uint32_t* second) {
  const fs::path p(path);
  if (lower(p.extension().string()) != ".png") return false;
  return parse_hash_pair(p.stem().string(), first, second);
}

// Stops exceptions here and reports their text as the error. The output stays null unless the pack
// opened completely.
bool hashlist_open(const char* root, HashListEngine** out, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  if (out == nullptr) {
    put_error(error, error_size, "out_pack is null");
    return false;
  }
  *out = nullptr;
  try {
    return open_pack(root, out, error, error_size);
  } catch (const std::exception& failure) {
    put_error(error, error_size, failure.what());
    return false;
  }
}

void hashlist_destroy(HashListEngine* engine) { delete engine; }

// The strings point into the engine and end with it. A null engine yields cleared statistics.
void hashlist_stats(const HashListEngine* engine, HashListStats* out) {
  if (out == nullptr) return;
  *out = HashListStats{};
  if (engine == nullptr) return;
  out->root = engine->root.c_str();
  out->replacement_dir = engine->replacement_dir.c_str();
  out->png_files = engine->png_files;
  // Ambiguous keys stay in the table but cannot be used: 10 keys with 2 ambiguous leave 8.
  out->replacements = engine->entries.size() - engine->ambiguous;
  out->ambiguous = engine->ambiguous;
  out->ini_entries = engine->ini_entries;
}

uint32_t hashlist_pack_id(const HashListEngine* engine) { return engine != nullptr ? engine->pack_id : 0; }

// Returns -1 without an engine, 0 for an unknown pair, 1 when found and 2 when ambiguous. The
// returned strings belong to the engine.
int hashlist_find_replacement(const HashListEngine* engine, uint32_t first, uint32_t second,
                              HashListReplacement* out) {
  if (engine == nullptr) return -1;
  const auto found = engine->entries.find(hashlist_key(first, second));
  if (found == engine->entries.end()) return 0;
  if (found->second.ambiguous) return 2;
  if (out != nullptr) {
    *out = HashListReplacement{first, second, found->second.path.c_str(), found->second.value.c_str()};
  }
  return 1;
}
