// Debug commands that take pictures of what the GPU shows and write frames kept in the display ring. Every
// picture is an 8-bit RGB PNG written beneath the working folder; replies name the file's full path.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag/debug_port/capture.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_backend.h"
#include "gpu/renderer_services.h"
#include "gpu/widescreen.h"

namespace {

// Turns display output, the wide surface, the host's text layer and kept frames into files on
// request. A typical handler settles the path, checks that there is something to show, obtains
// pixels and passes them to write_picture, directly or through write_words for 32-bit renderer
// words. Failures travel back as a text reason, null meaning success, and the handler sends that
// text as the error reply and returns. The two display ring commands share ring_lookup, which
// replies to its own errors. These two limits crop the native-size pictures and the kept frames.
constexpr int32_t kMaxWidth = 640;
constexpr int32_t kMaxHeight = 512;

// "path" (at most 511 characters), or `fallback` when absent (null fallback: required).
const char* path_argument(const char* line, char (&path)[512], const char* fallback) {
  if (dbg_json_str(line, "path", path, sizeof path) != nullptr) return path;
  if (fallback == nullptr) return nullptr;
  // The fallback is copied into the caller's buffer, so callers that supply one can ignore the
  // result and use `path` directly.
  std::snprintf(path, sizeof path, "%s", fallback);
  return path;
}

// Writes a width x height picture whose pixel (x, y) `pixel` gives; the reason of a failure, or null.
template <class Pixel>
const char* write_picture(const char* path, int32_t width, int32_t height, std::string* real, Pixel pixel) {
  // Widening before multiplying keeps the product out of 32-bit arithmetic; 640 x 480 needs 921600
  // bytes. Both sizes must be positive, since a negative one would turn into a huge count.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  DbgHeap<uint8_t> rgb = dbg_heap<uint8_t>(bytes);
  if (!rgb) return "alloc failed";
  uint8_t* p = rgb.get();
  for (int32_t y = 0; y < height; ++y) {
    // Rows are packed without padding, so one pointer moves 3 bytes per pixel through the whole
    // picture, and `pixel` is called left to right, top to bottom.
    for (int32_t x = 0; x < width; ++x, p += 3) pixel(x, y, p);
  }
  return png_file_write(path, rgb.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), real);
}

// The kept entry of "frame" after the checks every lookup makes, or null with the error replied.
const DisplayRingEntry* ring_lookup(int32_t id, const char* line, char (&path)[512], int32_t* frame) {
  dbg_render_context_take("display_ring");
  *frame = dbg_json_int(line, "frame", -1);
  // The default of -1 makes an absent frame and a negative one the same error.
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
  // Masking picks the slot, which needs a power-of-two ring size; with 64 slots, frame 130 would
  // land in slot 2.
  const DisplayRingEntry& e = ring[static_cast<uint32_t>(*frame) & (kDisplayRingSlots - 1)];
  // Frames whose low bits agree share a slot, so the stored number must match too; otherwise
  // another frame's picture would be returned under the requested number.
  if (e.valid == 0 || e.frame != static_cast<uint32_t>(*frame)) {
    dbg_reply_error(id, "frame not in display ring");
    return nullptr;
  }
  // Points into the ring itself, not to a copy, so the caller must finish with it before the slot
  // is used again.
  return &e;
}

// Writes renderer words (0x00RRGGBB) as RGB: `width` x `height` of them from `words`, rows `stride` words apart.
const char* write_words(const char* path, const uint32_t* words, int32_t width, int32_t height, size_t stride,
                        std::string* real) {
  return write_picture(path, width, height, real, [words, stride](int32_t x, int32_t y, uint8_t* p) {
    // The stride counts words, not bytes. A word 0x00112233 is written as the bytes 0x11, 0x22,
    // 0x33.
    const uint32_t w = words[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
    p[0] = static_cast<uint8_t>(w >> 16);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w);
  });
}

void renderer_sync() {
  renderer_services.renderer_sync();
}

std::string escaped(const std::string& text) {
  std::string out(text.size() * 6 + 1, '\0');
  out.resize(dbg_json_escape(out.data(), out.size(), text.c_str()));
  return out;
}

}  // namespace

