// The GPU state blob: one field list read and written in the blob's order, the checks a load makes before it
// changes anything, and what a load pushes to the renderer and the widescreen engine.
#include "gpu/core/state_blob.h"

#include <cstdio>
#include <cstring>

#include "base/fnv1a.h"
#include "base/state_fields.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_tags.h"

namespace {

// The blob's fields in order; `name` receives each field's name for the text dump.
template <class F, class N> bool gpu_fields(F& f, GpuState& s, N&& name) {
  // Each helper reports the name and value before it transfers the field. With a writer that is
  // the real value, but with a reader it is the one held before the read, so a name callback is
  // useful only when writing.
  auto u32 = [&](const char* n, uint32_t& v) { name(n, v); f.u32(v); };
  // Signed values are reported as their 32-bit pattern, so -1 appears in the dump as ffffffff.
  auto i32 = [&](const char* n, int32_t& v) { name(n, static_cast<uint32_t>(v)); f.i32(v); };
  auto u16 = [&](const char* n, uint16_t& v) { name(n, v); f.u16(v); };
  // The order of these calls is the blob's layout, for writing and reading alike. Adding, removing
  // or moving one breaks existing blobs, and GPU_STATE_BLOB_SIZE has to match the new total
  // because saves and loads compare against it exactly.
  u32("texpage_x", s.texpage_x);
  u32("texpage_y", s.texpage_y);
  u32("semi_transparency", s.semi_transparency);
  u32("texpage_colors", s.texpage_colors);
  u32("dither_enabled", s.dither_enabled);
  u32("draw_to_display", s.draw_to_display);
  u32("texture_disable", s.texture_disable);
  u32("texture_window_value", s.texture_window_value);
  u32("set_mask_bit", s.set_mask_bit);
  u32("check_mask_bit", s.check_mask_bit);
  u32("interlace_field", s.interlace_field);
  u32("reverse_flag", s.reverse_flag);
  i32("draw_area_left", s.draw_area_left);
  i32("draw_area_top", s.draw_area_top);
  i32("draw_area_right", s.draw_area_right);
  i32("draw_area_bottom", s.draw_area_bottom);
  i32("draw_offset_x", s.draw_offset_x);
  i32("draw_offset_y", s.draw_offset_y);
  u32("hres1", s.hres1);
  u32("hres2", s.hres2);
  u32("vres", s.vres);
  u32("video_mode", s.video_mode);
  u32("display_depth", s.display_depth);
  u32("vertical_interlace", s.vertical_interlace);
  u32("display_disabled", s.display_disabled);
  u32("irq1_flag", s.irq1_flag);
  u32("dma_direction", s.dma_direction);
  u32("lcf", s.lcf);
  u32("display_area_x", s.display_area_x);
  u32("display_area_y", s.display_area_y);
  u32("h_display_x1", s.h_display_x1);
  u32("h_display_x2", s.h_display_x2);
  u32("v_display_y1", s.v_display_y1);
  u32("v_display_y2", s.v_display_y2);
  u32("gpuread_latch", s.gpuread_latch);
  u32("gp0_state", s.gp0_state);
  // gpu_state_dump_text recognises these entries by their common first 11 characters, so the
  // prefix must stay the same in both places.
  static const char* const kBuf[16] = {"gp0_cmd_buf0",  "gp0_cmd_buf1",  "gp0_cmd_buf2",  "gp0_cmd_buf3",
                                       "gp0_cmd_buf4",  "gp0_cmd_buf5",  "gp0_cmd_buf6",  "gp0_cmd_buf7",
                                       "gp0_cmd_buf8",  "gp0_cmd_buf9",  "gp0_cmd_buf10", "gp0_cmd_buf11",
                                       "gp0_cmd_buf12", "gp0_cmd_buf13", "gp0_cmd_buf14", "gp0_cmd_buf15"};
  for (int i = 0; i < 16; ++i) u32(kBuf[i], s.gp0_cmd_buf[i]);
  i32("gp0_words_collected", s.gp0_words_collected);
  u32("gp0_words_needed", s.gp0_words_needed);
  u32("gp0_next_source_addr", s.gp0_next_source_addr);
  u32("gp0_cmd_source_addr", s.gp0_cmd_source_addr);
  u16("polyline_color", s.polyline_color);
  i32("polyline_prev_x", s.polyline_prev_x);
  i32("polyline_prev_y", s.polyline_prev_y);
  u16("polyline_prev_c", s.polyline_prev_c);
  u32("polyline_semi_trans", s.polyline_semi_trans);
  u32("polyline_has_prev", s.polyline_has_prev);
  u16("vram_write_x", s.vram_write_x);
  u16("vram_write_y", s.vram_write_y);
  u16("vram_write_w", s.vram_write_w);
  u16("vram_write_h", s.vram_write_h);
  u16("vram_write_col", s.vram_write_col);
  u16("vram_write_row", s.vram_write_row);
  u32("vram_write_remaining", s.vram_write_remaining);
  u32("vram_read_active", s.vram_read_active);
  u16("vram_read_x", s.vram_read_x);
  u16("vram_read_y", s.vram_read_y);
  u16("vram_read_w", s.vram_read_w);
  u16("vram_read_h", s.vram_read_h);
  u16("vram_read_col", s.vram_read_col);
  u16("vram_read_row", s.vram_read_row);
  u32("fmv_upload_edge", s.fmv_upload_edge);
  i32("fmv_edge_hold", s.fmv_edge_hold);
  u32("last_display_lines", s.last_display_lines);
  return f.ok();
}

auto no_names = [](const char*, uint32_t) {};

// A transfer's rectangle must lie in VRAM and its cursor inside the rectangle.
bool transfer_fits(uint16_t w, uint16_t h, uint16_t col, uint16_t row) {
  // The strict cursor tests also refuse an empty rectangle: with w = 0 and col = 0, 0 < 0 is
  // false.
  return w <= kVramWidth && h <= kVramHeight && col < w && row < h;
}

// Why the port could not run from these fields, or null when it can.
const char* unusable(const GpuState& s) {
  if (s.gp0_state > GP0_SHADED_POLYLINE) return "GPU state blob: unknown GP0 state";
  // Both counts are widened to 64 bits so that signed and unsigned compare correctly; a collected
  // count of -1 stays negative and does not turn into 4294967295.
  const int64_t got = s.gp0_words_collected, need = s.gp0_words_needed;
  if (s.gp0_state == GP0_COLLECTING) {
    // While collecting, at least one word has arrived and at least one is still due: 1 of 3
    // passes, 3 of 3 is refused.
    if (got < 1 || got >= need || need > 12) return "GPU state blob: command word counts out of range";
  } else if (got < 0 || got > need || need > 16) {
    // Outside collecting, the counts may be equal, so the 0 of 0 that a reset leaves is accepted.
    // The limit of 16 is the length of gp0_cmd_buf.
    return "GPU state blob: command word counts out of range";
  }
  // The rectangle is tested only while an upload is under way, so leftover values in another state
  // do not make a blob unusable.
  if (s.gp0_state == GP0_CPU_TO_VRAM &&
      !transfer_fits(s.vram_write_w, s.vram_write_h, s.vram_write_col, s.vram_write_row)) {
    return "GPU state blob: VRAM upload outside VRAM";
  }
  if (s.vram_read_active != 0 && !transfer_fits(s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row)) {
    return "GPU state blob: VRAM read outside VRAM";
  }
  return nullptr;
}

// What every restore redoes once the registers are in place.
void push_to_renderer() {
  const GpuState& s = gpu_state;
  renderer_set_texture_window(s.texture_window_value);
  renderer_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
  renderer_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  // Blob values are not limited to 0 and 1, so any nonzero flag is turned into 1 before it is
  // handed over.
  renderer_set_mask_bits(s.set_mask_bit ? 1 : 0, s.check_mask_bit ? 1 : 0);
  renderer_set_dither(s.dither_enabled ? 1 : 0);
}

// One in-memory snapshot: the register blob plus state that the blob does not carry. A length of
// zero means that there is nothing to restore. The UI scan and the tag tables keep their own
// copies through their checkpoint functions.
struct Checkpoint {
  uint8_t blob[512];
  size_t length;
  uint32_t gpustat_reads;
  DrawOffsetStats doff;
  SplitDetector split;
  WsTrackers trackers;
};
Checkpoint g_checkpoint{};

}  // namespace

