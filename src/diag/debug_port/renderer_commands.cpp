// Debug commands over the OpenGL renderer's optional features and diagnostics, reached through the host's
// debug operations (the renderer sits beside diagnostics, so start-up hands its operations over): the post
// effects and texture switches, bloom, interpolation, frame performance and batching, and the GPU surface's
// read-back and comparison with the CPU copy of VRAM. Without a renderer every setting reads 0 and the read-backs
// report the pipeline inactive.
#include <cstdlib>
#include <cstring>

#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/renderer.h"

namespace {

using ull = unsigned long long;

// Longest side of a peeked rectangle. It sizes the static pixel array in dbg_cmd_gl_fbo_peek (128
// * 128 = 16384 pixels), so the clamps on w and h there must use the same value.
constexpr int32_t kPeekSide = 128;
// Rows fetched per batch table: the length of both scratch arrays and also the capacity given to
// the host operation, so the two cannot drift apart.
constexpr int32_t kBatchSlots = 128;

// Serves for reading and for changing: callers pass 0 or more to set a value and -1 when they only
// want the current one. With no host operation the result is 0, whatever was asked for.
int32_t setting(HostRendererSetting key, int32_t value) {
  const auto op = debug_port_host.renderer_setting;
  return op != nullptr ? op(key, value) : 0;
}

uint64_t counter(HostRendererCounter key) {
  const auto op = debug_port_host.renderer_counter;
  return op != nullptr ? op(key) : 0;
}

// A switch command: "key" >= 0 changes the setting, then the reply names its value under the same key.
void reply_switch(int32_t id, const char* line, const char* key, HostRendererSetting which) {
  // A missing key falls back to -1, so an absent key and a negative value both mean a query. 0 is
  // a real value and does change the setting.
  const int32_t value = dbg_json_int(line, key, -1);
  if (value >= 0) setting(which, value);
  // The value is read back instead of echoed, so the reply shows what the renderer holds after the
  // change. The key enters the JSON unescaped and must therefore be a plain literal.
  dbg_reply("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, setting(which, -1));
}

// Bloom's number reader: the first ':' after the quoted key anywhere in the rest of the line, then a decimal
// floating-point number there (a quoted value reads as 0); -1 when the key or the colon is absent.
float bloom_number(const char* line, const char* key) {
  char quoted[64];
  std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
  // The quotation marks are part of the search, so "strength" does not match inside a longer key
  // such as "max_strength".
  const char* at = std::strstr(line, quoted);
  if (at == nullptr) return -1.0f;
  const char* colon = std::strchr(at + std::strlen(quoted), ':');
  if (colon == nullptr) return -1.0f;
  // strtod skips leading spaces and stops at the first character that cannot belong to a number,
  // so {"strength": 0.75,"threshold":1} yields 0.75 without looking for the end of the value.
  return static_cast<float>(std::strtod(colon + 1, nullptr));
}

// Callers pass arrays they have not initialised, so everything is zeroed before the operation is
// tried; without an operation the replies then print zeros.
void surface_diag(int32_t* dirty, int32_t pending[5], int32_t readback[5]) {
  *dirty = 0;
  for (int i = 0; i < 5; ++i) pending[i] = readback[i] = 0;
  const auto op = debug_port_host.surface_diag;
  if (op != nullptr) op(dirty, pending, readback);
}

// Appends one table as a JSON array of [site,count] pairs. The scratch arrays are static and
// shared between calls, so one table must be turned into text before the next is fetched.
void add_batch_table(FixedText& text, const char* name, int32_t table) {
  static int32_t sites[kBatchSlots];
  static uint64_t counts[kBatchSlots];
  const auto op = debug_port_host.batch_sites;
  const int32_t n = op != nullptr ? op(table, sites, counts, kBatchSlots) : 0;
  text_printf(text, ",\"%s\":[", name);
  int written = 0;
  // A row begun at length 8127 ends at 8162 at the latest; closing "tex", opening and closing an
  // empty "flat" and the final brace bring that to 8174, within the caller's 8192. The limit can
  // matter: two full tables of 128 rows at 35 bytes would need 8960.
  for (int32_t i = 0; i < n && i < kBatchSlots && text.length <= 8127; ++i) {
    // Slots with site 0 are skipped, and the comma depends on the rows written, not on i: sites
    // {0, 5, 0, 9} give two rows with one comma between them.
    if (sites[i] == 0) continue;
    text_printf(text, "%s[%d,%llu]", written++ == 0 ? "" : ",", sites[i], static_cast<ull>(counts[i]));
  }
  text_printf(text, "]");
}

// The renderer's aggregate record: frames, total (avg, max), emulation CPU, present wall, scene GPU (avg, max),
// present GPU (avg, max), primitives, mirror GPU (avg, max), mirror passes, CPU flush, CPU wide, batches, wide
// sets, framebuffer creations.
enum PerfField {
  // The enumerators index the 18 doubles the host operation fills, from kN = 0 to kFboCreates =
  // 17. Their order is a contract with that operation, and a new entry also means enlarging the
  // arrays of 18 below.
  kN,
  kTotalAvg,
  kTotalMax,
  kEmuCpu,
  kPresentWall,
  kSceneAvg,
  kSceneMax,
  kPresentGpuAvg,
  kPresentGpuMax,
  kPrims,
  kMirrorAvg,
  kMirrorMax,
  kMirrorPasses,
  kCpuFlush,
  kCpuWide,
  kBatches,
  kWideSets,
  kFboCreates
};

// Fills one aggregate and returns its sample count. dbg_cmd_frame_perf uses selector -1 for all
// frames, 1 for the wide ones and 0 for the 4:3 ones. The array is cleared first, so it can be
// printed even when there is no operation.
int32_t perf_aggregate(int32_t selector, double out[18]) {
  for (int i = 0; i < 18; ++i) out[i] = 0.0;
  const auto op = debug_port_host.perf_aggregate;
  return op != nullptr ? op(selector, out) : 0;
}

// Turns an average in milliseconds into microseconds per unit: 2.5 ms over 500 primitives is 5.0.
// Zero units give 0, since a division would put "inf" or "nan" into the reply, which JSON does not
// allow.
double per_unit_us(double ms, double units) { return units > 0.0 ? ms * 1000.0 / units : 0.0; }

}  // namespace

void dbg_cmd_post_aa(int32_t id, const char* line) {
  const int32_t mode = dbg_json_int(line, "mode", -1);
  // Changed before the reply is formatted, so the mode and the pass counter below are both read
  // after the switch.
  if (mode >= 0) setting(HOST_RENDER_POST_AA, mode);
  dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, setting(HOST_RENDER_POST_AA, -1),
            static_cast<ull>(counter(HOST_RENDER_POST_AA_PASSES)), 0.0);
}