// Saves the displayed picture at native size, in 15-bit or 24-bit depth, reading it pixel by pixel
// through the GPU's display description.
void dbg_cmd_screenshot_file(int32_t id, const char* line) {
  char path[512];
  path_argument(line, path, "psx_screenshot.png");
  DisplayInfo info{};
  gpu_display_info(&info);
  if (info.disabled != 0 || info.width <= 0 || info.height <= 0) {
    dbg_reply_error(id, "display disabled");
    return;
  }
  if (info.depth24 == 0) renderer_sync();
  // Larger pictures are cropped at the right and bottom, not scaled: 700 x 480 is saved as 640 x
  // 480.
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
  // The temporary string from escaped() lives until this call ends, so its c_str() stays valid
  // while the reply is formatted.
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, escaped(real).c_str(),
            static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// The wide picture when the backend composes one and the frame is widened, else the native picture.
void dbg_cmd_screenshot(int32_t id, const char* line) {
  // The chosen handler gets the same line and sends the whole reply. Without a "path", the default
  // file name therefore depends on the branch: psx_wide.png or psx_screenshot.png.
  if (renderer_has_wide_display() && ws_total_extra_width() > 0) {
    dbg_cmd_wide_shot(id, line);
  } else {
    dbg_cmd_screenshot_file(id, line);
  }
}

void dbg_cmd_wide_shot(int32_t id, const char* line) {
  char path[512];
  path_argument(line, path, "psx_wide.png");
  uint32_t width = 0, height = 0;
  std::string real;
  // The capture writes the PNG itself and fills in the size and the real path; as with
  // write_picture, null means success.
  const char* error = wide_capture_png(path, &width, &height, &real);
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped(real).c_str(),
            static_cast<int>(width), static_cast<int>(height));
}

// The displayed picture at the renderer's internal scale, else at native size (scale 1).
void dbg_cmd_screenshot_hires(int32_t id, const char* line) {
  char path[512];
  path_argument(line, path, "psx_screenshot_hires.png");
  DisplayInfo info{};
  gpu_display_info(&info);
  if (info.disabled != 0 || info.width <= 0 || info.height <= 0) {
    dbg_reply_error(id, "display disabled");
    return;
  }
  // Only the renderer's own output is used here, so 24-bit pictures are refused; the native-size
  // command does accept them.
  if (info.depth24 != 0) {
    dbg_reply_error(id, "24bpp scanout (unsupported)");
    return;
  }
  int32_t scale = renderer_get_scale() > 1 ? renderer_get_scale() : 1;
  const int32_t w = info.width < kMaxWidth ? info.width : kMaxWidth;
  const int32_t h = info.height < kMaxHeight ? info.height : kMaxHeight;
  // The scale counts once per axis: 320 x 240 at scale 4 is 1280 x 960, or 1228800 words.
  const size_t full = static_cast<size_t>(scale) * w * static_cast<size_t>(scale) * h;
  DbgHeap<uint32_t> words = dbg_heap<uint32_t>(full);
  if (!words) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  // Keeps uninitialised memory out of the picture should the renderer leave words untouched.
  std::memset(words.get(), 0, full * sizeof(uint32_t));
  // The row pitch is in bytes here, 4 per word (5120 for 320 pixels at scale 4), whereas
  // write_words below takes its stride in words.
  const int got = renderer_render_display_hires(words.get(), scale * w * 4, info.display_x, info.display_y, w, h);
  // Anything short of the full pixel count is discarded. Testing for less than 1 first keeps a
  // negative result from becoming a huge unsigned number that would pass the second test.
  if (got < 1 || static_cast<size_t>(got) < full) {
    // Resetting the scale makes the size, stride and reply below describe the native picture. The
    // buffer is large enough, as it was sized for a scale of at least 1.
    scale = 1;
    if (renderer_render_display(words.get(), w * 4, info.display_x, info.display_y, w, h) < w * h) {
      dbg_reply_error(id, "no display surface");
      return;
    }
  }
  std::string real;
  const char* error = write_words(path, words.get(), scale * w, scale * h, static_cast<size_t>(scale) * w, &real);
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
            escaped(real).c_str(), static_cast<uint32_t>(scale * w), static_cast<uint32_t>(scale * h), scale);
}

