/*
 * Turns the emulated display into PNG files and keeps a ring of VRAM copies. A wide capture runs
 * from wide_capture_png through png_file_write to confined_file_open, and an error text travels
 * back up the same way, null meaning success. The capture mark takes one such picture and then
 * sets g_mark.frozen, which display_ring_copy tests too, so the ring stops changing until the
 * release. The ring's memory is mapped by the first copy that needs it and stays mapped
 * afterwards.
 */
#include "diag/debug_port/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/zero_pages.h"
#include "core/trace_rings.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/png_capture.h"
#include "diag/debug_port/reply.h"
#include "diag/present_images.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_backend.h"
#include "gpu/renderer_services.h"
#include "gpu/widescreen.h"

namespace {

CaptureMarkState g_mark;

DisplayRingEntry g_ring[kDisplayRingSlots] = {};
uint16_t* g_ring_block = nullptr;
bool g_ring_failed = false;
// Negative means not read yet; afterwards 0 is off and 1 is on.
int g_ring_setting = -1;  // PSX_DISPLAY_RING, read once

constexpr size_t kVramWords = static_cast<size_t>(kVramWidth) * kVramHeight;

}  // namespace

void dbg_render_context_take(const char* reason) {
  renderer_services.render_context_take(reason);
}

FILE* confined_file_open(const char* path, std::string* real_path) {
  std::string error;
  const int fd = dbg_confined_create(path, real_path, &error);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds, so after a failure it has to be closed
  // here or it would leak.
  if (file == nullptr) ::close(fd);
  return file;
}

const char* png_file_write(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                           std::string* real_path) {
  FILE* file = confined_file_open(path, real_path);
  if (file == nullptr) return "cannot open file";
  const bool ok = png_write_rgb(file, rgb, width, height);
  // fclose stands first in the test so that the file is closed even when encoding failed. Its own
  // result matters too, because buffered bytes may reach the disk only at this point.
  if (std::fclose(file) != 0 || !ok) return "png encode failed";
  return nullptr;
}

