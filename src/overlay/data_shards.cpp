// Data shards: recording a guest function's reads and writes over RAM and the scratchpad, building the shard
// at its exit, replaying it at a later entry, and the ".dss" files.
#include "overlay/data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/hash.h"
#include "base/le_bytes.h"
#include "base/make_folders.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_record.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "overlay/autocompile.h"

namespace {

constexpr uint32_t kTracked = 0x800400u;  // RAM offsets 0..0x7FFFFF, then the scratchpad
constexpr uint32_t kScratch = 0x800000u;
constexpr uint32_t kPageSize = 4096;
// Rounds up to 2049 pages; the last one holds only the 1024 scratchpad bytes, so loops over a page
// must stop at kTracked.
constexpr uint32_t kPages = (kTracked + kPageSize - 1) / kPageSize;
// Limit on distinct bytes a recording may touch; repeated accesses to a byte count once.
constexpr uint32_t kBudget = 0x400000u;
// Keys past this number are no longer looked up on disk, but they can still be recorded and
// replayed from memory.
constexpr uint32_t kMaxLoadedKeys = 256;
// Eight words of magic, key, cycles and counts (32 bytes), four arguments (16) and nineteen
// registers (76).
constexpr size_t kHeader = 124;
// The longest run a shard keeps: one second of guest time. A function that runs longer is no memory-in,
// memory-out step worth replaying, and a file that claims more (its cycles are charged 2048 at a time, each step
// running the event scheduler) was not written by a recording.
constexpr uint64_t kMaxShardCycles = 33868800;
// Registers a shard restores, in file order; -1 stands for hi and -2 for lo. The saved registers
// 16 to 23, the stack pointer 29 and the return address 31 are among those left out, so a replay
// leaves them as the caller had them.
constexpr int kRegs[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, -1, -2};

// Why a recording became useless: an access outside the tracked memory, a DMA or thread event, too
// many bytes or cycles, or a new entry that does not belong to the running recording.
enum class Poison { Mmio, Dma, Thread, Budget, Stale };

// A run of tracked offsets, not guest addresses; an offset from kScratch up means the scratchpad.
struct Range {
  uint32_t address, length;
};

// One recorded run: if the key, the four arguments and the bytes at `reads` are the same again,
// the results are `write_bytes` and `regs`. The byte vectors hold the ranges' contents end to end,
// in range order. `next` only links the bucket chain; State::owned holds the object.
struct DataShard {
  DataShard* next = nullptr;
  uint32_t key = 0;
  uint32_t args[4] = {};
  uint32_t read_crc = 0;
  std::vector<Range> reads, writes;
  std::vector<uint8_t> read_bytes, write_bytes;
  uint32_t regs[19] = {};
  uint64_t cycles = 0;
  uint64_t replay_count = 0;
};

// `read` and `written` are one flag per tracked byte, and `first` is the value a byte had at its
// first read, valid only where `read` is set. `pages` lists the touched pages once each, so
// clearing does not have to sweep the full 8 MiB.
struct Recording {
  bool poisoned = false;
  CpuContext* ctx = nullptr;
  uint32_t key = 0, args[4] = {}, sp = 0, ra = 0;
  uint64_t start = 0;
  std::unique_ptr<uint8_t[]> read, written, first;
  bool page_touched[kPages] = {};
  std::vector<uint32_t> pages;
  uint32_t touched = 0;
};

// The buckets point into `owned`, so the two have to be emptied together.
struct State {
  bool enabled = false;
  std::string dir;
  std::vector<std::unique_ptr<DataShard>> owned;
  DataShard* buckets[64] = {};
  std::vector<uint32_t> loaded_keys;
  Recording rec;
  DatashardStats stats{};
};

State& S() {
  static State s;
  return s;
}

// Keys 0x100 apart share a bucket, so a walk along the chain must still compare the full key.
uint32_t bucket_of(uint32_t key) { return (key >> 2) & 63; }

uint32_t reg_value(const CpuContext* ctx, int r) { return r == -1 ? ctx->hi : r == -2 ? ctx->lo : ctx->gpr[r]; }

// The tracked offset of a guest address: 1 RAM or scratchpad, 0 ROM (ignored), -1 MMIO.
int tracked_offset(uint32_t address, uint32_t* offset) {
  // Dropping the top three bits makes the segments equal: 0x80012345 and 0xA0012345 both give
  // offset 0x12345. The RAM mask then folds mirrored addresses onto one offset, so aliases share
  // their flags.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p < 0x800000u) {
    *offset = p & bus_ram_mask();
    return 1;
  }
  if (p >= 0x1F800000u && p < 0x1F800400u) {
    *offset = kScratch + (p - 0x1F800000u);
    return 1;
  }
  return p >= 0x1FC00000u ? 0 : -1;
}

