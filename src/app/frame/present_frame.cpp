/*
 * Takes the guest's displayed area once per host frame and brings it to the window.
 * `frame_present` sends a disabled display to the blank path, hands 16-bit pictures straight to
 * the OpenGL backend where it can, and otherwise reads the picture out into the shared present
 * buffer. That read-out is optionally smoothed or blended, then goes to the backend or to the SDL
 * texture path. `g_ps` carries what must survive between frames: blank and reload flags, blend
 * history, the last rectangles and the stall count. The buffer has to be reserved before the
 * read-out, because the read-out checks its scaled sizes against the reserved capacity.
 */
#include "app/frame/present_frame.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_smoothing.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "app/frame/present_buffers.h"
#include "app/startup/frontend_config.h"
#include "mdec/mdec.h"
#include "core/trace_rings.h"
#include "enhance/gte_capture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_backend.h"
#include "menus/osd.h"

namespace {

// State kept from one present to the next; it has no lock, so the functions using it belong on one
// thread.
struct PresentState {
  bool blank_shown = false;
  // Set by a state load. It forces one more blank if the display is off and, with OpenGL, an
  // upload flush at the start of the next frame.
  bool flush_pending = false;
  // The previous frame as it was before blending, `blend_count` pixels long.
  std::vector<uint32_t> blend_history;
  uint64_t blend_count = 0;
  std::vector<uint32_t> guard_row;
  // Last sampling mode set by the software present: 0 nearest, 1 linear, -1 before the first
  // picture.
  int scale_mode = -1;
  PresentRect last_src{}, last_dst{};
  bool last_valid = false;
  VsyncStall stall{};
};
PresentState g_ps;

// In pixels. Larger pictures are shown unblended, which also bounds the size of the history.
constexpr uint64_t kBlendMax = 327680;

void present_blank_frame() {
  FrontendState& f = g_frontend;
  if (!f.renderer && sw_present_setup() != 0) return;
  if (!f.renderer) return;
  // Logical scaling is switched off here as in the picture path, so the OSD is drawn in output
  // pixels on both.
  SDL_RenderSetLogicalSize(f.renderer, 0, 0);
  SDL_SetRenderDrawColor(f.renderer, 0, 0, 0, 255);
  SDL_RenderClear(f.renderer);
  osd_composite_sdl(f.renderer);
  SDL_RenderPresent(f.renderer);
}

void frame_blend(uint32_t* pixels, uint64_t n) {
  // A different pixel count means the history does not fit the picture. This frame passes through
  // unchanged and becomes the new history.
  if (n != g_ps.blend_count) {
    g_ps.blend_history.assign(pixels, pixels + n);
    g_ps.blend_count = n;
    return;
  }
  uint32_t* old = g_ps.blend_history.data();
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t now = pixels[i];
    // Halving before adding keeps each channel within its byte, and the mask drops the bit shifted
    // in from the neighbouring channel. FF with 00 gives 7F, FF with FF gives FE; alpha is then
    // set to opaque.
    pixels[i] = ((now >> 1) & 0x7F7F7Fu) + ((old[i] >> 1) & 0x7F7F7Fu) + 0xFF000000u;
    // The unblended pixel is stored, so a picture fades out after one further frame instead of
    // leaving a long trail.
    old[i] = now;
  }
}

}  // namespace

// With logical width 853, base scale 1 and 4:3 content, the picture is 640 wide at x 106. At 224
// lines its height is 480 * 224 / 240 = 448 at y 16; from 240 lines on it takes the full height.
PresentRect present_logical_rect(int logical_width, int base_scale, bool content_43, int lines) {
  const int full_h = base_scale * 480;
  const int cw = content_43 ? base_scale * 640 : logical_width;
  PresentRect r{(logical_width - cw) / 2, 0, cw, full_h};
  if (content_43 && lines >= 1 && lines <= 239) {
    r.h = std::max(1, full_h * lines / 240);
    r.y = (full_h - r.h) / 2;
  }
  return r;
}

