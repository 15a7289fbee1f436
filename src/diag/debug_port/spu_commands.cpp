// Debug commands over the sound processor: its sound RAM and its event ring (key on and off, voice ends, the
// interrupt). This family reports failures under the key "err".
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "spu/spu_ports.h"

namespace {

constexpr uint32_t kMaxEvents = 4096;
constexpr uint32_t kMaxRamBytes = 4096;

const char* spu_event_kind(uint8_t kind) {
  static constexpr const char* kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind <= 5 ? kNames[kind] : kNames[0];
}

void reply_alloc_failed(int32_t id) { dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

}  // namespace

void dbg_cmd_spu_ram(int32_t id, const char* line) {
  const uint32_t addr = static_cast<uint32_t>(dbg_json_int(line, "addr", 0));
  int32_t len = dbg_json_int(line, "len", 16);
  len = len < 1 ? 1 : len > static_cast<int32_t>(kMaxRamBytes) ? static_cast<int32_t>(kMaxRamBytes) : len;
  uint8_t bytes[kMaxRamBytes];
  const uint32_t copied = spu_ram_copy(addr, bytes, static_cast<uint32_t>(len));
  DbgHeap<char> hex = dbg_heap<char>(2 * static_cast<size_t>(copied) + 1);
  if (!hex) return reply_alloc_failed(id);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < copied; ++i) {
    hex.get()[2 * i] = kDigits[bytes[i] >> 4];
    hex.get()[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  hex.get()[2 * copied] = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, copied, hex.get());
}

// The newest events, oldest first.
void dbg_cmd_spu_events(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 256);
  count = count < 1 ? 1 : count > static_cast<int32_t>(kMaxEvents) ? static_cast<int32_t>(kMaxEvents) : count;
  DbgHeap<SpuEvent> events = dbg_heap<SpuEvent>(static_cast<size_t>(count));
  if (!events) return reply_alloc_failed(id);
  const uint32_t copied = spu_events_copy(events.get(), static_cast<uint32_t>(count));
  const size_t size = static_cast<size_t>(copied) * 256 + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return reply_alloc_failed(id);
  DbgText text{buffer.get(), size};
  text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
           static_cast<unsigned long long>(spu_event_count()), copied);
  for (uint32_t i = 0; i < copied; ++i) {
    const SpuEvent& e = events.get()[i];
    text.add(
        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
        "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
        i == 0 ? "" : ",", static_cast<unsigned long long>(e.sequence), e.frame, spu_event_kind(e.kind), e.voice,
        e.pitch, e.address, e.adsr_lo, e.adsr_hi, e.volume_left, e.volume_right);
  }
  text.add("]}");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_spu_events_reset(int32_t id, const char*) {
  spu_event_ring_clear();
  dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}
