// Debug commands that report and adjust the video pipeline: renderer, scale, window and dynamic resolution
// through the host's debug operations, and the HD texture pack through its layer.
#include <cstdlib>
#include <cstring>

#include "base/fnv1a.h"
#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "hdtex/texpack.h"

namespace {

using ull = unsigned long long;

// A host that supplies no such operation is reported as level 0.
int32_t dynres_level() {
  const auto op = debug_port_host.dynres_level;
  return op != nullptr ? op() : 0;
}

// False covers both a host without the operation and an operation that returned 0.
bool dynres_step(int32_t level) {
  const auto op = debug_port_host.dynres_step_to;
  return op != nullptr && op(level) != 0;
}

}  // namespace

// Hashes all 1024 x 512 pixels, 1048576 bytes, one row at a time. The renderer sync must come
// before the first peek, since the pixels are read straight afterwards and the hash is compared
// across scale steps.
uint64_t dbg_vram_hash() {
  renderer_services.renderer_sync();
  uint64_t hash = FNV1A64_STATE_BASIS;
  uint8_t row[2048];
  for (uint32_t y = 0; y < 512; ++y) {
    for (uint32_t x = 0; x < 1024; ++x) {
      const uint16_t pixel = gpu_vram_peek(x, y);
      // Splitting the pixel by hand puts the low byte first on any host, so the hash does not
      // depend on byte order. Pixel 0x1234 is stored as 0x34, 0x12.
      row[2 * x] = static_cast<uint8_t>(pixel);
      row[2 * x + 1] = static_cast<uint8_t>(pixel >> 8);
    }
    // Passing the running hash back in makes the result that of one pass over all rows in order.
    hash = fnv1a64(row, sizeof row, hash);
  }
  return hash;
}

// Gathers the host's window and GL figures, the display area and the renderer's scale into one
// object, built in two appends to the same text.
void dbg_cmd_video_info(int32_t id, const char*) {
  // Zeroed first, so a host without the video_info operation reports zeros rather than stack
  // contents.
  HostVideoInfo v{};
  if (debug_port_host.video_info != nullptr) debug_port_host.video_info(&v);
  DisplayInfo d{};
  gpu_display_info(&d);
  const int scale = renderer_get_scale();
  // The height goes into an unsigned product below, where a negative value would turn into a huge
  // line count.
  const int height = d.height > 0 ? d.height : 0;
  // One buffer shared by all calls and rewritten from its start, so two calls must not overlap.
  static char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // This part ends in a comma with the object still open, and the next append continues and closes
  // it. Internal lines are scale times height: scale 3 with 240 lines gives 720, and a scale below
  // 1 counts as 1.
  text_printf(
      text,
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,",
      id, v.dynamic, v.level, v.floor, v.alloc_scale, renderer_kind_word(renderer_id()), v.preset, v.reference_lines,
      v.requested_scale, scale, renderer_get_texture_filter(), static_cast<uint32_t>((scale > 1 ? scale : 1) * height),
      v.gl, v.gl_max_dim, v.gl_max_scale, v.gl_swap_interval, v.gl_clamp_reason, v.gl_alloc_retries, v.gl_budget_mib,
      v.fbo_w, v.fbo_h);
  text_printf(text,
              "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
              "\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,"
              "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
              "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
              v.hidpi_window, v.window_w, v.window_h, v.drawable_w, v.drawable_h, static_cast<uint32_t>(d.display_x),
              static_cast<uint32_t>(d.display_y), static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height),
              v.hr_scale, v.windowed, v.hires_window_x, v.hires_window_w, v.hires_fbo_w, v.hires_fbo_h,
              v.hires_window_grows, v.hires_window_tiles, v.hires_window_mib);
  dbg_reply_text(buffer);
}

// Loads, reconfigures or reloads the texture pack when asked (the pack's root must be known), then reports it.
// The layer keeps no root or diagnostic text and counts only its replacements in this build.
void dbg_cmd_hd_textures(int32_t id, const char* line) {
  HdDiag diag{};
  hd_diag(&diag);
  // -1 stands for an absent argument, which lets an explicit 0 mean off.
  const int32_t replacements = dbg_json_int(line, "replacements", -1);
  const int32_t dump = dbg_json_int(line, "dump", -1);
  const int32_t reload = dbg_json_int(line, "reload", 0);
  const char* root = "";
  if (replacements != -1 || dump != -1 || reload != 0) {
    // Checked before the pack is touched, so an out-of-range value is refused with nothing
    // changed.
    if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
      dbg_reply_error(id, "replacements and dump must be 0 or 1");
      return;
    }
    if (root[0] == 0) {
      dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
      return;
    }
    char message[512] = "";
    int ok = 1;
    if (replacements >= 0) {
      ok = texpack_load(root, replacements, dump >= 0 ? dump : diag.dump, message, sizeof message);
    } else {
      if (dump >= 0) hd_set_dump(dump);
      if (reload != 0) ok = texpack_reload(message, sizeof message);
    }
    if (ok == 0) {
      dbg_reply_error(id, message);
      return;
    }
    hd_diag(&diag);
  }
  // Integer flags are turned into JSON true and false here. The backend counts as supporting
  // replacements only when the current renderer is OpenGL.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root, diag.hd_active != 0 ? "true" : "false", diag.replacements != 0 ? "true" : "false",
      diag.dump != 0 ? "true" : "false", 0, renderer_kind_word(renderer_id()), renderer_id() == RendererKind::opengl ? "true" : "false",
      static_cast<ull>(diag.replacement_count), 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull,
      0ull, 0ull, "");
}

