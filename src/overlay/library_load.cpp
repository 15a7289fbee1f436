// Turning a cached library into candidates: load it, check it against its manifest and the ABI, hand it the
// host table and register one candidate per exported function the manifest describes.
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

namespace {

// Ranks a library by whole path components, ignoring case: "x/GCC/y.so" gives 2, "x/tcc/y.so"
// gives 1 and "x/gcc-old/y.so" gives 0. When both names occur, gcc wins.
uint8_t path_priority(const std::string& path) {
  auto has = [&](const char* name) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end - start == std::strlen(name) && strncasecmp(path.c_str() + start, name, end - start) == 0) return true;
      start = end + 1;
    }
    return false;
  };
  return has("gcc") ? 2 : has("tcc") ? 1 : 0;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Returns 0 so that a failing load can release its handle and report failure in one statement.
// Null means nothing was opened yet.
int refuse(void* handle) {
  if (handle != nullptr) dlclose(handle);
  return 0;
}

// The function exports of the library: every dynamic symbol named "func_" and eight hex digits.
template <typename Fn> void each_function_export(void* handle, Fn fn) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  const ElfW(Sym)* symtab = nullptr;
  const char* strtab = nullptr;
  const ElfW(Word)* hash = nullptr;
  const uint32_t* gnu_hash = nullptr;
  // The d_ptr values are used as they stand, which relies on the loader having already turned them
  // into run-time addresses, as glibc does. Symbol values are still relative, so l_addr is added
  // to those further down.
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_SYMTAB) symtab = reinterpret_cast<const ElfW(Sym)*>(d->d_un.d_ptr);
    if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (d->d_tag == DT_HASH) hash = reinterpret_cast<const ElfW(Word)*>(d->d_un.d_ptr);
    if (d->d_tag == DT_GNU_HASH) gnu_hash = reinterpret_cast<const uint32_t*>(d->d_un.d_ptr);
  }
  if (symtab == nullptr || strtab == nullptr) return;
  uint32_t count = 0;
  if (hash != nullptr) {
    // The second word of a SysV hash table is its chain count, which equals the number of dynamic
    // symbols.
    count = hash[1];
  } else if (gnu_hash != nullptr) {
    // The symbol count of a GNU hash table: past the last chain's end.
    const uint32_t nbuckets = gnu_hash[0], symoffset = gnu_hash[1], bloom = gnu_hash[2];
    // Four header words come first, then the bloom filter, whose words are address-sized: on a
    // 64-bit target each takes two of these 32-bit units.
    const uint32_t* buckets = gnu_hash + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
    const uint32_t* chain = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b) last = buckets[b] > last ? buckets[b] : last;
    // An empty bucket holds 0, so a maximum below symoffset means no symbol is hashed and count
    // stays 0. Otherwise the chain is followed to its end mark, the low bit: with symoffset 5,
    // highest bucket 9, chain[4] even and chain[5] odd, last becomes 10 and count 11.
    if (last >= symoffset) {
      while ((chain[last - symoffset] & 1u) == 0) ++last;
      count = last + 1;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const ElfW(Sym)& sym = symtab[i];
    if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
    const char* name = strtab + sym.st_name;
    if (std::strlen(name) != 13 || std::strncmp(name, OVERLAY_EXPORT_FUNC_PREFIX, 5) != 0) continue;
    uint32_t value = 0;
    bool hex = true;
    for (int k = 5; k < 13 && hex; ++k) {
      const char c = name[k];
      hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. A character that
      // is not hex also yields a number here, but it clears hex and the result is dropped.
      value = (value << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (hex && value != 0) fn(name, value, reinterpret_cast<void*>(map->l_addr + sym.st_value));
  }
}

struct PairBundle {
  uint64_t pair_id;
  std::vector<ManifestCandidate> candidates;
  uint8_t priority;
  int provenance;
};
// Once this many bundles are held, further libraries still load, but a later twin of one of them
// is no longer recognised and registers its own candidates.
constexpr size_t kBundleCap = 4096;
std::vector<PairBundle> g_bundles;

bool same_candidates(const std::vector<ManifestCandidate>& a, const std::vector<ManifestCandidate>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const ManifestCandidate &x = a[i], &y = b[i];
    if (x.entry != y.entry || x.crc != y.crc || x.present != y.present || x.nranges != y.nranges) return false;
    for (int r = 0; r < x.nranges; ++r) {
      // Range starts are compared without their segment bits, so 0x80012000 and 0xA0012000 count
      // as equal. Entries must match exactly, and the candidates must come in the same order.
      if ((x.range_start[r] & 0x1FFFFFFFu) != (y.range_start[r] & 0x1FFFFFFFu) || x.range_len[r] != y.range_len[r]) {
        return false;
      }
    }
  }
  return true;
}