PresentRect present_output_rect(int out_w, int out_h, bool content_43, int lines, int aspect_num, int aspect_den,
                                int override_num, int override_den, bool fill) {
  int num = content_43 ? 4 : aspect_num, den = content_43 ? 3 : aspect_den;
  // A complete override wins over both the 4:3 rule and the display aspect; one with a zero half
  // is ignored.
  if (override_num > 0 && override_den > 0) num = override_num, den = override_den;
  if (fill || num <= 0 || den <= 0) return PresentRect{0, 0, out_w, out_h};
  PresentRect r{};
  // The full width is tried first. For 4:3 in 1920x1080 it would need 1440 rows, which is too
  // many, so the height decides: 1080 * 4 / 3 = 1440 wide at x 240. The 64-bit products avoid
  // overflow on large outputs.
  const int64_t h = static_cast<int64_t>(out_w) * den / num;
  if (h <= out_h) {
    r = PresentRect{0, static_cast<int32_t>((out_h - h) / 2), out_w, static_cast<int32_t>(h)};
  } else {
    const int32_t w = static_cast<int32_t>(static_cast<int64_t>(out_h) * num / den);
    r = PresentRect{(out_w - w) / 2, 0, w, out_h};
  }
  // Short 4:3 pictures shrink around their centre: 160 lines in a 1080-row rectangle become 720
  // rows, 180 lower down. From 192 lines on the height is left alone, unlike in the logical
  // version, whose limit is 240.
  if (content_43 && lines <= 191) {
    const int32_t nh = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(r.h) * lines / 240));
    r.y += (r.h - nh) / 2;
    r.h = nh;
  }
  return r;
}

bool vsync_stall_note(VsyncStall* stall, double ms, bool fallback_set) {
  if (!stall || fallback_set || ms < 251.0) return false;
  // Fast presents do not reset the count, so the three slow ones need not be consecutive. Counting
  // stops once the fallback is set.
  ++stall->slow_presents;
  return stall->slow_presents >= 3;
}

uint32_t present_slow_count() { return g_ps.stall.slow_presents; }

bool present_last_rects(PresentRect* source, PresentRect* destination) {
  if (!g_ps.last_valid) return false;
  if (source) *source = g_ps.last_src;
  if (destination) *destination = g_ps.last_dst;
  return true;
}

void present_after_state_load() {
  g_ps.blank_shown = false;
  g_ps.flush_pending = true;
  if (g_frontend.gl_active) invalidate_present();
  gte_capture_reset_all();
}

namespace {

// The software path's present shot: the renderer's output as RGB rows written as a PNG. A shot that writes no
// file counts as failed.
void present_shot_fulfil(SDL_Renderer* renderer) {
  char path[512];
  // Without a pending request there is nothing to report, so `present_shot_done` is skipped;
  // beyond this point each outcome reaches it.
  if (present_shot_take(path, sizeof path) == 0) return;
  bool ok = false;
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w >= 1 && h >= 1) {
    std::vector<uint8_t> rgb;
    try {
      rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    } catch (const std::bad_alloc&) {
      // Running out of memory must not end the frame; the empty buffer makes the shot fail
      // instead.
      rgb.clear();
    }
    if (!rgb.empty() && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0) {
      AtomicStream out;
      if (atomic_stream_open(out, path)) {
        if (write_png_rgb(out.file, rgb.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
          ok = atomic_stream_commit(out);
        } else {
          atomic_stream_abandon(out);
        }
      }
    }
  }
  present_shot_done(ok ? 1 : 0);
}

}  // namespace

