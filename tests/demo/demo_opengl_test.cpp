// The default title with the OpenGL renderer in an X window (an Xvfb server of the test's own, SDL2 on GLX, Mesa's
// llvmpipe), in-process: at each still checkpoint a present shot is requested, and Pillow's reading of the shot
// must show the renderer's VRAM (brought back to the CPU side) through the present quad's mapping, each channel
// within the three bits the 16-bit resolve drops. In CPU-authority dual raster the software rasteriser keeps VRAM,
// and every checkpoint keeps its recorded SHA-256. At 16:9 native-wide the whole title passes its checks and the
// shot of scene 1 shows the wide surface, margins included, through the quad (numpy and Pillow judge it). At 1x
// every checkpoint's VRAM equals the software run's within the one-step rule, and the title with the render and
// present threads passes in an Xvfb window and under SDL's offscreen driver. With
// dynamic resolution forced below a 4x ceiling and an inverting post shader, the shots show the complement. With a
// texture pack of either kind that replaces the P4 texture by one colour, the shot shows that colour on its quads,
// with and without the render thread; two keyed replacements of its parts show composed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/frame/host_control.h"
#include "app/xvfb_server.h"
#include "diag/debug_port_host.h"
#include "demo_run.h"
#include "diag/debug_port.h"
#include "diag/debug_port_run.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "hdtex/texpack.h"
#include "render_gl/gl_backend.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";
constexpr int kBefore = 15, kAfter = 14;  // the window around a checkpoint in which the scene holds still

// What the shot of one checkpoint may show for each displayed pixel (top row first): a 15-bit word's channels
// k as k·8 to k·8 + 7, a 24-bit picture's bytes as they are.
struct ShotCheck {
  DisplayInfo display{};
  std::vector<uint8_t> lo, hi;  // width x height x 3
  fs::path shot;
  std::vector<uint32_t> hires;  // the picture at the internal scale (0xAARRGGBB, top row first), when asked for
  int hires_w = 0, hires_h = 0;
};

// The displayed picture as the present in progress shows it.
void take_expected(ShotCheck* s) {
  gpu_display_info(&s->display);
  const Vram* v = gpu_vram();
  for (int y = 0; y < s->display.height; ++y) {
    for (int x = 0; x < s->display.width; ++x) {
      uint8_t rgb[3];
      if (s->display.depth24 != 0) {
        gpu_display_pixel_rgb(&s->display, x, y, &rgb[0], &rgb[1], &rgb[2]);
        s->lo.insert(s->lo.end(), rgb, rgb + 3);
        s->hi.insert(s->hi.end(), rgb, rgb + 3);
        continue;
      }
      const uint16_t w = v->pixels[((s->display.display_y + y) & 511) * 1024 + ((s->display.display_x + x) & 1023)];
      for (int c = 0; c < 3; ++c) {
        const uint8_t k = static_cast<uint8_t>((w >> (5 * c)) & 31);
        s->lo.push_back(static_cast<uint8_t>(k * 8));
        s->hi.push_back(static_cast<uint8_t>(k * 8 + 7));
      }
    }
  }
}

// The displayed picture at the internal scale, as the present in progress shows it.
void take_hires(ShotCheck* s) {
  const DisplayInfo& d = s->display;
  const int32_t scale = gl_internal_scale();
  s->hires.assign(static_cast<size_t>(d.width) * scale * d.height * scale, 0);
  if (read_display_hires(d.display_x, d.display_y, d.width, d.height, s->hires.data(),
                         static_cast<int32_t>(s->hires.size()), &s->hires_w, &s->hires_h) <= 0) {
    s->hires_w = s->hires_h = 0;
  }
}

struct GlRun {
  RunResult result;
  std::vector<ShotCheck> shots;
  fs::path folder;  // where the shots were written
};

// What a run may add: variables in its environment, files in its folder before start-up, and a look at every
// host frame after the shots' own.
struct RunExtras {
  std::vector<std::pair<std::string, std::string>> environment;
  std::function<void(const fs::path&)> prepare;
  std::function<void(uint64_t frame, const RunResult& so_far)> observe;
  bool hires = false;  // each shot also keeps the picture at the internal scale
};

// The title in the window up to `checkpoints` checkpoints.
GlRun run_in_window(const std::string& display, bool dual_raster, const fs::path& shots,
                    size_t checkpoints = checkpoint_places().size(), const RunExtras& extra = {}) {
  GlRun run;
  run.folder = shots;
  RunOptions o;
  o.opengl_window = true;
  o.checkpoints = checkpoints;
  o.environment = {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  o.environment.insert(o.environment.end(), extra.environment.begin(), extra.environment.end());
  o.prepare = extra.prepare;
  bool switched = false;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    if (dual_raster && !switched) {
      switched = true;
      // What the boot drew so far comes back to the CPU side, which is the authority from here on.
      sync_cpu();
      set_cpu_auth_dual(1);
    }
    for (size_t i = 0; i < checkpoints; ++i) {
      const uint64_t at = checkpoint_frame(so_far, i);
      if (at == 0 || frame + kBefore < at || frame > at + kAfter) continue;
      // The checkpoint's hashes read the CPU side: it is brought up to date around each checkpoint.
      sync_cpu();
      if (frame == at) {
        ShotCheck s;
        s.shot = shots / ("scene" + std::to_string(checkpoint_places()[i].scene) + ".png");
        EXPECT_EQ(present_shot_request(s.shot.c_str()), 1);
        invalidate_present();  // the next frame's present draws, so it takes the shot
        run.shots.push_back(std::move(s));
      }
      // The frame after: its present took the shot from the display area this frame shows.
      if (frame == at + 1 && !run.shots.empty()) {
        take_expected(&run.shots.back());
        if (extra.hires) take_hires(&run.shots.back());
      }
    }
    if (extra.observe) extra.observe(frame, so_far);
  };
  run.result = run_demo(fs::temp_directory_path(), o);
  return run;
}

// Pillow's reading of a PNG file: RGB rows, top row first.
bool read_png(const fs::path& png, int* w, int* h, std::vector<uint8_t>* rgb) {
  const fs::path ppm = png.string() + ".ppm";
  if (!run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/picture_tool.py ppm '" + png.string() +
                       "' '" + ppm.string() + "'",
                   nullptr)) {
    return false;
  }
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> *w >> *h >> max;
  in.get();
  if (magic != "P6" || max != 255 || *w <= 0 || *h <= 0) return false;
  rgb->resize(static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  return static_cast<size_t>(in.gcount()) == rgb->size();
}

// The source texel of window pixel p (of n across the output) under the present quad at scale 1: coordinates
// from (first + 0.5) to (first + size - 0.5) in texels spread over the output, sampled nearest. A pixel whose
// position falls within a hair of a texel edge may take either neighbour.
void texels_of(int p, int n, int size, int* lo, int* hi) {
  const double t = 0.5 + (p + 0.5) / n * (size - 1);
  *lo = *hi = static_cast<int>(std::floor(t));
  const double f = t - std::floor(t);
  if (f < 1e-3) *lo = std::max(*lo - 1, 0);
  if (f > 1 - 1e-3) *hi = std::min(*hi + 1, size - 1);
}

bool within(const ShotCheck& s, size_t texel, const uint8_t* rgb) {
  for (size_t c = 0; c < 3; ++c) {
    if (rgb[c] < s.lo[texel * 3 + c] || rgb[c] > s.hi[texel * 3 + c]) return false;
  }
  return true;
}

