#include "app/frame/host_control.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/frame/frame_state.h"
#include "app/startup/frontend_config.h"
#include "core/game_entry.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "gte/gte.h"

namespace {

HostControlState g_host;
std::vector<void (*)()> g_frame_callbacks;

struct PresentShot {
  std::mutex lock;
  char path[512] = {};
  bool pending = false;
  std::atomic<uint32_t> count{0};
  std::atomic<bool> last_ok{false};
};
PresentShot g_shot;

}  // namespace

HostControlState& host_control() { return g_host; }

void host_control_reset() {
  g_host = HostControlState{};
  g_frame_callbacks.clear();
  std::lock_guard<std::mutex> hold(g_shot.lock);
  g_shot.path[0] = '\0';
  g_shot.pending = false;
  g_shot.count = 0;
  g_shot.last_ok = false;
}

void display_layout_update() {
  HostControlState& h = g_host;
  PresentSettings& p = g_present;
  if (!p.boot_43_lock && !game_entry_reached()) {
    p.boot_43_lock = true;
    h.layout_mode = -1;
    gte_set_squash_ratio(4, 3);
    ws_configure(4, 3, h.sprite_anchor_addr, h.hud_sprt_squash, 0);
  }
  if (h.fov_factor > 0.0 && h.fov_factor != 1.0) {
    int n = static_cast<int>(h.fov_factor * 1000.0 + 0.5);
    if (n < 2) n = 1;
    gte_set_fov_ratio(1000, n);
  } else {
    gte_set_fov_ratio(1, 1);
  }
  if (p.boot_43_lock) return;
  // The projection method widens by its own means, never by presenting the wide frame 1:1. (In a netplay
  // session the split viewport would decide; netplay is absent.)
  const bool native_wide = h.widescreen_projection ? false : p.native_widescreen;
  const int num = p.aspect_num, den = p.aspect_den;
  int mode = 0;
  bool squash = false;
  if (int64_t(num) * 3 == int64_t(den) * 4 || native_wide) {
    mode = int64_t(num) * 3 == int64_t(den) * 4 ? 0 : 2;
  } else if (ws_handover().own_view_gate != 0) {
    mode = 0;
  } else {
    mode = 1;
    squash = true;
  }
  if (mode == h.layout_mode && num == h.layout_num && den == h.layout_den) return;
  h.layout_mode = mode;
  h.layout_num = num;
  h.layout_den = den;
  if (squash) gte_set_squash_ratio(num, den);
  else gte_set_squash_ratio(4, 3);
  ws_configure(num, den, h.sprite_anchor_addr, h.hud_sprt_squash, mode);
}

void host_register_frame_callback(void (*fn)()) {
  if (fn != nullptr) g_frame_callbacks.push_back(fn);
}

void host_run_frame_callbacks() {
  // A callback may register another; index so that growth is safe, and the new one runs from the next frame.
  const size_t n = g_frame_callbacks.size();
  for (size_t i = 0; i < n; ++i) g_frame_callbacks[i]();
}

size_t host_frame_callback_count() { return g_frame_callbacks.size(); }

int host_set_bezel_artwork(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    std::fprintf(stderr, "corvaline: mod rejected empty bezel artwork path\n");
    return 0;
  }
  g_host.bezel_path = path;
  frontend_config().renderer = RendererKind::opengl;
  std::printf("corvaline: mod selected bezel artwork %s\n", path);
  return 1;
}

void host_set_smooth_60fps(bool on) { g_host.smooth_60fps = on; }

int present_shot_request(const char* path) {
  if (path == nullptr || path[0] == '\0' || g_frontend.headless || g_frontend.vulkan_active) return 0;
  // A path cut to fit would name another file: one that does not fit is refused whole.
  if (std::strlen(path) >= sizeof g_shot.path) {
    std::fprintf(stderr, "corvaline: present shot refused: path of %zu characters (at most %zu)\n", std::strlen(path),
                 sizeof g_shot.path - 1);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_shot.lock);
  std::snprintf(g_shot.path, sizeof g_shot.path, "%s", path);
  g_shot.pending = true;
  return 1;
}

int present_shot_take(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  std::lock_guard<std::mutex> hold(g_shot.lock);
  if (!g_shot.pending) return 0;
  // Never hand over a cut path (another file): the request stays for a caller with room for it.
  if (std::strlen(g_shot.path) >= static_cast<size_t>(length)) return 0;
  g_shot.pending = false;
  std::snprintf(buffer, static_cast<size_t>(length), "%s", g_shot.path);
  return 1;
}

void present_shot_done(int ok) {
  g_shot.last_ok.store(ok != 0);
  g_shot.count.fetch_add(1);
}

uint32_t present_shot_count() { return g_shot.count.load(); }

bool present_shot_last_ok() { return g_shot.last_ok.load(); }