// The controller's report object, its members placed after "ok".
void dbg_cmd_dynres(int32_t id, const char*) {
  // Starts as an empty string, so without a report operation the reply is just the id and "ok".
  char report[2048] = "";
  const auto op = debug_port_host.dynres_report_json;
  size_t length = op != nullptr ? op(report, sizeof report) : 0;
  // The returned length may reach or exceed the buffer size. Limiting it to 2047 keeps the
  // terminator written next inside the array.
  if (length >= sizeof report) length = sizeof report - 1;
  report[length] = 0;
  const char* members = report;
  // Removing the outer braces lets the members join the reply's own object: {"level":2} for id 7
  // becomes {"id":7,"ok":true,"level":2}. The length test keeps the index of the last character
  // valid on an empty report.
  if (length >= 2 && report[0] == '{' && report[length - 1] == '}') {
    report[length - 1] = 0;
    members = report + 1;
  }
  // The comma is added only when members follow, so an empty report {} still gives valid JSON.
  dbg_reply("{\"id\":%d,\"ok\":true%s%s}", id, members[0] != 0 ? "," : "", members);
}

// A positive scale forces a level and 0 releases the force. A host without the operation and a
// negative level from it are both answered as dynamic resolution being off.
void dbg_cmd_dynres_force(int32_t id, const char* line) {
  const int32_t scale = dbg_json_int(line, "scale", -1);
  // An absent scale arrives as -1 and is refused together with negative ones, because 0 already
  // has a meaning.
  if (scale < 0) {
    dbg_reply_error(id, "need scale (0 releases)");
    return;
  }
  const auto op = debug_port_host.dynres_force_level;
  const int32_t level = op != nullptr ? op(scale) : -1;
  if (level < 0) {
    dbg_reply_error(id, "dynamic resolution is not on");
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// Steps through the listed levels and back, hashing VRAM after each step: a step that changes the picture, and
// a return that does not restore it, each count one mismatch.
void dbg_cmd_dynres_check(int32_t id, const char* line) {
  // A local copy is needed because strtok writes terminators into the list as it splits it.
  char sequence[256];
  if (dbg_json_str(line, "seq", sequence, sizeof sequence) == nullptr) {
    dbg_reply_error(id, "need seq");
    return;
  }
  const auto ceiling = debug_port_host.dynres_ceiling;
  // A ceiling of 1 or less leaves no other scale to step to, so the check ends before any level is
  // changed.
  if (ceiling == nullptr || ceiling() <= 1) {
    dbg_reply_error(id, "runtime scale steps are not available");
    return;
  }
  // The level and the hash are taken before the first step. They are the reference for every
  // comparison and the state to return to.
  const int32_t start = dynres_level();
  const uint64_t hash0 = dbg_vram_hash();
  int mismatches = 0;
  char steps[4096];
  FixedText text = fixed_text(steps, sizeof steps);
  text_printf(text, "[");
  int listed = 0;
  // The limit leaves over 150 bytes of the 4096 for one more entry and the closing bracket, and
  // later items are not run. Empty items are skipped by strtok, so "1,,2" makes two steps.
  for (char* item = std::strtok(sequence, ","); item != nullptr && text.length < 3936;
       item = std::strtok(nullptr, ",")) {
    // An item that does not start with a number is read as 0 and stepped to like any other.
    const int32_t level = static_cast<int32_t>(std::strtol(item, nullptr, 10));
    const bool ok = dynres_step(level);
    // The comparison is with the starting picture, not the previous step, so a change that lasts
    // over three steps counts three times. A step that failed is compared as well.
    const bool same = dbg_vram_hash() == hash0;
    if (!same) ++mismatches;
    // "to" is the level asked for and "level" the one read back afterwards, so the two can differ.
    text_printf(text, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                listed++ == 0 ? "" : ",", level, ok ? 1 : 0, dynres_level(), same ? 1 : 0, 0.0, 0);
  }
  text_printf(text, "]");
  // The result of this step is not used; the hash after it decides whether the return worked. For
  // "2,3" where only level 3 changes the picture and the return restores it, mismatches is 1.
  dynres_step(start);
  if (dbg_vram_hash() != hash0) ++mismatches;
  // "restored" carries the starting level, not a success flag; a failed return shows up in the
  // mismatch count.
  dbg_reply("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", id,
            static_cast<ull>(hash0), mismatches, start, steps);
}