// The source texel of window pixel p (of n across the output) under the blended draw, which maps the whole
// captured picture over the output: coordinate (p + 0.5) / n of `size` texels, sampled nearest, a neighbour within
// a hair of a texel edge.
void blended_texels_of(int p, int n, int size, int* lo, int* hi) {
  const double t = (p + 0.5) / n * size;
  *lo = *hi = std::min(static_cast<int>(std::floor(t)), size - 1);
  const double f = t - std::floor(t);
  if (f < 1e-3) *lo = std::max(*lo - 1, 0);
  if (f > 1 - 1e-3) *hi = std::min(*hi + 1, size - 1);
}

// The 4:3 output rectangle of a w x h window: the whole width when the window is 4:3 or taller, else the whole
// height.
void fitted_rect(int w, int h, int* ox, int* oy, int* ow, int* oh) {
  *ox = *oy = 0;
  *ow = w;
  *oh = static_cast<int>(int64_t{w} * 3 / 4);
  if (*oh > h) {
    *oh = h;
    *ow = static_cast<int>(int64_t{h} * 4 / 3);
    *ox = (w - *ow) / 2;
  } else {
    *oy = (h - *oh) / 2;
  }
}

// The shot shows the checkpoint's picture through the quad's mapping (or the blended draw's) in the 4:3 output
// rectangle of the window.
void expect_shot_shows_vram(const ShotCheck& s, int scene, bool blended = false) {
  const auto map = blended ? blended_texels_of : texels_of;
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png(s.shot, &w, &h, &rgb)) << "Pillow cannot read " << s.shot;
  ASSERT_EQ(s.lo.size(), static_cast<size_t>(s.display.width) * s.display.height * 3) << "scene " << scene;
  int ox = 0, oy = 0, ow = 0, oh = 0;
  fitted_rect(w, h, &ox, &oy, &ow, &oh);
  const int dw = s.display.width, dh = s.display.height;
  int bad = 0;
  for (int y = 0; y < oh && bad < 8; ++y) {
    int v0 = 0, v1 = 0;
    map(y, oh, dh, &v0, &v1);
    for (int x = 0; x < ow && bad < 8; ++x) {
      int u0 = 0, u1 = 0;
      map(x, ow, dw, &u0, &u1);
      const uint8_t* px = &rgb[(static_cast<size_t>(oy + y) * w + ox + x) * 3];
      bool ok = false;
      for (int v = v0; v <= v1 && !ok; ++v) {
        for (int u = u0; u <= u1 && !ok; ++u) ok = within(s, static_cast<size_t>(v) * dw + u, px);
      }
      if (!ok) {
        ADD_FAILURE() << "scene " << scene << ": window pixel " << ox + x << "," << oy + y << " shows " << int(px[0])
                      << "," << int(px[1]) << "," << int(px[2]) << " for texel " << u0 << "," << v0 << " ("
                      << int(s.lo[(static_cast<size_t>(v0) * dw + u0) * 3]) << ","
                      << int(s.lo[(static_cast<size_t>(v0) * dw + u0) * 3 + 1]) << ","
                      << int(s.lo[(static_cast<size_t>(v0) * dw + u0) * 3 + 2]) << " and up)";
        ++bad;
      }
    }
  }
}

// Above the native scale the shot is judged against the picture at the internal scale (which VRAM's native copy
// keeps one sample per block of): through a post shader that inverts it, each window pixel of the output rectangle
// shows 255 minus a channel of the scaled texel it maps to, or of a neighbour (a mapping that lands within a
// hair of a texel edge), within one step.
void expect_shot_inverts_the_picture(const ShotCheck& s, int scene) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png(s.shot, &w, &h, &rgb)) << "Pillow cannot read " << s.shot;
  const int hw = s.hires_w, hh = s.hires_h;
  ASSERT_GT(hw, 0) << "no picture at the internal scale for scene " << scene;
  int ox = 0, oy = 0, ow = 0, oh = 0;
  fitted_rect(w, h, &ox, &oy, &ow, &oh);
  int bad = 0;
  for (int y = 0; y < oh && bad < 8; ++y) {
    const int ty = static_cast<int>((y + 0.5) * hh / oh);
    for (int x = 0; x < ow && bad < 8; ++x) {
      const int tx = static_cast<int>((x + 0.5) * hw / ow);
      const uint8_t* px = &rgb[(static_cast<size_t>(oy + y) * w + ox + x) * 3];
      bool ok = false;
      for (int v = std::max(ty - 1, 0); v <= std::min(ty + 1, hh - 1) && !ok; ++v) {
        for (int u = std::max(tx - 1, 0); u <= std::min(tx + 1, hw - 1) && !ok; ++u) {
          const uint32_t t = s.hires[static_cast<size_t>(v) * hw + u];
          const int want[3] = {255 - int((t >> 16) & 255), 255 - int((t >> 8) & 255), 255 - int(t & 255)};
          ok = std::abs(px[0] - want[0]) <= 1 && std::abs(px[1] - want[1]) <= 1 && std::abs(px[2] - want[2]) <= 1;
        }
      }
      if (!ok) {
        const uint32_t t = s.hires[static_cast<size_t>(ty) * hw + tx];
        ADD_FAILURE() << "scene " << scene << ": window pixel " << ox + x << "," << oy + y << " shows " << int(px[0])
                      << "," << int(px[1]) << "," << int(px[2]) << " for scaled texel " << tx << "," << ty << " ("
                      << ((t >> 16) & 255) << "," << ((t >> 8) & 255) << "," << (t & 255) << ")";
        ++bad;
      }
    }
  }
}

class DemoOpenGl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cv_gl_shots_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    shots_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(shots_, ec);
  }

 public:
  // The title in a window of an Xvfb server of the test's own, which ends with the run; false (with the reason
  // reported) when the server did not start.
  bool run_title(bool dual_raster, GlRun* run, size_t checkpoints = checkpoint_places().size(),
                 const RunExtras& extra = {}) {
    cvtest::DisplayEnvKeep keep;
    cvtest::Xvfb x;
    if (!x.start()) {
      ADD_FAILURE() << "Xvfb did not start (scripts/setup.sh installs it)";
      return false;
    }
    *run = run_in_window(x.display, dual_raster, shots_, checkpoints, extra);
    EXPECT_EQ(run->result.status, 0);
    return true;
  }
  fs::path shots_;
};

TEST_F(DemoOpenGl, StillCheckpointShotsShowTheirVram) {
  GlRun run;
  ASSERT_TRUE(run_title(false, &run));
  ASSERT_EQ(run.result.checkpoints.size(), checkpoint_places().size()) << run.result.tty;
  ASSERT_EQ(run.shots.size(), checkpoint_places().size());
  EXPECT_TRUE(present_shot_last_ok());
  for (size_t i = 0; i < run.shots.size(); ++i) {
    const Checkpoint& c = run.result.checkpoints[i];
    EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
    expect_shot_shows_vram(run.shots[i], c.place.scene);
  }
}