namespace {

// A disabled or empty display: the blank frame, shown once until a state load asks for it again.
void present_disabled_display(const DisplayInfo& d, bool gl) {
  smooth_60fps_reset();
  // Recorded on each disabled frame, including those where the blank is already up and nothing is
  // presented.
  present_ring_record(0, static_cast<uint16_t>(d.width), static_cast<uint16_t>(d.height),
                      static_cast<uint16_t>(d.width));
  if (!(g_ps.blank_shown && !g_ps.flush_pending)) {
    g_ps.blank_shown = true;
    g_ps.flush_pending = false;
    if (gl) present_blank();
    else present_blank_frame();
  }
}

// Pillarboxing for 4:3 content, except while the boot screens hold 4:3.
bool present_pillarbox() {
  // The lock already makes `frame_present` treat the frame as 2D, which gives it the 4:3 shape
  // without this flag.
  if (g_present.boot_43_lock) return false;
  const WsLocalViewport& lv = ws_local_view_setting();
  return lv.split && lv.split_non_projection ? host_control().layout_mode == 2 : g_present.native_widescreen;
}

// The CPU route's read-out: where the picture went, at what multiple and how wide a row is.
struct CpuReadout {
  uint32_t* buf = nullptr;
  // Multiple on both axes. `row_width` is counted before it, so a row in the buffer holds
  // `row_width * r` pixels.
  int r = 1;
  int row_width = 0;
  bool read_wide = false;
  bool cpu_side = false;
};

// The CPU route: the displayed area read out into the present buffer.
CpuReadout cpu_readout(const DisplayInfo& d, bool gl, bool d24, bool wide, int present_w, PresentRingEntry* record) {
  FrontendState& f = g_frontend;
  const int w = d.width, h = d.height;
  if (gl && !d24) sync_cpu();
  CpuReadout out;
  out.cpu_side = cpu_side_raster_mode();
  const bool cpu_side = out.cpu_side;
  int r = 1;
  if (!gl && !d24 && !cpu_side && g_present.scale >= 2) r = g_present.scale;
  uint32_t* buf = f.present_pixels;
  int row_width = w;
  bool read_wide = false;
  if (wide) {
    const int ws = std::max(renderer_get_scale(), 1);
    const uint64_t wide_need = static_cast<uint64_t>(present_w) * ws * static_cast<uint64_t>(h) * ws;
    // The reservation allows for a scale of at most 4. At backend scale 5, a 400x240 picture needs
    // 2,400,000 pixels against 1,536,000 reserved, so unless the buffer had already grown larger
    // it takes the plain route.
    if (wide_need <= f.present_capacity &&
        renderer_render_wide_display(buf, present_w * ws * 4, d.display_x, d.display_y, h) != 0) {
      r = ws;
      row_width = present_w;
      read_wide = true;
    } else {
      // Refused: the frame is read out as a plain one and its record says so.
      record->kind = 3;
      record->fallback = 1;
      record->present_width = static_cast<uint16_t>(w);
    }
  }
  if (read_wide) {
    // read out wide at the backend's scale
  } else if (r >= 2 && !cpu_side && static_cast<uint64_t>(w) * r * h * r <= f.present_capacity &&
             renderer_render_display_hires(buf, w * r * 4, d.display_x, d.display_y, w, h) != 0) {
    // rendered at r times
  } else if (d24) {
    r = 1;
    // Writes `frame_height` rows, borders included, where the other routes write `h`; the caller's
    // `lines` follows the same distinction.
    display_rows_to_argb(&d, buf, static_cast<uint32_t>(w));
  } else {
    // A refused high-resolution render leaves `r` at 2 or more. Pixels are written one for one
    // here, and the caller sizes the picture from `r`, so it has to drop back to 1.
    r = 1;
    for (int y = 0; y < h; ++y) {
      uint32_t* row = buf + static_cast<uint64_t>(y) * w;
      for (int x = 0; x < w; ++x) row[x] = gpu_display_pixel_argb(&d, x, y);
    }
  }
  out.buf = buf;
  out.r = r;
  out.row_width = row_width;
  out.read_wide = read_wide;
  return out;
}

// The software present: the picture uploaded to the window's texture and drawn into the output rectangle, then
// the OSD, the present shot and the present itself (a present that keeps stalling turns vsync off).
void sw_present_picture(const DisplayInfo& d, const uint32_t* buf, int width, int height, bool cpu_side,
                        bool content_43, int lines, bool d24) {
  FrontendState& f = g_frontend;
  if (!f.renderer || !f.present_texture) {
    if (sw_present_setup() != 0) return;
  }
  if (present_texture_reserve(std::max(width, 1), std::max(height, 1)) != 0) return;
  // The texture may be larger than the picture, so only its top left corner is updated and later
  // used as the source.
  SDL_Rect up{0, 0, width, height};
  SDL_UpdateTexture(f.present_texture, &up, buf, width * 4);
  gpu_timeline_record(6, 3, (static_cast<uint32_t>(d.display_y) << 16) | static_cast<uint32_t>(d.display_x));
  const int base = cpu_side ? 1 : std::max(g_present.scale, 1);
  // Rows below the picture can still hold an earlier, taller one. One black row beneath it keeps
  // linear filtering from mixing those pixels into the bottom edge; the texture height check
  // ensures that the row exists.
  if (height < base * 576 && height < f.present_texture_h) {
    if (static_cast<int>(g_ps.guard_row.size()) < width) g_ps.guard_row.assign(width, 0xFF000000u);
    SDL_Rect guard{0, height, width, 1};
    SDL_UpdateTexture(f.present_texture, &guard, g_ps.guard_row.data(), width * 4);
  }
  PresentRect dst = present_logical_rect(f.logical_width > 0 ? f.logical_width : base * 640, base, content_43, lines);
  int out_w = 0, out_h = 0;
  if (SDL_GetRendererOutputSize(f.renderer, &out_w, &out_h) == 0 && out_w > 0 && out_h > 0) {
    // The rectangle computed next is in output pixels; with a logical size still active SDL would
    // scale it a second time. The logical rectangle above remains in use only when the output size
    // cannot be read.
    SDL_RenderSetLogicalSize(f.renderer, 0, 0);
    const PresentOutputSwitches sw = present_output_switches();
    dst = present_output_rect(out_w, out_h, content_43, lines, g_present.aspect_num, g_present.aspect_den,
                              sw.output_aspect_num, sw.output_aspect_den, sw.fill_screen);
  }
  const int mode = g_present.texture_filter && !d24 ? 1 : 0;
  if (mode != g_ps.scale_mode) {
    SDL_SetTextureScaleMode(f.present_texture, mode ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    g_ps.scale_mode = mode;
  }
  SDL_SetRenderDrawColor(f.renderer, 0, 0, 0, 255);
  SDL_RenderClear(f.renderer);
  const PresentRect src{0, 0, width, height};
  sw_present_render_texture(f.renderer, f.present_texture, &src, &dst);
  osd_composite_sdl(f.renderer);
  // Read back before the present, since the back buffer's contents are undefined afterwards. The
  // OSD is already drawn and so appears in the shot.
  present_shot_fulfil(f.renderer);
  g_ps.last_src = src;
  g_ps.last_dst = dst;
  g_ps.last_valid = true;
  latency_stamp(2);
  // Only the present call is timed, because that is where driver vsync blocks.
  const uint64_t t0 = SDL_GetPerformanceCounter();
  SDL_RenderPresent(f.renderer);
  const uint64_t t1 = SDL_GetPerformanceCounter();
  latency_stamp(3);
  const double ms = static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
  if (vsync_stall_note(&g_ps.stall, ms, g_pacing.vsync_stall_fallback)) {
    // The flag is set only if SDL accepts the change; otherwise the next slow present tries again.
    if (SDL_RenderSetVSync(f.renderer, 0) == 0) g_pacing.vsync_stall_fallback = true;
  }
}

}  // namespace

void frame_present() {
  FrontendState& f = g_frontend;
  const bool gl = f.gl_active;
  if (g_ps.flush_pending && gl) flush_cpu_uploads();
  DisplayInfo d{};
  gpu_display_info(&d);
  const bool d24 = d.depth24 != 0;
  // Runs before the read-out, which uses up the countdown set here, and also on disabled frames so
  // that the movie state keeps up.
  movie_start_blank_update(d24);

  if (d.disabled || d.width <= 0 || d.height <= 0) {
    present_disabled_display(d, gl);
    return;
  }
  g_ps.blank_shown = false;
  g_ps.flush_pending = false;
  const int w = d.width, h = d.height;
  // A 24-bit picture is presented with its borders: 160 picture rows in a frame height of 240 give
  // 240 lines.
  const int lines = d24 && d.frame_height != 0 ? d.frame_height : h;
  const bool is_2d = d24 || g_present.boot_43_lock || ws_frame_is_2d() != 0;
  if (gl) interpolation_suspend(is_2d ? 1 : (mdec_recently_active(2) ? 1 : 0));
  const bool wide = !is_2d && ws_native_wide_active() != 0 && renderer_has_wide_display();
  const int present_w = wide ? w + ws_total_extra_width() : w;

  const int scale = std::clamp(std::max(renderer_get_scale(), g_present.scale), 1, 4);
  // Sized for the largest read-out expected: 320x240 at scale 2 needs 307,200 pixels. The larger
  // of `lines` and `h` counts because the routes write different numbers of rows.
  const uint64_t need = static_cast<uint64_t>(std::max(lines, h)) * present_w * scale * scale;
  if (!present_buffer_reserve(need)) return;
  const bool pillarbox = present_pillarbox();
  // The entry is kept because the read-out corrects it if the wide picture is refused.
  PresentRingEntry* record = present_ring_record(is_2d ? 1 : (wide ? 2 : 3), static_cast<uint16_t>(w),
                                                 static_cast<uint16_t>(lines), static_cast<uint16_t>(present_w));
  const int filter = g_present.texture_filter ? 1 : 0;

  // The OpenGL backend presents straight from its VRAM, or from its cached wide surface. Its surfaces hold 16-bit
  // pixels only: a 24-bit picture is read out on the CPU and handed over as one (the route below).
  if (gl && !f.cpu_present && !d24) {
    if (!wide) {
      present_display(d.display_x, d.display_y, w, h, filter, is_2d || pillarbox ? 1 : 0);
      return;
    }
    // A zero result means that no wide picture was presented, so the frame continues through the
    // CPU route.
    if (present_oversize(d.display_x, d.display_y, h, filter) != 0) return;
  }

  const CpuReadout ro = cpu_readout(d, gl, d24, wide, present_w, record);
  uint32_t* buf = ro.buf;
  const int r = ro.r, row_width = ro.row_width;
  const bool read_wide = ro.read_wide;
  const bool smoothing = host_control().smooth_60fps;
  smooth_60fps_apply(buf, static_cast<uint32_t>(row_width * r), static_cast<uint32_t>(lines * r),
                     !is_2d && !d24 && !gl);
  // Blending is limited to plain, unscaled 16-bit software pictures, and smoothing takes
  // precedence over it.
  if (frame_env().frame_blend && !gl && !read_wide && !d24 && r == 1 && !smoothing) {
    const uint64_t n = static_cast<uint64_t>(row_width) * lines;
    if (n <= kBlendMax) frame_blend(buf, n);
  }
  const int width = row_width * r, height = lines * r;
  // A wide read-out already contains the extra columns, so pillarboxing must not squeeze it into
  // 4:3.
  const bool content_43 = is_2d || d24 || (pillarbox && !read_wide);

  if (gl) {
    set_fmv_filter(frontend_config().fmv_filter);
    present_d24(d24 ? 1 : 0);
    present(buf, width, height, filter, content_43 ? 1 : 0, 0);
    return;
  }

  sw_present_picture(d, buf, width, height, ro.cpu_side, content_43, lines, d24);
}
