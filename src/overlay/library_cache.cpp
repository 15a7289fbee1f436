// The library cache on disk: its layout, the start-up of the native overlay system, the inventory that indexes
// every library and its manifest without loading code, and the lazy load of a library the dispatcher meets.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/code_validity.h"
#include "overlay/data_shards.h"
#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

namespace {

// Order is preference: overlay_cache_inventory gives the first priority 2 and the second 1, and
// better compares priority before age.
constexpr const char* kCompilers[] = {"gcc", "tcc"};
constexpr const char* kResidentText = "corvaline bios resident shard v1";

// Judges by the first character alone: unset, empty and anything starting with 0 are off, while
// even "no" is on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A failed stat gives 0, which ranks the library as the oldest in better.
int64_t write_time(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

// A directory that cannot be opened yields an empty list. Names are sorted because readdir
// promises no order and the index should not depend on it.
std::vector<std::string> library_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      uint32_t region = 0, key = 0;
      if (overlay_library_name_parse(e->d_name, &region, &key)) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Adds only paths not yet indexed, so a rescan keeps the existing entries along with their
// load_failed marks.
void index_directory(const std::string& dir, uint8_t priority) {
  OverlayNativeState& s = overlay_native;
  for (const std::string& name : library_files(dir)) {
    const std::string path = dir + "/" + name;
    if (std::any_of(s.index.begin(), s.index.end(), [&](const OverlayLibraryEntry& e) { return e.path == path; })) {
      continue;
    }
    if (s.index.size() >= static_cast<size_t>(OVERLAY_INDEX_CAP)) {
      overlay_loader_message(
          "*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
          "interpreted. Raise CACHE_IDX_CAP.",
          OVERLAY_INDEX_CAP, dir.c_str());
      return;
    }
    OverlayLibraryEntry e{};
    overlay_library_name_parse(name, &e.region, &e.key);
    e.segment = overlay_directory_segment(dir);
    e.write_time = write_time(path);
    e.priority = priority;
    e.path = path;
    s.index.push_back(e);
  }
}

// Loads every library of a directory once to read its ABI tag; a stale one leaves the index (its file stays).
// The marker spares later starts the loads once every library passed.
void abi_preflight(const std::string& dir) {
  char name[32];
  // The tag is part of the marker's name, so a new ABI tag finds no marker and the folder's
  // libraries are tested again.
  std::snprintf(name, sizeof name, "/.abi_%08x.ok", OVERLAY_ABI_TAG);
  const std::string marker = dir + name;
  if (exists(marker)) return;
  OverlayNativeState& s = overlay_native;
  int rejected = 0, kept = 0;
  // No increment in the header: a removal moves another entry into position i, and that one has to
  // be tested next.
  for (size_t i = 0; i < s.index.size();) {
    // Keeps to files directly in dir. The prefix alone would also match its seg-kuseg and
    // seg-kseg1 subfolders, which get their own pass and marker.
    if (s.index[i].path.compare(0, dir.size() + 1, dir + "/") != 0 ||
        s.index[i].path.find('/', dir.size() + 1) != std::string::npos) {
      ++i;
      continue;
    }
    void* h = dlopen(s.index[i].path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto abi = h != nullptr ? reinterpret_cast<OverlayAbiFn>(dlsym(h, OVERLAY_EXPORT_ABI)) : nullptr;
    const bool ok = abi != nullptr && abi() == OVERLAY_ABI_TAG;
    if (h != nullptr) dlclose(h);
    if (ok) {
      ++kept;
      ++i;
      continue;
    }
    ++rejected;
    // The last entry fills the gap, so positions in the index shift. LazyEntry.library stores such
    // positions, which is why the inventory rebuilds the lazy list after this step.
    s.index[i] = s.index.back();
    s.index.pop_back();
  }
  if (rejected != 0) {
    overlay_loader_message("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
  } else if (kept != 0) {
    std::ofstream(marker, std::ios::binary).flush();
  }
}

bool resident_marker(const std::string& path) {
  std::ifstream f(overlay_library_sibling(path, ".resident"), std::ios::binary);
  char buf[256] = {};
  // Reads at most 255 of the 256 zeroed bytes, so strstr finds a terminator.
  f.read(buf, 255);
  return f.gcount() > 0 && std::strstr(buf, kResidentText) != nullptr;
}

// Drops the segment bits, so all views of one physical address share a slot, and keeps 16 bits of
// the product: 0x80010004 becomes 0x10004 * 31153, whose low half is 0xE6C4.
uint32_t lazy_slot(uint32_t entry) { return ((entry & 0x1FFFFFFFu) * 31153u) & 0xFFFFu; }

}  // namespace

// Compares guest RAM under the entry's ranges with the manifest's checksum and remembers the
// verdict in check: 0 not judged yet, 1 match, 2 no match. While the ranges' generation stays the
// same, later calls reuse the verdict and skip the checksum.
bool overlay_lazy_entry_validate(LazyEntry& e) {
  if (!overlay_manifest_candidate_complete(e.cand)) return false;
  uint32_t starts[OVERLAY_MAX_RANGES];
  for (int i = 0; i < e.cand.nranges; ++i) starts[i] = e.cand.range_start[i] & 0x1FFFFFFFu;
  const uint32_t gen = overlay_ranges_generation(starts, e.cand.range_len, e.cand.nranges);
  // A new entry has gen_sum 0, which a real generation could equal, so check must be set as well
  // before the verdict counts.
  if (gen == e.gen_sum && e.check != 0) return e.check == 1;
  const uint32_t crc = overlay_ranges_crc(starts, e.cand.range_len, e.cand.nranges);
  overlay_native.last_crc = crc;
  e.gen_sum = gen;
  const bool ok = crc == e.cand.crc && overlay_ranges_plausible(starts, e.cand.range_len, e.cand.nranges);
  e.check = ok ? 1 : 2;
  return ok;
}

namespace {

// Strict order: priority, then newer write time, then the greater path. Indexed paths are unique,
// so two different libraries never tie, and an older priority 2 library beats a newer priority 1
// one.
bool better(const OverlayLibraryEntry& a, const OverlayLibraryEntry& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  if (a.write_time != b.write_time) return a.write_time > b.write_time;
  return a.path > b.path;
}

}  // namespace

const char* overlay_cache_arch() { return "linux-x64"; }

bool overlay_library_loaded(const std::string& path) {
  const auto& p = overlay_native.loaded_paths;
  return std::find(p.begin(), p.end(), path) != p.end();
}

// The root and the game identifier are kept whole: a shortened path would name another folder.
std::string overlay_cache_compiler_dir(const char* compiler) {
  const OverlayNativeState& s = overlay_native;
  char last[64];
  std::snprintf(last, sizeof last, OVERLAY_CACHE_LEAF_FORMAT, OVERLAY_CODEGEN_GENERATION, OVERLAY_CODEGEN_HASH,
                s.config_hash, OVERLAY_FLAVOUR);
  // The codegen hash and the configuration hash are both in the last part, so libraries built
  // under other values lie in a folder this run does not load from.
  return s.cache_root + "/" + s.game_id + "/" + compiler + "/" + overlay_cache_arch() + "/" + last;
}

void overlay_native_reset_state() {
  overlay_warm_stop();
  OverlayNativeState& s = overlay_native;
  overlay_native_active = false;
  s.native_enabled = true;
  s.frozen = false;
  s.count = 0;
  for (auto& h : s.hash) h = {0, -1};
  std::fill(std::begin(s.entry_bits), std::end(s.entry_bits), 0u);
  std::fill(std::begin(s.page_head), std::end(s.page_head), -1);
  s.link_count = 0;
  s.link_overflow = false;
  for (auto& e : s.owner_cache) e = {0, 0, -1};
  s.cand_gen = 1;
  for (auto& m : s.miss) m = {};
  s.write_gen = s.load_gen = 1;
  s.depth = 0;
  s.in_progress = 0;
  s.pending_flush = nullptr;
  std::fill(std::begin(s.owners), std::end(s.owners), nullptr);
  s.ring.clear();
  for (auto& h : s.hot) h = {};
  s.block_count = 0;
  s.last_crc = 0;
  s.c = OverlayNativeCounters{};
  s.index.clear();
  s.lazy.clear();
  std::fill(std::begin(s.lazy_hash), std::end(s.lazy_hash), -1);
  s.lazy_overflow = false;
  s.loaded_paths.clear();
  s.regions_checked_count = 0;
  s.lazy_attempted = false;
  s.load_us_total = s.load_us_max = s.load_us_last = 0;
  // Also wipes the interrupt settings, which is why startup reads its environment variables after
  // the reset.
  overlay_irq_reset();
  overlay_shadow_reset();
  overlay_pair_bundles_reset();
  overlay_publication_reset_root();
}

// Indexes the library files, drops those the preflight rejects, then rebuilds the lazy list and
// entry bits from the manifests. s.index is added to, not cleared, so a rescan keeps each
// library's history, while the lists that refer to index positions are made anew.
void overlay_cache_inventory() {
  OverlayNativeState& s = overlay_native;
  for (size_t k = 0; k < 2; ++k) {
    const std::string dir = overlay_cache_compiler_dir(kCompilers[k]);
    const uint8_t priority = static_cast<uint8_t>(2 - k);
    for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
      const std::string d = dir + sub;
      index_directory(d, priority);
      abi_preflight(d);
    }
  }
  // Waits until every directory has been through the preflight, since removals there reorder the
  // index.
  for (OverlayLibraryEntry& e : s.index) e.resident = resident_marker(e.path) ? 1 : 0;
  std::fill(std::begin(s.entry_bits), std::end(s.entry_bits), 0u);
  std::fill(std::begin(s.lazy_hash), std::end(s.lazy_hash), -1);
  s.lazy.clear();
  s.lazy_overflow = false;
  for (size_t li = 0; li < s.index.size() && !s.lazy_overflow; ++li) {
    OverlayLibraryEntry& e = s.index[li];
    e.manifest_count = e.indexed = 0;
    e.manifest_valid = 0;
    OverlayManifest m;
    const std::string ranges = overlay_library_sibling(e.path, ".ranges");
    // Without a readable manifest the library stays indexed but gets no lazy entries, so
    // overlay_lazy_load never picks it.
    if (!overlay_manifest_parse(ranges, &m, nullptr)) continue;
    if (m.segment != e.segment) {
      overlay_loader_message("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                             ranges.c_str(), m.segment, e.segment);
      continue;
    }
    e.manifest_valid = 1;
    e.manifest_count = static_cast<int32_t>(m.candidates.size());
    for (const ManifestCandidate& c : m.candidates) {
      // The list is cut off here. The library then has indexed below manifest_count, which bars it
      // from the preload and from passing exact_guarded.
      if (s.lazy.size() >= static_cast<size_t>(OVERLAY_LAZY_CAP)) {
        s.lazy_overflow = true;
        break;
      }
      overlay_entry_bit_set(c.entry & 0x1FFFFFFFu);
      const uint32_t slot = lazy_slot(c.entry);
      // Takes the old chain head as next_hash before the following line makes this entry the head.
      // The two zeros leave it unjudged, so its first validation computes the checksum.
      s.lazy.push_back(LazyEntry{static_cast<int32_t>(li), c, 0, 0, s.lazy_hash[slot]});
      s.lazy_hash[slot] = static_cast<int32_t>(s.lazy.size() - 1);
      ++e.indexed;
    }
  }
  // Functions already loaded need their bits again, because the clearing above removed them too.
  for (int32_t i = 0; i < s.count; ++i) overlay_entry_bit_set(s.cand[i].addr);
  // An empty index may mean libraries built under another hash, so sibling folders starting with
  // cg are searched and those holding libraries are reported. Nothing is loaded from them.
  if (s.index.empty()) {
    for (const char* compiler : kCompilers) {
      const std::string expected = overlay_cache_compiler_dir(compiler);
      const std::string parent = expected.substr(0, expected.rfind('/'));
      DIR* d = opendir(parent.c_str());
      if (d == nullptr) continue;
      while (dirent* ent = readdir(d)) {
        const std::string other = parent + "/" + ent->d_name;
        if (std::strncmp(ent->d_name, "cg", 2) != 0 || other == expected || library_files(other).empty()) continue;
        const std::string tail = expected.substr(s.cache_root.size() + 1);
        const std::string other_tail = other.substr(s.cache_root.size() + 1);
        overlay_loader_message(
            "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. "
            "The autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads "
            "-> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
            "--recompiler/--runtime-include to match THIS build's framework.",
            s.cache_root.c_str(), tail.c_str(), s.cache_root.c_str(), other_tail.c_str());
      }
      closedir(d);
    }
  }
  if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                 static_cast<int>(s.index.size()), overlay_cache_arch());
    for (size_t i = 0; i < s.index.size(); ++i) {
      const OverlayLibraryEntry& e = s.index[i];
      std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", static_cast<int>(i),
                   e.path.substr(e.path.rfind('/') + 1).c_str(), e.region, e.indexed,
                   e.resident != 0 ? ", BIOS-resident" : "");
    }
  }
}

