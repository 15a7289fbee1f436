// Present shots: the finished window written as a PNG file when the host asked for one, or a burst of
// consecutive presents kept in memory and written as numbered files when it ends.
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"

namespace {

GlRenderer& R = gl_renderer;

// A burst ends (and is written) before its frames would pass this many bytes; one 4K frame is about 25 MB.
constexpr uint64_t kBurstByteLimit = uint64_t{1} << 30;

std::unique_ptr<uint8_t[]> rgb_buffer(int32_t w, int32_t h) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(w) * static_cast<size_t>(h) * 3]);
}

// The window (or the read framebuffer in force) as RGB rows, bottom row first.
void read_window(uint8_t* rgb, int32_t w, int32_t h) {
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
}

void flip_rows(const uint8_t* bottom_up, uint8_t* top_down, int32_t w, int32_t h) {
  const size_t row = static_cast<size_t>(w) * 3;
  for (int32_t y = 0; y < h; ++y) std::memcpy(top_down + row * y, bottom_up + row * (h - 1 - y), row);
}

// Writes a top-down RGB picture to `path` through a temporary file; false with the reason printed.
bool write_png_file(const std::string& path, const uint8_t* rgb, int32_t w, int32_t h) {
  AtomicStream out;
  std::string why;
  if (!atomic_stream_open(out, path, &why)) {
    std::printf("corvaline: present shot %s not written: %s\n", path.c_str(), why.c_str());
    return false;
  }
  if (!write_png_rgb(out.file, rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
    atomic_stream_abandon(out);
    std::printf("corvaline: present shot %s not written: the picture could not be encoded\n", path.c_str());
    return false;
  }
  if (!atomic_stream_commit(out, &why)) {
    std::printf("corvaline: present shot %s not written: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

void read_switches() {
  if (R.shot_generated_only < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    R.shot_generated_only = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  if (R.burst_capacity >= 0) return;
  std::string message;
  R.burst_capacity = present_burst_count_parse(std::getenv("PSX_PRESENT_SHOT_BURST"), &message);
  if (!message.empty()) std::printf("corvaline: %s\n", message.c_str());
  if (R.burst_capacity <= 0) return;
  const size_t n = static_cast<size_t>(R.burst_capacity);
  R.burst_frames.reset(new (std::nothrow) std::unique_ptr<uint8_t[]>[n]);
  R.burst_kinds.reset(new (std::nothrow) uint8_t[n]());
  R.burst_stamps.reset(new (std::nothrow) uint64_t[n < 240 ? 240 : n]());
  if (!R.burst_frames || !R.burst_kinds || !R.burst_stamps) R.burst_capacity = 0;
}

void write_burst() {
  const int32_t w = R.burst_size[0], h = R.burst_size[1];
  std::unique_ptr<uint8_t[]> flipped = w > 0 && h > 0 ? rgb_buffer(w, h) : nullptr;
  bool ok = flipped != nullptr;
  for (int32_t m = 0; m < R.burst_capacity; ++m) {
    std::unique_ptr<uint8_t[]>& frame = R.burst_frames[m];
    if (!frame) continue;
    if (flipped) {
      flip_rows(frame.get(), flipped.get(), w, h);
      char name[640];
      std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", R.burst_base.c_str(), m, R.burst_kinds[m],
                    static_cast<unsigned long long>(R.burst_stamps[m]));
      if (!write_png_file(name, flipped.get(), w, h)) ok = false;
    }
    frame.reset();
  }
  R.burst_count = 0;
  R.burst_bytes = 0;
  gl_host.present_shot_done(ok ? 1 : 0);
}

// Captures the window into the next burst slot; false when the slot's buffer cannot be had.
bool capture_burst_frame(int32_t w, int32_t h) {
  std::unique_ptr<uint8_t[]> frame = rgb_buffer(w, h);
  if (!frame) return false;
  read_window(frame.get(), w, h);
  R.burst_frames[R.burst_count] = std::move(frame);
  R.burst_kinds[R.burst_count] = R.showing_generated != 0 ? 'g' : 'r';
  // The render thread's frame counter while it runs; without it, the host frame.
  R.burst_stamps[R.burst_count] = render_ring_running() != 0 ? render_ring_frames_consumed() : gl_host.frame_count();
  ++R.burst_count;
  R.burst_bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
  return true;
}

void burst_step(int32_t w, int32_t h) {
  if (R.burst_count >= 1) {
    if (w != R.burst_size[0] || h != R.burst_size[1] || !capture_burst_frame(w, h)) return write_burst();
    const uint64_t next = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
    if (R.burst_count >= R.burst_capacity || R.burst_bytes + next > kBurstByteLimit) write_burst();
    return;
  }
  char path[512];
  if (gl_host.present_shot_take(path, sizeof path) == 0) return;
  R.burst_size[0] = w;
  R.burst_size[1] = h;
  R.burst_base.assign(path, strnlen(path, 511));
  if (w <= 0 || h <= 0 || !capture_burst_frame(w, h)) {
    R.burst_count = 0;
    R.burst_bytes = 0;
    gl_host.present_shot_done(0);
    return;
  }
  if (R.burst_count >= R.burst_capacity) write_burst();
}

}  // namespace

void present_shots() {
  read_switches();
  int32_t w = 0, h = 0;
  gl_window_size(&w, &h);
  if (R.burst_capacity > 0) return burst_step(w, h);
  if (R.shot_generated_only != 0 && R.showing_generated == 0) return;
  char path[512];
  if (gl_host.present_shot_take(path, sizeof path) == 0) return;
  bool ok = false;
  if (w > 0 && h > 0) {
    std::unique_ptr<uint8_t[]> raw = rgb_buffer(w, h), flipped = rgb_buffer(w, h);
    if (raw && flipped) {
      read_window(raw.get(), w, h);
      flip_rows(raw.get(), flipped.get(), w, h);
      ok = write_png_file(path, flipped.get(), w, h);
    }
  }
  gl_host.present_shot_done(ok ? 1 : 0);
}

void present_burst_release() {
  if (R.burst_frames) {
    for (int32_t m = 0; m < R.burst_capacity; ++m) R.burst_frames[m].reset();
  }
  R.burst_count = 0;
  R.burst_bytes = 0;
}
