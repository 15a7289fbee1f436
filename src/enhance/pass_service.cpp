// The pass service that mods call: temporal blending set up to present pass images, and one game frame's planned
// extra frames run as passes.
#include <cstring>

#include "enhance/render_pass.h"

namespace {

// Whether passes were unavailable at the last look (2 refused by the renderer, 3 disabled after faults).
bool g_unavailable = false;

// "display" is the display refresh (0); otherwise the whole text must be decimal digits.
uint32_t option_rate(const char* text) {
  if (std::strcmp(text, "display") == 0 || text[0] == '\0') return 0;
  uint32_t rate = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    rate = rate * 10 + static_cast<uint32_t>(*p - '0');
  }
  return rate;
}

}  // namespace

int32_t pass_service_configure(const char* package, const char* feature, const char* option, uint32_t flip_shown) {
  char text[17] = {};
  pass_mod_slots.feature_option_text(package, feature, option, text, sizeof text);
  const uint32_t rate = option_rate(text);
  g_unavailable = false;
  if (render_pass_host.set_interpolation_source(1) == 0) return 0;
  if (render_pass_set_flip_shown(flip_shown) == 0) return 0;
  if (render_pass_host.set_interpolation_blend(2) == 0) return 0;
  return render_pass_host.set_interpolation_rate(rate);
}

uint32_t pass_service_run_planned(CpuContext* context, const PassServiceRequest* request, RenderPassBody body,
                                  void* user) {
  const uint32_t status = render_pass_status();
  const bool unavailable = status == PASS_RENDERER_REFUSES || status == PASS_DISABLED;
  if (unavailable != g_unavailable) {
    g_unavailable = unavailable;
    render_pass_host.set_interpolation_blend(unavailable ? 1 : 2);
  }
  if (context == nullptr || request == nullptr || body == nullptr || request->struct_size < 20 ||
      request->frames == 0 || request->w == 0 || request->h == 0)
    return 0;
  uint32_t times[16];
  const uint32_t count = render_pass_plan(request->frames, request->offset, times, 16);
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const RenderPassRequest q{.struct_size = 16, .alpha_q16 = times[i], .x = request->x, .y = request->y,
                              .w = request->w, .h = request->h};
    done += render_pass_run_extra(context, &q, body, user) != 0 ? 1 : 0;
  }
  return done;
}