// Asks only whether a library that is not loaded and has not failed lists this address as an
// entry; whether RAM matches is not tested. The full address is compared because other segments
// share the slot.
bool overlay_lazy_has_entry(uint32_t address) {
  const OverlayNativeState& s = overlay_native;
  for (int32_t i = s.lazy_hash[lazy_slot(address)]; i >= 0; i = s.lazy[i].next_hash) {
    const LazyEntry& e = s.lazy[i];
    if (e.cand.entry == address && !overlay_library_loaded(s.index[e.library].path) &&
        s.index[e.library].load_failed == 0)
      return true;
  }
  return false;
}

// The region base of p: the walk back over code-dirty pages, not below the main executable's end.
uint32_t overlay_region_base(uint32_t p) {
  // Pages are 4 KB. Below 0x10000 the walk may reach page 0, from there up to overlay_region_floor
  // it stops at page 16, and otherwise at the floor's own page.
  const uint32_t floor_page = p < 0x10000u ? 0 : p < overlay_region_floor ? 16 : overlay_region_floor >> 12;
  uint32_t page = p >> 12;
  while (page > floor_page) {
    const uint32_t prev = page - 1;
    // One bit for each page, 32 to a word: page 0x122 is bit 2 of word 9. For p = 0x123456 with
    // pages 0x122 and 0x121 dirty, 0x120 clean and the floor lower still, the base is 0x121000.
    // The page of p itself is not tested.
    if (((code_dirty_word(prev >> 5) >> (prev & 31u)) & 1u) == 0) break;
    page = prev;
  }
  return page << 12;
}