size_t gpu_state_write_blob(const GpuState& s, uint8_t* target, size_t length) {
  // A null target gets capacity zero and the pass only counts bytes, which is how gpu_state_size
  // finds the size.
  StateWriter w(target, target != nullptr ? length : 0);
  // gpu_fields takes its fields by mutable reference because it also serves reading, so the const
  // state is copied first.
  GpuState copy = s;
  if (!gpu_fields(w, copy, no_names)) return 0;
  return w.size;
}

bool gpu_state_read_blob(const uint8_t* data, size_t length, GpuState* out, std::string* error) {
  StateReader r(data, length);
  GpuState scratch{};
  gpu_fields(r, scratch, no_names);
  // finish decides the outcome, so the result of gpu_fields is not looked at. The output is
  // assigned only after it succeeds, and a failed read leaves the caller's state as it was.
  if (!r.finish()) {
    if (error != nullptr) *error = r.error;
    return false;
  }
  *out = scratch;
  return true;
}

size_t gpu_state_size() { return gpu_state_write_blob(gpu_state, nullptr, 0); }
size_t gpu_state_size_alt() { return gpu_state_size(); }

// The buffer must have room for GPU_STATE_BLOB_SIZE bytes; the length is assumed, not passed.
void gpu_state_save(uint8_t* buffer) { gpu_state_write_blob(gpu_state, buffer, GPU_STATE_BLOB_SIZE); }