const char* wide_capture_png(const char* path, uint32_t* width_out, uint32_t* height_out, std::string* real_path) {
  const RendererServices& ops = renderer_services;
  ops.renderer_sync();
  if (ops.wide_surface_read == nullptr) return "active backend has no wide compositor";
  const int32_t extra = ws_total_extra_width();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  DisplayInfo info{};
  gpu_display_info(&info);
  if (info.disabled != 0 || info.width == 0 || info.height == 0) return "display disabled";
  int32_t scale = renderer_get_scale();
  if (scale < 1) scale = 1;
  int32_t view_width = 0;
  int32_t view_left = 0;
  ops.wide_viewport(&view_width, &view_left);
  // The compositor's viewport decides the size when it reports one; otherwise the extra columns
  // are added to the display width. With scale 2, extra 106 and a 320 wide display that gives 2 *
  // 426 = 852 pixels. The source position below stays unscaled.
  const int32_t width = view_width >= 1 ? scale * view_width : scale * (extra + info.width);
  const int32_t source_x = view_width >= 1 ? view_left : info.display_x;
  const int32_t height = scale * info.height;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  DbgHeap<uint32_t> surface = dbg_heap<uint32_t>(pixels);
  if (!surface) return "alloc failed";
  if (ops.wide_surface_read(surface.get(), width * 4, source_x, info.display_y, width, height) < 1) {
    return "no wide surface for displayed buffer";
  }
  DbgHeap<uint8_t> rgb = dbg_heap<uint8_t>(pixels * 3);
  if (!rgb) return "alloc failed";
  for (size_t i = 0; i < pixels; ++i) {
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x00112233 becomes the
    // bytes 11 22 33. The top byte is dropped.
    const uint32_t p = surface.get()[i];
    rgb.get()[i * 3] = static_cast<uint8_t>(p >> 16);
    rgb.get()[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
    rgb.get()[i * 3 + 2] = static_cast<uint8_t>(p);
  }
  if (const char* error = png_file_write(path, rgb.get(), static_cast<uint32_t>(width),
                                         static_cast<uint32_t>(height), real_path)) {
    return error;
  }
  if (width_out != nullptr) *width_out = static_cast<uint32_t>(width);
  if (height_out != nullptr) *height_out = static_cast<uint32_t>(height);
  return nullptr;
}

const CaptureMarkState& capture_mark_state() { return g_mark; }

void capture_mark() {
  if (g_mark.frozen != 0) return;
  g_mark.mark_frame = dbg_frame_counter;
  ++g_mark.count;
  char name[64];
  std::snprintf(name, sizeof name, "capture_mark_%llu_wide.png", static_cast<unsigned long long>(g_mark.mark_frame));
  std::string real;
  const char* error = wide_capture_png(name, nullptr, nullptr, &real);
  g_mark.last_ok = error == nullptr ? 1 : 0;
  // On success this is the file's full path, on failure just the requested name; either is cut to
  // fit the array.
  std::snprintf(g_mark.last_file, sizeof g_mark.last_file, "%s", error == nullptr ? real.c_str() : name);
  // The freeze follows even when the picture failed, so the rings can still be examined. It comes
  // after the capture, which therefore runs with the rings still live.
  g_mark.frozen = 1;
  dbg_render_context_take("capture_mark");
  present_image_set_frozen(true);
  gpu_timeline_set_paused(true);
}

void capture_mark_release() {
  // Frame, count and file name are kept, so capture_mark_result still answers after a release.
  g_mark.frozen = 0;
  present_image_set_frozen(false);
  gpu_timeline_set_paused(false);
}

int capture_mark_result(uint64_t* frame, int* ok) {
  if (g_mark.count == 0) return 0;
  if (frame != nullptr) *frame = g_mark.mark_frame;
  if (ok != nullptr) *ok = g_mark.last_ok;
  return 1;
}

void capture_mark_reset() {
  // Overwriting the state alone would clear the flag but leave the present images and the GPU
  // timeline frozen.
  if (g_mark.frozen != 0) capture_mark_release();
  g_mark = CaptureMarkState{};
}

void display_ring_copy(uint32_t frame) {
  if (g_ring_setting < 0) {
    const char* v = std::getenv("PSX_DISPLAY_RING");
    g_ring_setting = v != nullptr && v[0] == '0' ? 0 : 1;
  }
  // Tested before the mapping, so a ring that is switched off takes no memory.
  if (g_ring_setting == 0 || g_mark.frozen != 0 || g_ring_failed) return;
  if (g_ring_block == nullptr) {
    const size_t bytes = kVramWords * sizeof(uint16_t) * kDisplayRingSlots;
    void* p = zero_pages_map(bytes);
    if (p == nullptr) {
      g_ring_failed = true;  // skipped for good
      return;
    }
    g_ring_block = static_cast<uint16_t*>(p);
    for (uint32_t i = 0; i < kDisplayRingSlots; ++i) g_ring[i].vram = g_ring_block + kVramWords * i;
  }
  // The mask picks the slot because the slot count is a power of two: frame 130 lands in slot 2
  // and replaces frame 66.
  DisplayRingEntry& e = g_ring[frame & (kDisplayRingSlots - 1)];
  e.frame = frame;
  // The entry stays invalid until its copy is complete. If the display is disabled it remains so,
  // and the slot's older picture is given up as well.
  e.valid = 0;
  DisplayInfo info{};
  gpu_display_info(&info);
  if (info.disabled != 0 || info.width == 0 || info.height == 0) return;
  gpu_timeline_record(8, 0, (static_cast<uint32_t>(info.display_y) << 16) | static_cast<uint32_t>(info.display_x));
  e.x = info.display_x;
  e.y = info.display_y;
  e.width = info.width;
  e.height = info.height;
  e.depth24 = info.depth24;
  // For 24-bit display the readback is not tried and the words come from gpu_vram directly. The
  // same copy serves when the readback returns 0.
  if (info.depth24 != 0 || renderer_services.framebuffer_read(0, 0, kVramWidth, kVramHeight, e.vram) == 0) {
    std::memcpy(e.vram, gpu_vram()->pixels, kVramWords * sizeof(uint16_t));
  }
  e.valid = 1;
}

const DisplayRingEntry* display_ring() { return g_ring_block != nullptr ? g_ring : nullptr; }

void display_ring_reset() {
  for (DisplayRingEntry& e : g_ring) {
    // The vram pointers are left alone because they are set just once, when the block is mapped.
    e.valid = 0;
    e.frame = 0;
  }
}

bool display_ring_frames(uint32_t* lowest, uint32_t* highest) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  bool any = false;
  if (g_ring_block != nullptr) {
    for (const DisplayRingEntry& e : g_ring) {
      if (e.valid == 0) continue;
      // The first valid entry seeds both bounds. Slots holding frames 70, 66 and 129 give 66 and
      // 129; frames between the bounds may be absent.
      lo = !any || e.frame < lo ? e.frame : lo;
      hi = !any || e.frame > hi ? e.frame : hi;
      any = true;
    }
  }
  if (lowest != nullptr) *lowest = lo;
  if (highest != nullptr) *highest = hi;
  return any;
}
