// The loaded pack: loading, reloading with tracking carried over, closing, the dump switch, the VRAM pointer and
// the diagnostic record.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "gpu/renderer_services.h"
#include "hdtex/texpack/texpack_state.h"

namespace fs = std::filesystem;

// Goes up after each successful load and each close. Resolutions carry this number, and the cache
// lookup receives it together with the entry id, so ids handed out by an earlier pack can be told
// from those of the current one.
uint64_t texpack_generation = 0;
TexpackGlobals texpack;

namespace {

void put_error(char* error, size_t size, const char* text) {
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text);
}

// Looks at the entry itself without following links, so a dangling symlink counts as existing. A
// status error counts as absent.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Builds the new pack; false with the message. `old` is the pack loaded now (may be null).
bool build_pack(const std::string& dir, bool replacements, bool dump, LoadedTexturePack* old,
                std::unique_ptr<LoadedTexturePack>& out, char* error, size_t error_size) {
  // The new pack is built apart from the installed one, and an early return destroys it through
  // its destructor. Everything up to keyed_open runs before the old pack is touched.
  auto pack = std::make_unique<LoadedTexturePack>();
  pack->root = dir;
  pack->replacements = replacements;
  pack->dump = dump;
  const fs::path path(dir);
  fs::path name_path = path;
  // A path with a trailing slash has an empty filename: "packs/foo/" is cut to "packs/foo", so
  // own_name becomes "foo" and parent_path() gives "packs".
  if (name_path.filename().empty()) name_path = name_path.parent_path();
  const std::string own_name = name_path.filename().string();
  const bool hash_layout = exists_any(path / "Hashes.ini") || exists_any(name_path.parent_path() / "Hashes.ini") ||
                           ends_with(own_name, "-texture-replacements");
  // With signs of a hash-list layout, a failed open is fatal and its message reaches the caller.
  // Without them the open is only an attempt whose message is dropped. From here on, a null
  // pack->hashlist is what marks a keyed-only pack.
  if (hash_layout) {
    if (!hashlist_open(dir.c_str(), &pack->hashlist, error, error_size)) return false;
  } else {
    char discard[256];
    hashlist_open(dir.c_str(), &pack->hashlist, discard, sizeof discard);
  }
  if (pack->hashlist == nullptr) {
    // If the chosen directory is itself "replacements", its parent is the root:
    // "packs/foo/replacements" gets "dumps" as a sibling, not a nested
    // "replacements/replacements". Directories that already exist are not an error.
    const fs::path root = own_name == "replacements" ? name_path.parent_path() : path;
    std::error_code ec;
    fs::create_directories(root / "replacements", ec);
    if (!ec) fs::create_directories(root / "dumps", ec);
    if (ec) {
      put_error(error, error_size, ec.message().c_str());
      return false;
    }
  }
  // The keyed engine is opened for both formats, since dumping and part of the statistics come
  // from it even when a hash list supplies the images.
  if (!keyed_open(dir, &pack->keyed, error, error_size)) return false;
  if (old != nullptr) {
    renderer_services.clear_hd_texture_cache();
    char message[256] = {};
    // Dumps still pending in the old pack must finish before it can be replaced. On failure the
    // old pack stays loaded, so the message is also stored there for hd_diag to show.
    if (keyed_finish_dumps(old->keyed, message, sizeof message) < 0) {
      old->error_text = message;
      put_error(error, error_size, message);
      return false;
    }
    // Tracking is worth carrying over only for the same directory, and only if the old pack was
    // receiving VRAM notices, which needs replacements or dump to be on. Roots are compared as
    // plain strings, so "packs/foo" and "packs/foo/" count as different and start with empty
    // tracking.
    if ((old->replacements || old->dump) && old->root == pack->root) {
      if (!keyed_adopt_tracking(pack->keyed, old->keyed)) {
        put_error(error, error_size, "Could not preserve texture-upload tracking during reload.");
        return false;
      }
      if (old->hashlist != nullptr && pack->hashlist != nullptr) {
        uint8_t* blob = nullptr;
        size_t size = 0;
        // Hash-list tracking travels as a serialized blob that this function owns after the save.
        // It is freed before the result is checked, so both outcomes release it.
        if (!hashlist_save_residency(old->hashlist, &blob, &size)) {
          put_error(error, error_size, "Could not save Ostrel texture-upload tracking during reload.");
          return false;
        }
        const bool loaded = hashlist_load_residency(pack->hashlist, blob, size);
        std::free(blob);
        if (!loaded) {
          put_error(error, error_size, "Could not restore Ostrel texture-upload tracking during reload.");
          return false;
        }
      }
      pack->remembered = old->remembered;
    }
  }
  out = std::move(pack);
  return true;
}

