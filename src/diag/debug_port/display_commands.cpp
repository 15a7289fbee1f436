// Debug commands that take pictures of what the GPU shows and write frames kept in the display ring. Every
// picture is an 8-bit RGB PNG written beneath the working folder; replies name the file's full path.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/host_ops.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer_backend.h"

namespace {

constexpr int32_t kMaxWidth = 640;
constexpr int32_t kMaxHeight = 512;

// "path" (at most 511 characters), or `fallback` when absent (null fallback: required).
const char* path_argument(const char* line, char (&path)[512], const char* fallback) {
  if (dbg_json_str(line, "path", path, sizeof path) != nullptr) return path;
  if (fallback == nullptr) return nullptr;
  std::snprintf(path, sizeof path, "%s", fallback);
  return path;
}

// Writes a width x height picture whose pixel (x, y) `pixel` gives; the reason of a failure, or null.
template <class Pixel>
const char* write_picture(const char* path, int32_t width, int32_t height, std::string* real, Pixel pixel) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  DbgHeap<uint8_t> rgb = dbg_heap<uint8_t>(bytes);
  if (!rgb) return "alloc failed";
  uint8_t* p = rgb.get();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x, p += 3) pixel(x, y, p);
  }
  return png_file_write(path, rgb.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), real);
}

// The kept entry of "frame" after the checks every lookup makes, or null with the error replied.
const DisplayRingEntry* ring_lookup(int32_t id, const char* line, char (&path)[512], int32_t* frame) {
  dbg_render_context_take("display_ring");
  *frame = dbg_json_int(line, "frame", -1);
  if (*frame < 0) {
    dbg_reply_error(id, "missing frame");
    return nullptr;
  }
  if (path_argument(line, path, nullptr) == nullptr) {
    dbg_reply_error(id, "missing path");
    return nullptr;
  }
  const DisplayRingEntry* ring = display_ring();
  if (ring == nullptr) {
    dbg_reply_error(id, "display ring not started");
    return nullptr;
  }
  const DisplayRingEntry& e = ring[static_cast<uint32_t>(*frame) & (kDisplayRingSlots - 1)];
  if (e.valid == 0 || e.frame != static_cast<uint32_t>(*frame)) {
    dbg_reply_error(id, "frame not in display ring");
    return nullptr;
  }
  return &e;
}

std::string escaped(const std::string& text) {
  std::string out(text.size() * 6 + 1, '\0');
  out.resize(dbg_json_escape(out.data(), out.size(), text.c_str()));
  return out;
}

}  // namespace

void dbg_cmd_screenshot_file(int32_t id, const char* line) {
  char path[512];
  path_argument(line, path, "psx_screenshot.png");
  DisplayInfo info{};
  gpu_display_info(&info);
  if (info.disabled != 0 || info.width <= 0 || info.height <= 0) {
    dbg_reply_error(id, "display disabled");
    return;
  }
  if (info.depth24 == 0 && host_ops().renderer_sync != nullptr) host_ops().renderer_sync();
  const int32_t width = info.width < kMaxWidth ? info.width : kMaxWidth;
  const int32_t height = info.height < kMaxHeight ? info.height : kMaxHeight;
  std::string real;
  const char* error = write_picture(path, width, height, &real, [&info](int32_t x, int32_t y, uint8_t* p) {
    gpu_display_pixel_rgb(&info, x, y, p, p + 1, p + 2);
  });
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, escaped(real).c_str(),
            static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// The wide picture needs a wide compositor, which this build's renderers lack; the native picture stands in.
void dbg_cmd_screenshot(int32_t id, const char* line) { dbg_cmd_screenshot_file(id, line); }

void dbg_cmd_present_shot_seq(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(host_ops().present_shot_count()),
            host_ops().present_shot_last_ok() ? 1 : 0);
}

void dbg_cmd_display_ring_get(int32_t id, const char* line) {
  char path[512];
  int32_t frame = 0;
  const DisplayRingEntry* e = ring_lookup(id, line, path, &frame);
  if (e == nullptr) return;
  DisplayInfo info{};
  info.display_x = e->x;
  info.display_y = e->y;
  info.width = e->width < kMaxWidth ? e->width : kMaxWidth;
  info.height = e->height < kMaxHeight ? e->height : kMaxHeight;
  info.depth24 = e->depth24;
  std::string real;
  const char* error = write_picture(path, info.width, info.height, &real, [e, &info](int32_t x, int32_t y, uint8_t* p) {
    gpu_vram_pixel_rgb(e->vram, &info, x, y, p, p + 1, p + 2);
  });
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
            frame, escaped(real).c_str(), static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
            e->depth24 != 0 ? 1 : 0);
}

void dbg_cmd_display_ring_aux(int32_t id, const char* line) {
  char path[512];
  int32_t frame = 0;
  const DisplayRingEntry* e = ring_lookup(id, line, path, &frame);
  if (e == nullptr) return;
  std::string real;
  FILE* file = confined_file_open(path, &real);
  if (file == nullptr) {
    dbg_reply_error(id, "cannot open file");
    return;
  }
  // VRAM words are little-endian on the host as in the file.
  const size_t words = std::fwrite(e->vram, sizeof(uint16_t), static_cast<size_t>(kVramWidth) * kVramHeight, file);
  std::fclose(file);
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, escaped(real).c_str(),
            static_cast<uint32_t>(words));
}
