// The last-run report "psx_last_run_report.json": built in one static buffer from fixed formats, written once
// with "native_stack": null before the native stack scan and then again whole.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <ucontext.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/boundary_probe.h"
#include "core/guest_dispatch.h"
#include "core/bus.h"
#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "diag/debug_port.h"
#include "diag/fatal.h"
#include "diag/native_scan.h"
#include "diag/process_maps.h"
#include "diag/report_peeks.h"
#include "diag/report_writer.h"
#include "diag/title_profile.h"
#include "overlay/native_dispatch.h"

namespace {

constexpr size_t kReportSize = 8388608;
constexpr const char* kReportName = "psx_last_run_report.json";

// These buffers are static because a report may be built in a crash handler, where the heap can't
// be relied on and the stack may be small. Only the writer that holds g_busy touches them, apart
// from g_stack_profile_reader, which is a plain callback pointer.
char g_report[kReportSize];
char g_counters[8192];
char g_stack_profile[24576];
RunReportStackProfile g_stack_profile_reader = nullptr;
char g_xprobe[1048576];
char g_ce_profile[49152];
char g_reason[400];
char g_degraded[660];
char g_module[540];

// 1 from a successful claim until the report's second write is done. The release store pairs with
// the acquire in claim, so the next writer sees the previous one's work on the buffers finished.
std::atomic<int> g_busy{0};

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // A signal may interrupt the sleep; nanosleep then puts the remaining time into ts, and the loop
  // sleeps just that.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

// Claims the writer; false when another writer kept it for 2 s.
bool claim() {
  for (int waited = 0;; ++waited) {
    // Set anew on each round, because a failed exchange overwrites it with the value found.
    int expected = 0;
    if (g_busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return true;
    if (waited >= 2000) return false;
    sleep_ms(1);
  }
}

size_t ce_profile_json(char* buffer, size_t size) {
  static const char kText[] =
      "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
      "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
  if (size < sizeof kText) return 0;
  std::memcpy(buffer, kText, sizeof kText);
  return sizeof kText - 1;
}

// Opens the report's JSON object and ends with a comma, as do the sections below up to tails,
// which closes the object. The crash section can therefore be left out and the JSON stays valid.
void header(FixedText& t, const char* reason) {
  diag_escape(g_reason, 385, reason, false);
  if (g_reason[0] == '\0') std::memcpy(g_reason, "(unknown)", 10);
  const char* degraded = overlay_autocompile_degraded_reason();
  // Null means not degraded: the flag prints 0 and the escaped reason is empty. Line breaks become
  // spaces, so words on separate lines stay apart.
  diag_escape(g_degraded, 641, degraded, true);
  char timestamp[32];
  diag_utc_text(timestamp, sizeof timestamp, diag_wall_seconds());
  const DirtyRamAbortInfo abort = dirty_ram_abort_info();
  text_put(t,
           "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
           "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
           "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
           "  \"last_store_pc\": \"0x%08X\",\n  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n"
           "    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n"
           "    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n"
           "    \"insns_into_block\": %u\n  },\n",
           g_reason, exit_origin(), degraded ? 1 : 0, g_degraded, "unknown (" __DATE__ " " __TIME__ ")", timestamp,
           static_cast<unsigned long long>(dbg_frame_counter), static_cast<int>(bios_dispatch_depth), current_function,
           last_store_pc, static_cast<unsigned long long>(abort.midblock), abort.last_pc, abort.last_insn,
           abort.reason ? abort.reason : "(none)", abort.entry, abort.entry_ra, abort.entry_sp, abort.entry_insns);
}

// Needs both siginfo and ucontext, which run_report_write_scan checks, and a region table already
// read, since module names and the stack walk depend on it. The register names are those of x86-64
// Linux.
void crash_section(FixedText& t, const CrashContext& crash) {
  const siginfo_t* si = static_cast<const siginfo_t*>(crash.siginfo);
  const ucontext_t* uc = static_cast<const ucontext_t*>(crash.ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t rip = static_cast<uint64_t>(g[REG_RIP]);
  const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]);
  const int signo = si->si_signo;
  const char* access = "?";
  uint64_t fault = 0;
  if (signo == SIGSEGV || signo == SIGBUS) {
    const uint64_t err = static_cast<uint64_t>(g[REG_ERR]);
    // These are the x86 page-fault error bits: 16 for an instruction fetch, 2 for a write. An
    // error code of 6 prints write, 20 prints execute and 4 prints read. Other signals keep the
    // question mark and address 0.
    access = (err & 16) != 0 ? "execute" : (err & 2) != 0 ? "write" : "read";
    fault = reinterpret_cast<uint64_t>(si->si_addr);
  }
  uint64_t stack_base = 0, stack_limit = 0;
  thread_stack_bounds(rsp, &stack_limit, &stack_base);
  text_put(t,
           "  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"%016llX\",\n    \"access\": \"%s\",\n"
           "    \"fault_addr\": \"0x%016llX\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
           "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n",
           static_cast<unsigned long>(signo), static_cast<unsigned long long>(rip), access,
           static_cast<unsigned long long>(fault), static_cast<unsigned long long>(rip),
           static_cast<unsigned long long>(rsp), static_cast<unsigned long long>(stack_base),
           static_cast<unsigned long long>(stack_limit));
  text_put(t,
           "    \"thread_id\": %lu,\n    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\","
           "\"r8\":\"0x%llX\",\"r9\":\"0x%llX\"},\n",
           static_cast<unsigned long>(::syscall(SYS_gettid)), static_cast<unsigned long long>(g[REG_RAX]),
           static_cast<unsigned long long>(g[REG_RCX]), static_cast<unsigned long long>(g[REG_RDX]),
           static_cast<unsigned long long>(g[REG_R8]), static_cast<unsigned long long>(g[REG_R9]));
  const MapRegion* region = process_maps_find(rip);
  uint64_t base = 0;
  // Mapped files have a path that starts with a slash. Anonymous memory and names such as [vdso]
  // give module "?", base 0 and offset 0.
  if (region != nullptr && process_maps_path(*region)[0] == '/') {
    // Offsets count from the module's lowest mapping, so they stay the same wherever the loader
    // puts the module: rip 0x7f0000012345 with base 0x7f0000000000 gives 0x12345.
    base = process_maps_module_base(*region);
    diag_escape(g_module, 521, process_maps_path(*region), false);
  } else {
    std::memcpy(g_module, "?", 2);
  }
  text_put(t, "    \"module\": \"%s\",\n    \"module_base\": \"%016llX\",\n    \"module_offset\": \"0x%llX\",\n",
           g_module, static_cast<unsigned long long>(base),
           static_cast<unsigned long long>(base != 0 ? rip - base : 0));
  text_put(t, "    \"stack_scan\": [");
  int entries = 0;
  // Looks for likely return addresses without unwinding: it reads up to 511 aligned words upwards
  // from rsp, 4088 bytes, and prints up to 24 that point into executable file mappings. A stale
  // value left on the stack can appear too, so the list is a set of hints and no exact call chain.
  const uint64_t start = rsp & ~7ull;
  for (int i = 0; i < 511 && entries < 24; ++i) {
    const uint64_t at = start + 8ull * static_cast<uint64_t>(i);
    // Ends at the first unreadable word, since reading on could fault inside the report.
    if (!process_maps_readable(at)) break;
    const uint64_t word = native_stack_word(at);
    if (word <= 0xFFFF) continue;
    const MapRegion* r = process_maps_find(word);
    if (r == nullptr || !r->executable || process_maps_path(*r)[0] != '/') continue;
    const char* path = process_maps_path(*r);
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    diag_escape(g_module, 521, name, false);
    text_put(t, "%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", entries == 0 ? "" : ",", g_module,
             static_cast<unsigned long long>(word - process_maps_module_base(*r)));
    ++entries;
  }
  text_put(t, "\n    ]\n  },\n");
}

// gpr is an output as well: peeks reads it afterwards, and diag_cpu_words fills it with zeros when
// no context is registered.
void cpu_section(FixedText& t, uint32_t gpr[32]) {
  uint32_t pc, hi, lo, sr, cause, epc;
  if (!diag_cpu_words(gpr, &pc, &hi, &lo, &sr, &cause, &epc)) {
    text_put(t, "  \"cpu\": null,\n");
    return;
  }
  text_put(t,
           "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
           "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n"
           "    \"im2\": %u,\n    \"gpr\": [",
           pc, hi, lo, sr, cause, epc, sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) text_put(t, "%s\"0x%08X\"", i == 0 ? "" : ",", gpr[i]);
  text_put(t, "]\n  },\n");
}

void peeks(FixedText& t, const uint32_t gpr[32], bool have_cpu) {
  const uint32_t ra = have_cpu ? gpr[31] & ~3u : 0;
  const uint32_t s0 = have_cpu ? gpr[16] & ~3u : 0;
  text_put(t, "  \"ram_peeks\": {");
  // With ra 0x80010042 the mask gives 0x80010040, and the 64 bytes start at 0x80010020. Near 0 the
  // window starts at the address itself, because the subtraction would wrap to the top of the
  // address space.
  report_peek(t, "ra", ra < 32 ? ra : ra - 32, 64, false);
  report_peek(t, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
  bool jal = false;
  if (have_cpu && ra >= 8) {
    const uint8_t* bytes = nullptr;
    if (guest_peek_span(ra - 8, 4, &bytes) == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      // The top six bits are the opcode, 2 for j and 3 for jal. With ra 0x80020008, the word
      // 0x0C000400 at 0x80020000 gives 0x80000000 + 4 * 0x400, so the peek is at 0x80001000.
      const uint32_t op = word >> 26;
      if (op == 2 || op == 3) {
        report_peek(t, "jal_target", ((ra - 8) & 0xF0000000u) + 4u * (word & 0x3FFFFFFu), 64, true);
        jal = true;
      }
    }
  }
  // Keeps the key present, so readers needn't test for it.
  if (!jal) text_put(t, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
  text_put(t, ",\"overlay_%08x\":", kDiagTitleProfile.report_overlay_peek);
  dump_peek(t, kDiagTitleProfile.report_overlay_peek, 64);
  const uint8_t* pad = bus_scratchpad_base();
  text_put(t, ",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", pad ? 1024 : 0);
  if (pad) text_put_hex(t, pad, BUS_SCRATCHPAD_SIZE);
  text_put(t, "\"}");
  text_put(t, "},\n");
}

void overlay_section(FixedText& t) {
  const uint32_t inprogress = overlay_native_in_progress();
  const int freeze = overlay_loader_frozen();
  const int resimulating = 0;
  const OverlayLoaderStatus s = overlay_loader_status();
  const OverlayLoaderCounters c = overlay_loader_counters();
  text_put(t,
           "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
           "    \"resimulating\": %d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n"
           "    \"registered\": %d,\n    \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n"
           "    \"last_file_found\": %d,\n    \"loads\": %u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n"
           "    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
           inprogress, freeze, resimulating, (freeze == 0 && resimulating == 0) ? 1 : 0, s.active, s.registered,
           overlay_native_registered_count(), s.regions_checked, s.last_crc, s.last_file_found, c.loads,
           c.invalidations, c.revalidations, static_cast<unsigned long long>(c.stale_blocked),
           static_cast<unsigned long long>(c.dispatch_native),
           static_cast<unsigned long long>(c.dispatch_interp_fallback));
}

void tails(FixedText& t) {
  text_put(t, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"addrs\": [",
           static_cast<unsigned long long>(dbg_dispatch_tail_total()), 0);
  text_put(t, "]\n  },\n");

  const uint64_t total = dispatch_miss_total();
  // Prints the newest 50 misses, oldest first: of 120 it asks for entries 70 to 119, of 3 for
  // entries 0 to 2.
  const int count = static_cast<int>(total < 50 ? total : 50);
  text_put(t, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
           static_cast<unsigned long long>(total), count);
  for (int i = 0; i < count; ++i) {
    const DispatchMissEntry e = dispatch_miss_entry(static_cast<uint32_t>(total - count + i));
    text_put(t,
             "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
             "\"a1\":\"0x%08X\",\"frame\":%u}",
             i == 0 ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
  }
  text_put(t, "]\n  },\n");

  // Static to keep 1000 bytes off a crash handler's stack; the writer's claim keeps two reports
  // from using them at once.
  static uint32_t pcs[50], homes[50], kinds[50];
  static uint64_t counts[50];
  const uint32_t top = segment_miss_top(50, pcs, homes, counts, kinds);
  text_put(t, "  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
           static_cast<unsigned long long>(segment_miss_total()), segment_miss_unique());
  for (uint32_t i = 0; i < top; ++i) {
    text_put(t, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i == 0 ? "" : ",", pcs[i],
             homes[i], static_cast<unsigned long long>(counts[i]), segment_name(kinds[i]));
  }
  text_put(t, "]\n  },\n");

  const uint64_t dirty_total = dirty_block_log_total();
  text_put(t, "  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
           static_cast<unsigned long long>(dirty_total), dirty_total > 0 ? 1 : 0);
  if (dirty_total > 0) {
    const DirtyBlockRecord r = dirty_block_log_latest();
    text_put(t,
             "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"frame\":%u}",
             "", static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.frame);
  }
  text_put(t, "]\n  }\n}\n");
}

}  // namespace

// Gives three members of a JSON object, each with a trailing comma, and no braces around them. The
// caller must place the text inside an object and follow it with another member.
size_t dispatch_counters_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  FixedText t{buffer, size, 0};
  buffer[0] = '\0';
  static const struct {
    DispatchHotKind kind;
    const char* name;
  } kOrder[3] = {{DISPATCH_HOT_REENTRY_1A954, "reentry_interp_8001A954"},
                 {DISPATCH_HOT_1A954, "dispatch_8001A954"},
                 {DISPATCH_HOT_46264, "dispatch_80046264"}};
  for (const auto& o : kOrder) {
    const DispatchHotCounter& c = dispatch_hot_counter(o.kind);
    text_put(t, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", o.name, c.max,
             c.frame, c.count);
    const uint64_t n = c.ring.held();
    for (uint64_t i = 0; i < n; ++i) {
      // An entry takes at most 59 characters, so the reserve of 96 leaves room to close the array
      // too. Once it is reached, the remaining, newer frames are left out.
      if (t.capacity - t.length < 96) break;
      const DispatchHotFrame& f = *c.ring.at(c.ring.oldest() + i);
      text_put(t, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == 0 ? "" : ",", f.frame, f.count,
               static_cast<unsigned long long>(f.cycle));
    }
    text_put(t, "]},\n");
  }
  return t.length;
}

// Waits for up to 2000 sleeps of 1 ms, about 2 s, and then returns even if a writer is still busy.
// It claims nothing, so another report may begin right after.
void run_report_wait_idle() {
  for (int waited = 0; waited < 2000 && g_busy.load(std::memory_order_acquire) != 0; ++waited) sleep_ms(1);
}

// Builds the report in g_report and replaces the file twice. When another writer keeps the claim,
// this report is dropped and the caller isn't told.
void run_report_write_scan(const char* reason, const CrashContext* crash, uint64_t scan_start) {
  if (!claim()) return;
  FixedText t{g_report, kReportSize, 0};
  g_report[0] = '\0';
  // Must come before crash_section, which looks addresses up in this table.
  process_maps_read();
  header(t, reason);
  if (crash != nullptr && crash->siginfo != nullptr && crash->ucontext != nullptr) crash_section(t, *crash);
  uint32_t gpr[32];
  cpu_section(t, gpr);
  peeks(t, gpr, dbg_cpu_context != nullptr);
  overlay_section(t);
  text_put(t,
           "  \"recursion_func\": \"0x%08X\",\n  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %d,\n"
           "    \"addrs\": [",
           0u, 0u, 0);
  text_put(t, "]\n  },\n");
  // Printed through %s, so a percent sign in the text is not read as a format. The fragment brings
  // its own commas.
  if (dispatch_counters_json(g_counters, sizeof g_counters) > 0) text_put(t, "%s", g_counters);
  if (g_stack_profile_reader != nullptr && g_stack_profile_reader(g_stack_profile, sizeof g_stack_profile) > 0) {
    text_put(t, "  \"stack_profile\": %s,\n", g_stack_profile);
  }
  if (xprobe_report_json(g_xprobe, sizeof g_xprobe) > 0) text_put(t, "  \"xprobe\": %s,\n", g_xprobe);
  if (ce_profile_json(g_ce_profile, sizeof g_ce_profile) > 0) text_put(t, "  \"ce_profile\": %s,\n", g_ce_profile);

  // First write: a whole report is on disk before the native scan, which may fault.
  const size_t before_scan = t.length;
  // The copy has its own length but writes into the same g_report, so its closing text lies just
  // past before_scan and the native scan overwrites it. If the scan faults, the file on disk is
  // this shorter one, without the members that tails adds.
  FixedText first = t;
  text_put(first, "  \"native_stack\": null\n}\n");
  diag_file_replace(kReportName, g_report, first.length, false);
  t.length = before_scan;
  g_report[t.length] = '\0';

  native_stack_json(t, scan_start);
  tails(t);
  diag_file_replace(kReportName, g_report, t.length, false);
  g_busy.store(0, std::memory_order_release);
}

void run_report_write(const char* reason, const CrashContext* crash) {
  // A plain call scans from its own frame. After a crash the scan starts at the interrupted code's
  // stack pointer, since the handler may be running on another stack.
  uint64_t start = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  if (crash != nullptr && crash->ucontext != nullptr) {
    start = static_cast<uint64_t>(static_cast<const ucontext_t*>(crash->ucontext)->uc_mcontext.gregs[REG_RSP]);
  }
  run_report_write_scan(reason, crash, start);
}

void run_report_set_stack_profile(RunReportStackProfile reader) { g_stack_profile_reader = reader; }

size_t host_stack_profile_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // A reader that returns 0 counts as having nothing, and the zero text below takes its place.
  if (g_stack_profile_reader != nullptr) {
    const size_t n = g_stack_profile_reader(buffer, size);
    if (n > 0) return n;
  }
  const int n = std::snprintf(buffer, size, "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,\"count\":0,\"samples\":[]}");
  // snprintf returns the length the whole text would need, so a cut text reports size - 1, the
  // number of characters actually stored.
  return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}