// Current memory at a tracked offset; false outside live RAM.
bool memory_at(uint32_t offset, uint8_t** at) {
  if (offset >= kScratch) {
    *at = bus_scratchpad_base() + (offset - kScratch);
    return true;
  }
  if (offset >= bus_ram_size()) return false;
  *at = bus_ram_base() + offset;
  return true;
}

// Only the first cause counts, so the separate causes add up to `poisoned`. The recording stays
// switched on, but note() ignores it from here on, and its exit discards it.
void poison(Poison cause) {
  State& s = S();
  if (!datashard_recording || s.rec.poisoned) return;
  s.rec.poisoned = true;
  ++s.stats.poisoned;
  s.stats.last_poison_key = s.rec.key;
  switch (cause) {
    case Poison::Mmio: ++s.stats.poison_mmio; break;
    case Poison::Dma: ++s.stats.poison_dma; break;
    case Poison::Thread: ++s.stats.poison_thread; break;
    case Poison::Budget: ++s.stats.poison_budget; break;
    case Poison::Stale: ++s.stats.poison_stale; break;
  }
}

void touch_page(Recording& r, uint32_t offset) {
  const uint32_t page = offset / kPageSize;
  if (!r.page_touched[page]) {
    r.page_touched[page] = true;
    r.pages.push_back(page);
  }
}

// Splits an access into bytes and classifies each one. A read must be noted before its byte can
// change, because the value is taken from memory here. A byte both read and written ends up as
// input and output but is counted once.
void note(uint32_t address, uint32_t length, bool is_read) {
  State& s = S();
  Recording& r = s.rec;
  if (!datashard_recording || r.poisoned) return;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t offset = 0;
    const int kind = tracked_offset(address + i, &offset);
    if (kind < 0) {
      poison(Poison::Mmio);
      return;
    }
    if (kind == 0) continue;
    if (is_read) {
      // A byte the function wrote earlier is its own result, not an input, and must not be checked
      // at replay.
      if (r.read[offset] != 0 || r.written[offset] != 0) continue;
      uint8_t* at = nullptr;
      r.read[offset] = 1;
      r.first[offset] = memory_at(offset, &at) ? *at : 0;
    } else {
      if (r.written[offset] != 0) continue;
      r.written[offset] = 1;
      if (r.read[offset] != 0) continue;  // already counted as touched
    }
    touch_page(r, offset);
    if (++r.touched > kBudget) {
      poison(Poison::Budget);
      return;
    }
  }
}

// Maximal runs of flagged bytes over the touched pages, in address order.
std::vector<Range> collect_ranges(Recording& r, const uint8_t* flags) {
  // Pages were listed in order of first touch. Sorted, a run can join across a page border:
  // flagged bytes 0x3FFF and 0x4000 become one range of length 2.
  std::sort(r.pages.begin(), r.pages.end());
  std::vector<Range> out;
  out.reserve(64);
  for (uint32_t page : r.pages) {
    const uint32_t begin = page * kPageSize, end = std::min(begin + kPageSize, kTracked);
    for (uint32_t a = begin; a < end; ++a) {
      if (flags[a] == 0) continue;
      if (!out.empty() && out.back().address + out.back().length == a) {
        ++out.back().length;
      } else {
        out.push_back({a, 1});
      }
    }
  }
  return out;
}