namespace {

bool lazy_covers(const LazyEntry& e, uint32_t p) {
  for (int r = 0; r < e.cand.nranges; ++r) {
    const uint32_t st = e.cand.range_start[r] & 0x1FFFFFFFu;
    if (p >= st && p - st < e.cand.range_len[r]) return true;
  }
  return false;
}

// Every manifest entry of the library matches guest RAM now.
bool exact_guarded(int32_t library) {
  OverlayNativeState& s = overlay_native;
  int32_t valid = 0;
  for (LazyEntry& e : s.lazy) {
    if (e.library != library) continue;
    if (!overlay_lazy_entry_validate(e)) return false;
    ++valid;
  }
  // Equal to manifest_count only if the whole manifest was indexed, so a library cut off at the
  // cap never passes; an empty manifest does not either.
  return valid >= 1 && valid == s.index[library].manifest_count;
}

// The library to load for p: among the not yet loaded, unfailed, unsuppressed libraries with a valid entry at p
// (else, with a valid entry whose ranges hold p, in p's region), the best of those that match RAM whole, or the
// best of p's region; the higher priority between the two; -1 when none is left.
int32_t choose_library(uint32_t seg, uint32_t p, uint32_t base, const std::vector<bool>& tried) {
  OverlayNativeState& s = overlay_native;
  // The first pass wants an entry exactly at p. The second runs only when that found nothing and
  // accepts code around p, in p's own region.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t region_best = -1, guarded_best = -1;
    for (LazyEntry& e : s.lazy) {
      const OverlayLibraryEntry& lib = s.index[e.library];
      if (tried[e.library] || lib.load_failed != 0 || lib.suppressed != 0 || overlay_library_loaded(lib.path)) continue;
      if ((e.cand.entry & 0xE0000000u) != seg) continue;
      const bool exact = (e.cand.entry & 0x1FFFFFFFu) == p;
      if (pass == 0 ? !exact : (!lazy_covers(e, p) || lib.region != base)) continue;
      if (!overlay_lazy_entry_validate(e)) continue;
      if (lib.region == base && (region_best < 0 || better(lib, s.index[region_best]))) region_best = e.library;
      if ((guarded_best < 0 || better(lib, s.index[guarded_best])) && exact_guarded(e.library)) {
        guarded_best = e.library;
      }
    }
    if (guarded_best >= 0 && region_best >= 0) {
      // With equal priorities the library that matches RAM whole wins; a region match of priority
      // 2 still beats a whole match of priority 1.
      return s.index[region_best].priority > s.index[guarded_best].priority ? region_best : guarded_best;
    }
    if (guarded_best >= 0 || region_best >= 0) return guarded_best >= 0 ? guarded_best : region_best;
  }
  return -1;
}

}  // namespace