// The bytes Python's cp932 codec writes for a Python string literal.
std::string cp932_bytes(const std::string& python_literal) {
  std::string hex;
  const std::string command =
      std::string(CV_PYTHON) + " -c \"import sys; sys.stdout.write(" + python_literal + ".encode('cp932').hex())\"";
  EXPECT_TRUE(run_command(command, &hex)) << command;
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The renderer's enhancements in the program: the internal scale set to 960 lines (4x), dynamic resolution from
// the native floor forced to 2x with its trace, and a one-pass preset that inverts the picture. Up to the mesh
// checkpoint the set-up lines appear, Python reads the trace, every shot shows the complement of the picture at
// 2x, and the debug port's host entries answer from the renderer and the controllers. A "translations" folder
// beside the title maps the name of one of its checks to another text: start-up loads it from the game directory
// and the guest prints the translation in the game's full-width characters.
TEST_F(DemoOpenGl, EnhancedRunToTheMeshCheckpoint) {
  const fs::path preset = shots_ / "invert.pfx", trace = shots_ / "dynres.csv";
  std::ofstream(preset) << "pfx 1\n# one pass: 1 - source\npass invert\nshader invert.glsl\ninput u_tex source\n";
  std::ofstream(shots_ / "invert.glsl") << "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n";
  const size_t mesh = 3;  // the checkpoints up to and with the mesh's
  RunExtras extra;
  extra.environment = {{"PSX_INTERNAL_RESOLUTION", "960"}, {"PSX_DYNRES", "1"},
                       {"PSX_DYNRES_MIN", "native"},       {"PSX_DYNRES_FORCE", "2"},
                       {"PSX_DYNRES_TRACE", trace.string()}, {"PSX_POST_SHADER", preset.string()}};
  extra.prepare = [](const fs::path& folder) {
    fs::create_directories(folder / "translations");
    // The check's name as the title's bytes ("CD-ROM Init"), and what it should say instead.
    std::ofstream(folder / "translations" / "demo.toml") << "[[entry]]\nsrc_hex = \"43442d524f4d20496e6974\"\n"
                                                             "en = \"CD-ROM start\"\n";
  };
  // What the debug port's host entries answer while the title runs.
  std::string report;
  int32_t level = 0;
  HostBloomDebug bloom{};
  extra.hires = true;
  extra.observe = [&](uint64_t, const RunResult& so_far) {
    if (!report.empty() || so_far.checkpoints.size() < 2) return;
    char buf[4096];
    const size_t n = debug_port_host.dynres_report_json(buf, sizeof buf);
    report.assign(buf, n);
    level = debug_port_host.dynres_level();
    debug_port_host.bloom(-1.0f, -1.0f, &bloom);
  };
  GlRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool started = run_title(false, &run, mesh, extra);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  const size_t loaded = err.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from "
                                 "1 file(s) in ");
  ASSERT_NE(loaded, std::string::npos) << err;
  EXPECT_NE(err.find("translations (lang=en apply=on)\n", loaded), std::string::npos) << err;
  // "CD-ROM start" in full-width forms, the space as the ideographic space.
  const std::string wide = cp932_bytes("'\\uff23\\uff24\\uff0d\\uff32\\uff2f\\uff2d\\u3000\\uff53\\uff54\\uff41"
                                       "\\uff52\\uff54'");
  ASSERT_EQ(wide.size(), 24u);
  EXPECT_NE(run.result.tty.find("PASS " + wide + "\n"), std::string::npos) << run.result.tty;
  EXPECT_EQ(run.result.tty.find("CD-ROM Init"), std::string::npos) << run.result.tty;
  EXPECT_NE(out.find("corvaline: dynamic resolution on: 1x..4x (240..960 lines)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("corvaline: post shader '" + preset.string() + "' (1 passes)\n"), std::string::npos) << out;
  ASSERT_EQ(run.result.checkpoints.size(), mesh) << run.result.tty;
  ASSERT_EQ(run.shots.size(), mesh);
  for (size_t i = 0; i < run.shots.size(); ++i) {
    const Checkpoint& c = run.result.checkpoints[i];
    EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
    EXPECT_EQ(run.shots[i].hires_w, 2 * run.shots[i].display.width) << "scene " << c.place.scene << " not at 2x";
    expect_shot_inverts_the_picture(run.shots[i], c.place.scene);
  }
  // The trace as Python's csv module reads it: its header, then the forced step from the ceiling at level 2.
  std::string rows;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) +
                              " -c 'import csv,sys; r=list(csv.reader(open(sys.argv[1]))); print(\",\".join(r[0]));"
                              " s=[x for x in r[1:] if x[5].startswith(\"step 4->2 \")]; print(len(s), s[0][1] if s else \"\")' '" +
                              trace.string() + "'",
                          &rows));
  EXPECT_EQ(rows, "t_s,level,load,late,vblank_hz,decision\n1 2\n");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(bloom.threshold, 0.55f) << "the renderer's bloom answers";
  const fs::path json = shots_ / "dynres.json";
  std::ofstream(json) << report;
  std::string fields;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) +
                              " -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"enabled\"], d[\"level\"],"
                              " d[\"ceiling\"], d[\"floor\"], d[\"forced\"], d[\"steps\"], d[\"last_from\"], d[\"last_to\"])' '" +
                              json.string() + "'",
                          &fields))
      << report;
  EXPECT_EQ(fields, "1 2 4 1 2 1 4 2\n") << report;
}

// Temporal blending in the program: a 120 Hz host over the title's 59.94 frames. The enabled line names both rates,
// the cadence lines count more presents than captures each second, and every still checkpoint's shot, taken by a
// blended present of two equal pictures, shows its VRAM through the blended draw's mapping.
TEST_F(DemoOpenGl, BlendedRunToTheMeshCheckpoint) {
  const size_t mesh = 3;
  RunExtras extra;
  extra.environment = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_HOST_REFRESH_HZ", "120"}, {"PSX_GL_INTERP_DIAG", "1"}};
  GlRun run;
  testing::internal::CaptureStdout();
  const bool started = run_title(false, &run, mesh, extra);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  EXPECT_NE(out.find("corvaline: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on "
                     "the render thread (linear blend; no motion vectors)\n"),
            std::string::npos)
      << out;
  const std::string tag = "corvaline: GL temporal-blend cadence: ";
  int lines = 0;
  for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
    double captures = 0.0, presents = 0.0;
    ASSERT_EQ(std::sscanf(out.c_str() + at + tag.size(), "%lf captures/s, %lf presents/s", &captures, &presents), 2);
    EXPECT_GT(presents, captures) << out.substr(at, 100);
    ++lines;
  }
  EXPECT_GE(lines, 1) << out;
  ASSERT_EQ(run.result.checkpoints.size(), mesh) << run.result.tty;
  ASSERT_EQ(run.shots.size(), mesh);
  EXPECT_TRUE(present_shot_last_ok());
  for (size_t i = 0; i < run.shots.size(); ++i) {
    const Checkpoint& c = run.result.checkpoints[i];
    EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
    expect_shot_shows_vram(run.shots[i], c.place.scene, true);
  }
}

TEST_F(DemoOpenGl, DualRasterKeepsEveryCheckpointsVram) {
  GlRun run;
  ASSERT_TRUE(run_title(true, &run));
  std::string error;
  const std::vector<Recorded> want = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(run.result.checkpoints.size(), want.size()) << run.result.tty;
  ASSERT_EQ(run.shots.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Checkpoint& c = run.result.checkpoints[i];
    EXPECT_EQ(c.vram_sha256, want[i].vram_sha256) << "VRAM of scene " << c.place.scene;
    EXPECT_TRUE(fs::exists(run.shots[i].shot)) << "scene " << c.place.scene << " was not presented";
  }
}