// Wipes only the flags of touched pages. `first` may keep old values, since it is read only where
// a `read` flag is set.
void clear_recording(Recording& r) {
  for (uint32_t page : r.pages) {
    const uint32_t begin = page * kPageSize, n = std::min(kPageSize, kTracked - begin);
    std::memset(r.read.get() + begin, 0, n);
    std::memset(r.written.get() + begin, 0, n);
    r.page_touched[page] = false;
  }
  r.pages.clear();
  r.touched = 0;
  r.poisoned = false;
}

void push_shard(std::unique_ptr<DataShard> shard) {
  State& s = S();
  // New shards go to the front of the chain, so a lookup tries the most recent one first.
  DataShard*& head = s.buckets[bucket_of(shard->key)];
  shard->next = head;
  head = shard.get();
  s.owned.push_back(std::move(shard));
  ++s.stats.shards;
}

// Layout: header, read ranges, read bytes, write ranges, write bytes, with numbers little-endian
// and the low half of the cycles first. parse_file depends on exactly this order. If the file
// cannot be opened, the shard still lives in memory.
void write_file(const DataShard& d) {
  const std::string& dir = S().dir;
  if (dir.empty()) return;
  std::vector<uint8_t> b;
  b.insert(b.end(), {'P', 'D', 'S', '1'});
  append_le32(b, d.key);
  append_le32(b, static_cast<uint32_t>(d.cycles));
  append_le32(b, static_cast<uint32_t>(d.cycles >> 32));
  append_le32(b, static_cast<uint32_t>(d.reads.size()));
  append_le32(b, static_cast<uint32_t>(d.writes.size()));
  append_le32(b, static_cast<uint32_t>(d.read_bytes.size()));
  append_le32(b, static_cast<uint32_t>(d.write_bytes.size()));
  for (uint32_t a : d.args) append_le32(b, a);
  for (uint32_t v : d.regs) append_le32(b, v);
  for (const Range& r : d.reads) append_le32(b, r.address), append_le32(b, r.length);
  b.insert(b.end(), d.read_bytes.begin(), d.read_bytes.end());
  for (const Range& r : d.writes) append_le32(b, r.address), append_le32(b, r.length);
  b.insert(b.end(), d.write_bytes.begin(), d.write_bytes.end());
  char name[64];
  std::snprintf(name, sizeof name, "/%08X_%08X.dss", d.key, d.read_crc);
  if (FILE* f = std::fopen((dir + name).c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

// Ranges of a file section: each inside the tracked space; their lengths add up to `total`.
bool parse_ranges(const uint8_t* p, uint32_t count, uint32_t total, std::vector<Range>& out) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Range r{le32(p + 8 * i), le32(p + 8 * i + 4)};
    // Subtracting instead of adding avoids overflow: at 0x800300 only 0x100 bytes remain, so a
    // length of 0x200 is refused.
    if (r.length == 0 || r.address >= kTracked || r.length > kTracked - r.address) return false;
    sum += r.length;
    out.push_back(r);
  }
  return sum == total;
}

// One ".dss" file: the whole layout checked, else nothing and `why` says what is wrong.
std::unique_ptr<DataShard> parse_file(const std::vector<uint8_t>& b, uint32_t key, std::string& why) {
  if (b.size() < kHeader) return why = "shorter than its header", nullptr;
  if (std::memcmp(b.data(), "PDS1", 4) != 0) return why = "not a shard file", nullptr;
  if (le32(&b[4]) != key) return why = "its key is not the one its name gives", nullptr;
  const uint64_t n = b.size();
  const uint32_t rc = le32(&b[16]), wc = le32(&b[20]), rb = le32(&b[24]), wb = le32(&b[28]);
  // 64-bit sums keep huge counts from wrapping. With 2 read ranges, 8 read bytes, 1 write range
  // and 4 write bytes the sections start at 124, 140, 148 and 156, and the file must be exactly
  // 160 bytes long.
  const uint64_t read_bytes_at = kHeader + 8ull * rc, writes_at = read_bytes_at + rb;
  const uint64_t write_bytes_at = writes_at + 8ull * wc, end = write_bytes_at + wb;
  if (read_bytes_at > n || writes_at > n || write_bytes_at > n || end != n) {
    return why = "its counts do not match its length", nullptr;
  }
  const uint64_t cycles = le32(&b[8]) | static_cast<uint64_t>(le32(&b[12])) << 32;
  if (cycles > kMaxShardCycles) {
    why = "it claims " + std::to_string(cycles) + " cycles, longer than a recorded run lasts (" +
          std::to_string(kMaxShardCycles) + ")";
    return nullptr;
  }
  auto d = std::make_unique<DataShard>();
  d->key = key;
  d->cycles = cycles;
  for (int i = 0; i < 4; ++i) d->args[i] = le32(&b[32 + 4 * i]);
  for (int i = 0; i < 19; ++i) d->regs[i] = le32(&b[48 + 4 * i]);
  if (!parse_ranges(&b[kHeader], rc, rb, d->reads) || !parse_ranges(&b[writes_at], wc, wb, d->writes)) {
    return why = "a range lies outside RAM and the scratchpad or misses its bytes", nullptr;
  }
  d->read_bytes.assign(b.begin() + static_cast<ptrdiff_t>(read_bytes_at),
                       b.begin() + static_cast<ptrdiff_t>(writes_at));
  d->write_bytes.assign(b.begin() + static_cast<ptrdiff_t>(write_bytes_at), b.end());
  // The file does not store this CRC, so it is computed again from the bytes.
  d->read_crc = crc32(d->read_bytes.data(), d->read_bytes.size());
  return d;
}

void load_files(uint32_t key) {
  const std::string& dir = S().dir;
  if (dir.empty()) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", key);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const size_t len = std::strlen(e->d_name);
    // The prefix is 9 characters and the ending 4, so a longer name has something between them.
    if (len > 13 && std::strncmp(e->d_name, prefix, 9) == 0 && std::strcmp(e->d_name + len - 4, ".dss") == 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  // Directory order is arbitrary; sorting makes the chain order repeatable for the same set of
  // files.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes;
    const std::string path = dir + "/" + name;
    // The cap, about 128 MiB, bounds memory before the layout is checked. A rejected file is
    // reported and the others are still loaded.
    const FileReadResult r = file_read_capped(path, kHeader + 16ull * kTracked + 64, bytes);
    if (!r.ok) {
      std::fprintf(stderr, "corvaline: data shard skipped: %s\n", r.message.c_str());
      continue;
    }
    std::string why;
    if (auto shard = parse_file(bytes, key, why)) {
      push_shard(std::move(shard));
    } else {
      std::fprintf(stderr, "corvaline: data shard %s skipped: %s\n", path.c_str(), why.c_str());
    }
  }
}

// Compares memory as it is now with the recorded inputs. A range beyond the RAM in use fails, and
// a shard without reads matches on key and arguments alone.
bool matches(const DataShard& d) {
  size_t at = 0;
  for (const Range& r : d.reads) {
    for (uint32_t i = 0; i < r.length; ++i) {
      uint8_t* m = nullptr;
      if (!memory_at(r.address + i, &m) || *m != d.read_bytes[at + i]) return false;
    }
    at += r.length;
  }
  return true;
}

void replay(CpuContext* ctx, const DataShard& d) {
  State& s = S();
  size_t at = 0;
  for (const Range& r : d.writes) {
    for (uint32_t i = 0; i < r.length; ++i) {
      const uint32_t o = r.address + i;
      // Chosen per byte because the last RAM offset and the first scratchpad offset are
      // neighbours, so one range may cover both.
      const uint32_t address = o >= kScratch ? 0x1F800000u + (o - kScratch) : 0x80000000u + o;
      ctx->write8(address, d.write_bytes[at + i]);
    }
    // Reports the RAM part of the range to the code tracking, cut at the scratchpad: offset
    // 0x7FFFF0 with length 0x20 marks 0x10 bytes.
    if (r.address < kScratch) code_dirty_mark(r.address, std::min(r.length, kScratch - r.address));
    at += r.length;
  }
  for (int i = 0; i < 19; ++i) {
    const int reg = kRegs[i];
    if (reg == -1) {
      ctx->hi = d.regs[i];
    } else if (reg == -2) {
      ctx->lo = d.regs[i];
    } else {
      ctx->gpr[reg] = d.regs[i];
    }
  }
  s.stats.bytes_replayed += d.write_bytes.size();
  // Charges the recorded time in steps, with an interrupt check after each: 5000 cycles go as
  // 2048, 2048 and 904. Memory and registers are finished before this, so an interrupt sees the
  // function's results, and register 31 still holds the caller's return address.
  for (uint64_t left = d.cycles; left > 0;) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, 2048));
    timing_flush_pending();
    timing_add_cycles(step);
    irq_check(ctx, ctx->gpr[31]);
    left -= step;
  }
  s.stats.cycles_credited += d.cycles;
}

}  // namespace