void dbg_cmd_fmv_chroma(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "on", -1);
  if (on >= 0) setting(HOST_RENDER_FMV_CHROMA, on);
  dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, setting(HOST_RENDER_FMV_CHROMA, -1),
            static_cast<ull>(counter(HOST_RENDER_CHROMA_FRAMES)));
}

// Either value given changes both, the missing one at its current value.
void dbg_cmd_texture_lod(int32_t id, const char* line) {
  const int32_t mode = dbg_json_int(line, "mode", -1);
  const int32_t aniso = dbg_json_int(line, "aniso", -1);
  // With only {"aniso":8} the mode is rewritten with its own current value and the anisotropy
  // becomes 8. With neither key nothing is written and the command is a pure query.
  if (mode >= 0 || aniso >= 0) {
    setting(HOST_RENDER_TEXTURE_LOD, mode >= 0 ? mode : setting(HOST_RENDER_TEXTURE_LOD, -1));
    setting(HOST_RENDER_ANISOTROPY, aniso >= 0 ? aniso : setting(HOST_RENDER_ANISOTROPY, -1));
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, setting(HOST_RENDER_TEXTURE_LOD, -1),
            setting(HOST_RENDER_ANISOTROPY, -1));
}

// The number is passed on as given, not reduced to 0 or 1, so "on":5 reaches the renderer
// operation as 5. The one-line switches below behave the same way.
void dbg_cmd_accurate_blending(int32_t id, const char* line) {
  reply_switch(id, line, "on", HOST_RENDER_ACCURATE_BLENDING);
}
void dbg_cmd_dithering(int32_t id, const char* line) { reply_switch(id, line, "mode", HOST_RENDER_DITHERING); }
void dbg_cmd_gl_ws_ablate(int32_t id, const char* line) { reply_switch(id, line, "mode", HOST_RENDER_WS_ABLATE); }
void dbg_cmd_gl_wide_fast(int32_t id, const char* line) { reply_switch(id, line, "on", HOST_RENDER_WIDE_FAST); }
void dbg_cmd_gl_texwin_batch(int32_t id, const char* line) { reply_switch(id, line, "on", HOST_RENDER_TEXWIN_BATCH); }

