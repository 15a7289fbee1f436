// Opening a keyed pack: the root, the recursive scan of "replacements", the replacement index, warnings,
// statistics and the engine's life.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "hdtex/keyed/keyed_state.h"
#include "platform/host_clock.h"

namespace fs = std::filesystem;

namespace {

// Turns a pack folder into an open engine and takes it down again. keyed_open builds a KeyedEngine
// and hands it to open_into, which settles the folders, collects image paths through
// scan_replacements, sorts them and feeds each name that parses to keyed_add_entry before the
// pack's options and aliases are read. Hard failures travel as exceptions or an error string back
// to keyed_open, which deletes the half-built engine; lesser ones go through keyed_warn and
// surface in keyed_stats. An engine is registered only after its open has succeeded, and
// keyed_destroy takes it apart in a fixed order.
constexpr int kMaxDepth = 16;

void put_error(char* error, size_t size, const std::string& text) {
  // A message longer than the buffer is cut, and snprintf still ends it with a zero byte.
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so the byte passes through unsigned
  // char first.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The scan's own failures end the open with their message.
struct ScanFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void scan_replacements(KeyedEngine* e, const fs::path& dir, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw ScanFailure("cannot scan replacement directory: " + ec.message());
  size_t visited = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    // Folders and unrelated files count too, so this bounds the walk itself and not just the
    // images found.
    if (++visited > KEYED_MAX_SCAN_ENTRIES) throw ScanFailure("texture replacement directory scan limit exceeded");
    const fs::directory_entry& entry = *it;
    // Direct children have depth 0, so depth 16 is the first level past the limit. Files there are
    // still taken, with a warning for each entry, but folders there are not entered.
    const bool too_deep = it.depth() >= kMaxDepth;
    if (too_deep) keyed_warn(e, "replacement nesting exceeds 16 levels");
    // Links are not descended; a link to a file is taken for that file, a dangling one for nothing, and one
    // that cannot be resolved at all (a loop) ends the scan.
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) throw ScanFailure("cannot scan replacement directory: " + ec.message());
    if (too_deep && fs::is_directory(own)) it.disable_recursion_pending();
    fs::file_status status = own;
    if (fs::is_symlink(own)) {
      status = fs::status(entry.path(), ec);
      if (ec && status.type() != fs::file_type::not_found) {
        throw ScanFailure("cannot scan replacement directory: " + ec.message());
      }
      ec.clear();
    }
    if (fs::is_regular_file(status)) {
      const std::string name = entry.path().filename().string();
      if (starts_with(name, "texupload-") || starts_with(name, "texpage-") || starts_with(name, "vram-write-")) {
        if (is_replacement_image_name(name)) {
          if (files.size() >= KEYED_MAX_ENTRIES) throw ScanFailure("texture replacement file limit (262144) exceeded");
          files.push_back(entry.path());
        } else {
          keyed_warn(e, "unsupported replacement image format");
        }
      }
    }
    it.increment(ec);
    // After a failed step the iterator equals end, so without this check a broken scan would pass
    // for a complete one.
    if (ec) throw ScanFailure("cannot scan replacement directory: " + ec.message());
  }
}

bool open_into(KeyedEngine* e, const std::string& root_text, std::string& error) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) {
    error = "texture pack root is not a directory";
    return false;
  }
  root = root.lexically_normal();
  // A trailing separator leaves an empty filename: "/packs/a/" must become "/packs/a", or the
  // comparison with "replacements" below would see an empty name.
  if (root.has_filename() == false && root.has_parent_path()) root = root.parent_path();
  const fs::file_status root_status = fs::status(root, ec);
  // A root that does not exist is let through and opens with no files; an existing path that is no
  // folder is refused.
  if (fs::exists(root_status) && !fs::is_directory(root_status)) {
    error = "texture pack root is not a directory";
    return false;
  }
  fs::path replacements;
  // The caller may name the inner folder itself: "/packs/a/Replacements" gives the root
  // "/packs/a", so config.yaml and dumps are still placed beside it.
  if (lower(root.filename().string()) == "replacements") {
    replacements = root;
    root = root.parent_path();
  } else {
    replacements = root / "replacements";
  }
  e->root = root.string();
  e->replacements_dir = replacements.string();
  e->dumps_dir = (root / "dumps").string();

  std::vector<fs::path> files;
  const fs::file_status rs = fs::status(replacements, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    error = "cannot inspect replacement directory: " + ec.message();
    return false;
  }
  if (!ec && fs::is_directory(rs)) scan_replacements(e, replacements, files);
  // Directory order is unspecified and keyed_add_entry keeps the first path for a key, so sorting
  // makes the winner repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    TextureKey key;
    if (texture_key_parse(p.filename().c_str(), key)) {
      keyed_add_entry(e, key, p.string());
    } else {
      keyed_warn(e, "invalid or unsupported replacement filename");
    }
  }
  // Aliases come last because add_alias gives way to keys that scanned files already hold.
  keyed_read_settings(e);
  return true;
}

}  // namespace