void datashard_track_read(uint32_t address, uint32_t length) { note(address, length, true); }
void datashard_track_write(uint32_t address, uint32_t length) { note(address, length, false); }
void datashard_track_poison_dma() { poison(Poison::Dma); }
void datashard_track_poison_thread() { poison(Poison::Thread); }

void datashard_set_enabled(bool enabled) { S().enabled = enabled; }

void datashard_set_dir(const char* cache_dir, const char* game_id) {
  if (cache_dir == nullptr || game_id == nullptr || cache_dir[0] == '\0' || game_id[0] == '\0') return;
  char path[1024];
  const int n = std::snprintf(path, sizeof path, "%s/%s/datashards", cache_dir, game_id);
  // A path that does not fit is refused whole, and the previous folder stays in use.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  S().dir = path;
  make_folders(S().dir);  // without the folder a shard stays in memory only
}

// Returns 1 when a shard stood in for the function: its effects are applied and the pc is at the
// return address, so the body must not run. On 0 the body has to run, possibly under a recording
// that datashard_store finishes.
int datashard_load(CpuContext* ctx, uint32_t key) {
  State& s = S();
  if (!s.enabled || ctx == nullptr) return 0;
  ++s.stats.enters;
  s.stats.last_key = key;
  if (datashard_recording) {
    // The callee's accesses simply belong to the outer recording. The same key again, or another
    // context, means the recording no longer follows a single run, so it is poisoned.
    if (ctx == s.rec.ctx && key != s.rec.key) return 0;  // a nested call
    poison(Poison::Stale);
    return 0;
  }
  if (std::find(s.loaded_keys.begin(), s.loaded_keys.end(), key) == s.loaded_keys.end() &&
      s.loaded_keys.size() < kMaxLoadedKeys) {
    // Remembered even when no file exists, so the folder is searched only once for this key.
    s.loaded_keys.push_back(key);
    load_files(key);
  }
  for (DataShard* d = s.buckets[bucket_of(key)]; d != nullptr; d = d->next) {
    // Registers 4 to 7 carry the four arguments.
    if (d->key != key || !std::equal(d->args, d->args + 4, ctx->gpr + 4)) continue;
    if (!matches(*d)) {
      ++s.stats.verify_fail;
      // Another shard may hold the same arguments with different memory contents, so the search
      // goes on.
      continue;
    }
    ++d->replay_count;
    ++s.stats.replays;
    replay(ctx, *d);
    ctx->pc = ctx->gpr[31];
    return 1;
  }
  Recording& r = s.rec;
  if (!r.read) {
    // Allocated at the first recording and then kept. The flags must start at zero, `first` need
    // not. If one allocation fails, the others are released too, since the test above looks at
    // `read` alone.
    r.read.reset(new (std::nothrow) uint8_t[kTracked]());
    r.written.reset(new (std::nothrow) uint8_t[kTracked]());
    r.first.reset(new (std::nothrow) uint8_t[kTracked]);
    if (!r.read || !r.written || !r.first) {
      r.read.reset();
      r.written.reset();
      r.first.reset();
      return 0;
    }
  }
  clear_recording(r);
  r.ctx = ctx;
  r.key = key;
  std::copy(ctx->gpr + 4, ctx->gpr + 8, r.args);
  // The stack pointer and return address let datashard_store tell this call's exit from a nested
  // one.
  r.sp = ctx->gpr[29];
  r.ra = ctx->gpr[31];
  r.start = timing_now();
  // These two switches are set together here and cleared together in datashard_store and
  // datashard_reset.
  datashard_recording = true;
  shard_slow_loads = 1;
  ++s.stats.armed;
  return 0;
}