// Queued for the presenter, which writes the file later; the path is checked and its folders made now.
void dbg_cmd_present_shot(int32_t id, const char* line) {
  char path[512];
  path_argument(line, path, "psx_present_shot.png");
  std::string real, error;
  // Resolves the path without writing a picture, so a bad path is reported to the client now and
  // not lost in the presenter later.
  if (!dbg_confined_arm(path, &real, &error)) {
    dbg_reply_error(id, error.c_str());
    return;
  }
  const auto request = debug_port_host.present_shot_request;
  // A null operation means that no host offers the feature, and 0 that the host refused; both get
  // the same error.
  if (request == nullptr || request(real.c_str()) == 0) {
    dbg_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    return;
  }
  // The file may not exist yet when this reply arrives. The present_shot_seq command reads the
  // same counter again and adds whether the last shot succeeded, so a client can follow up there.
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, escaped(real).c_str(),
            static_cast<int>(debug_port_host.present_shot_count()));
}

// The host's on-screen text layer; the file is opened only after the conversion.
void dbg_cmd_host_osd_shot(int32_t id, const char* line) {
  char path[512];
  if (path_argument(line, path, nullptr) == nullptr) {
    dbg_reply_error(id, "need path");
    return;
  }
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  // The host lends its pixels; they are only read here and not freed. Result, pointer and size are
  // all checked before write_words computes a buffer size from them.
  if (debug_port_host.osd_layer_image(0, &pixels, &width, &height) == 0 || pixels == nullptr || width <= 0 || height <= 0) {
    dbg_reply_error(id, "no host OSD text image");
    return;
  }
  std::string real;
  const char* error = write_words(path, pixels, width, height, static_cast<size_t>(width), &real);
  if (error != nullptr) {
    // Only the allocation failure keeps its own text; every other reason is reported as one
    // general write error.
    dbg_reply_error(id, std::strcmp(error, "alloc failed") == 0 ? error : "png write failed");
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, width, height);
}

// A 512 x 240 area of VRAM from column 0 and row "y", as 15-bit pixels.
void dbg_cmd_dump_buffer(int32_t id, const char* line) {
  const int32_t y = dbg_json_int(line, "y", 0);
  char path[512];
  path_argument(line, path, "psx_buffer.png");
  // Has to come before the pixel reads below, which take place while the picture is being filled.
  renderer_sync();
  // A description made by hand instead of the current one, so areas that are not on screen can be
  // read. Fields left at zero select column 0 and 15-bit depth.
  DisplayInfo info{};
  info.display_y = y;
  info.width = 512;
  info.height = 240;
  std::string real;
  const char* error = write_picture(path, info.width, info.height, &real, [&info](int32_t px, int32_t py, uint8_t* p) {
    gpu_display_pixel_rgb(&info, px, py, p, p + 1, p + 2);
  });
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped(real).c_str(), y);
}

// Saves the whole wide surface, not just the displayed band, at whatever size the renderer
// reports.
void dbg_cmd_wide_full(int32_t id, const char* line) {
  // Counted in words: 4194304 of them take 16 MiB, enough for 2048 x 2048. The renderer is told
  // this limit along with the buffer.
  constexpr int32_t kCapacity = 4194304;
  const int32_t base_x = dbg_json_int(line, "base_x", 0);
  char path[512];
  path_argument(line, path, "psx_wide_full.png");
  renderer_sync();
  DbgHeap<uint32_t> words = dbg_heap<uint32_t>(kCapacity);
  if (!words) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  int32_t width = 0, height = 0;
  if (renderer_wide_dump_full(words.get(), kCapacity, &width, &height, base_x) <= 0 || width <= 0 || height <= 0) {
    dbg_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    return;
  }
  std::string real;
  const char* error = write_words(path, words.get(), width, height, static_cast<size_t>(width), &real);
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped(real).c_str(), width,
            height);
}