void keyed_warn(KeyedEngine* e, const std::string& text) {
  ++e->warning_count;
  // The cap is tested before appending, so the text may pass 2047 by one message: at 2040
  // characters a 30-character warning still goes in and makes 2072. Later ones are only counted.
  if (e->warnings.size() > KEYED_WARNINGS_TEXT_CAP) return;
  if (!e->warnings.empty()) e->warnings += "; ";
  e->warnings += text;
}

void keyed_add_entry(KeyedEngine* e, const TextureKey& key, const std::string& path) {
  std::string text = texture_key_text(key);
  const auto found = e->name_index.find(text);
  if (found != e->name_index.end()) {
    KeyedEntry& first = e->entries[found->second];
    // Counts keys, not files: three files with one key add 1, and the paths of the later two are
    // dropped.
    if (!first.ambiguous) {
      first.ambiguous = 1;
      ++e->ambiguous_count;
    }
    return;
  }
  if (e->entries.size() >= KEYED_MAX_ENTRIES) {
    throw std::length_error("texture replacement entry limit (262144) exceeded");
  }
  // The indexes store this position, so the push_back at the end must follow with no other entry
  // added in between.
  const uint32_t index = uint32_t(e->entries.size());
  e->name_index.emplace(std::move(text), index);
  if (key.kind == TEXTURE_KEY_PAGE) {
    // Each field gets 16 bits: x 256, y 0, 64 by 32 packs to 0x0100000000400020. Keys with the
    // same rectangle share one node and are told apart by texture hash.
    const uint64_t packed = uint64_t{key.texel_x} << 48 | uint64_t{key.texel_y} << 32 |
                            uint64_t{key.texel_width} << 16 | key.texel_height;
    KeyedPageNode& node = e->page_index[key.mode][packed];
    node.x = key.texel_x;
    node.y = key.texel_y;
    node.w = key.texel_width;
    node.h = key.texel_height;
    node.by_hash[key.texture_hash].push_back(index);
  } else {
    e->upload_index[key.mode][key.texture_hash].push_back(index);
  }
  e->entries.push_back(KeyedEntry{key, path, 0});
}

bool keyed_open(const std::string& root, KeyedEngine** out, char* error, size_t error_size) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || root.empty()) {
    put_error(error, error_size, "texture pack root is unset");
    return false;
  }
  KeyedEngine* e = nullptr;
  std::string message;
  try {
    e = new KeyedEngine;
    e->history = std::make_shared<DumpHistory>();
    e->next_checkpoint_ns = int64_t(host_clock_now_ns()) + 1000000000ll;
    if (open_into(e, root, message)) {
      keyed_register_engine(e);
      *out = e;
      return true;
    }
  } catch (const std::bad_alloc&) {
    message = "texture pack allocation failed";
  } catch (const std::exception& ex) {
    message = ex.what();
  }
  // If new itself threw, e is still null and delete does nothing.
  delete e;
  put_error(error, error_size, message);
  return false;
}

void keyed_destroy(KeyedEngine* engine) {
  if (engine == nullptr) return;
  // Dumps are finished while the worker can still write them, and the worker stops before the
  // engine that holds its queues and mutex is freed.
  keyed_unregister_engine(engine);
  keyed_finish_dumps(engine, nullptr, 0);
  keyed_stop_worker(engine);
  delete engine;
}

void keyed_stats(KeyedEngine* e, KeyedEngineStats* out) {
  if (out == nullptr) return;
  *out = KeyedEngineStats{};
  if (e == nullptr) return;
  std::string writer_error;
  {
    // The worker thread shares these fields, so they are copied out in one short hold of its lock.
    std::lock_guard<std::mutex> hold(e->worker.lock);
    writer_error = e->worker.writer_error;
    out->decoded_images = e->worker.decoded_images;
    out->decode_evictions = e->worker.decode_evictions;
    out->decoded_bytes = e->worker.decoded_bytes;
  }
  // The joined text lives in the engine so that the c_str() pointer outlasts this call; the next
  // keyed_stats on the same engine rewrites it.
  e->stats_text = e->warnings;
  if (!e->last_dump_error.empty()) e->stats_text += "; " + e->last_dump_error;
  if (!writer_error.empty()) e->stats_text += "; " + writer_error;
  out->root = e->root.c_str();
  out->diagnostic = e->stats_text.c_str();
  out->replacements = e->entries.size();
  out->ambiguous = e->ambiguous_count;
  out->ignored = e->warning_count;
  out->dumped_textures = e->dumped_textures;
  for (const KeyedSnapshotRef& s : e->snapshots) {
    if (s->owner == e && !s->records.empty()) {
      ++out->pending_dump_sources;
      out->pending_dump_records += s->records.size();
    }
  }
  out->snapshot_bytes = e->snapshot_bytes;
}

bool keyed_linear_scaling(const KeyedEngine* e) {
  return e != nullptr && e->settings.replacement_scale_linear_filter != 0;
}

void keyed_get_settings(const KeyedEngine* e, KeyedSettings* out) {
  if (out == nullptr) return;
  if (e == nullptr) {
    *out = KeyedSettings{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return;
  }
  *out = e->settings;
}

// A live engine starts at 1 and counts up, so 0 stands for no engine.
uint64_t keyed_generation(const KeyedEngine* e) { return e == nullptr ? 0 : e->generation; }
