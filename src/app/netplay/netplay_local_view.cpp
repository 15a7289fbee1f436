/*
 * Turns the game's local-view settings into a shared record and, once a session has a seat, into a
 * widescreen viewport and a display aspect. netplay_local_view_from_game must run first: until
 * then the record says no split, and netplay_local_view_aspect_apply just switches the viewport
 * off.
 */
#include "app/netplay/netplay_local_view.h"

#include <cstdio>
#include <string>

#include "app/netplay/netplay_library.h"
#include "app/startup/frontend_config.h"
#include "config/game_config.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"

namespace {

// Lowers only `text`, so `word` must already be lower case. The final test demands that both ended
// together: "vertical" does not match "vertical_split".
bool equals_ignoring_case(const std::string& text, const char* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return i == text.size() && word[i] == '\0';
}

void fixed_aspect(uint32_t width) {
  FrontendConfig& fc = frontend_config();
  fc.aspect_width = static_cast<int32_t>(width);
  fc.aspect_height = 9;
  fc.aspect_adaptive = false;
  std::printf("corvaline: mod selected fixed display aspect %u:%u\n", width, 9u);
}

// Leaves the width and height alone, so the caller sets the initial 16:9 with fixed_aspect first.
// The reverse order would clear the adaptive flag again.
void adaptive_aspect() {
  FrontendConfig& fc = frontend_config();
  fc.aspect_adaptive = true;
  fc.aspect_adaptive_max_width = 21;
  fc.aspect_adaptive_max_height = 9;
  std::printf("corvaline: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9, 21u,
              9u);
}

}  // namespace

NetplayLocalView& netplay_local_view() {
  static NetplayLocalView view;
  return view;
}

// The match is exact and case-sensitive; null or unknown text gives 0, which later keeps the
// viewport off.
int32_t netplay_local_view_aspect_kind(const char* text) {
  const std::string t = text ? text : "";
  if (t == "16:9") return 1;
  if (t == "21:9") return 2;
  if (t == "fixed") return 4;
  if (t == "adaptive") return 3;
  return 0;
}

void netplay_local_view_from_game(const GameConfig& g) {
  NetplayLocalView& v = netplay_local_view();
  v.split = equals_ignoring_case(g.local_viewport, "vertical_split");
  v.aspect_kind = netplay_local_view_aspect_kind(g.local_viewport_aspect.c_str());
  ws_set_viewport_width_sites(g.local_viewport_width_sites.data(), static_cast<int32_t>(g.local_viewport_width_sites.size()));
  v.projection = g.local_viewport_renderer == "projection";
  ws_set_viewport_split(!v.projection, v.split);
  ws_set_viewport_state(g.local_viewport_state_addr, g.local_viewport_state_values.data(),
                        static_cast<int32_t>(g.local_viewport_state_values.size()));
}

void netplay_local_view_aspect_apply(bool netplay_requested) {
  const NetplayLocalView& v = netplay_local_view();
  if (!netplay_requested || !v.split || v.aspect_kind == 0) {
    ws_set_local_viewport(false, 0);
    return;
  }
  // The seat comes from the library, so the session must have started before this point.
  ws_set_local_viewport(true, netplay_local_seat());
  const FrontendConfig& fc = frontend_config();
  switch (v.aspect_kind) {
    case 1: fixed_aspect(16); break;
    case 2: fixed_aspect(21); break;
    case 3:
      fixed_aspect(16);
      adaptive_aspect();
      break;
    // Cross-multiplies in 64 bits to compare ratios without division or overflow: 42:18 gives 378
    // on both sides and selects 21, while 2560:1080 gives 23040 against 22680 and selects 16.
    case 4: fixed_aspect(int64_t(fc.aspect_width) * 9 == int64_t(fc.aspect_height) * 21 ? 21 : 16); break;
    default: break;
  }
}