void datashard_store(CpuContext* ctx) {
  State& s = S();
  Recording& r = s.rec;
  // Exits of nested calls, seen by a different stack pointer or return address, leave the
  // recording running.
  if (!datashard_recording || ctx != r.ctx || ctx->gpr[29] != r.sp || ctx->gpr[31] != r.ra) return;
  // A run too long to replay as one step (a file of it would be refused) counts as over the budget.
  if (timing_now() - r.start > kMaxShardCycles) poison(Poison::Budget);
  // Cleared only after the length check, because poison() does nothing once no recording is on.
  datashard_recording = false;
  shard_slow_loads = 0;
  if (!r.poisoned) {
    auto d = std::make_unique<DataShard>();
    d->key = r.key;
    std::copy(r.args, r.args + 4, d->args);
    d->reads = collect_ranges(r, r.read.get());
    d->writes = collect_ranges(r, r.written.get());
    // Inputs come from the values saved at first read, since memory may have changed by now.
    // Outputs below come from memory at exit, so a byte written many times is stored once with its
    // last value.
    for (const Range& g : d->reads) {
      d->read_bytes.insert(d->read_bytes.end(), r.first.get() + g.address, r.first.get() + g.address + g.length);
    }
    for (const Range& g : d->writes) {
      for (uint32_t i = 0; i < g.length; ++i) {
        uint8_t* m = nullptr;
        d->write_bytes.push_back(memory_at(g.address + i, &m) ? *m : 0);
      }
    }
    d->read_crc = crc32(d->read_bytes.data(), d->read_bytes.size());
    for (int i = 0; i < 19; ++i) d->regs[i] = reg_value(ctx, kRegs[i]);
    d->cycles = timing_now() - r.start;
    ++s.stats.completed;
    // Written before the push, which gives the shard away.
    write_file(*d);
    push_shard(std::move(d));
  }
  clear_recording(r);
}

