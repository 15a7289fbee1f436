/*
 * Turns the RAM pages that held executed code into JSON text and files that text under its content
 * hash. A page map picks the pages, runs of neighbouring pages become one object each, and the
 * finished text goes to the history folder first, then to the latest file, then to the addendum.
 * Rendering and hashing happen outside the store's lock; the file writes and the addendum
 * bookkeeping happen inside it, so concurrent snapshots take turns. The path must be set before
 * durable history is initialised, because the addendum's folder is derived from it there.
 */
#include "overlay/capture_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/fnv1a.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "overlay/capture.h"

namespace {

// The flags and the sequence counter are atomic so that they can be used without the lock.
// Persisting takes the lock for the path and for the history and addendum fields below.
struct CaptureStore {
  std::string path = "overlay_captures.json";
  std::mutex lock;
  std::atomic<bool> enabled{false};
  std::atomic<bool> active{false};
  std::atomic<uint64_t> sequence{0};
  // Sequence of the snapshot now in the latest file. 0 means none yet, which works because
  // sequences start at 1.
  uint64_t last_replaced = 0;
  bool history = false;
  std::string immutable_dir;
  std::string game_name = "UNKNOWN";
  std::string addendum_path = "./overlay_captures.addendum.jsonl";
  std::string run_id;
  uint32_t addendum_sequence = 0;
  // Content hash of the snapshot last recorded in the addendum, with meaning only while
  // `last_appended_valid` is set.
  uint64_t last_appended = 0;
  bool last_appended_valid = false;
};

// Never destroyed: writer threads may still use it while the process exits.
CaptureStore& store() {
  static CaptureStore& s = *new CaptureStore;
  return s;
}

// Bit n sits in word n / 32: n = 37 reads bit 5 of map[1].
inline bool bit(const uint32_t* map, uint32_t n) { return (map[n >> 5] >> (n & 31)) & 1u; }

// Three bytes become four characters of six bits each; `v` stays below 2^24, so its top group
// needs no mask. A tail of one or two bytes is filled with zero bits and padded with '=': the
// single byte 0xFF gives "/w==".
void append_base64(std::string& out, const uint8_t* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < n) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// One list item, "0x%08X" in double quotes.
void append_pc(std::string& out, bool& first, uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  // The buffer always starts with the ", " separator, and the first item skips those two
  // characters. That leaves 12 characters for the first item and 14 for each later one.
  char text[16] = {',', ' ', '"', '0', 'x'};
  for (int i = 0; i < 8; ++i) text[5 + i] = kHex[(value >> (28 - 4 * i)) & 15];
  text[13] = '"';
  out.append(first ? text + 2 : text, first ? 12 : 14);
  first = false;
}

// The words in [begin, end) (word indices) with a bit set in `map`, each as `base | offset`.
void append_list(std::string& out, const uint32_t* map, uint32_t begin, uint32_t end, uint32_t base) {
  // A word index becomes a byte offset by shifting left two: w = 0x4000 with base 0x80000000 is
  // listed as "0x80010000".
  out += '[';
  bool first = true;
  for (uint32_t w = begin; w < end; ++w) {
    if (bit(map, w)) append_pc(out, first, (w << 2) | base);
  }
  out += ']';
}

// Writes the page run [first_page, end_page) as one JSON object, or nothing when no word in it was
// executed or dispatched. `first_object` changes only when an object is really written, so a
// skipped run leaves no stray comma.
void append_object(std::string& out, bool& first_object, uint32_t first_page, uint32_t end_page,
                   const uint32_t* entries, const uint32_t* planes, const uint32_t* executed, const uint8_t* ram) {
  const uint32_t size = bus_ram_size();
  const uint32_t start = first_page * 4096;
  const uint32_t run_end = end_page * 4096;
  // One word past the run is added to the bytes and to the searched word range, except at the end
  // of RAM, where nothing follows. Page 16 alone gives 0x10000 to 0x11000 plus 4, so "size" is
  // 4100 and "guard_bytes" 4.
  const uint32_t guard = run_end < size ? 4 : 0;
  const uint32_t w0 = start >> 2, w1 = (run_end + guard) >> 2;
  bool any = false;
  for (uint32_t w = w0; w < w1 && !any; ++w) any = bit(executed, w) || bit(entries, w);
  if (!any) return;
  if (!first_object) out += ",\n";
  first_object = false;
  char head[256];
  std::snprintf(head, sizeof head,
                "  {\n    \"schema\": \"corvaline overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                (start & (size - 1) & 0x7FF000u) | 0x80000000u, run_end - start + guard, guard);
  out += head;
  append_base64(out, ram + start, run_end - start + guard);
  out += "\",\n    \"executed_pcs\": ";
  append_list(out, executed, w0, w1, 0x80000000u);
  out += ",\n    \"dispatch_entry_pcs\": ";
  append_list(out, entries, w0, w1, 0x80000000u);
  out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
  append_list(out, planes, w0, w1, 0);
  out += ", \"kseg0\": ";
  // `planes` holds three bitmaps back to back, so a plane is reached by skipping whole bitmaps of
  // CODE_EXEC_WORD_BITS words. Each list gets its own segment base, so one RAM word can appear
  // under several addresses.
  append_list(out, planes + CODE_EXEC_WORD_BITS, w0, w1, 0x80000000u);
  out += ", \"kseg1\": ";
  append_list(out, planes + 2 * CODE_EXEC_WORD_BITS, w0, w1, 0xA0000000u);
  out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
  append_list(out, entries, w0, w1, 0x80000000u);
  out += "\n  }";
}

// Flushes a stream to disk and closes it; false when any step fails (the stream is closed either way).
bool commit_close(std::FILE* f) {
  // The stream must be flushed before fsync, which only covers bytes already handed to the kernel.
  // Each call stands before `&& ok`, so an earlier failure cannot skip the later steps or leave
  // the stream open.
  bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
  ok = ::fsync(fileno(f)) == 0 && ok;
  return std::fclose(f) == 0 && ok;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A capture file, whole, through base's atomic replace (the folder flushed; no ".bak": the history keeps the
// earlier snapshots).
bool write_committed(const std::string& path, std::string_view content) {
  return atomic_file_replace(path, content, AtomicBackup::None).ok;
}

// A history file's content, refused past the cap like any file we did not just write.
bool read_whole(const std::string& path, std::string& out) {
  // Reads into a local string first, so `out` keeps its old content on failure. A missing file
  // fails silently; other errors are printed.
  std::string text;
  const FileReadResult r = file_read_capped(path, OVERLAY_CAPTURE_FILE_CAP, text);
  if (!r.ok) {
    if (!file_read_missing(r)) std::fprintf(stderr, "corvaline: %s\n", r.message.c_str());
    return false;
  }
  out = std::move(text);
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Zero-padded to 16 digits, so hashes in file names and addendum lines have one width.
std::string hex16(uint64_t h) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(h));
  return text;
}

// The snapshot array with every white-space byte outside JSON strings removed.
std::string compact_json(const std::string& text) {
  // Needed because an addendum record must stay on one line, while the snapshot text is spread
  // over many: "[\n  {" becomes "[{". `escaped` covers the character after a backslash, so a
  // quoted \" does not end the string early.
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

void append_escaped_path(std::string& out, const std::string& path) {
  for (unsigned char c : path) {
    if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04X", c);
      out += u;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
}

// Opened for appending and reading, so the last byte can be checked first. When an earlier write
// ended in the middle of a line, a newline is added, and the new record starts on a line of its
// own.
bool append_addendum(const std::string& path, const std::string& line) {
  std::FILE* f = std::fopen(path.c_str(), "ab+");
  if (f == nullptr) return false;
  bool ok = true;
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0) {
    std::fseek(f, -1, SEEK_END);
    const int last = std::fgetc(f);
    // C requires a repositioning call between reading and writing on the same stream.
    std::fseek(f, 0, SEEK_END);
    if (last != '\n') ok = std::fputc('\n', f) != EOF;
  }
  ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() && ok;
  return commit_close(f) && ok;
}

}  // namespace

// A refused path leaves the old one in place. The addendum path is not touched here;
// overlay_capture_history_init derives it from the path set at that time.
bool overlay_capture_set_path(const char* path) {
  const std::string p = path == nullptr || path[0] == '\0' ? "overlay_captures.json" : path;
  if (p.size() >= OVERLAY_CAPTURE_PATH_LIMIT) {
    std::fprintf(stderr, "corvaline: overlay capture path is too long (%zu bytes)\n", p.size());
    return false;
  }
  {
    // The scope ends the lock before the writer is started, so the start does not run while the
    // store is held.
    std::lock_guard<std::mutex> hold(store().lock);
    store().path = p;
  }
  overlay_preserve_writer_start();
  return true;
}

bool overlay_capture_set_dir(const char* dir) {
  const std::string d = dir == nullptr || dir[0] == '\0' ? "." : dir;
  return overlay_capture_set_path((d + "/overlay_captures.json").c_str());
}

const std::string& overlay_capture_path() { return store().path; }
void overlay_capture_set_enabled(bool enabled) { store().enabled = enabled; }
bool overlay_capture_enabled() { return store().enabled; }
void overlay_capture_set_active(bool active) { store().active = active; }
bool overlay_capture_active() { return store().active; }
const std::string& overlay_capture_addendum_path() { return store().addendum_path; }
const std::string& overlay_capture_run_id() { return store().run_id; }
const std::string& overlay_capture_game_name() { return store().game_name; }

// Begins a new durable-history session: the run identifier is rebuilt, addendum numbering
// restarts, and the memory of the last appended snapshot is dropped, so the next snapshot is
// recorded even if its content is unchanged.
void overlay_capture_history_init(bool enabled, const char* immutable_dir, const char* game_id) {
  CaptureStore& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  s.history = enabled;
  s.immutable_dir = immutable_dir == nullptr ? "" : immutable_dir;
  s.game_name.clear();
  if (game_id != nullptr) {
    // The name ends up in file names and, unescaped, in JSON, so anything but ASCII letters,
    // digits and '-' becomes '_', and at most 63 characters are kept: "A B/1" becomes "A_B_1".
    for (const char* p = game_id; *p != '\0' && s.game_name.size() < 63; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      s.game_name += (std::isalnum(c) != 0 && c < 0x80) || c == '-' ? static_cast<char>(c) : '_';
    }
  }
  if (s.game_name.empty()) s.game_name = "UNKNOWN";
  s.addendum_path = parent_dir(s.path) + "/overlay_captures.addendum.jsonl";
  if (s.path.find('/') == std::string::npos) s.addendum_path = "./overlay_captures.addendum.jsonl";
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // The process number keeps apart two runs that start within the same second.
  s.run_id = std::string(stamp) + "-p" + std::to_string(static_cast<long>(::getpid()));
  s.addendum_sequence = 0;
  s.last_appended = 0;
  s.last_appended_valid = false;
  if (enabled) {
    std::printf("corvaline: durable overlay capture history enabled (%s%s%s)\n", s.addendum_path.c_str(),
                s.immutable_dir.empty() ? "" : "; immutable dir=", s.immutable_dir.c_str());
  }
}

// One bit per 4096-byte page, rounded up to whole words: 2 MiB of RAM is 512 pages, so 16 words.
uint32_t overlay_capture_map_words() { return ((bus_ram_size() / 4096) + 31) / 32; }

// The map is cleared first, so callers may pass uninitialised memory, and an empty range yields an
// empty map. Widening only proposes the neighbour pages: they too get a bit only if they hold
// executed words.
void overlay_capture_page_map(uint32_t* map, uint32_t words, const uint32_t* executed, uint32_t start,
                              uint32_t end, bool widen) {
  std::memset(map, 0, words * sizeof(uint32_t));
  const uint32_t size = bus_ram_size();
  if (end > size) end = size;
  if (start >= end) return;
  // `end` is exclusive, hence the minus one: 0x10000 to 0x11000 covers page 16 alone.
  uint32_t first = start / 4096, last = (end - 1) / 4096;
  if (widen) {
    if (first > 0) --first;
    if ((last + 1) * 4096u < size) ++last;
  }
  for (uint32_t page = first; page <= last && page < words * 32; ++page) {
    uint32_t any = 0;
    // A page has 1024 instruction words, which is 32 bitmap words of 32 bits.
    for (uint32_t i = 0; i < 32; ++i) any |= executed[page * 32 + i];
    if (any != 0) map[page >> 5] |= 1u << (page & 31);
  }
}

uint64_t overlay_capture_next_sequence() { return store().sequence.fetch_add(1) + 1; }

// Page runs are cut at page 16 and at the overlay region floor, so no object spans either border
// even when the pages on both sides are marked. Pages 20 to 22 marked inside one region become a
// single object. An empty map still gives a valid empty array.
std::string overlay_capture_snapshot_text(uint32_t map_words, const uint32_t* map, const uint32_t* entries,
                                          const uint32_t* planes, const uint32_t* executed, const uint8_t* ram) {
  std::string out = "[\n";
  bool first_object = true;
  const uint32_t pages = std::min(map_words * 32, bus_ram_size() / 4096);
  uint32_t floor_page = overlay_region_floor / 4096;
  // Keeps the bounds ascending; with a floor at or below page 16 the middle region is simply
  // empty.
  if (floor_page < 16) floor_page = 16;
  const uint32_t bounds[4] = {0, 16, floor_page, pages};
  for (int region = 0; region < 3; ++region) {
    const uint32_t lo = std::min(bounds[region], pages), hi = std::min(bounds[region + 1], pages);
    uint32_t page = lo;
    while (page < hi) {
      if (!bit(map, page)) {
        ++page;
        continue;
      }
      uint32_t end = page;
      while (end < hi && bit(map, end)) ++end;
      append_object(out, first_object, page, end, entries, planes, executed, ram);
      page = end;
    }
  }
  out += "\n]\n";
  return out;
}

// The returned hash means that the history holds the snapshot. Failures of the latest file or the
// addendum are only printed.
uint64_t overlay_capture_persist(uint32_t map_words, const uint32_t* map, const uint32_t* entries,
                                 const uint32_t* planes, const uint32_t* executed, const uint8_t* ram,
                                 const char* reason, uint64_t sequence) {
  CaptureStore& s = store();
  std::string path;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    path = s.path;
  }
  const std::string back = overlay_capture_snapshot_text(map_words, map, entries, planes, executed, ram);
  const uint64_t h = fnv1a64(back.data(), back.size(), FNV1A64_STATE_BASIS);
  // Zero is the failure value, so a text that hashed to it could not be reported as stored.
  if (h == 0) return 0;
  bool history_failed = false;
  std::string history_file;
  // Held to the end of the function: the history lookup, the latest-file comparison and the
  // addendum numbering must not interleave with another writer.
  std::unique_lock<std::mutex> hold(s.lock);
  const std::string history_dir = path + ".d";
  ::mkdir(history_dir.c_str(), 0777);
  // The name comes from the content, so an existing file with equal text means there is nothing to
  // write. A different or unreadable file under that name moves on to the suffixes "-1", "-2" and
  // so on.
  for (unsigned n = 0;; ++n) {
    history_file = history_dir + "/" + hex16(h) + (n == 0 ? "" : "-" + std::to_string(n)) + ".json";
    if (!exists(history_file)) {
      if (!write_committed(history_file, back)) {
        std::fprintf(stderr, "corvaline: ERROR: additive capture history write failed: %s\n", history_file.c_str());
        history_failed = true;
      }
      break;
    }
    std::string existing;
    if (read_whole(history_file, existing) && existing == back) break;
  }
  // A snapshot that finishes after a later one leaves the latest file to it.
  if (sequence < s.last_replaced) {
  } else if (write_committed(path, back)) {
    // Recorded only after a successful write, so a failed one does not stop an older snapshot from
    // still filling the latest file.
    s.last_replaced = sequence;
  } else {
    std::fprintf(stderr, "corvaline: ERROR: latest capture write failed: %s\n", path.c_str());
  }
  if (history_failed) return 0;
  // Only direct repeats are dropped: contents A, A, B, A give three records.
  if (!s.history || (s.last_appended_valid && s.last_appended == h)) return h;
  const uint32_t seq = ++s.addendum_sequence;
  const char* why = reason == nullptr || reason[0] == '\0' ? "snapshot" : reason;
  char head[128];
  // Shared opening of both record versions. The reason is inserted as it stands, so it has to be
  // text that needs no JSON escaping.
  auto line_head = [&](int version) {
    std::snprintf(head, sizeof head, "{\"schema\":\"corvaline overlay capture addendum v%d\",\"game\":\"", version);
    std::string line = head;
    line += s.game_name + "\",\"session\":\"" + s.run_id + "\",\"sequence\":" + std::to_string(seq) +
            ",\"reason\":\"" + why + "\",\"fnv64\":\"" + hex16(h) + "\",";
    return line;
  };
  // With an immutable folder the record only names the copy (version 2). Without one, or when the
  // copy fails, it carries the whole snapshot inline (version 1).
  bool immutable_tried = false;
  if (!s.immutable_dir.empty()) {
    immutable_tried = true;
    char name[64];
    std::snprintf(name, sizeof name, "_%04u_", seq);
    const std::string copy = s.immutable_dir + "/" + s.game_name + "_" + s.run_id + name + hex16(h) + ".json";
    if (write_committed(copy, back)) {
      std::string line = line_head(2) + "\"snapshot\":\"";
      append_escaped_path(line, copy);
      line += "\"}\n";
      if (!append_addendum(s.addendum_path, line)) {
        std::fprintf(stderr, "corvaline: failed to append overlay capture history %s\n", s.addendum_path.c_str());
        return h;
      }
      s.last_appended = h;
      s.last_appended_valid = true;
      return h;
    }
    std::fprintf(stderr, "corvaline: failed to persist overlay capture snapshot %s\n", copy.c_str());
  }
  const std::string line = line_head(1) + "\"captures\":" + compact_json(back) + "}\n";
  if (!append_addendum(s.addendum_path, line)) {
    std::fprintf(stderr, "corvaline: failed to append overlay capture history %s\n", s.addendum_path.c_str());
    return h;
  }
  // After a failed copy the hash is not remembered, so the same content tries the immutable folder
  // again next time.
  if (!immutable_tried) {
    s.last_appended = h;
    s.last_appended_valid = true;
  }
  return h;
}

uint64_t overlay_capture_write_range(const char* reason, uint32_t start, uint32_t end, bool widen) {
  if (!overlay_capture_active()) return 0;
  const uint32_t words = overlay_capture_map_words();
  std::unique_ptr<uint32_t[]> map(new (std::nothrow) uint32_t[words]);
  if (!map) return 0;
  const uint32_t* executed = code_exec_bits(CODE_EXEC_INTERP);
  overlay_capture_page_map(map.get(), words, executed, start, end, widen);
  // The kuseg bitmap is passed as the start of the three adjacent segment planes.
  return overlay_capture_persist(words, map.get(), code_exec_bits(CODE_EXEC_ENTRY), code_exec_bits(CODE_EXEC_KUSEG),
                                 executed, bus_ram_base(), reason, overlay_capture_next_sequence());
}

void overlay_capture_write_now() { overlay_capture_write_range("shutdown-or-manual", 0, bus_ram_size(), false); }

void overlay_capture_store_reset() {
  CaptureStore& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  s.path = "overlay_captures.json";
  s.enabled = false;
  s.active = false;
  // The counter and `last_replaced` go back together. With the old `last_replaced` kept, new
  // snapshots numbered from 1 would count as late and not reach the latest file.
  s.sequence = 0;
  s.last_replaced = 0;
  s.history = false;
  s.immutable_dir.clear();
  s.game_name = "UNKNOWN";
  s.addendum_path = "./overlay_captures.addendum.jsonl";
  s.run_id.clear();
  s.addendum_sequence = 0;
  s.last_appended = 0;
  s.last_appended_valid = false;
}
