// The resident disc-content cache: preparing a pack (its key, the cached file's checks, the build from the
// mounted disc, the write), the status entries, the event ring, eviction and the debug-port reports.
#include "overlay/resident_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/hash.h"
#include "base/trace_ring.h"
#include "core/timing.h"
#include "overlay/overlay_host.h"
#include "overlay/resident_pack.h"

namespace fs = std::filesystem;

namespace {

// Number of events the ring can hold. resident_events_json reports it beside the total, so a
// reader can work out the loss: at a total of 9000, 808 events have dropped out.
constexpr uint32_t kEventCapacity = 8192;
// Limit on each single file read when a spec gives 0; it is not a total over the files of a pack.
constexpr uint32_t kDefaultSizeLimit = 737280000u;

// What resident_prepare last did for one title and format. pack owns the memory behind the pointer
// handed to the caller, so replacing or clearing it ends that pointer's life.
struct StatusEntry {
  std::string title, format, state, error, path;
  std::unique_ptr<ResidentPack> pack;
  double ms = 0;
};

struct Event {
  uint64_t seq, frame, cycle;
  char op[32];
  int32_t file;
  uint32_t lba, bytes, served;
};

// Entries are held by pointer so that a StatusEntry keeps its address when the vector grows;
// resident_prepare keeps a reference to one for its whole run.
struct State {
  std::vector<std::unique_ptr<StatusEntry>> entries;
  TraceRing<Event, kEventCapacity> ring;
};

State& S() {
  static State s;
  return s;
}

void count(const char* name) {
  overlay_host.mod_counter_add(name, 1);
}

std::string plan_name() {
  const char* n = overlay_host.mod_plan_name();
  return n != nullptr ? n : "";
}

// The title becomes a folder name in cache_dir. Refusing dots and separators keeps it a single
// path component, so ".." or "a/b" cannot lead elsewhere.
bool title_ok(const char* t) {
  if (t == nullptr || t[0] == '\0') return false;
  for (const char* p = t; *p != '\0'; ++p) {
    if (*p == '.' || *p == '/' || *p == ':' || *p == '\\') return false;
  }
  return true;
}

bool format_ok(const char* f) {
  if (f == nullptr || f[0] == '\0') return false;
  for (const char* p = f; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// size is tested right after the null check, before the other fields are read. A digest may be
// absent, but one that is given must have 64 characters, the hex form of 32 bytes.
bool spec_ok(const ResidentSpec* s) {
  if (s == nullptr || s->size < 72 || !title_ok(s->title) || !format_ok(s->format) || s->files == nullptr ||
      s->file_count == 0 || s->strict > 1) {
    return false;
  }
  for (uint32_t i = 0; i < s->file_count; ++i) {
    const ResidentFileSpec& f = s->files[i];
    if (f.name == nullptr || f.name[0] == '\0') return false;
    if (f.expected_sha256 != nullptr && std::strlen(f.expected_sha256) != 64) return false;
  }
  return true;
}

// Each text is hashed with its closing zero byte, which keeps neighbours apart: "ab", "c" and "a",
// "bc" would otherwise give the same bytes. Field order and form are part of the key, so a change
// here makes existing packs miss. keep, derive and context are left out; since a cached pack is
// returned without calling derive, a derive whose output changes needs a hashed field, such as the
// format, to change with it.
void key_of(const ResidentSpec& s, const std::string& plan, uint8_t key[32]) {
  Sha256Context c;
  sha256_init(c);
  const auto text = [&](const std::string& t) { sha256_update(c, t.c_str(), t.size() + 1); };
  text("CRVLES01");
  text(plan);
  text(s.title);
  text(s.format);
  text(std::to_string(s.strict) + "/" + std::to_string(s.size_limit));
  for (uint32_t i = 0; i < s.file_count; ++i) {
    text(s.files[i].name);
    text(std::to_string(s.files[i].expected_size));
    text(s.files[i].expected_sha256 != nullptr ? s.files[i].expected_sha256 : "");
  }
  sha256_final(c, key);
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// PSX_RESIDENT_CACHE/title, else $XDG_CACHE_HOME (or ~/.cache)/title/seamless; empty when there is none.
std::string cache_dir(const std::string& title) {
  const char* own = std::getenv("PSX_RESIDENT_CACHE");
  if (own != nullptr && own[0] != '\0') return std::string(own) + "/" + title;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] != '\0') return std::string(xdg) + "/" + title + "/seamless";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/" + title + "/seamless";
  return "";
}

uint8_t* grow_vector(void* user, size_t length) {
  auto* v = static_cast<std::vector<uint8_t>*>(user);
  v->resize(length);
  return v->data();
}

// Thrown by build and resident_prepare and caught in the latter. It is no std::exception, hence
// the two handlers there.
struct Failure {
  std::string text;
};

// The cached pack at `path`, when every check holds (the disc locations included).
std::unique_ptr<ResidentPack> verify_cached(const std::string& path, const ResidentSpec& spec, const uint8_t key[32],
                                            bool* existed) {
  std::vector<uint8_t> bytes;
  const FileReadResult r = file_read_capped(path, RESIDENT_PAYLOAD_MAX, bytes);
  *existed = !file_read_missing(r);
  // existed is set before this return, so a file that is there but cannot be read still counts as
  // rejected, while a missing one is a plain miss.
  if (!r.ok) return nullptr;
  auto pack = std::make_unique<ResidentPack>();
  std::string reason;
  if (!resident_pack_parse(bytes, key, spec.file_count, *pack, reason)) return nullptr;
  // The key covers names and expected values, not where the files lie, so a pack made from a
  // different disc layout is caught here by LBA and size.
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    uint32_t lba = 0, size = 0;
    if (!overlay_host.mod_disc_file_locate(spec.files[i].name, &lba, &size) || lba != pack->files[i].lba ||
        size != pack->files[i].size) {
      return nullptr;
    }
  }
  return pack;
}

std::unique_ptr<ResidentPack> build(const ResidentSpec& spec) {
  auto pack = std::make_unique<ResidentPack>();
  const uint32_t limit = spec.size_limit != 0 ? spec.size_limit : kDefaultSizeLimit;
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    const ResidentFileSpec& f = spec.files[i];
    std::vector<uint8_t> sectors;
    uint32_t lba = 0, size = 0;
    char error[256] = {};
    if (overlay_host.mod_disc_file_read == nullptr) throw Failure{std::string(f.name) + ": no disc mounted"};
    if (!overlay_host.mod_disc_file_read(f.name, limit, grow_vector, &sectors, &lba, &size, error, sizeof error)) {
      throw Failure{error[0] != '\0' ? std::string(error) : std::string(f.name) + ": cannot read"};
    }
    uint32_t verified = 0;
    // A given expected_size that differs rules the file out without hashing. The digest covers the
    // file's own size in bytes, not the rest of its last sector, and the expected text must be
    // lower-case, as hex produces it.
    if (f.expected_sha256 != nullptr && (f.expected_size == 0 || f.expected_size == size)) {
      uint8_t d[32];
      sha256_digest(sectors.data(), std::min<size_t>(size, sectors.size()), d);
      verified = hex(d, 32) == f.expected_sha256 ? 1 : 0;
    }
    // A strict spec turns a mismatch into a failure, but a file without an expected digest passes
    // with verified 0, since there was nothing to compare.
    if (verified == 0 && spec.strict != 0 && f.expected_sha256 != nullptr) {
      throw Failure{std::string(f.name) + ": differs from the original disc"};
    }
    const uint32_t blob = resident_pack_add_blob(pack.get(), sectors.data(), static_cast<uint32_t>(sectors.size()));
    if (blob == UINT32_MAX) throw Failure{pack->error};
    pack->files.push_back({lba, size, static_cast<uint32_t>(sectors.size()), verified, blob});
    if (spec.derive != nullptr) {
      const size_t before = pack->derived.size();
      pack->error.clear();
      if (!spec.derive(pack.get(), i, sectors.data(), static_cast<uint32_t>(sectors.size()), verified, spec.context)) {
        throw Failure{std::string(f.name) + ": derive failed" + (pack->error.empty() ? "" : ": " + pack->error)};
      }
      // before marks where this file's derived blobs begin, so each derive call is checked for its
      // own additions and blobs of earlier files are not tested against the wrong index.
      for (size_t k = before; k < pack->derived.size(); ++k) {
        if (pack->derived[k].file != i) throw Failure{std::string(f.name) + ": derived blob names another file"};
      }
    }
  }
  resident_pack_finish(*pack);
  return pack;
}