// The displayed rows of the wide surface the present in progress shows (RGB, top row first), margins included;
// empty when the surface cannot be read whole at 1x.
std::vector<uint8_t> wide_rows(int* width, int* height) {
  DisplayInfo info{};
  gpu_display_info(&info);
  std::vector<uint32_t> full(static_cast<size_t>(2048) * 512);
  int32_t w = 0, h = 0;
  const int n = renderer_wide_dump_full(full.data(), static_cast<int32_t>(full.size()), &w, &h, info.display_x);
  std::vector<uint8_t> rgb;
  if (n <= 0 || h != 512 || info.height <= 0 || info.display_y + info.height > 512) return rgb;
  for (int y = info.display_y; y < info.display_y + info.height; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = full[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
      rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
  }
  *width = w;
  *height = info.height;
  return rgb;
}

// The title in an OpenGL window on the Xvfb server, 16:9 native-wide once the game has started (as the widescreen
// mod sets it).
RunOptions native_wide_window(const cvtest::Xvfb& x) {
  RunOptions o;
  o.opengl_window = true;
  o.widescreen = 2;
  o.environment = {{"DISPLAY", x.display}, {"SDL_VIDEODRIVER", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  return o;
}

TEST_F(DemoOpenGl, NativeWideTitlePassesAndScene1ShotShowsItsWideSurface) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions o = native_wide_window(x);
  // The picture keeps its 16:9 shape in the 4:3 window (the default fills the window), bars above and below.
  o.environment.push_back({"PS1_TREVAND_FILL_SCREEN", "0"});
  const fs::path shot = shots_ / "scene1.png";
  const size_t scene1 = 1;
  int w = 0, h = 0;
  std::vector<uint8_t> wide;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    const uint64_t at = checkpoint_frame(so_far, scene1);
    if (at == 0) return;
    if (frame == at) {
      EXPECT_EQ(present_shot_request(shot.c_str()), 1);
      invalidate_present();  // the next frame's present draws, so it takes the shot
    }
    if (frame == at + 1) wide = wide_rows(&w, &h);  // the surface that present showed
  };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.tty.find("demo: all checks passed\n"), std::string::npos) << r.tty;
  ASSERT_GT(r.checkpoints.size(), scene1) << r.tty;
  EXPECT_TRUE(r.checkpoints[scene1].still);
  EXPECT_GT(r.checkpoints[scene1].width, 320) << "scene 1 is widened";
  ASSERT_FALSE(wide.empty()) << "no wide surface at scene 1";
  EXPECT_EQ(w, r.checkpoints[scene1].width) << "the wide surface at 1x is as wide as the widened picture";
  bool margin_drawn = false;  // the left margin's first column holds the widened projection's picture
  for (int y = 0; y < h && !margin_drawn; ++y) {
    const uint8_t* p = &wide[static_cast<size_t>(y) * static_cast<size_t>(w) * 3];
    margin_drawn = p[0] != 0 || p[1] != 0 || p[2] != 0;
  }
  EXPECT_TRUE(margin_drawn) << "the wide surface's margin is black";
  ASSERT_TRUE(fs::exists(shot)) << "scene 1 was not presented";
  const fs::path raw = shots_ / "wide.rgb";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(wide.data()), std::streamsize(wide.size()));
  std::string verdict;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/wide_shot_judge.py '" +
                              shot.string() + "' '" + raw.string() + "' " + std::to_string(w) + " " +
                              std::to_string(h),
                          &verdict));
  EXPECT_EQ(verdict.substr(0, verdict.find('\n')), "0") << verdict;
}

// Temporal blending over native-wide presents: every wide picture goes into the blend history and is shown by
// the blended draw (probe path 4 with the wide surface's width), never drawn directly (path 1).
TEST_F(DemoOpenGl, BlendedNativeWidePresentsGoThroughTheBlendHistory) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions o = native_wide_window(x);
  o.environment.push_back({"PSX_FRAME_INTERPOLATION", "1"});
  o.environment.push_back({"PSX_HOST_REFRESH_HZ", "120"});
  const size_t scene1 = 1;
  uint64_t captures_at_scene1 = 0, captures_after = 0;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    const uint64_t at = checkpoint_frame(so_far, scene1);
    if (at == 0) return;
    if (frame == at) interpolation_source_diag(nullptr, nullptr, &captures_at_scene1, nullptr);
    if (frame == at + 2) interpolation_source_diag(nullptr, nullptr, &captures_after, nullptr);
  };
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.tty.find("demo: all checks passed\n"), std::string::npos) << r.tty;
  ASSERT_GT(r.checkpoints.size(), scene1) << r.tty;
  const int wide = r.checkpoints[scene1].width;
  ASSERT_GT(wide, 320) << "scene 1 is widened";
  EXPECT_NE(out.find("TREVAND_PRESENT path=4 source=" + std::to_string(wide) + "x"), std::string::npos)
      << "no blended wide present:\n" << out;
  EXPECT_EQ(out.find("TREVAND_PRESENT path=1 "), std::string::npos) << "a wide present drawn without blending";
  EXPECT_GT(captures_after, captures_at_scene1) << "wide pictures entered the history";
}