// Replacement and ambiguous counts come from the hash list when one is open, because that engine
// then resolves the draws. The ignored count and the diagnostic always come from the keyed engine.
void print_summary(const LoadedTexturePack& pack) {
  KeyedEngineStats keyed{};
  keyed_stats(pack.keyed, &keyed);
  uint64_t replacements = keyed.replacements, ambiguous = keyed.ambiguous;
  if (pack.hashlist != nullptr) {
    HashListStats hs{};
    hashlist_stats(pack.hashlist, &hs);
    replacements = hs.replacements;
    ambiguous = hs.ambiguous;
  }
  std::printf("corvaline: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", pack.root.c_str(),
              size_t(replacements), size_t(ambiguous), size_t(keyed.ignored));
  std::fflush(stdout);
  if (keyed.diagnostic != nullptr && keyed.diagnostic[0] != '\0') {
    std::fprintf(stderr, "corvaline: texture pack: %s\n", keyed.diagnostic);
  }
}

void set_mode(int on) { renderer_services.set_hd_texture_mode(on); }
void clear_cache() { renderer_services.clear_hd_texture_cache(); }

}  // namespace

// The owner may still hold images that belong to the engines, so it lets go of them before either
// engine is destroyed.
LoadedTexturePack::~LoadedTexturePack() {
  texpack_release_owner(owner);
  hashlist_destroy(hashlist);
  keyed_destroy(keyed);
}

TexpackGlobals::~TexpackGlobals() { pack.reset(); }

// Must run after any change of the installed pack or of its dump or replacement switch. Otherwise
// the two flags keep describing the previous state.
void texpack_update_flags() {
  const LoadedTexturePack* p = texpack.pack.get();
  texpack_notices_on = p != nullptr && (p->replacements || p->dump);
  texpack_dump_on = p != nullptr && p->dump;
}

// Takes ownership of `next`; null leaves no pack installed. The old pack is destroyed last, when
// the global pointer and the flags already describe the new state.
void texpack_destroy(LoadedTexturePack* next) {
  std::unique_ptr<LoadedTexturePack> old = std::move(texpack.pack);
  texpack.pack.reset(next);
  texpack_update_flags();
  old.reset();
}

bool texpack_load(const char* directory, int replacements, int dump, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  if (directory == nullptr || directory[0] == '\0') {
    // An empty directory with both switches off is a request to close and succeeds. With either
    // switch on it is an error, and the current pack stays.
    if (replacements == 0 && dump == 0) {
      texpack_close();
      return true;
    }
    put_error(error, error_size, "Select an external texture-pack directory.");
    return false;
  }
  std::unique_ptr<LoadedTexturePack> fresh;
  // Filesystem and allocation calls in build_pack can throw. The exception becomes error text
  // here, and the installed pack remains in place.
  try {
    if (!build_pack(directory, replacements != 0, dump != 0, texpack.pack.get(), fresh, error, error_size)) {
      return false;
    }
  } catch (const std::exception& failure) {
    put_error(error, error_size, failure.what());
    return false;
  }
  set_mode(fresh->replacements ? 1 : fresh->dump ? 1 : 0);
  // build_pack clears the cache only when an old pack exists, so this call also covers a first
  // load.
  clear_cache();
  // release() empties `fresh` and passes ownership to the global, so the summary needs a plain
  // pointer taken beforehand.
  LoadedTexturePack* installed = fresh.get();
  texpack_destroy(fresh.release());
  ++texpack_generation;
  print_summary(*installed);
  return true;
}

void texpack_close() {
  set_mode(0);
  clear_cache();
  texpack_destroy(nullptr);
  ++texpack_generation;
}

bool texpack_reload(char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) {
    put_error(error, error_size, "No texture-pack session is active.");
    return false;
  }
  // The pack that owns this string is destroyed during the load, so the path is copied first. If
  // the load fails, the old pack stays installed.
  const std::string root = p->root;
  return texpack_load(root.c_str(), p->replacements ? 1 : 0, p->dump ? 1 : 0, error, error_size);
}