// The active backend's filter, through the GPU's renderer table.
void dbg_cmd_texture_filter(int32_t id, const char* line) {
  const int32_t mode = dbg_json_int(line, "mode", -1);
  // This setting does not go through debug_port_host, so the missing-operation default of 0 in
  // setting() does not apply here.
  if (mode >= 0) renderer_texture_filter(mode);
  dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, static_cast<int32_t>(renderer_get_texture_filter()));
}

void dbg_cmd_bloom(int32_t id, const char* line) {
  HostBloomDebug b{};
  const auto op = debug_port_host.bloom;
  // The operation is called for queries too, because it also fills the record that is printed. A
  // key that is absent arrives as -1, and without an operation the zeroed record is reported.
  if (op != nullptr) op(bloom_number(line, "strength"), bloom_number(line, "threshold"), &b);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
      "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
      id, static_cast<double>(b.strength), static_cast<double>(b.threshold), static_cast<ull>(b.passes),
      static_cast<ull>(b.timed), b.us_mean, static_cast<ull>(b.gen_timed), b.gen_us_mean, static_cast<ull>(b.reused));
}

void dbg_cmd_gl_interp(int32_t id, const char*) {
  HostInterpolationDiag d{};
  const auto op = debug_port_host.interpolation;
  if (op != nullptr) op(&d);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
      "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
      "\"duplicates\":%llu}",
      id, d.enabled, d.suspended, d.history, d.host_hz, d.target_hz, static_cast<ull>(d.swaps),
      d.source != 0 ? "flip" : "vblank", d.flip_period, static_cast<ull>(d.captures), static_cast<ull>(d.duplicates));
}

void dbg_cmd_frame_perf(int32_t id, const char*) {
  double all[18], wide[18], narrow[18];
  // Only the sample count over all frames decides whether there is an answer. The wide and 4:3
  // subsets are fetched regardless, and either may cover no frames while the other does.
  const int32_t samples = perf_aggregate(-1, all);
  perf_aggregate(1, wide);
  perf_aggregate(0, narrow);
  if (samples <= 0) {
    dbg_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    return;
  }
  // The primitive split and the batch counters are optional: each starts at zero and stays so when
  // its operation is missing, without failing the command.
  double fraction = 0.0;
  if (debug_port_host.perf_prim_split != nullptr) debug_port_host.perf_prim_split(&fraction);
  uint64_t b[9] = {};
  if (debug_port_host.batch_diag != nullptr) debug_port_host.batch_diag(b);
  // Scene time left once the mirror's share is taken out, held at 0 because the difference of two
  // averages can come out negative: 3.0 and 1.2 ms give 1.8, while 1.0 and 1.2 give 0.
  const double canon = wide[kSceneAvg] - wide[kMirrorAvg] > 0.0 ? wide[kSceneAvg] - wide[kMirrorAvg] : 0.0;
  static char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // The JSON object opened here is closed only by the last of the four pieces, so their order
  // matters. A piece that does not fit in the 4096 bytes is dropped whole, so added fields must
  // stay within that size.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
              "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],",
              id, samples, static_cast<int>(wide[kN]), static_cast<int>(narrow[kN]), fraction,
              setting(HOST_RENDER_WS_ABLATE, -1), static_cast<ull>(b[0]), static_cast<ull>(b[1]),
              static_cast<ull>(b[2]), static_cast<ull>(b[3]), static_cast<ull>(b[4]), static_cast<ull>(b[5]),
              static_cast<ull>(b[6]), static_cast<ull>(b[7]), static_cast<ull>(b[8]));
  text_printf(text,
              "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
              "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
              "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},",
              all[kTotalAvg], all[kTotalMax], all[kEmuCpu], all[kPresentWall], all[kSceneAvg], all[kSceneMax],
              all[kPresentGpuAvg], all[kPresentGpuMax], all[kPrims]);
  // Two values are derived here: per_prim_us divides scene time by primitives, and mirror_pass_us
  // divides mirror time by mirror passes. 2 ms over 1000 primitives prints as 2.000.
  text_printf(text,
              "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
              "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
              "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},",
              static_cast<int>(wide[kN]), wide[kTotalAvg], wide[kEmuCpu], wide[kSceneAvg], wide[kSceneMax],
              wide[kPresentGpuAvg], wide[kPrims], per_unit_us(wide[kSceneAvg], wide[kPrims]), wide[kMirrorAvg],
              wide[kMirrorMax], canon, wide[kMirrorPasses], per_unit_us(wide[kMirrorAvg], wide[kMirrorPasses]),
              wide[kCpuFlush], wide[kCpuWide], wide[kBatches], wide[kWideSets], wide[kFboCreates]);
  // The 4:3 record leaves out the mirror and wide fields. Its last brace closes the whole reply.
  text_printf(text,
              "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
              static_cast<int>(narrow[kN]), narrow[kTotalAvg], narrow[kEmuCpu], narrow[kSceneAvg], narrow[kSceneMax],
              narrow[kPresentGpuAvg], narrow[kPrims], per_unit_us(narrow[kSceneAvg], narrow[kPrims]), narrow[kCpuFlush],
              narrow[kBatches]);
  dbg_reply_text(buffer);
}