DatashardStats datashard_stats() {
  DatashardStats st = S().stats;
  // The counters do not carry these two fields, so they are filled into the copy from the live
  // switches.
  st.enabled = S().enabled;
  st.recording = datashard_recording;
  return st;
}

// Writes the members without surrounding braces, for a caller to place inside an object.
size_t datashard_stats_json(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  const DatashardStats st = datashard_stats();
  char dir[768];
  const std::string& folder = S().dir;
  dir[json_escape_into(dir, sizeof dir, folder.data(), folder.size())] = '\0';
  const int n = std::snprintf(
      out, capacity,
      "\"enabled\":%d,\"enters\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"captures_armed\":%" PRIu64
      ",\"captures_ok\":%" PRIu64 ",\"captures_poisoned\":%" PRIu64 ",\"verify_fail\":%" PRIu64
      ",\"shards\":%u,\"bytes_replayed\":%" PRIu64 ",\"cyc_credited\":%" PRIu64
      ",\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
      "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u,\"dir\":\"%s\"",
      st.enabled ? 1 : 0, st.enters, st.replays, st.armed, st.completed, st.poisoned, st.verify_fail, st.shards,
      st.bytes_replayed, st.cycles_credited, st.recording ? 1 : 0, st.last_key, st.last_poison_key, st.poison_mmio,
      st.poison_dma, st.poison_thread, st.poison_budget, st.poison_stale, dir);
  if (n < 0) return 0;
  // snprintf returns the length it wanted, so for cut text the stored length is reported: 400
  // wanted with room for 100 gives 99.
  return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

void datashard_reset() {
  State& s = S();
  // Before the first recording there are no flag arrays to wipe. Once allocated they survive the
  // reset for later use.
  if (s.rec.read) clear_recording(s.rec);
  s.rec.ctx = nullptr;
  datashard_recording = false;
  shard_slow_loads = 0;
  s.owned.clear();
  // The shards have just been freed, so the old chain heads would point to dead objects.
  std::fill(std::begin(s.buckets), std::end(s.buckets), nullptr);
  s.loaded_keys.clear();
  s.dir.clear();
  s.enabled = false;
  s.stats = DatashardStats{};
}