// FNV-1a 64 from our state basis over VRAM words, each its low byte then its high byte.
uint64_t vram_words_fnv(const std::vector<uint16_t>& words) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (const uint16_t w : words) {
    for (const uint8_t b : {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}) {
      h ^= b;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// What one picture command wrote: its reply, and Pillow's reading of the file it names.
struct Shot {
  std::string reply;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Shot take_shot(const std::string& command, const std::string& file) {
  Shot s;
  s.reply = run("{\"cmd\":\"" + command + "\",\"id\":1,\"path\":\"" + file + "\"}");
  if (s.reply.find("\"ok\":true") != std::string::npos) read_png(fs::current_path() / file, &s.width, &s.height, &s.rgb);
  return s;
}

// The debug port's pictures as the OpenGL renderer's own, at scale 1 and 2, drawn on the main thread and on the
// render thread: in the frame of the widened scene 1, the VRAM hash is the hash of the frame buffer read back,
// the native picture is that read-back's display area, and the wide shot (also what "screenshot" takes of a
// widened frame) is the display band of the wide surface.
TEST_F(DemoOpenGl, DebugPortPicturesComeFromTheRenderer) {
  struct Config {
    int scale;
    bool render_thread;
  };
  for (const Config c : {Config{1, false}, Config{2, false}, Config{1, true}, Config{2, true}}) {
    const std::string where = "scale " + std::to_string(c.scale) + (c.render_thread ? ", render thread" : "");
    cvtest::DisplayEnvKeep keep;
    cvtest::Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
    RunOptions o;
    o.opengl_window = true;
    o.widescreen = 2;
    o.checkpoints = 2;  // the run ends at scene 1's checkpoint
    o.environment = {{"DISPLAY", x.display},
                     {"SDL_VIDEODRIVER", "x11"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                     {"PSX_INTERNAL_RESOLUTION", std::to_string(240 * c.scale)},
                     {"PSX_RENDER_THREAD", c.render_thread ? "1" : "0"}};
    // The port starts as a tool starts it (its files land in the run's folder); its number is not needed.
    int port_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    o.debug_port_fd = port_pipe[1];
    bool checked = false;
    o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
      if (checked || frame != checkpoint_frame(so_far, 1)) return;
      checked = true;
      EXPECT_EQ(renderer_get_scale(), c.scale) << where;
      EXPECT_EQ(render_thread_active(), c.render_thread) << where;
      ASSERT_GT(ws_total_extra_width(), 0) << where << ": scene 1 is widened";
      const uint64_t hash = dbg_vram_hash();
      std::vector<uint16_t> vram(1024 * 512);
      ASSERT_EQ(fbo_peek(0, 0, 1024, 512, vram.data()), 1) << where;
      EXPECT_EQ(hash, vram_words_fnv(vram)) << where;

      DisplayInfo info{};
      gpu_display_info(&info);
      const Shot native = take_shot("screenshot_file", "native.png");
      ASSERT_EQ(native.width, info.width) << where << ": " << native.reply;
      ASSERT_EQ(native.height, info.height) << where;
      std::vector<uint8_t> want;
      for (int32_t y = 0; y < info.height; ++y) {
        for (int32_t x = 0; x < info.width; ++x) {
          uint8_t rgb[3];
          gpu_vram_pixel_rgb(vram.data(), &info, x, y, &rgb[0], &rgb[1], &rgb[2]);
          want.insert(want.end(), rgb, rgb + 3);
        }
      }
      EXPECT_TRUE(native.rgb == want) << where << ": the native picture is not the read-back's display area";

      const int32_t s = c.scale;
      std::vector<uint32_t> full(static_cast<size_t>(2048) * s * 512 * s);
      int32_t w = 0, h = 0;
      ASSERT_GT(renderer_wide_dump_full(full.data(), static_cast<int32_t>(full.size()), &w, &h, info.display_x), 0);
      const int32_t band_w = s * (ws_total_extra_width() + info.width), band_h = s * info.height;
      ASSERT_LE(band_w, w) << where;
      ASSERT_LE(s * info.display_y + band_h, h) << where;
      std::vector<uint8_t> band;
      for (int32_t y = s * info.display_y; y < s * info.display_y + band_h; ++y) {
        for (int32_t x = 0; x < band_w; ++x) {
          const uint32_t p = full[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
          band.insert(band.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
      }
      for (const char* command : {"wide_shot", "screenshot"}) {
        const Shot wide = take_shot(command, std::string(command) + ".png");
        ASSERT_EQ(wide.width, band_w) << where << ", " << command << ": " << wide.reply;
        ASSERT_EQ(wide.height, band_h) << where << ", " << command;
        EXPECT_TRUE(wide.rgb == band) << where << ", " << command << ": not the wide surface's display band";
      }
    };
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    dbg_server_shutdown();
    ::close(port_pipe[0]);
    EXPECT_EQ(r.status, 0) << where;
    EXPECT_TRUE(checked) << where << ": scene 1 was not reached\n" << r.tty;
  }
}

// A printf-formed text.
template <typename... Args>
std::string formed(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The debug port's renderer listings as the renderer's own, with the render thread on, at the mesh scene's
// checkpoint of the widened title with precise depth: the render thread's statistics are the renderer's (active,
// with presents), the present-probe log, the coherence log and the host frame's present ring list their newest
// entries as the renderer and the host frame keep them, and the wide-triangle and depth counters are the
// renderer's. Python's json reads every reply.
TEST_F(DemoOpenGl, DebugPortListingsComeFromTheRenderer) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions o;
  o.opengl_window = true;
  o.widescreen = 2;
  o.checkpoints = 3;  // the run ends at the mesh scene's checkpoint
  o.environment = {{"DISPLAY", x.display},       {"SDL_VIDEODRIVER", "x11"},        {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"PSX_RENDER_THREAD", "1"},   {"PSX_PGXP_DEPTH", "1"},           {"PSX_GEOMETRY_CORRECTION", "1"},
                   {"PSX_PGXP_CPU_MODE", "1"}};
  std::string replies, want;
  bool threaded = false;
  uint64_t depth_triangles = 0;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    if (!replies.empty() || frame == 0 || frame != checkpoint_frame(so_far, 2)) return;
    threaded = render_thread_active();
    // The render thread's producer counters stand still on this thread between the command and the renderer's
    // own statistics; the listings after them take the context, as the commands do.
    replies = run(R"({"cmd":"render_thread","id":1})");
    char own[4096];
    replies += "{" + std::string(own, static_cast<size_t>(render_thread_stats_json(own, sizeof own))) + "}\n";
    want = "True 1 True True\n";

    replies += run(R"({"cmd":"gl_present_ring","id":2,"n":4})");
    static const char* const kPaths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const uint64_t probes = pres_total();
    PresentProbeRecord p{};
    if (probes == 0 || pres_get(probes - 1, &p) == 0) return;
    want += formed("[%llu,4,[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]]\n",
                   static_cast<unsigned long long>(probes), static_cast<unsigned long long>(probes - 1), p.frame,
                   p.path < 6 ? kPaths[p.path] : "?", p.tick_ms, p.arg0, p.arg1, p.src_w, p.src_h, p.out_x, p.out_y,
                   p.out_w, p.out_h, p.r, p.g, p.b, static_cast<unsigned>(static_cast<uint16_t>(p.gl_error)), p.vram_r,
                   p.vram_g, p.vram_b, p.vram_sampled);

    replies += run(R"({"cmd":"gl_coh_ring","id":3,"n":4})");
    static const char* const kKinds[] = {"?",      "flush",   "fill",   "copy_src", "copy", "draw",
                                         "pack",   "ensure",  "present", "upload",  "peek", "diff"};
    const uint64_t events = coh_total();
    CoherenceEntry c{};
    if (events == 0 || coh_get(events - 1, &c) == 0) return;
    want += formed("[%llu,4,[%llu,%u,\"%s\",%d,%d,%d,%d]]\n", static_cast<unsigned long long>(events),
                   static_cast<unsigned long long>(events - 1), c.frame, c.kind < 12 ? kKinds[c.kind] : "?", c.x0,
                   c.y0, c.x1, c.y1);

    replies += run(R"({"cmd":"present_ring","id":4,"n":4})");
    // The host frame's ring as start-up handed it to the debug port.
    const uint64_t presents = debug_port_host.present_ring_count();
    PresentRingEntry e{};
    if (presents == 0 || !debug_port_host.present_ring_get(presents - 1, &e)) return;
    want += formed("[%llu,4,[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u,%u]]\n",
                   static_cast<unsigned long long>(presents), static_cast<unsigned long long>(presents - 1), e.frame,
                   present_ring_kind_name(e.kind), e.present_width, e.width, e.lines, e.gameplay, e.is_2d,
                   e.fallback, e.since_sprite_tag, e.native_extra, e.projections, e.offscreen_polys,
                   e.recent_cover);

    replies += run(R"({"cmd":"ws_nw","id":5})");
    want += std::to_string(wide_triangle_recovery_count()) + "\n";
    replies += run(R"({"cmd":"pgxp","id":6})");
    uint64_t depth[3] = {}, reasons[5] = {};
    pgxp_render_stats(&depth[0], &depth[1], &depth[2]);
    pgxp_depth_clear_reasons(reasons);
    depth_triangles = depth[0];
    want += formed("[%llu,%llu,%llu", static_cast<unsigned long long>(depth[0]),
                   static_cast<unsigned long long>(depth[1]), static_cast<unsigned long long>(depth[2]));
    for (const uint64_t r : reasons) want += "," + std::to_string(r);
    want += "]\n";
  };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(replies.empty()) << "the mesh scene's checkpoint was not reached\n" << r.tty;
  EXPECT_TRUE(threaded) << "the render thread did not run";
  EXPECT_GT(depth_triangles, 0u) << "the mesh was not drawn with precise depth";
  const fs::path file = shots_ / "listings.jsonl";
  std::ofstream(file) << replies;
  std::string judged;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/debug_listings_judge.py '" +
                              file.string() + "'",
                          &judged))
      << replies;
  EXPECT_EQ(judged, want) << replies;
}

// Texture packs under the OpenGL renderer. Scene 0 draws the title's P4 texture whole on the plain quad (16, 16,
// 64 square) and its top-left 16 x 16 repeated through the texture window on the windowed quad (256, 16, 56 square).
struct QuadOnScreen {
  int x, y, size;
  int texel_mask;  // of the texels it samples, 0..63 across its size
};
constexpr QuadOnScreen kP4Quads[] = {{16, 16, 64, 63}, {256, 16, 56, 15}};
constexpr uint8_t kReplacementColour[3] = {200, 48, 152}, kSecondColour[3] = {24, 176, 232};

// What the software run tells the pack rows: the P4 texture at scene 0's checkpoint, and the name and size of the
// keyed pack's dump of it.
struct SoftwareP4 {
  TitleP4 p4;
  std::string dump_name;
  int dump_width = 0, dump_height = 0;
};

// The title on the software path to scene 0's checkpoint with a fresh keyed pack in `pack`, dumping.
void software_p4(const fs::path& pack, SoftwareP4* out) {
  fs::create_directories(pack);
  RunOptions o;
  o.checkpoints = 1;
  o.environment = {{"PS1_TREVAND_HD_TEXTURE_ROOT", pack.string()}, {"PS1_TREVAND_HD_DUMP", "1"}};
  o.on_frame = [out](uint64_t frame, const RunResult& so_far) {
    if (frame == checkpoint_frame(so_far, 0)) out->p4 = take_title_p4();
  };
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 0) << r.tty;
  ASSERT_EQ(r.checkpoints.size(), 1u) << r.tty;
  ASSERT_FALSE(out->p4.texture.empty());
  texpack_close();  // closing the pack writes its dumps
  for (const auto& e : fs::directory_iterator(pack / "dumps")) {
    const std::string n = e.path().filename().string();
    if (n.find("-P4-") != std::string::npos) out->dump_name = n;
  }
  ASSERT_FALSE(out->dump_name.empty()) << "no P4 dump in " << pack / "dumps";
  ASSERT_TRUE(picture_size(pack / "dumps" / out->dump_name, &out->dump_width, &out->dump_height));
}

// In HD mode the software rasteriser keeps VRAM while the renderer draws the picture shown: a channel of the shot
// may lie one 5-bit step beyond the texel's bounds (a Gouraud or modulated colour, as at 1x).
bool within_a_step(const ShotCheck& s, size_t texel, const uint8_t* rgb) {
  for (size_t c = 0; c < 3; ++c) {
    if (rgb[c] + 8 < s.lo[texel * 3 + c] || rgb[c] > s.hi[texel * 3 + c] + 8) return false;
  }
  return true;
}

// What the replacement of a P4 texel shows: one colour, or (`composed`) a second colour on the texels of the
// texture's top-left quarter, a second replacement over part of the first; with `clear_texels` (a hash-list
// replacement keeps the texture's transparent texels) what lies beneath on the transparent ones.
struct P4Look {
  bool composed = false;
  const TitleP4* clear_texels = nullptr;
};
constexpr int kQuarter = 32;  // texels of the second replacement's side
enum : unsigned { kShowsFirst = 1, kShowsSecond = 2, kShowsBeneath = 4 };

// What a displayed pixel may show against the P4 quads: -1 outside both, 0 on a quad's edge (not judged), else
// the kShows* bits of the texel it samples and its neighbours (one pixel in from the edges) and the quad in `quad`.
int p4_place(int x, int y, const P4Look& look, size_t* quad) {
  for (const QuadOnScreen& q : kP4Quads) {
    if (x < q.x || x >= q.x + q.size || y < q.y || y >= q.y + q.size) continue;
    *quad = static_cast<size_t>(&q - kP4Quads);
    if (x == q.x || x == q.x + q.size - 1 || y == q.y || y == q.y + q.size - 1) return 0;
    const int tu = (x - q.x) * 63 / q.size, tv = (y - q.y) * 63 / q.size;
    int shows = 0;
    for (int v = std::max(tv - 1, 0); v <= std::min(tv + 1, 63); ++v) {
      for (int u = std::max(tu - 1, 0); u <= std::min(tu + 1, 63); ++u) {
        const int wu = u & q.texel_mask, wv = v & q.texel_mask;
        if (look.clear_texels != nullptr && look.clear_texels->clear(wu, wv)) shows |= kShowsBeneath;
        shows |= look.composed && wu < kQuarter && wv < kQuarter ? kShowsSecond : kShowsFirst;
      }
    }
    return shows;
  }
  return -1;
}

bool shows_colour(const uint8_t* rgb, const uint8_t* colour) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(rgb[c]) - int(colour[c])) > 8) return false;
  }
  return true;
}