// A second library that is the same compiled pair as one already loaded: same pair id, tier, provenance and
// manifest. An unknown provenance never matches.
bool find_pair_bundle(const OverlayManifest& m, uint8_t priority) {
  if (!m.has_pair_id || m.provenance == -1) return false;
  for (const PairBundle& b : g_bundles) {
    if (b.pair_id == m.pair_id && b.priority == priority && b.provenance == m.provenance &&
        same_candidates(b.candidates, m.candidates)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Has to go together with the candidate table: a bundle that outlived its candidates would make a
// reloaded library pass as a duplicate of functions that are no longer registered.
void overlay_pair_bundles_reset() { g_bundles.clear(); }

// Returns 1 when the indexed library must not be loaded. The first shortfall sets suppressed,
// which later calls see at once, so a library is counted and reported a single time. With 10 slots
// left, needed 10 passes and 11 suppresses.
int overlay_shortfall_check(int32_t index, int needed) {
  OverlayNativeState& s = overlay_native;
  OverlayLibraryEntry& e = s.index[index];
  if (e.suppressed != 0) return 1;
  if (OVERLAY_CANDIDATE_CAP - s.count >= needed) return 0;
  e.suppressed = 1;
  s.c.candidate_overflow += static_cast<uint64_t>(needed);
  overlay_loader_message(
      "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
      "native coverage is falling back to the interpreter",
      OVERLAY_CANDIDATE_CAP, e.path.c_str(), needed, OVERLAY_CANDIDATE_CAP - s.count);
  return 1;
}

// Returns the number of candidates registered, 0 on refusal, or -1 for a validated duplicate. It
// takes over a preloaded handle: every refusal and the duplicate case close it, so the caller must
// not use it afterwards. The manifest checks come before dlopen, so a library they reject is not
// mapped here.
int overlay_library_load(const char* path_text, void* preloaded) {
  OverlayNativeState& s = overlay_native;
  const std::string path = path_text;
  if (s.loaded_paths.size() >= static_cast<size_t>(OVERLAY_INDEX_CAP)) {
    overlay_loader_message(
        "*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
        "MAX_LOADED_DLLS.",
        OVERLAY_INDEX_CAP, path.c_str());
    return refuse(preloaded);
  }
  uint8_t priority = path_priority(path);
  int32_t index = -1;
  for (size_t i = 0; i < s.index.size(); ++i) {
    if (s.index[i].path == path) {
      index = static_cast<int32_t>(i);
      // The priority stored in the index overrides the one derived from the path.
      priority = s.index[i].priority;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  OverlayManifest m;
  const std::string ranges = overlay_library_sibling(path, ".ranges");
  if (!overlay_manifest_parse(ranges, &m, nullptr)) {
    overlay_loader_message("no/empty manifest %s — DLL left to interpreter", ranges.c_str());
    return refuse(preloaded);
  }
  const uint32_t dir_seg = overlay_directory_segment(directory_of(path));
  if (m.segment != dir_seg) {
    overlay_loader_message("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                           ranges.c_str(), m.segment, dir_seg);
    return refuse(preloaded);
  }
  const int needed = static_cast<int>(m.candidates.size());
  const bool duplicate = find_pair_bundle(m, priority);
  if (index >= 0 && !duplicate) {
    // With the table already full, want is at least 1 whatever the manifest holds, so the
    // shortfall check is certain to suppress the library. A duplicate skips this block because it
    // needs no slots.
    const int want =
        s.count < OVERLAY_CANDIDATE_CAP ? needed : (s.index[index].indexed > 1 ? s.index[index].indexed : 1);
    if ((s.count >= OVERLAY_CANDIDATE_CAP && s.index[index].suppressed != 0) || overlay_shortfall_check(index, want)) {
      return refuse(preloaded);
    }
  }
  void* handle = preloaded != nullptr ? preloaded : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    overlay_loader_message("dlopen(%s) failed: %s", path.c_str(), why != nullptr ? why : "unknown error");
    return 0;
  }
  const auto abi = reinterpret_cast<OverlayAbiFn>(dlsym(handle, OVERLAY_EXPORT_ABI));
  const uint32_t tag = abi != nullptr ? abi() : 0;
  if (tag != OVERLAY_ABI_TAG) {
    overlay_loader_message("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                           path.c_str(), tag, OVERLAY_ABI_TAG);
    return refuse(handle);
  }
  const auto pair = reinterpret_cast<OverlayPairIdFn>(dlsym(handle, OVERLAY_EXPORT_PAIR_ID));
  // The two sides must agree on whether a pair id exists as well as on its value, so a library
  // with an id beside a manifest without one is refused too.
  if ((pair != nullptr) != m.has_pair_id || (pair != nullptr && pair() != m.pair_id)) {
    overlay_loader_message(
        "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
        "progress)",
        path.c_str());
    return refuse(handle);
  }
  const auto init = reinterpret_cast<OverlayInitFn>(dlsym(handle, OVERLAY_EXPORT_INIT));
  if (init == nullptr) {
    overlay_loader_message("no overlay_init in %s", path.c_str());
    return refuse(handle);
  }
  for (const ManifestCandidate& c : m.candidates) {
    char name[16];
    // The lookup uses upper-case digits, so entry 0x8001ABC0 needs the export func_8001ABC0.
    // Checking all names before init means a partly matching library registers nothing.
    std::snprintf(name, sizeof name, "func_%08X", c.entry);
    if (dlsym(handle, name) == nullptr) {
      overlay_loader_message("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path.c_str(), name);
      return refuse(handle);
    }
  }
  const auto flush = reinterpret_cast<OverlayLibraryFlushFn>(dlsym(handle, OVERLAY_EXPORT_FLUSH));
  if (flush == nullptr) {
    overlay_loader_message("no ABI-v11 cycle flush export in %s", path.c_str());
    return refuse(handle);
  }
  // Tested only after the library has passed the same export checks as any other. Its path is
  // recorded, so a later adoption of the same file is refused, but the mapping is dropped and no
  // owner slot is used.
  if (duplicate) {
    ++s.c.pair_aliases;
    overlay_loader_message("validated duplicate overlay pair in %s -- reusing canonical candidate bundle",
                           path.c_str());
    s.loaded_paths.push_back(path);
    dlclose(handle);
    return -1;
  }
  // The load counter doubles as the owner slot. It advances only at the end of a successful load,
  // so a failed one leaves its slot to the next library.
  const uint32_t owner = s.c.loads;
  if (owner >= static_cast<uint32_t>(OVERLAY_OWNER_SLOTS)) {
    overlay_loader_message("overlay DLL owner table full for %s", path.c_str());
    return refuse(handle);
  }
  // Registration is all or nothing as far as space goes. This also covers a library outside the
  // index, for which the earlier check did not run.
  if (OVERLAY_CANDIDATE_CAP - s.count < needed) {
    s.c.candidate_overflow += static_cast<uint64_t>(needed);
    overlay_loader_message(
        "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
        "native coverage is falling back to the interpreter",
        OVERLAY_CANDIDATE_CAP, path.c_str(), needed);
    return refuse(handle);
  }
  // The host table must be in place before registration makes the library's functions reachable.
  init(overlay_host_table());
  s.owners[owner] = flush;
  int registered = 0;
  uint64_t refused = 0;
  // The map points into m.candidates, which must not change while the exports are walked.
  std::unordered_map<uint32_t, const ManifestCandidate*> by_entry;
  by_entry.reserve(m.candidates.size());
  for (const ManifestCandidate& c : m.candidates) by_entry.emplace(c.entry, &c);
  each_function_export(handle, [&](const char*, uint32_t value, void* address) {
    const auto it = by_entry.find(value);
    if (it == by_entry.end() || it->second->nranges == 0) {
      ++s.c.unregistered_funcs;
      return;
    }
    const int r = overlay_candidates_register(value & 0x1FFFFFFFu, reinterpret_cast<OverlayNativeFn>(address),
                                              *it->second, owner, priority);
    registered += r;
    refused += r == 0 ? 1 : 0;
  });
  // Only a completely registered library is remembered, because a later twin is closed on the
  // strength of these candidates standing in for all of its own.
  if (m.has_pair_id && registered == needed && m.provenance != -1 && g_bundles.size() < kBundleCap) {
    g_bundles.push_back(PairBundle{m.pair_id, m.candidates, priority, m.provenance});
  }
  if (refused == 0) {
    overlay_loader_message("loaded %s -> %d candidates (%u no-manifest)", path.c_str(), registered,
                           static_cast<unsigned>(s.c.unregistered_funcs));
  } else {
    overlay_loader_message(
        "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage "
        "is falling back to the interpreter. Raise CAND_CAP.",
        OVERLAY_CANDIDATE_CAP, path.c_str(), registered, static_cast<unsigned long long>(refused));
  }
  if (registered == 0) {
    // The flush pointer leads into the library, so it is cleared before the handle is closed. With
    // no candidate registered, no table entry points into the code being unmapped.
    s.owners[owner] = nullptr;
    return refuse(handle);
  }
  const uint64_t us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  s.load_us_total += us;
  s.load_us_max = us > s.load_us_max ? us : s.load_us_max;
  s.load_us_last = us;
  overlay_bump_load_generation();
  s.loaded_paths.push_back(path);
  // Claims the owner slot used above. The handle is not closed on this path, since the candidates
  // and the flush pointer now refer to the mapped code.
  ++s.c.loads;
  return registered;
}