// Both tables' used slots; a list takes no further row once the text is past 8127 bytes (a row is at most 35
// bytes), so both lists and the object always close within the buffer.
void dbg_cmd_batch_sites(int32_t id, const char*) {
  char buffer[8192];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true", id);
  add_batch_table(text, "tex", 0);
  add_batch_table(text, "flat", 1);
  text_printf(text, "}");
  dbg_reply_text(buffer);
}

// Answers nothing: the connection closes with no reply text.
void dbg_cmd_synth_recurse(int32_t, const char*) {}

void dbg_cmd_gl_fbo_peek(int32_t id, const char* line) {
  // Static, which keeps these 32 KiB off the stack; each peek overwrites the previous one.
  static uint16_t pixels[kPeekSide * kPeekSide];
  const int32_t x = dbg_json_int(line, "x", 0);
  const int32_t y = dbg_json_int(line, "y", 0);
  int32_t w = dbg_json_int(line, "w", 8);
  int32_t h = dbg_json_int(line, "h", 1);
  // Zero and negative sizes become 1 and large ones 128, so w * h never exceeds the pixel array.
  // The position is not clamped: the peek operation judges it and returns 0 to refuse.
  w = w < 2 ? 1 : w > kPeekSide ? kPeekSide : w;
  h = h < 2 ? 1 : h > kPeekSide ? kPeekSide : h;
  const auto peek = debug_port_host.fbo_peek;
  if (peek == nullptr || peek(x, y, w, h, pixels) == 0) {
    dbg_reply_error(id, "GL pipeline inactive or rect out of range");
    return;
  }
  int32_t dirty = 0, pending[5], readback[5];
  // Taken after the peek, so the dirty flag and the counters describe the surface as the read-back
  // left it.
  surface_diag(&dirty, pending, readback);
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Four digits per pixel and a terminator: 65537 bytes for a full 128 by 128 peek, hence the
  // heap.
  DbgHeap<char> hex = dbg_heap<char>(4 * count + 1);
  if (!hex) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    // Highest digit first: 0x7C1F is shifted by 12, 8, 4 and 0 and becomes "7c1f". Pixels follow
    // one another without separators, so a client cuts the text every four characters.
    for (int d = 0; d < 4; ++d) hex.get()[4 * i + d] = kDigits[(pixels[i] >> (12 - 4 * d)) & 0xF];
  }
  hex.get()[4 * count] = 0;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
      "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
      id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], readback[0], readback[1],
      readback[2], readback[3], readback[4], hex.get());
}

void dbg_cmd_gl_vram_diff(int32_t id, const char*) {
  uint32_t mismatches = 0;
  // An inverted box, with the minimums past a 1024 by 512 area and the maximums at -1, so that the
  // first point merged by minimum and maximum sets all four sides.
  int32_t bbox[4] = {1024, 512, -1, -1};
  // Room for 8 samples: an x and a y each here, and the surface's value followed by the CPU copy's
  // value in pairs.
  int32_t positions[16] = {};
  uint16_t pairs[16] = {};
  const auto diff = debug_port_host.vram_diff;
  // The result is the sample count plus one, which lets 0 stand for failure: 1 means success with
  // no samples, 4 means three.
  const int32_t result = diff != nullptr ? diff(&mismatches, bbox, positions, pairs) : 0;
  if (result <= 0) {
    dbg_reply_error(id, "GL pipeline inactive");
    return;
  }
  int32_t dirty = 0, pending[5], readback[5];
  surface_diag(&dirty, pending, readback);
  char samples[512];
  FixedText text = fixed_text(samples, sizeof samples);
  // Held to the 8 samples the arrays can carry. A sample takes at most 44 bytes even with the
  // widest integers, so 8 of them need 352 of the 512 bytes.
  const int32_t n = result - 1 < 8 ? result - 1 : 8;
  for (int32_t i = 0; i < n; ++i) {
    text_printf(text, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i == 0 ? "" : ",", positions[2 * i], positions[2 * i + 1],
                pairs[2 * i], pairs[2 * i + 1]);
  }
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
      "\"samples_xy_fbo_cpu\":[%s]}",
      id, mismatches, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples);
}