// The shot shows the replacement (each colour within 8 per channel) one pixel in from the edges of both P4 quads,
// and its VRAM through the present quad's mapping, within a step, outside them. Each quad has pixels that must
// show each colour the look gives it.
void expect_shot_shows_replacement(const ShotCheck& s, const P4Look& look) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_png(s.shot, &w, &h, &rgb)) << "Pillow cannot read " << s.shot;
  ASSERT_EQ(s.lo.size(), static_cast<size_t>(s.display.width) * s.display.height * 3);
  int ox = 0, oy = 0, ow = 0, oh = 0;
  fitted_rect(w, h, &ox, &oy, &ow, &oh);
  const int dw = s.display.width, dh = s.display.height;
  int bad = 0, sure[std::size(kP4Quads)][2] = {};  // pixels that must show the first, the second colour
  for (int y = 0; y < oh && bad < 8; ++y) {
    int v0 = 0, v1 = 0;
    texels_of(y, oh, dh, &v0, &v1);
    for (int x = 0; x < ow && bad < 8; ++x) {
      int u0 = 0, u1 = 0;
      texels_of(x, ow, dw, &u0, &u1);
      const uint8_t* px = &rgb[(static_cast<size_t>(oy + y) * w + ox + x) * 3];
      bool judged = true, outside = true;
      int shows = 0;
      size_t quad = 0;
      for (int v = v0; v <= v1; ++v) {
        for (int u = u0; u <= u1; ++u) {
          const int place = p4_place(u, v, look, &quad);
          judged = judged && place != 0;
          outside = outside && place < 0;
          if (place > 0) shows |= place;
        }
      }
      if (!judged || (!outside && shows == 0)) continue;
      if (shows == kShowsFirst || shows == kShowsSecond) ++sure[quad][shows == kShowsSecond ? 1 : 0];
      bool ok = (shows & kShowsFirst) != 0 && shows_colour(px, kReplacementColour);
      ok = ok || ((shows & kShowsSecond) != 0 && shows_colour(px, kSecondColour));
      if (outside || (shows & kShowsBeneath) != 0) {
        for (int v = v0; v <= v1 && !ok; ++v) {
          for (int u = u0; u <= u1 && !ok; ++u) ok = within_a_step(s, static_cast<size_t>(v) * dw + u, px);
        }
      }
      if (!ok) {
        const size_t t = (static_cast<size_t>(v0) * dw + u0) * 3;
        ADD_FAILURE() << "window pixel " << ox + x << "," << oy + y << " (texel " << u0 << "," << v0 << ") shows "
                      << int(px[0]) << "," << int(px[1]) << "," << int(px[2]) << " (VRAM " << int(s.lo[t]) << ","
                      << int(s.lo[t + 1]) << "," << int(s.lo[t + 2]) << " and up; may show " << shows << ")";
        ++bad;
      }
    }
  }
  for (size_t q = 0; q < std::size(kP4Quads); ++q) {
    // The windowed quad samples only the texture's top-left 16 x 16 texels.
    const bool first = !look.composed || q == 0, second = look.composed;
    if (first) {
      EXPECT_GT(sure[q][0], 0) << "no window pixel of P4 quad " << q << " must show the replacement";
    }
    if (second) {
      EXPECT_GT(sure[q][1], 0) << "no window pixel of P4 quad " << q << " must show the second colour";
    }
  }
}