// Writes the pack by base's atomic replace (instances sharing the cache take turns on its folder); the error
// text, empty on success.
std::string write_pack(const std::string& path, const ResidentPack& pack, const uint8_t key[32]) {
  const std::vector<uint8_t> bytes = resident_pack_serialize(pack, key);
  const AtomicFileResult r = atomic_file_replace(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), AtomicBackup::None);
  return r.ok ? std::string() : r.message;
}

StatusEntry& entry_for(const std::string& title, const std::string& format) {
  for (auto& e : S().entries) {
    if (e->title == title && e->format == format) return *e;
  }
  S().entries.push_back(std::make_unique<StatusEntry>());
  S().entries.back()->title = title;
  S().entries.back()->format = format;
  return *S().entries.back();
}

void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += ch;
    }
  }
  out += '"';
}

bool copy_out(const std::string& text, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  // Strictly less leaves room for the closing zero: a 4-character text in a buffer of 4 is cut to
  // 3 and reported as false, though the buffer still holds a terminated string.
  const bool fits = text.size() < capacity;
  const size_t n = fits ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return fits;
}

}  // namespace

// The result belongs to the status entry of this title and format and lasts until the next
// preparation of the same pair or resident_reset. The old pack is dropped before the work starts,
// so a failed attempt also ends the earlier pointer. An invalid spec returns before the entry is
// touched. With a mod plan the cached file is tried first and the disc build follows; without one
// the cache is neither read nor written.
const ResidentPack* resident_prepare(const ResidentSpec* spec) {
  if (!spec_ok(spec)) {
    count("resident.invalid_spec");
    return nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  StatusEntry& e = entry_for(spec->title, spec->format);
  e.pack.reset();
  e.state.clear();
  e.error.clear();
  e.path.clear();
  const auto done = [&] {
    e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string plan = plan_name();
  const uint32_t keep = spec->keep != 0 ? spec->keep : 3;
  uint8_t key[32];
  key_of(*spec, plan, key);
  try {
    std::string dir, path;
    if (!plan.empty()) {
      dir = cache_dir(spec->title);
      if (dir.empty()) throw Failure{"no cache directory"};
      path = dir + "/" + spec->format + "-" + hex(key, 16) + ".pack";
      e.path = path;
      bool existed = false;
      if (auto cached = verify_cached(path, *spec, key, &existed)) {
        // Renewing the file time makes a used pack the newest, so that the eviction by age below
        // spares it.
        const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, path.c_str(), now, 0);
        resident_cache_evict(dir.c_str(), spec->format, keep);
        e.pack = std::move(cached);
        e.state = "verified";
        count("resident.verified");
        done();
        return e.pack.get();
      }
      if (existed) count("resident.cache_rejected");
    }
    std::unique_ptr<ResidentPack> pack = build(*spec);
    if (plan.empty()) {
      e.state = "prepared (uncached: no mod plan)";
    } else {
      // ec is not looked at: a folder that cannot be made shows up as a write error, and the built
      // pack is still returned from memory.
      std::error_code ec;
      fs::create_directories(dir, ec);
      const std::string why = write_pack(path, *pack, key);
      if (why.empty()) {
        resident_cache_evict(dir.c_str(), spec->format, keep);
        e.state = "prepared";
      } else {
        e.state = "prepared (memory only: " + why + ")";
        count("resident.cache_write_failed");
      }
    }
    e.pack = std::move(pack);
    count("resident.prepared");
    done();
    return e.pack.get();
  } catch (const Failure& f) {
    e.state = "failed";
    e.error = f.text;
  } catch (const std::exception& x) {
    e.state = "failed";
    e.error = x.what();
  }
  e.pack.reset();
  count("resident.prepare_failed");
  done();
  return nullptr;
}

bool resident_ranges_match_sha256(const ResidentRange* ranges, uint32_t count_, const char* hex_text) {
  if (ranges == nullptr || count_ == 0 || hex_text == nullptr || overlay_host.mod_read8 == nullptr) return false;
  // The ranges are all checked before the first byte is read. end is exclusive, so an equal start
  // and end adds nothing to the digest.
  for (uint32_t i = 0; i < count_; ++i) {
    if (ranges[i].end < ranges[i].start) return false;
  }
  Sha256Context c;
  sha256_init(c);
  uint8_t piece[256];
  for (uint32_t i = 0; i < count_; ++i) {
    for (uint32_t a = ranges[i].start; a < ranges[i].end;) {
      // A 600-byte range goes in as pieces of 256, 256 and 88. The ranges form one continuous
      // stream, so their order matters but the cuts between them do not show in the digest.
      const uint32_t n = std::min<uint32_t>(256, ranges[i].end - a);
      for (uint32_t k = 0; k < n; ++k) piece[k] = static_cast<uint8_t>(overlay_host.mod_read8(a + k));
      sha256_update(c, piece, n);
      a += n;
    }
  }
  uint8_t d[32];
  sha256_final(c, d);
  return hex(d, 32) == hex_text;
}

bool resident_event_record(const char* operation, int32_t file_index, uint32_t lba, uint32_t bytes, bool served) {
  State& s = S();
  // Taken before push adds the event, so the first one gets 0 and the numbers match the positions
  // resident_events_json passes to at.
  const uint64_t seq = s.ring.total();
  Event& ev = s.ring.push();
  ev.seq = seq;
  ev.frame = overlay_host.frame_count();
  ev.cycle = timing_now();
  std::snprintf(ev.op, sizeof ev.op, "%s", operation != nullptr && operation[0] != '\0' ? operation : "?");
  ev.file = file_index;
  ev.lba = lba;
  ev.bytes = bytes;
  ev.served = served ? 1 : 0;
  return served;
}

void resident_cache_evict(const char* dir, const char* format, uint32_t keep) {
  if (dir == nullptr || format == nullptr) return;
  const std::string prefix = std::string(format) + "-";
  std::vector<std::pair<fs::file_time_type, fs::path>> packs;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 5, 5, ".pack") != 0) {
      continue;
    }
    std::error_code tec;
    packs.emplace_back(fs::last_write_time(it->path(), tec), it->path());
  }
  // Newest first, so the packs from index keep on are the ones to go: with keep 3 and five packs,
  // the two oldest are removed. A file whose time cannot be read gets the minimum time from
  // last_write_time and sorts as oldest.
  std::sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < packs.size(); ++i) fs::remove(packs[i].second, ec);
}