// Returns the current pack, or null when there is none, whether or not the switch succeeded.
// Asking for the state already set changes nothing.
LoadedTexturePack* hd_set_dump(int on) {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || p->dump == (on != 0)) return p;
  renderer_services.render_context_take("hd_set_dump");
  if (on == 0) {
    char message[256] = {};
    // Pending dumps are completed before switching off. On failure `dump` stays true, but
    // dump_error makes request_dump refuse further work.
    if (keyed_finish_dumps(p->keyed, message, sizeof message) < 0) {
      p->error_text = message;
      p->dump_error = true;
      return p;
    }
  } else if (!p->replacements) {
    texpack_drop_state();
  }
  // Switching dumping off leaves the mode at 1 while replacements are still on.
  set_mode(on != 0 || p->replacements ? 1 : 0);
  p->dump = on != 0;
  p->dump_error = false;
  texpack_update_flags();
  return p;
}

// Forgets what the pack knows about VRAM content, along with the cached compositions. The
// `remembered` rectangles are kept on purpose: texpack_restage_vram calls this first and then
// walks them.
void texpack_drop_state() {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) return;
  clear_cache();
  p->compositions.clear();
  p->composition_bytes = 0;
  p->copy_pending = false;
  hashlist_clear_tracking(p->hashlist);
  keyed_reset_tracking(p->keyed);
}

void texpack_drop_all() { texpack_drop_state(); }

int texpack_replacements_enabled() { return texpack.pack != nullptr && texpack.pack->replacements ? 1 : 0; }

void hd_diag(TexturePackDiag* out) {
  if (out == nullptr) return;
  *out = TexturePackDiag{};
  // Both strings are set before the pack check, so a caller without a pack reads empty text
  // instead of a null pointer.
  out->root = "";
  out->diagnostic = "";
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) return;
  renderer_services.render_context_take("hd_diag");
  out->root = p->root.c_str();
  out->replacements = p->replacements ? 1 : 0;
  // Reports 0 once a dump has failed, even though the pack's own switch is still on.
  out->dump = p->dump && !p->dump_error ? 1 : 0;
  out->active = p->replacements ? 1 : (p->dump ? 1 : 0);
  out->format = p->hashlist != nullptr ? 1 : 2;
  out->draw_queries = p->draw_queries;
  out->matched_draws = p->matched_draws;
  out->ready_draws = p->ready_draws;
  out->applied_draws = p->applied_draws;
  out->composition_hits = p->composition_hits;
  out->composition_builds = p->composition_builds;
  out->composition_pixels = p->composition_pixels;
  out->gl_uploads = p->gl_uploads;
  out->gl_evictions = p->gl_evictions;
  KeyedEngineStats keyed{};
  keyed_stats(p->keyed, &keyed);
  out->dumped_textures = keyed.dumped_textures;
  out->pending_dump_sources = keyed.pending_dump_sources;
  out->decoded_images = keyed.decoded_images;
  out->decode_evictions = keyed.decode_evictions;
  out->decoded_bytes = keyed.decoded_bytes;
  out->replacement_count = keyed.replacements;
  if (p->hashlist != nullptr) {
    HashListStats hs{};
    hashlist_stats(p->hashlist, &hs);
    out->replacement_count = hs.replacements;
  }
  std::string text = keyed.diagnostic != nullptr ? keyed.diagnostic : "";
  if (!p->error_text.empty()) {
    // Both texts are shown when both exist: "a" and "b" give "a; b".
    if (!text.empty()) text += "; ";
    text += p->error_text;
  }
  // The record holds only a pointer, so the text has to live in the pack. Repeating the last text
  // reuses its entry, which keeps regular polling from growing the pool.
  if (p->diagnostic_pool.empty() || p->diagnostic_pool.back() != text) p->diagnostic_pool.push_back(text);
  out->diagnostic = p->diagnostic_pool.back().c_str();
}

LoadedTexturePack* texpack_current() { return texpack.pack.get(); }

LoadedTexturePack* texpack_count_applied() {
  LoadedTexturePack* p = texpack.pack.get();
  if (p != nullptr) ++p->applied_draws;
  return p;
}

LoadedTexturePack* texpack_count_gl_texture(int32_t evicted) {
  LoadedTexturePack* p = texpack.pack.get();
  // A nonzero argument counts an eviction, zero counts an upload.
  if (p != nullptr) ++(evicted != 0 ? p->gl_evictions : p->gl_uploads);
  return p;
}

void texpack_set_vram(uint16_t* vram) { texpack.vram = vram; }

void texpack_suppress_dumps(int on) { texpack.suppress_dumps = on != 0; }
