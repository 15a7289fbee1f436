// Debug commands over the sound processor (registers, voices, sound RAM, its voice event ring) and the audio path
// to the host (the audio taps and their event ring, the host output). This family names its failures "err".
#include <cstdlib>
#include <string>

#include "core/audio_taps.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "spu/audio_output.h"
#include "spu/spu_ports.h"

namespace {

using ull = unsigned long long;

// The message is placed in the JSON as it is, without escaping, so it must contain no quote,
// backslash or control character. The callers here pass fixed texts.
void reply_err(int32_t id, const char* message) { dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, message); }

// Holds "count" between 1 and most: 0 gives 1, and 9000 with a limit of 4096 gives 4096. The event
// commands size their arrays from the result, so it must not be zero or negative.
int32_t clamped_count(const char* line, int32_t fallback, int32_t most) {
  const int32_t count = dbg_json_int(line, "count", fallback);
  return count < 1 ? 1 : count > most ? most : count;
}

// Kind 0 and kinds past the table both read "?". A new kind needs its name added at its own index
// and the bound raised with it.
const char* spu_event_kind_name(uint8_t kind) {
  static const char* const kNames[6] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind < 6 ? kNames[kind] : "?";
}

// The text of `key` (audio_wav's "start" and "count" are read as text, then converted in base 0), or null.
const char* number_text(const char* line, const char* key, char (&text)[32]) {
  // The parameter is a reference to an array of 32, so sizeof gives the full 32 bytes; with a
  // plain pointer it would give the pointer's size.
  return dbg_json_str(line, key, text, sizeof text);
}

}  // namespace

void dbg_cmd_spu_status(int32_t id, const char*) {
  SpuStatusSnapshot s{};
  SpuRegisterSnapshot r{};
  // Two snapshots feed one reply: the first gives the levels, frame counts and CD queue figures,
  // the second the register masks, interrupt, reverb, noise and sweep state.
  spu_status_snapshot(&s);
  spu_registers_snapshot(&r);
  // The masks match the printed widths: 24 bits, one per voice, in six digits, the interrupt and
  // reverb addresses in five, and the capture position in three. Without them a stray high bit
  // would make a field longer than clients expect.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
      "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
      "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
      "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
      "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
      "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\","
      "\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
      id, s.ctrl, s.active_mask & 0xFFFFFFu, s.main_l, s.main_r, s.cd_l, s.cd_r, s.key_on_count,
      static_cast<ull>(s.render_frames), static_cast<ull>(s.nonzero_frames), s.last_peak, s.peak, s.cd_frames,
      static_cast<ull>(s.cd_push_frames), static_cast<ull>(s.cd_overflow_frames),
      static_cast<ull>(s.cd_underflow_frames), r.pmon & 0xFFFFFFu, r.non & 0xFFFFFFu, r.eon & 0xFFFFFFu,
      r.endx & 0xFFFFFFu, static_cast<unsigned>(r.irq_flag), r.irq_addr & 0xFFFFFu, static_cast<unsigned>(r.reverb_on),
      r.reverb_mbase & 0xFFFFFu, r.reverb_cur & 0xFFFFFu, r.capture_pos & 0xFFFu, r.noise_lfsr,
      r.sweep_l_mask & 0xFFFFFFu, r.sweep_r_mask & 0xFFFFFFu, r.sweep_main);
}