// Returns 1 once a library has been loaded for p and 0 when none can be. Each round takes the best
// remaining choice, so a failed load falls through to the next best.
int overlay_lazy_load(uint32_t seg, uint32_t p) {
  OverlayNativeState& s = overlay_native;
  if (s.frozen) return 0;
  const uint32_t base = overlay_region_base(p);
  bool seen = false;
  for (int32_t i = 0; i < s.regions_checked_count && !seen; ++i) seen = s.regions_checked[i] == base;
  if (!seen && s.regions_checked_count < 256) s.regions_checked[s.regions_checked_count++] = base;
  std::vector<bool> tried(s.index.size(), false);
  for (size_t round = 0; round < s.index.size(); ++round) {
    const int32_t best = choose_library(seg, p, base, tried);
    if (best < 0) return 0;
    tried[best] = true;
    s.lazy_attempted = true;
    void* warm = overlay_warm_claim(s.index[best].path);
    const int n = overlay_library_load(s.index[best].path.c_str(), nullptr);
    // Closed only after the load, so a library mapped ahead of time stays mapped until the loader
    // has had its turn; this gives up just the claimed handle.
    if (warm != nullptr) dlclose(warm);
    if (n > 0) return 1;
    // Lasts beyond this call: later lookups pass the library over until the state is reset.
    s.index[best].load_failed = 1;
  }
  return 0;
}