enum class PackKind { hashlist, keyed, keyed_composed };

// The title in a window to scene 0's checkpoint with a pack of `kind` that replaces the P4 texture by one colour at
// twice its size: a hash-list pack's "<crc>-<crc>.png" (Python's zlib.crc32 of the texture's and the CLUT's
// halfwords), or a keyed pack's image named as the software run dumped the texture, as lossless WebP; composed,
// the keyed pack also replaces the texture's top-left 32 x 32 texels by a second colour, so that every draw of the
// texture meets two replacements and is drawn with their composition. The renderer draws the replacement (counted
// as applied draws and one upload at least), the shot shows it on both quads, and the software rasteriser keeps
// VRAM at its recorded SHA-256. With `render_thread` the renderer and the layer run on the render thread.
void expect_pack_replaces_p4(DemoOpenGl* test, PackKind kind, bool render_thread) {
  const fs::path folder = test->shots_;
  SoftwareP4 soft;
  software_p4(folder / "dumped", &soft);
  if (testing::Test::HasFatalFailure()) return;
  const fs::path pack = folder / "pack";
  if (kind == PackKind::hashlist) {
    fs::create_directories(pack);
    const std::string name = hashlist_name_of(soft.p4, folder);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(write_one_colour(pack / name, 2 * 4 * TitleP4::halfwords, 2 * TitleP4::rows, kReplacementColour));
  } else {
    fs::create_directories(pack / "replacements");
    const std::string stem = soft.dump_name.substr(0, soft.dump_name.rfind('.'));
    ASSERT_TRUE(write_one_colour(pack / "replacements" / (stem + ".webp"), 2 * soft.dump_width,
                                 2 * soft.dump_height, kReplacementColour));
    if (kind == PackKind::keyed_composed) {
      // The same key with the texel rectangle of the quarter in place of the dump's.
      const std::string dumped = "-0-0-" + std::to_string(soft.dump_width) + "x" + std::to_string(soft.dump_height) + "-";
      const size_t at = stem.find(dumped);
      ASSERT_NE(at, std::string::npos) << stem;
      const std::string quarter = stem.substr(0, at) + "-0-0-" + std::to_string(kQuarter) + "x" +
                                  std::to_string(kQuarter) + "-" + stem.substr(at + dumped.size());
      ASSERT_TRUE(write_one_colour(pack / "replacements" / (quarter + ".webp"), 2 * kQuarter, 2 * kQuarter,
                                   kSecondColour));
    }
  }
  const size_t images = kind == PackKind::keyed_composed ? 2 : 1;
  // The replacement is drawn from the first frame of the checkpoint's window: the frame before it waits until the
  // pack's loader has the image (a resolution of the plain quad's draw answers; a keyed engine has decoded every
  // image). `hd_diag` first takes the context (and so the layer) from a render thread for the rest of the frame.
  TexturePackDiag at_checkpoint{};
  RunExtras extra;
  extra.environment = {{"PS1_TREVAND_HD_TEXTURE_ROOT", pack.string()},
                       {"PS1_TREVAND_HD_REPLACEMENTS", "1"},
                       {"PSX_RENDER_THREAD", render_thread ? "1" : "0"}};
  bool ready = false, threaded = false;
  extra.observe = [&](uint64_t frame, const RunResult& so_far) {
    const uint64_t at = checkpoint_frame(so_far, 0);
    if (at == 0) return;
    if (frame + kBefore + 1 == at) {
      const int32_t page = TitleP4::x / 64, bounds[4] = {0, 0, 63, 63};
      threaded = render_thread_active();
      ready = cvtest::wait_until([&] {
        TexturePackDiag taken{};
        hd_diag(&taken);
        TextureResolution r{};
        const bool resolved = texpack_resolve_uncached(page, TitleP4::clut_x, TitleP4::clut_y, bounds, 0, 0, &r) == 1;
        texpack_release_resolution(&r);
        return resolved && (kind == PackKind::hashlist || taken.decoded_images >= images);
      });
    }
    if (frame == at) hd_diag(&at_checkpoint);
  };
  GlRun run;
  testing::internal::CaptureStdout();
  const bool started = test->run_title(false, &run, 1, extra);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  EXPECT_NE(out.find("hd_active=1 replacements=1 dump=0 replacement_count=" + std::to_string(images) + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(ready) << "the pack never had the replacement image";
  EXPECT_EQ(threaded, render_thread) << "the render thread " << (render_thread ? "did not run" : "ran");
  EXPECT_EQ(at_checkpoint.format, kind == PackKind::hashlist ? 1 : 2);
  EXPECT_GT(at_checkpoint.applied_draws, 0u);
  EXPECT_GE(at_checkpoint.gl_uploads, 1u);
  if (kind == PackKind::keyed_composed) {
    EXPECT_GT(at_checkpoint.composition_builds, 0u);
  }
  ASSERT_EQ(run.result.checkpoints.size(), 1u) << run.result.tty;
  ASSERT_EQ(run.shots.size(), 1u);
  EXPECT_TRUE(present_shot_last_ok());
  std::string error;
  const std::vector<Recorded> recorded = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_FALSE(recorded.empty()) << error;
  EXPECT_EQ(run.result.checkpoints[0].vram_sha256, recorded[0].vram_sha256);
  P4Look look;
  look.composed = kind == PackKind::keyed_composed;
  look.clear_texels = kind == PackKind::hashlist ? &soft.p4 : nullptr;
  expect_shot_shows_replacement(run.shots[0], look);
  texpack_close();
}

TEST_F(DemoOpenGl, HashListPackReplacesTheP4Texture) { expect_pack_replaces_p4(this, PackKind::hashlist, false); }

TEST_F(DemoOpenGl, KeyedPackReplacesTheP4Texture) { expect_pack_replaces_p4(this, PackKind::keyed, false); }

TEST_F(DemoOpenGl, KeyedPackComposesTwoReplacementsOfTheP4Texture) {
  expect_pack_replaces_p4(this, PackKind::keyed_composed, false);
}

TEST_F(DemoOpenGl, HashListPackReplacesTheP4TextureOnTheRenderThread) {
  expect_pack_replaces_p4(this, PackKind::hashlist, true);
}

TEST_F(DemoOpenGl, KeyedPackReplacesTheP4TextureOnTheRenderThread) {
  expect_pack_replaces_p4(this, PackKind::keyed, true);
}

#endif

}  // namespace

namespace {

// The title with the render and present threads, in a window of an Xvfb server or under SDL's offscreen driver
// (which reports a context made current without a surface that is not): it passes its checks, and a hand-off the
// driver does not honour ends the threads with one message instead of leaving the GL path drawing nothing.
void expect_threaded_title_passes(const std::vector<std::pair<std::string, std::string>>& display) {
  RunOptions o;
  o.opengl_window = true;
  o.environment = display;
  o.environment.insert(o.environment.end(), {{"LIBGL_ALWAYS_SOFTWARE", "1"},
                                              {"PSX_RENDER_THREAD", "1"},
                                              {"PSX_PRESENT_THREAD", "1"}});
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.tty.find("demo: all checks passed\n"), std::string::npos) << r.tty;
  EXPECT_EQ(out.find("slot FBO incomplete"), std::string::npos) << out.substr(0, 4000);
  const bool threaded = out.find("corvaline: render thread on") != std::string::npos;
  const bool fell_back = out.find("corvaline: render thread off:") != std::string::npos;
  EXPECT_TRUE(threaded || fell_back) << out.substr(0, 4000);
}

TEST_F(DemoOpenGl, ThreadedTitlePassesInAnXvfbWindow) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  expect_threaded_title_passes({{"DISPLAY", x.display}, {"SDL_VIDEODRIVER", "x11"}});
}

