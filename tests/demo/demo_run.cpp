#include "demo_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/paths.h"
#include "app/startup/app_main.h"
#include "base/hash.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/game_entry.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "diag/debug_port.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_backend.h"
#include "gpu/widescreen.h"
#include "mods/mod_package_manager.h"
#include "overlay/capture.h"
#include "render_gl/gl_backend.h"
#include "overlay/autocompile.h"
#include "overlay/native_dispatch.h"
#include "spu/audio_output.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace demo_e2e {

namespace {

constexpr int kBefore = 15;  // the scene must show the same VRAM this many frames before a checkpoint
constexpr int kAfter = 14;   // and this many after it

std::string hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::string vram_sha256() {
  const Vram* v = gpu_vram();
  uint8_t d[32];
  sha256_digest(v->pixels, sizeof(v->pixels), d);
  return hex(d, 32);
}

struct Recorder {
  RunResult* result;
  uint64_t tty_seen = 0;
  std::string line;
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t spu_frames = 0;
  bool audio_open = false;  // the first window opens at the first scene
  size_t next = 0;          // the next checkpoint to take
  size_t stop_after = 0;    // checkpoints after which the run is ended; 0: none
  bool wait_for_compile = false;  // each frame waits while a compile run is running
  std::string before;       // VRAM hash kBefore frames ahead of the next checkpoint
  uint64_t first_frame = 0; // host frames run before this run
  const RunOptions* options = nullptr;
  int widescreen = 0;       // RunOptions::widescreen
  bool wide_set = false;
  int debug_port_fd = -1;   // where the debug port's number goes once it listens
};

// 16:9 through the display layout and the OpenGL renderer's present rectangle, as the host control's aspect
// setters leave them, once the game has started.
void set_wide_layout(Recorder* r) {
  if (r->widescreen == 0 || r->wide_set || !game_entry_reached() || g_present.boot_43_lock) return;
  r->wide_set = true;
  g_present.aspect_num = 16;
  g_present.aspect_den = 9;
  g_present.native_widescreen = r->widescreen == 2;
  set_display_aspect(16, 9);
  host_control().layout_mode = -1;
  display_layout_update();
}

// The debug port, started from the frame hook as a tool would start it; its number goes to the waiting reader.
void start_debug_port(Recorder* r) {
  dbg_port_init_ephemeral();
  int listening = 0;
  int port = 0;
  dbg_server_status(&listening, &port, nullptr);
  const std::string line = std::to_string(listening != 0 ? port : -1) + "\n";
  (void)!::write(r->debug_port_fd, line.data(), line.size());
  ::close(r->debug_port_fd);
  r->debug_port_fd = -1;
}

void on_audio(void* user, const uint32_t* frames, int32_t n) {
  auto* r = static_cast<Recorder*>(user);
  if (!r->audio_open || n <= 0) return;
  uint8_t bytes[4 * 2048];
  int32_t done = 0;
  while (done < n) {
    const int32_t k = n - done < 2048 ? n - done : 2048;
    for (int32_t i = 0; i < k; ++i) {
      const uint32_t f = frames[done + i];
      bytes[4 * i] = static_cast<uint8_t>(f);
      bytes[4 * i + 1] = static_cast<uint8_t>(f >> 8);
      bytes[4 * i + 2] = static_cast<uint8_t>(f >> 16);
      bytes[4 * i + 3] = static_cast<uint8_t>(f >> 24);
    }
    r->crc = crc32_update(r->crc, bytes, static_cast<size_t>(4 * k));
    done += k;
  }
  r->spu_frames += static_cast<uint64_t>(n);
}

// Takes the guest's new TTY bytes; a line "scene N" notes the frame in which scene N began.
void read_tty(Recorder* r, uint64_t frame) {
  uint64_t total = 0;
  tty_ring_read(nullptr, 0, &total);
  if (total == r->tty_seen) return;
  std::string fresh(static_cast<size_t>(total - r->tty_seen), '\0');
  const size_t got = tty_ring_read(fresh.data(), fresh.size(), &total);
  fresh.resize(got);
  r->tty_seen = total;
  r->result->tty += fresh;
  for (char c : fresh) {
    if (c != '\n') {
      r->line += c;
      continue;
    }
    int n = -1;
    if (std::sscanf(r->line.c_str(), "scene %d", &n) == 1 && n >= 0 && n < 16) {
      auto& s = r->result->scene_frames;
      if (s.size() <= static_cast<size_t>(n)) s.resize(static_cast<size_t>(n) + 1, 0);
      s[static_cast<size_t>(n)] = frame;
      if (n == 0) r->audio_open = true;
    }
    r->line.clear();
  }
}

void take_picture(Checkpoint* c) {
  DisplayInfo info{};
  gpu_display_info(&info);
  c->width = info.width;
  c->height = info.height;
  if (c->width <= 0 || c->height <= 0 || c->width > 1024 || c->height > 512) return;
  if (ws_native_wide_active() && renderer_has_wide_display()) {
    // The widened frame as presentation reads it: the wide surface, margins beside the 4:3 area. The backend
    // reads it at its internal scale; the picture keeps one pixel of each scale x scale block.
    const int w = info.width + ws_total_extra_width();
    const int s = std::max(renderer_get_scale(), 1);
    std::vector<uint32_t> argb(static_cast<size_t>(w) * s * static_cast<size_t>(c->height) * s);
    if (renderer_render_wide_display(argb.data(), w * s * 4, info.display_x, info.display_y, c->height) != 0) {
      c->width = w;
      c->rgb.clear();
      for (int y = 0; y < c->height; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t p = argb[static_cast<size_t>(y) * s * static_cast<size_t>(w) * s + static_cast<size_t>(x) * s];
          c->rgb.insert(c->rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
      }
      return;
    }
  }
  c->rgb.resize(static_cast<size_t>(c->width) * static_cast<size_t>(c->height) * 3);
  uint8_t* p = c->rgb.data();
  for (int y = 0; y < c->height; ++y) {
    for (int x = 0; x < c->width; ++x, p += 3) gpu_display_pixel_rgb(&info, x, y, p, p + 1, p + 2);
  }
}

void after_frame(void* user, uint64_t host_frame) {
  auto* r = static_cast<Recorder*>(user);
  if (r->wait_for_compile) {
    // Until a preserved snapshot is written (the next tick hands it to the compiler) and a run has a library for
    // the next frame's pump, or has ended. The hang guard only stops a hung compiler: a compile on a loaded
    // machine can take minutes.
    cvtest::wait_until([] {
      const OverlayAutocompileCounters c = overlay_autocompile_counters();
      return !overlay_preserve_in_flight() && !(c.state == 1 && c.ready == 0);
    });
  }
  const uint64_t frame = host_frame - r->first_frame;  // host frames count on across runs in one process
  RunResult* res = r->result;
  if (r->debug_port_fd >= 0) start_debug_port(r);
  read_tty(r, frame);
  set_wide_layout(r);
  res->frames = frame;
  if (r->options->on_frame) r->options->on_frame(frame, *res);
  const auto& places = checkpoint_places();
  if (r->next >= places.size()) return;
  const CheckpointPlace& place = places[r->next];
  const bool placed = r->next == r->options->first_checkpoint && r->options->first_checkpoint_frame > 0;
  if (!placed && (res->scene_frames.size() <= static_cast<size_t>(place.scene) ||
                  res->scene_frames[static_cast<size_t>(place.scene)] == 0)) {
    return;
  }
  const uint64_t at = placed ? r->options->first_checkpoint_frame
                             : res->scene_frames[static_cast<size_t>(place.scene)] + static_cast<uint64_t>(place.offset);
  if (frame == at - kBefore) r->before = vram_sha256();
  if (frame == at) {
    Checkpoint c;
    c.place = place;
    c.frame = frame;
    c.vram_sha256 = vram_sha256();
    c.spu_crc32 = ~r->crc;
    c.spu_frames = r->spu_frames;
    c.still = c.vram_sha256 == r->before;
    take_picture(&c);
    res->checkpoints.push_back(std::move(c));
    r->crc = 0xFFFFFFFFu;
    r->spu_frames = 0;
  }
  if (frame == at + kAfter) {
    Checkpoint& c = res->checkpoints.back();
    c.still = c.still && vram_sha256() == c.vram_sha256;
    ++r->next;
    if (r->next == r->stop_after) sched_request_exit();  // unwinds out of this frame to start-up's exit steps
  }
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 4) return 0;
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The folder a user would unpack: bios/, the disc, game.toml naming them, an empty card folder.
fs::path make_folder(const fs::path& root, const RunOptions& o) {
  fs::path dir = root / "cv_demo_XXXXXX";
  std::string tmpl = dir.string();
  if (!::mkdtemp(tmpl.data())) return {};
  dir = tmpl;
  fs::create_directories(dir / "bios");
  fs::create_directories(dir / "cards");
  fs::create_directories(dir / "demo");
  fs::copy_file(CV_BIOS_IMAGE, dir / "bios" / "OpenBIOS.BIN");
  const fs::path built = fs::path(CV_DEMO_CUE).parent_path();
  fs::copy_file(CV_DEMO_EXE, dir / "demo" / fs::path(CV_DEMO_EXE).filename());
  if (o.disc == DiscForm::chd) {
    fs::copy_file(CV_DEMO_CHD, dir / "demo" / "demo.chd");
  } else {
    for (const auto& e : fs::directory_iterator(built)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".cue" || ext == ".bin") fs::copy_file(e.path(), dir / "demo" / e.path().filename());
    }
  }
  const std::string disc = (dir / "demo" / (o.disc == DiscForm::chd ? "demo.chd" : "demo.cue")).string();
  std::ifstream in(fs::path(CV_SOURCE_DIR) / "firmware" / "demo" / "game.toml");
  std::stringstream toml;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("exe = ", 0) == 0) l = "exe = \"" + (dir / "demo" / fs::path(CV_DEMO_EXE).filename()).string() + "\"";
    if (l.rfind("discs = ", 0) == 0) l = "discs = [\"" + disc + "\"]";
    if (l.rfind("seeds = ", 0) == 0) l = "seeds = \"" CV_SOURCE_DIR "/firmware/demo/seeds.txt\"";
    toml << l << "\n";
    if (l == "[runtime]" && (!o.overlay_toolchain.empty() || !o.real_overlay_toolchain.empty())) {
      toml << "overlay_capture_history = true\n";
    }
  }
  std::ofstream(dir / "game.toml") << toml.str();
  if (!o.overlay_toolchain.empty()) {
    const fs::path tools = dir / "overlay_toolchain";
    fs::create_directories(tools / "include");
    fs::create_directories(tools / "python");
    std::ofstream(tools / "corvaline-game") << "";
    std::ofstream(tools / "python" / "python3") << o.overlay_toolchain;
    fs::permissions(tools / "python" / "python3", fs::perms::owner_all);
  }
  if (!o.real_overlay_toolchain.empty()) {
    fs::copy(o.real_overlay_toolchain, dir / "overlay_toolchain",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  if (!o.overlay_cache.empty()) {
    fs::copy(o.overlay_cache, dir / "cache", fs::copy_options::recursive);
  }
  return dir;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

Environment environment_now() {
  Environment vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return vars;
}

void environment_replace(const Environment& vars) {
  clearenv();
  for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
}

// What the platform under the program needs, kept as the test's environment has it: the GL and EGL drivers'
// switches, the display and the user's runtime folder, the temporary folder, the library path and the
// sanitizers' options (a leg's options, suppressions among them, must reach every process of the leg).
bool platform_variable(const std::string& name) {
  static const char* const kPrefixes[] = {"LIBGL_", "MESA_", "GALLIUM_", "EGL_", "LP_", "__GLX_", "__EGL_"};
  static const char* const kNames[] = {"PATH",       "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY",
                                       "TMPDIR",     "LD_LIBRARY_PATH"};
  for (const char* prefix : kPrefixes) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  for (const char* kept : kNames) {
    if (name == kept) return true;
  }
  static const std::string kSanitizer = "SAN_OPTIONS";
  return name.size() > kSanitizer.size() &&
         name.compare(name.size() - kSanitizer.size(), kSanitizer.size(), kSanitizer) == 0;
}

// Switches read once and cached: read them again for the environment now in place.
void reread_cached_switches() {
  code_validity_reread_env();
  hold_pads_reset();
  idle_skip_reread_env();
}

// What a bare session has and the platform needs, plus SDL's dummy drivers and the run's own switches: none of
// the program's switches a developer left set (PSX_*, PS1_*, CV_*, CORVALINE_*), none of SDL's, and HOME the run's
// folder, so that the program's user folders (its caches, its mods' data) are the run's, not the developer's.
void clean_environment(const fs::path& home, const RunOptions& o, const Environment& before) {
  Environment kept;
  for (const auto& var : before) {
    if (platform_variable(var.first)) kept.push_back(var);
  }
  environment_replace(kept);
  if (std::getenv("PATH") == nullptr) setenv("PATH", "/usr/bin:/bin", 1);
  setenv("HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (o.force_interp) setenv("PSX_FORCE_INTERP", "1", 1);
  if (!o.hold_pads.empty()) setenv("PSX_HOLD_PADS", o.hold_pads.c_str(), 1);
  if (o.overlay_diff) setenv("PSX_OVERLAY_DIFF", "1", 1);
  for (const auto& [name, value] : o.environment) setenv(name.c_str(), value.c_str(), 1);
  reread_cached_switches();
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

const std::vector<CheckpointPlace>& checkpoint_places() {
  // Primitives and blending are still throughout; the mesh holds still between its frames 100 and 200; each
  // movie's last picture stays until its part ends; the CD-audio part shows one fill.
  static const std::vector<CheckpointPlace> places = {{0, 75}, {1, 75}, {2, 150}, {3, 270}, {4, 270}, {5, 135}};
  return places;
}

uint64_t checkpoint_frame(const RunResult& so_far, size_t i) {
  const CheckpointPlace& p = checkpoint_places()[i];
  if (so_far.scene_frames.size() <= static_cast<size_t>(p.scene)) return 0;
  const uint64_t begin = so_far.scene_frames[static_cast<size_t>(p.scene)];
  return begin == 0 ? 0 : begin + static_cast<uint64_t>(p.offset);
}

RunResult run_demo(const fs::path& root, const RunOptions& options) {
  RunResult result;
  const fs::path dir = options.reuse_folder.empty() ? make_folder(root, options) : options.reuse_folder;
  if (dir.empty()) return result;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  const Environment old_environment = environment_now();
  clean_environment(dir, options, old_environment);
  paths_set_executable_dir(dir);
  if (options.prepare) options.prepare(dir);

  const std::vector<uint8_t> exe = read_file(dir / "demo" / fs::path(CV_DEMO_EXE).filename());
  result.text_start = le32(exe, 0x18);
  result.text_size = le32(exe, 0x1C);

  Recorder rec;
  rec.result = &result;
  rec.stop_after = options.checkpoints;
  rec.next = options.first_checkpoint;
  rec.audio_open = options.first_checkpoint > 0;  // a resumed run never sees the first scene's line
  rec.options = &options;
  rec.widescreen = options.widescreen;
  rec.debug_port_fd = options.debug_port_fd;
  rec.wait_for_compile = !options.overlay_toolchain.empty() || !options.real_overlay_toolchain.empty();
  const AudioOutputSink sink{&rec, on_audio};
  audio_output_set_sink(&sink);
  const AppFrameObserver observer{&rec, after_frame};
  std::vector<std::string> args = {"corvaline",  options.window ? "--hidden-window" : "--headless", "--renderer",
                                   "software",
                                   "--memcard-dir",  (dir / "cards").string(), "--disc",
                                   (dir / "demo" / (options.disc == DiscForm::chd ? "demo.chd" : "demo.cue")).string()};
  if (options.opengl_window) {
    args.erase(args.begin() + 1);
    args[2] = "opengl";
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  tty_ring_reset();
  rec.first_frame = host_frame_count();
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = process_cpu_seconds();
  result.status = app_main(static_cast<int>(args.size()), argv.data(), &observer);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result.cpu_seconds = process_cpu_seconds() - c0;
  read_tty(&rec, result.frames);
  audio_output_set_sink(nullptr);
  result.overlay_native_calls = overlay_loader_counters().dispatch_native;
  result.overlay_loads = overlay_loader_counters().loads;
  const OverlayShadowStats shadow = overlay_shadow_stats();
  result.overlay_shadow_calls = shadow.shadow_calls;
  result.overlay_divergences = shadow.divergences;
  result.overlay_skipped_device = shadow.skipped_device;

  // Words of the program's text that the interpreter ran (the bitmaps outlive the run until the next start-up).
  const uint32_t base = result.text_start & 0x1FFFFFu;
  for (uint32_t off = 0; off < result.text_size; off += 4) {
    if (code_exec_test(CODE_EXEC_INTERP, base + off)) ++result.text_words_interpreted;
  }

  if (options.inspect) options.inspect(dir);
  paths_set_executable_dir({});
  fs::current_path(old_cwd);
  // The test and the tests after it in this process go on with the environment they had.
  environment_replace(old_environment);
  reread_cached_switches();
  if (options.keep_folder || !options.reuse_folder.empty()) {
    result.folder = dir;
    return result;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

std::vector<Recorded> read_recorded(const fs::path& file, std::string* error) {
  std::vector<Recorded> out;
  std::ifstream in(file);
  if (!in) {
    *error = "cannot open " + file.string();
    return out;
  }
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    Recorded r{};
    char sha[65] = {};
    if (std::sscanf(l.c_str(), "%d %d %64s %x", &r.place.scene, &r.place.offset, sha, &r.spu_crc32) != 4) {
      *error = "bad line in " + file.string() + ": " + l;
      return {};
    }
    r.vram_sha256 = sha;
    out.push_back(r);
  }
  return out;
}

std::string rgb_sha256(const std::vector<uint8_t>& rgb) {
  uint8_t d[32];
  sha256_digest(rgb.data(), rgb.size(), d);
  return hex(d, 32);
}

namespace {

// Runs the picture helper with Python (Pillow) and returns its standard output.
bool run_tool(const std::string& args, std::string* out) {
  return run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/picture_tool.py " + args, out);
}

}  // namespace

void install_mod(const fs::path& folder, const std::string& mode, const std::vector<std::string>& features) {
  const fs::path zip = folder / (mode + ".zip");
  const std::string command = std::string(CV_PYTHON) + " '" CV_SOURCE_DIR "/tests/demo/make_mod_package.py' " + mode +
                              " '" + (folder / "demo" / "CRVL_000.01").string() + "' '" +
                              (folder / "demo" / "demo.bin").string() + "' '" + folder.string() + "' '" +
                              zip.string() + "'";
  ASSERT_TRUE(run_command(command, nullptr)) << command;
  CorvalineV4::ModPackageManager manager(folder / "mods");
  std::string error;
  ASSERT_TRUE(manager.scan(&error)) << error;
  ASSERT_TRUE(manager.install_archive(zip, &error)) << error;
  if (mode == "loading") {
    for (const std::string& f : features) ASSERT_TRUE(manager.set_feature_enabled("demo.mod", f, true, &error)) << error;
  } else if (mode == "bezel") {
    ASSERT_TRUE(manager.set_feature_enabled("demo.mod", "look", true, &error)) << error;
  } else if (mode != "derived") {
    ASSERT_TRUE(manager.set_feature_enabled("demo.mod", "f", true, &error)) << error;
  } else {
    ASSERT_TRUE(manager.set_package_enabled("demo.mod", true, &error)) << error;
  }
  ASSERT_TRUE(manager.save_state(&error)) << error;
}

bool run_command(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  char buf[512];
  std::string text;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = text;
  return status == 0;
}

std::string png_rgb_sha256(const fs::path& png, int* width, int* height) {
  std::string out;
  if (!run_tool("digest '" + png.string() + "'", &out)) return {};
  char sha[65] = {};
  if (std::sscanf(out.c_str(), "%d %d %64s", width, height, sha) != 3) return {};
  return sha;
}

bool TitleP4::clear(int u, int v) const {
  const uint16_t word = texture[static_cast<size_t>(v) * halfwords + static_cast<size_t>(u / 4)];
  return clut[(word >> (4 * (u % 4))) & 15] == 0;
}

TitleP4 take_title_p4() {
  TitleP4 p4;
  const Vram* v = gpu_vram();
  for (int row = TitleP4::y; row < TitleP4::y + TitleP4::rows; ++row) {
    const uint16_t* at = v->pixels + row * 1024 + TitleP4::x;
    p4.texture.insert(p4.texture.end(), at, at + TitleP4::halfwords);
  }
  const uint16_t* clut = v->pixels + TitleP4::clut_y * 1024 + TitleP4::clut_x;
  p4.clut.assign(clut, clut + 16);
  return p4;
}

std::string hashlist_name_of(const TitleP4& p4, const fs::path& scratch) {
  const auto write = [](const fs::path& file, const std::vector<uint16_t>& words) {
    std::string bytes;
    for (const uint16_t w : words) bytes += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    std::ofstream(file, std::ios::binary) << bytes;
  };
  const fs::path texture = scratch / "p4_texture.bin", clut = scratch / "p4_clut.bin";
  write(texture, p4.texture);
  write(clut, p4.clut);
  std::string name;
  if (!run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/texpack_tool.py name '" +
                       texture.string() + "' '" + clut.string() + "'",
                   &name)) {
    return {};
  }
  return name.substr(0, name.find('\n'));
}

bool write_one_colour(const fs::path& file, int width, int height, const uint8_t rgb[3]) {
  return run_tool("fill " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(rgb[0]) +
                      " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]) + " '" + file.string() + "'",
                  nullptr);
}

bool picture_size(const fs::path& file, int* width, int* height) {
  std::string out;
  return run_tool("size '" + file.string() + "'", &out) && std::sscanf(out.c_str(), "%d %d", width, height) == 2;
}

bool record_run(const fs::path& folder, const RunResult& run, std::string* error) {
  fs::create_directories(folder);
  std::ofstream values(folder / "values.txt");
  values << "# The default title's checkpoints: scene, host frames after its \"scene N\" line, SHA-256 of VRAM,\n"
            "# CRC-32 of the SPU output since the previous checkpoint. Pictures: scene<N>.png.\n";
  for (const Checkpoint& c : run.checkpoints) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", c.spu_crc32);
    values << c.place.scene << " " << c.place.offset << " " << c.vram_sha256 << " " << crc << "\n";
    const fs::path ppm = folder / ("scene" + std::to_string(c.place.scene) + ".ppm");
    {
      std::ofstream f(ppm, std::ios::binary);
      f << "P6\n" << c.width << " " << c.height << "\n255\n";
      f.write(reinterpret_cast<const char*>(c.rgb.data()), static_cast<std::streamsize>(c.rgb.size()));
    }
    const fs::path png = folder / ("scene" + std::to_string(c.place.scene) + ".png");
    if (!run_tool("write '" + ppm.string() + "' '" + png.string() + "'", nullptr)) {
      *error = "could not write " + png.string();
      return false;
    }
    fs::remove(ppm);
  }
  return true;
}

}  // namespace demo_e2e