bool resident_status_json(char* out, size_t capacity) {
  std::string text = "[";
  for (size_t i = 0; i < S().entries.size(); ++i) {
    const StatusEntry& e = *S().entries[i];
    if (i > 0) text += ",";
    text += "{\"title\":";
    json_string(text, e.title);
    text += ",\"format\":";
    json_string(text, e.format);
    text += ",\"state\":";
    json_string(text, e.state);
    text += ",\"error\":";
    json_string(text, e.error);
    text += ",\"path\":";
    json_string(text, e.path);
    char tail[200];
    // Null after a failed preparation, so the resident_pack functions called below must accept
    // null.
    const ResidentPack* p = e.pack.get();
    std::snprintf(tail, sizeof tail,
                  ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                  resident_pack_file_count(p), resident_pack_modified_count(p), resident_pack_derived_count(p),
                  resident_pack_blob_count(p), static_cast<unsigned long long>(resident_pack_payload_length(p)), e.ms);
    text += tail;
  }
  text += "]";
  return copy_out(text, out, capacity);
}

bool resident_events_json(char* out, size_t capacity, uint64_t first_frame, uint64_t last_frame, uint32_t max_count) {
  const State& s = S();
  char head[96];
  std::snprintf(head, sizeof head, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", s.ring.total(),
                kEventCapacity);
  std::string text = head;
  std::vector<const Event*> picked;
  // Walks back from the newest event, so max_count cuts off the older matches, and the second loop
  // runs in reverse to restore time order. With a total of 10, every frame in range and max_count
  // 3, events 9, 8 and 7 are picked and printed as 7, 8, 9.
  for (uint64_t i = 0; i < s.ring.held() && picked.size() < max_count; ++i) {
    const Event& ev = *s.ring.at(s.ring.total() - 1 - i);
    if (ev.frame >= first_frame && ev.frame <= last_frame) picked.push_back(&ev);
  }
  for (size_t i = picked.size(); i-- > 0;) {
    const Event& ev = *picked[i];
    char line[256];
    std::snprintf(line, sizeof line, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":", ev.seq,
                  ev.frame, ev.cycle);
    text += line;
    json_string(text, ev.op);
    std::snprintf(line, sizeof line, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", ev.file, ev.lba, ev.bytes,
                  ev.served);
    text += line;
    if (i > 0) text += ",";
  }
  text += "]}";
  return copy_out(text, out, capacity);
}

// Destroys the packs too, so pointers from resident_prepare must not be used afterwards. Files on
// disk stay.
void resident_reset() {
  S().entries.clear();
  S().ring.reset();
}