// Libraries from different compilers can share region and key, so the search goes on after a
// mismatch and one full match is enough.
bool overlay_library_matches_ram(uint32_t region, uint32_t key) {
  const OverlayNativeState& s = overlay_native;
  for (size_t i = 0; i < s.index.size(); ++i) {
    const OverlayLibraryEntry& e = s.index[i];
    if (e.region != region || e.key != key || e.manifest_valid == 0 || e.indexed != e.manifest_count) continue;
    if (exact_guarded(static_cast<int32_t>(i))) return true;
  }
  return false;
}

// BIOS-resident libraries whose manifests are wholly indexed are loaded at start, not on first use.
void overlay_bios_shard_preload() {
  OverlayNativeState& s = overlay_native;
  int libraries = 0, candidates = 0;
  for (const OverlayLibraryEntry& e : s.index) {
    if (e.resident == 0 || e.manifest_count < 1 || e.indexed != e.manifest_count || e.suppressed != 0 ||
        overlay_library_loaded(e.path)) {
      continue;
    }
    const int n = overlay_library_load(e.path.c_str(), nullptr);
    if (n > 0) {
      ++libraries;
      candidates += n;
    }
  }
  if (libraries != 0) {
    overlay_loader_message("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
  }
}

// Picks up libraries added while running. Before startup has finished, or while frozen, it does
// nothing.
void overlay_cache_rescan() {
  OverlayNativeState& s = overlay_native;
  if (!overlay_native_active || s.frozen) return;
  overlay_cache_inventory();
  overlay_bios_shard_preload();
  s.regions_checked_count = 0;
  overlay_bump_load_generation();
}

void overlay_loader_set_frozen(bool frozen) { overlay_native.frozen = frozen; }
int overlay_loader_frozen() { return overlay_native.frozen ? 1 : 0; }

// Brings the system up in a fixed order: reset, paths and hash, host table, inventory, preload,
// then most settings from the environment. The inventory builds its folder names from the root,
// game identifier and hash, so these must be set before it.
void overlay_native_startup(const char* cache_root, const char* game_id, uint32_t identity) {
  overlay_native_reset_state();
  OverlayNativeState& s = overlay_native;
  s.cache_root = cache_root != nullptr ? cache_root : "";
  s.game_id = game_id != nullptr ? game_id : "";
  s.config_hash = identity;
  // The shard store keeps its files beside this game's libraries, so one cache folder holds all of its output.
  datashard_set_dir(s.cache_root.c_str(), s.game_id.c_str());
  s.hot_table_on = env_on("PSX_RUNTIME_PERF_DIAG");
  overlay_fp_log_set_enabled(env_on("PSX_OVERLAY_FP_LOG"));
  const char* defer = std::getenv("PSX_OVERLAY_UNIT_DEFER");
  // On by default and even when empty; only a value starting with 0, n or N turns it off.
  s.unit_defer = defer == nullptr || (defer[0] != '0' && defer[0] != 'n' && defer[0] != 'N');
  overlay_host_table_init();
  overlay_cache_inventory();
  overlay_bios_shard_preload();
  overlay_warm_start();
  if (const char* list = std::getenv("PSX_NATIVE_BLOCK"); list != nullptr && list[0] != '\0') {
    int added = 0;
    // Takes numbers in the forms strtoul knows with base 0 and steps over characters that start
    // none, so in "0x80010000,0x80020000" the comma is skipped as a separator.
    for (const char* q = list; *q != '\0';) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(q, &end, 0);
      if (end == q) {
        ++q;
        continue;
      }
      if (v != 0 && overlay_native_block_add(static_cast<uint32_t>(v)) > added) ++added;
      q = end;
    }
    overlay_loader_message("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies",
                           list);
  }
  if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
    s.native_enabled = false;
    overlay_loader_message("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_irq_configure(true, 0);
    overlay_loader_message("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* r = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); r != nullptr && r[0] != '\0') {
    uint32_t n = static_cast<uint32_t>(std::strtoul(r, nullptr, 0));
    // Rate 0 would suppress everything, so 0 or text without a number becomes 1, which lets each
    // call pass the rate test.
    n = n == 0 ? 1 : n;
    overlay_irq_configure(true, n);
    overlay_loader_message("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char* b = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); b != nullptr && b[0] != '\0') {
    const uint32_t n = static_cast<uint32_t>(std::strtoul(b, nullptr, 0));
    overlay_irq_set_budget(n);
    overlay_loader_message("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
  }
  const bool no_cdrom = env_on("PSX_OVERLAY_IRQ_NO_CDROM");
  const bool defer_cdrom = env_on("PSX_OVERLAY_IRQ_DEFER_CDROM");
  const bool post_pump = env_on("PSX_OVERLAY_IRQ_POST_PUMP");
  overlay_irq_set_flags(no_cdrom, defer_cdrom, post_pump);
  if (no_cdrom) overlay_loader_message("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  if (defer_cdrom) overlay_loader_message("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  if (post_pump) overlay_loader_message("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  if (env_on("PSX_OVERLAY_DIFF")) {
    overlay_diff_set_enabled(true);
    overlay_loader_message("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char* d = std::getenv("PSX_OVERLAY_DIFF_ADDR"); d != nullptr && d[0] != '\0') {
    const uint32_t a = static_cast<uint32_t>(std::strtoul(d, nullptr, 0));
    overlay_diff_set_address(a);
    overlay_loader_message("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", a);
  }
  // Set last, so overlay_cache_rescan stays idle until startup is done.
  overlay_native_active = true;
}