TEST_F(DemoOpenGl, ThreadedTitlePassesUnderSdlsOffscreenDriver) {
  cvtest::DisplayEnvKeep keep;
  expect_threaded_title_passes({{"SDL_VIDEODRIVER", "offscreen"}});
}

}  // namespace

namespace {

// Words of a checkpoint's VRAM as the run leaves them.
using Words = std::vector<uint16_t>;

// The VRAM of each checkpoint frame of a run (`sync` first brings the GPU side back).
RunOptions capture_checkpoints(std::vector<Words>* out, std::vector<int>* depth24, bool sync) {
  RunOptions o;
  o.checkpoints = checkpoint_places().size();
  out->assign(checkpoint_places().size(), Words{});
  depth24->assign(checkpoint_places().size(), 0);
  o.on_frame = [out, depth24, sync](uint64_t frame, const RunResult& so_far) {
    for (size_t i = 0; i < checkpoint_places().size(); ++i) {
      if (checkpoint_frame(so_far, i) != frame || frame == 0) continue;
      if (sync) sync_cpu();
      const Vram* v = gpu_vram();
      (*out)[i].assign(v->pixels, v->pixels + 1024 * 512);
      (*depth24)[i] = gpu_display_is_24bit();
    }
  };
  return o;
}

// The default title at 1x under the OpenGL renderer in its own Xvfb window against the software run: at each
// checkpoint the VRAM read back from the GPU side equals the software run's word for word but where a 5-bit
// channel of a Gouraud or modulated colour steps one apart (the mask bit exact); a 24-bit checkpoint compares the
// CPU side, which holds the picture while the display is 24-bit.
TEST_F(DemoOpenGl, OneTimesVramEqualsTheSoftwareRunAtEveryCheckpoint) {
  std::vector<Words> want, got;
  std::vector<int> want24, got24;
  RunOptions soft = capture_checkpoints(&want, &want24, false);
  const RunResult s = run_demo(fs::temp_directory_path(), soft);
  ASSERT_EQ(s.checkpoints.size(), checkpoint_places().size()) << s.tty;
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions gl = capture_checkpoints(&got, &got24, true);
  gl.opengl_window = true;
  gl.environment = {{"DISPLAY", x.display},
                    {"SDL_VIDEODRIVER", "x11"},
                    {"LIBGL_ALWAYS_SOFTWARE", "1"},
                    {"PSX_INTERNAL_RESOLUTION", "native"}};
  const RunResult r = run_demo(fs::temp_directory_path(), gl);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.checkpoints.size(), checkpoint_places().size()) << r.tty;
  EXPECT_EQ(renderer_get_scale(), 1);
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].size(), got[i].size()) << "checkpoint " << i;
    EXPECT_EQ(want24[i], got24[i]) << "checkpoint " << i;
    size_t beyond = 0, stepped = 0;
    std::string first;
    for (size_t k = 0; k < want[i].size(); ++k) {
      const uint16_t a = want[i][k], b = got[i][k];
      if (a == b) continue;
      bool near = (a & 0x8000) == (b & 0x8000);
      for (int c = 0; c < 15 && near; c += 5) near = std::abs(((a >> c) & 31) - ((b >> c) & 31)) <= 1;
      if (near) {
        ++stepped;
        continue;
      }
      if (beyond++ < 4) {
        char text[64];
        std::snprintf(text, sizeof text, " %zu,%zu %04x %04x", k % 1024, k / 1024, a, b);
        first += text;
      }
    }
    std::printf("[ checkpoint %zu ] scene %d%s: %zu words a step apart, %zu beyond\n", i,
                checkpoint_places()[i].scene, want24[i] ? " (24-bit)" : "", stepped, beyond);
    EXPECT_EQ(beyond, 0u) << "checkpoint " << i << " (scene " << checkpoint_places()[i].scene << "):" << first;
  }
}

}  // namespace

namespace {

// The scale asked is the scale drawn: the title in a window and headless ("--headless-opengl", a hidden window)
// asked for 1x, 2x, 4x and 8x (by its internal resolution in lines) draws at that scale and reads its displayed
// area back at that size.
TEST_F(DemoOpenGl, TheScaleAskedIsTheScaleDrawnInAWindowAndHeadless) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  for (int row = 0; row < 8; ++row) {
    const int scale = 1 << (row % 4);
    const bool headless = row >= 4;
    RunOptions o;
    o.opengl_window = true;
    if (headless) o.extra_args = {"--headless-opengl"};
    o.checkpoints = 1;
    o.environment = {{"DISPLAY", x.display},
                     {"SDL_VIDEODRIVER", "x11"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                     {"PSX_INTERNAL_RESOLUTION", std::to_string(240 * scale)}};
    int32_t drawn = 0, read_w = 0, read_h = 0;
    o.on_frame = [&](uint64_t, const RunResult& so_far) {
      if (so_far.scene_frames.empty() || drawn != 0) return;
      drawn = renderer_get_scale();
      std::vector<uint32_t> out(static_cast<size_t>(320) * 240 * 64 + 16);
      read_display_hires(0, 0, 32, 24, out.data(), static_cast<int32_t>(out.size()), &read_w, &read_h);
    };
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    const char* how = headless ? " headless" : " in a window";
    EXPECT_EQ(r.status, 0) << scale << "x" << how;
    EXPECT_EQ(drawn, scale) << scale << "x asked" << how;
    EXPECT_EQ(read_w, 32 * scale) << scale << "x asked" << how;
    EXPECT_EQ(read_h, 24 * scale) << scale << "x asked" << how;
  }
}

}  // namespace