// The display band of the widened surface at the internal scale. The copy is never smaller than 256 MiB (its
// pages are only touched as far as the surface reaches).
void dbg_cmd_screenshot_wide_hires(int32_t id, const char* line) {
  DisplayInfo info{};
  gpu_display_info(&info);
  // The display is queried first because its left edge is the default for "base_x".
  const int32_t base_x = dbg_json_int(line, "base_x", info.display_x);
  char path[512];
  path_argument(line, path, "psx_screenshot_wide_hires.png");
  // The display width is not tested, since the picture's width comes from the wide surface.
  if (info.disabled != 0 || info.height <= 0) {
    dbg_reply_error(id, "display disabled");
    return;
  }
  const int32_t scale = renderer_get_scale() > 1 ? renderer_get_scale() : 1;
  // Rows are counted from the top of the surface to the bottom of the band, because the dump
  // includes what lies above the display. With a wide width of 400 and a bottom row of 480, scale
  // 16 needs 49152000 words and stays under the minimum of 67108864; scale 20 needs 76800000 and
  // exceeds it.
  const uint64_t needed = static_cast<uint64_t>(scale) * scale * static_cast<uint64_t>(ws_wide_width()) *
                          static_cast<uint64_t>(info.display_y + info.height);
  const uint64_t capacity = needed > 0x4000000u && needed <= 0xFFFFFFFu ? needed : 0x4000000u;
  DbgHeap<uint32_t> words = dbg_heap<uint32_t>(static_cast<size_t>(capacity));
  if (!words) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  int32_t width = 0, height = 0;
  if (renderer_wide_dump_full(words.get(), static_cast<int32_t>(capacity), &width, &height, base_x) <= 0 ||
      width <= 0 || height <= 0) {
    dbg_reply_error(id, "no wide surface (native-wide not engaged?)");
    return;
  }
  // First row of the band in scaled rows; a negative display position starts at the surface's top.
  const int32_t top = scale * info.display_y > 0 ? scale * info.display_y : 0;
  // Cuts the band where the surface ends. At scale 4 with display row 16 and height 240, top is 64
  // and 960 rows are wanted; a surface of 1000 rows leaves 936. A surface that ends at or above
  // top gives 0 or less, refused next.
  const int32_t band = height < scale * info.height + top ? height - top : scale * info.height;
  if (band <= 0) {
    dbg_reply_error(id, "display band outside the surface");
    return;
  }
  std::string real;
  const char* error =
      write_words(path, words.get() + static_cast<size_t>(top) * width, width, band, static_cast<size_t>(width), &real);
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
            escaped(real).c_str(), width, band, scale);
}

// Lets a client poll after present_shot: "seq" is the host's shot count and "wrote" is 1 when the
// last shot succeeded.
void dbg_cmd_present_shot_seq(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(debug_port_host.present_shot_count()),
            debug_port_host.present_shot_last_ok() ? 1 : 0);
}

void dbg_cmd_display_ring_get(int32_t id, const char* line) {
  char path[512];
  int32_t frame = 0;
  const DisplayRingEntry* e = ring_lookup(id, line, path, &frame);
  if (e == nullptr) return;
  DisplayInfo info{};
  // Rebuilds the display description as it was stored with the frame, so position, size and depth
  // are not taken from the current display.
  info.display_x = e->x;
  info.display_y = e->y;
  info.width = e->width < kMaxWidth ? e->width : kMaxWidth;
  info.height = e->height < kMaxHeight ? e->height : kMaxHeight;
  info.depth24 = e->depth24;
  std::string real;
  const char* error = write_picture(path, info.width, info.height, &real, [e, &info](int32_t x, int32_t y, uint8_t* p) {
    // Reads the entry's own VRAM copy, so drawing done since that frame does not show in the
    // picture.
    gpu_vram_pixel_rgb(e->vram, &info, x, y, p, p + 1, p + 2);
  });
  if (error != nullptr) {
    dbg_reply_error(id, error);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id, frame,
            escaped(real).c_str(), static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
            e->depth24 != 0 ? 1 : 0);
}

// Writes the kept frame's entire VRAM as raw 16-bit words without a header, not just the displayed
// area and not as a PNG.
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
  // Closing flushes the data before the reply goes out, so a client can open the file as soon as
  // it has the answer.
  std::fclose(file);
  // A short write still replies ok; a client recognises it by "vram_words" being less than the
  // VRAM's width times height.
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, escaped(real).c_str(),
            static_cast<uint32_t>(words));
}