bool gpu_state_save_sized(uint8_t* buffer, size_t length) {
  // Null has to be refused first, because a counting pass over a null target would also return the
  // full size.
  return buffer != nullptr && gpu_state_write_blob(gpu_state, buffer, length) == GPU_STATE_BLOB_SIZE;
}

namespace {

// The whole check of a blob into `scratch`; the GPU is not touched.
bool decode_checked(const uint8_t* buffer, size_t size, GpuState* scratch, std::string* error) {
  if (buffer == nullptr || size != GPU_STATE_BLOB_SIZE) {
    if (error != nullptr) *error = "GPU state blob has the wrong size";
    return false;
  }
  if (!gpu_state_read_blob(buffer, size, scratch, error)) return false;
  if (const char* why = unusable(*scratch)) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

}  // namespace

// Runs the same checks as gpu_state_load and throws the decoded state away, so a caller can test a
// blob before committing to it.
bool gpu_state_valid(const uint8_t* buffer, size_t size) {
  GpuState scratch{};
  return decode_checked(buffer, size, &scratch, nullptr);
}

int gpu_state_load(const uint8_t* buffer, size_t size) { return gpu_state_load(buffer, size, nullptr); }

int gpu_state_load(const uint8_t* buffer, size_t size, std::string* error) {
  GpuState scratch{};
  // Everything that can fail happens here, on the scratch copy. After this the load runs to its
  // end, so a refused blob changes nothing.
  if (!decode_checked(buffer, size, &scratch, error)) return 0;
  gpu_state = scratch;
  gpu_status_changed();
  // Timing follows the loaded video_mode, not the standard configured through gpu_set_pal.
  timing_set_pal(gpu_state.video_mode != 0);
  // The trackers and tag tables are not part of the blob, so they start afresh here, whereas a
  // checkpoint restore puts saved copies back.
  ws_reset_trackers();
  ws_clear_tag_tables();
  push_to_renderer();
  // A blob can be taken in the middle of a VRAM upload, so the renderer is told whether one is in
  // progress.
  renderer_hd_upload(gpu_state.gp0_state == GP0_CPU_TO_VRAM ? 1 : 0);
  ws_apply_wide_state();
  return 1;
}

int gpu_checkpoint_save() {
  Checkpoint& c = g_checkpoint;
  // The buffer is larger than needed, so the length actually written is kept for the restore to
  // read back.
  const size_t n = gpu_state_write_blob(gpu_state, c.blob, sizeof c.blob);
  if (n == 0) return 0;
  c.length = n;
  c.gpustat_reads = gpu_status_reads.count;
  c.doff = gpu_doff;
  c.split = gpu_split;
  c.trackers = ws_trackers;
  ui_scan_checkpoint_save();
  ws_tag_tables_checkpoint_save();
  return 1;
}

int gpu_checkpoint_restore() {
  Checkpoint& c = g_checkpoint;
  // A checkpoint can be used once: the length is cleared at the end, and a second restore returns
  // 0 until the next save.
  if (c.length == 0) return 0;
  GpuState restored{};
  // Only the blob's format is checked here; the range tests in unusable apply to blobs given to
  // gpu_state_load.
  if (!gpu_state_read_blob(c.blob, c.length, &restored, nullptr)) return 0;
  gpu_state = restored;
  gpu_status_changed();
  gpu_status_reads.count = c.gpustat_reads;
  gpu_doff = c.doff;
  gpu_split = c.split;
  ws_trackers = c.trackers;
  ui_scan_checkpoint_restore();
  ws_tag_tables_checkpoint_restore();
  ws_decision_changed();
  ws_apply_wide_state();
  push_to_renderer();
  // push_to_renderer sends the plain register values, so the wide state is applied once more after
  // it, the same closing order as in gpu_state_load.
  ws_apply_wide_state();
  c.length = 0;
  return 1;
}

uint64_t gpu_state_hash() {
  uint8_t blob[GPU_STATE_BLOB_SIZE];
  // The whole array is hashed, so the save must fill every byte of it; a shorter blob would let
  // uninitialised bytes into the result.
  gpu_state_save(blob);
  const uint64_t h = fnv1a64(blob, sizeof blob, FNV1A64_STATE_BASIS);
  // The status read count is not in the blob, so it is mixed in as a final step. Two GPUs with
  // equal registers but different counts hash differently.
  return (h ^ gpu_status_reads.count) * FNV1A64_PRIME;
}

void gpu_state_dump_text(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return;
  size_t pos = 0;
  bool full = false;
  // Terminated at once, so the caller gets a valid empty string even when the first item does not
  // fit.
  buffer[0] = '\0';
  auto put = [&](const char* name, uint32_t v) {
    // Once one item fails to fit, later and shorter ones are dropped too, so the text is an
    // unbroken run from the first field.
    if (full) return;
    char item[64];
    // Command words are padded to eight digits and the rest are not: 0x1f prints as " gp0_cmd_buf0
    // 0000001f" but as " texpage_x 1f".
    const int n = std::strncmp(name, "gp0_cmd_buf", 11) == 0 ? std::snprintf(item, sizeof item, " %s %08x", name, v)
                                                              : std::snprintf(item, sizeof item, " %s %llx", name,
                                                                              static_cast<unsigned long long>(v));
    // The extra byte is for the terminator. The item " texpage_x 1f" has 13 characters, so at
    // position 0 it needs a length of at least 14.
    if (n < 0 || pos + static_cast<size_t>(n) + 1 > length) {
      full = true;
      return;
    }
    std::memcpy(buffer + pos, item, static_cast<size_t>(n) + 1);
    // Advances past the text but not the terminator, which the next item overwrites.
    pos += static_cast<size_t>(n);
  };
  // The writer has no target and stores nothing; the pass is made only for the name callback.
  StateWriter counter(nullptr, 0);
  GpuState copy = gpu_state;
  gpu_fields(counter, copy, put);
  // The newline is added only when every field fitted and a byte is left for it, so text that ends
  // in a newline is complete.
  if (!full && pos + 2 <= length) {
    buffer[pos] = '\n';
    buffer[pos + 1] = '\0';
  }
}