// Builds the whole reply in one heap buffer, first the shared registers and then an object per
// voice, and sends it once at the end. A failed allocation is answered before anything else is
// sent.
void dbg_cmd_spu_voices(int32_t id, const char*) {
  // Room for the header and 24 voice objects of a few hundred characters each. Adding members to a
  // voice object costs 24 times their length here.
  constexpr size_t kSize = 16384;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return reply_err(id, "alloc");
  SpuRegisterSnapshot r{};
  spu_registers_snapshot(&r);
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(
      text,
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
      "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
      "\"active_mask\":\"0x%06X\",\"voices\":[",
      id, r.ctrl, r.main_vol_l, r.main_vol_r, r.kon, r.koff, r.pmon, r.non, r.eon, r.endx, r.active_mask);
  // Voice numbers run from 0 to 23, in the same order as the bits of the six-digit masks in the
  // header.
  for (int32_t v = 0; v < 24; ++v) {
    SpuVoiceSnapshot s{};
    spu_voice_snapshot(v, &s);
    // The start and loop registers count in units of 8 bytes, so they are multiplied to give byte
    // addresses: 0x0200 prints as 0x01000. The current and repeat addresses are printed without
    // scaling.
    text_printf(
        text,
        "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
        "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
        "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
        "\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
        v == 0 ? "" : ",", v, s.active, s.vol_l, s.vol_r, s.pitch, static_cast<uint32_t>(s.start) * 8u,
        static_cast<uint32_t>(s.repeat) * 8u, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx,
        s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// Copies a piece of sound RAM and replies with it in uppercase hex. The length is held between 1
// and 4096, the size of the local buffer, while the address is passed on as given. "len" is the
// number of bytes copied, which may differ from the number asked for.
void dbg_cmd_spu_ram(int32_t id, const char* line) {
  const int32_t address = dbg_json_int(line, "addr", 0);
  int32_t length = dbg_json_int(line, "len", 16);
  length = length < 1 ? 1 : length > 4096 ? 4096 : length;
  uint8_t bytes[4096];
  const uint32_t copied = spu_ram_copy(static_cast<uint32_t>(address), bytes, static_cast<uint32_t>(length));
  // Two digits per byte and one for the terminator, so that even a copy of 0 bytes gets a valid
  // empty string.
  DbgHeap<char> hex = dbg_heap<char>(2 * static_cast<size_t>(copied) + 1);
  if (!hex) return reply_err(id, "alloc");
  static const char kDigits[] = "0123456789ABCDEF";
  char* p = hex.get();
  // High half first: 0x3F becomes '3' then 'F'. The terminator is written after the loop because
  // the text is then printed with %s.
  for (uint32_t i = 0; i < copied; ++i) {
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 15u];
  }
  *p = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, static_cast<uint32_t>(address),
            copied, hex.get());
}

// Works in two allocations: the events are copied out of the ring first, and the text buffer is
// then sized from the number really copied rather than the number asked for.
void dbg_cmd_spu_events(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 256, 4096);
  DbgHeap<SpuEvent> events = dbg_heap<SpuEvent>(static_cast<size_t>(count));
  if (!events) return reply_err(id, "alloc");
  const uint32_t copied = spu_events_copy(events.get(), static_cast<uint32_t>(count));
  // Asked for separately from the copy: "total" is the ring's own event count, while "count" is
  // how many events this reply lists.
  const uint64_t total = spu_event_count();
  // Allows 256 bytes per event and 256 for the header and close, so the largest request of 4096
  // events takes 1048832 bytes. An event object that grows past that share needs a larger factor
  // here.
  const size_t size = 256 * static_cast<size_t>(copied) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return reply_err(id, "alloc");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, static_cast<ull>(total),
              copied);
  for (uint32_t i = 0; i < copied; ++i) {
    const SpuEvent& e = events.get()[i];
    text_printf(text,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                i == 0 ? "" : ",", static_cast<ull>(e.sequence), e.frame, spu_event_kind_name(e.kind), e.voice, e.pitch,
                e.address, e.adsr_lo, e.adsr_hi, e.volume_left, e.volume_right);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// The success text carries its own line feed, so the reply ends in an empty line.
void dbg_cmd_spu_events_reset(int32_t id, const char*) {
  spu_event_ring_clear();
  dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

// Joins two sources: the tap counters, and the state of the host output. "underruns" therefore
// appears twice, at the top level from the taps' statistics and inside "out" from the output
// itself.
void dbg_cmd_audio_stats(int32_t id, const char*) {
  AudioStats a{};
  audio_stats_snapshot(&a);
  AudioOutputStats out{};
  audio_output_stats(&out);
  // The array index is the tap number: 0 is "spu_out", 1 is "cd_in" and 2 is "host". Some members
  // carry other names than their fields: "pump_calls" is the render count, and the queue high and
  // low marks are the highest and lowest render levels.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,"
      "\"peak\":%d,\"rate\":%u},{\"name\":\"cd_in\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
      "\"rate\":%u},{\"name\":\"host\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}],"
      "\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
      "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
      "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
      "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
      id, static_cast<ull>(a.frames[0]), static_cast<ull>(a.nonzero[0]), static_cast<ull>(a.audible[0]), a.peak[0],
      audio_tap_rate(0), static_cast<ull>(a.frames[1]), static_cast<ull>(a.nonzero[1]), static_cast<ull>(a.audible[1]),
      a.peak[1], audio_tap_rate(1), static_cast<ull>(a.frames[2]), static_cast<ull>(a.nonzero[2]),
      static_cast<ull>(a.audible[2]), a.peak[2], audio_tap_rate(2), static_cast<ull>(a.render_count),
      static_cast<ull>(a.skip_count), static_cast<ull>(a.underrun_count), a.render_level_max, a.render_level_min,
      static_cast<ull>(a.mute_count), static_cast<ull>(a.unmute_count), static_cast<ull>(a.event_total), out.active,
      out.legacy != 0 ? "legacy-push" : "bridge-pull", out.host_rate, out.fill_ms, out.target_ms,
      static_cast<ull>(out.underruns), static_cast<ull>(out.overflow_drops), out.correction,
      static_cast<uint32_t>(spu_output_available()), static_cast<ull>(spu_output_overflows()));
}

// The path is held to the working folder as every file the port writes; a refused path is a bad path to the
// client, the same answer as the dump's own failure.
void dbg_cmd_audio_wav(int32_t id, const char* line) {
  char path[512];
  // The path is the one argument that must be given; tap, start and count have defaults.
  if (dbg_json_str(line, "path", path, sizeof path) == nullptr) return reply_err(id, "missing path");
  const int32_t tap = dbg_json_int(line, "tap", 0);
  char text[32];
  // Base 0 accepts "0x100" as 256 and reads a leading zero as octal, so "010" is 8. Going through
  // text keeps 64-bit positions, which the 32-bit integer reader cannot return. A missing start is
  // -1, which reaches the dump as the largest unsigned value.
  const int64_t start = number_text(line, "start", text) != nullptr ? std::strtoll(text, nullptr, 0) : -1;
  // Uses the same text buffer again, which works because start has already been converted. A
  // missing count is passed on as 0.
  const uint64_t count = number_text(line, "count", text) != nullptr ? std::strtoull(text, nullptr, 0) : 0;
  std::string real;
  std::string error;
  // Starts as a failure, so a refused path skips the dump and falls into the error below. A result
  // of 0 frames is not treated as a failure.
  int64_t frames = -1;
  if (dbg_confined_arm(path, &real, &error)) {
    frames = audio_tap_dump_wav(static_cast<uint32_t>(tap), real.c_str(), static_cast<uint64_t>(start), count);
  }
  if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
  // The rate and running total are asked for after the dump has succeeded, so they are not looked
  // up for a tap the dump refused.
  dbg_reply("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
            static_cast<long long>(frames), audio_tap_rate(static_cast<uint32_t>(tap)),
            static_cast<ull>(audio_tap_frames(static_cast<uint32_t>(tap))));
}

// Follows the same steps as the sound processor's event listing, but allows up to 8192 records.
void dbg_cmd_audio_events(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 256, 8192);
  DbgHeap<AudioEventRecord> events = dbg_heap<AudioEventRecord>(static_cast<size_t>(count));
  if (!events) return reply_err(id, "alloc");
  const uint32_t copied = audio_events_copy(events.get(), static_cast<uint32_t>(count));
  const uint64_t total = audio_events_total();
  // 192 bytes per record are enough for its two 64-bit numbers, the name and three 32-bit fields;
  // 8192 records give a buffer of 1573120 bytes.
  const size_t size = 192 * static_cast<size_t>(copied) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return reply_err(id, "alloc");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, static_cast<ull>(total),
              copied);
  for (uint32_t i = 0; i < copied; ++i) {
    const AudioEventRecord& e = events.get()[i];
    // The fields a and b are printed as plain hex without padding, because their meaning depends
    // on the kind of event.
    text_printf(text, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                i == 0 ? "" : ",", static_cast<ull>(e.seq), static_cast<ull>(e.smp), e.frame, audio_event_name(e.kind),
                e.a, e.b);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}
