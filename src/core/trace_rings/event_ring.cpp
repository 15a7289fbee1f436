// The device event ring: interrupt, DMA and scheduling events of the core with the guest context they
// happened in (last store pc, current function, native overlay function, I_STAT, I_MASK), written as JSON.
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/guest_dispatch.h"
#include "core/irq.h"
#include "core/native_overlay.h"
#include "core/timing.h"
#include "core/trace_rings.h"

namespace {

// Records device events with the guest state at that moment and turns them into JSON in two ways.
// event_ring_write_json_file writes all held events as a plain array through an atomic file, while
// event_ring_tail_json fits the latest ones into a caller's buffer together with the total. Both
// go through format_record, so an event looks the same in either output.
TraceRing<EventRingRecord, EVENT_RING_RECORDS> g_ring;

// The conversions must stay in the order and types of the arguments in format_record.
constexpr const char* kObject =
    "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
    "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}";

// Returns the length without the terminator, as snprintf does; event_ring_tail_json uses it to
// copy the text.
int format_record(char* out, size_t size, const EventRingRecord& r) {
  return std::snprintf(out, size, kObject, static_cast<unsigned long long>(r.seq),
                       static_cast<unsigned long long>(r.cycle), event_ring_kind_name(r.kind),
                       event_ring_mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask, r.detail, r.aux);
}

}  // namespace

void event_ring_record(uint32_t kind, uint32_t detail, uint32_t aux) {
  const uint64_t seq = g_ring.total();
  EventRingRecord& r = g_ring.push();
  const uint32_t ovl = overlay_native_running_entry();
  r.seq = seq;
  r.cycle = timing_now();
  r.pc = last_store_pc;
  r.func = current_function;
  r.ovl = ovl;
  r.istat = irq_ctl.i_stat;
  r.imask = irq_ctl.i_mask;
  r.aux = aux;
  r.kind = static_cast<uint16_t>(kind);
  // A running native overlay takes precedence over the execution mode. The numbers index the names
  // in event_ring_mode_name; 0 is not produced here.
  r.mode = ovl != 0 ? 2 : (dispatch_exec_mode == 1 ? 3 : 1);
  r.detail = static_cast<uint8_t>(detail);
  r.pad = 0;
}

void event_ring_reset() { g_ring.reset(); }

uint64_t event_ring_total() { return g_ring.total(); }

bool event_ring_get(uint64_t seq, EventRingRecord* out) {
  const EventRingRecord* r = g_ring.at(seq);
  if (r == nullptr) return false;
  if (out) *out = *r;
  return true;
}

const char* event_ring_kind_name(uint32_t kind) {
  static const char* const kNames[11] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};
  return kind < 11 ? kNames[kind] : "NONE";
}

const char* event_ring_mode_name(uint32_t mode) {
  static const char* const kNames[4] = {"UNKNOWN", "STATIC", "NATIVE_OVERLAY", "INTERP"};
  return mode < 4 ? kNames[mode] : "UNKNOWN";
}

// Returns the number of events written, or -1 when the file cannot be opened or committed. An
// empty ring gives a valid empty array and 0.
int event_ring_write_json_file(const char* path) {
  AtomicStream out;
  if (!atomic_stream_open(out, path != nullptr ? path : "event_ring.json")) return -1;
  std::FILE* f = out.file;
  const uint64_t n = g_ring.held();
  std::fputc('[', f);
  char text[512];
  for (uint64_t k = 0; k < n; ++k) {
    format_record(text, sizeof text, g_ring.slot(g_ring.oldest() + k));
    if (k != 0) std::fputs(",\n", f);
    std::fputs(text, f);
  }
  std::fputs("]\n", f);
  if (!atomic_stream_commit(out)) return -1;
  return static_cast<int>(n);
}

size_t event_ring_tail_json(char* buffer, size_t size, int count) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  char head[64];
  const int hl =
      std::snprintf(head, sizeof head, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(g_ring.total()));
  // The frame itself must fit with its closing "]}" and the terminator; otherwise nothing is written.
  if (hl < 0 || static_cast<size_t>(hl) + 3 > size) return 0;
  std::memcpy(buffer, head, static_cast<size_t>(hl));
  size_t len = static_cast<size_t>(hl);
  const uint64_t want = count <= 0 ? 256 : static_cast<uint64_t>(count);
  const uint64_t n = want < g_ring.held() ? want : g_ring.held();
  // Events come out oldest first. With a total of 1000 and 10 wanted and held, first is 990 and
  // the output covers 990 to 999.
  const uint64_t first = g_ring.total() - n;
  char text[512];
  // The margin of 600 exceeds the text buffer plus comma, closing and terminator. With a one-digit
  // total the head is 21 characters long, so a buffer below 622 bytes gets an empty list. When
  // space runs out, the newest of the chosen events are the ones left off.
  for (uint64_t k = 0; k < n && len + 600 < size; ++k) {
    const int tl = format_record(text, sizeof text, g_ring.slot(first + k));
    if (tl < 0) break;
    const size_t piece = static_cast<size_t>(tl) + (k != 0 ? 1 : 0);
    if (len + piece + 3 > size) break;  // room for the record, "]}" and the terminator
    if (k != 0) buffer[len++] = ',';
    std::memcpy(buffer + len, text, static_cast<size_t>(tl));
    len += static_cast<size_t>(tl);
  }
  buffer[len++] = ']';
  buffer[len++] = '}';
  buffer[len] = '\0';
  return len;
}
