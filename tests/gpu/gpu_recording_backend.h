// A renderer table that records every call as text, for driving the GPU with word streams and checking what
// reaches the backend. VRAM reads come from the bound VRAM so that mask tests and GPUREAD see real pixels.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/irq.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"

namespace gpu_test {

// A GP0 vertex word: 11-bit X in the low half, Y in the high half.
constexpr uint32_t xy(int x, int y) {
  // The masks cut negative values to 11-bit two's complement, so xy(-7, 0) gives 0x000007F9.
  // Without the mask on x its sign bits would overwrite the Y half.
  return (static_cast<uint32_t>(y) & 0x7FFu) << 16 | (static_cast<uint32_t>(x) & 0x7FFu);
}

// Being inline, this is one log shared by every source file that includes the header. SetUp
// empties it before each test.
inline std::vector<std::string> calls;
// Set by the table's VRAM slot and read by its pixel getter, which returns 0 while nothing is
// bound.
inline Vram* bound = nullptr;
inline bool record_state_calls = false;  // blend, tint, mask, precision: off unless a test asks

// Text beyond 255 characters is cut off by vsnprintf, so a longer format needs a larger buffer.
inline void rec(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  calls.emplace_back(buf);
}
// Works like rec, but drops the call unless record_state_calls is set. The formatting is repeated
// because a variadic function cannot pass its arguments on to another one.
inline void state(const char* fmt, ...) {
  if (!record_state_calls) return;
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  calls.emplace_back(buf);
}

// The entries are matched to the fields of RendererBackend by position alone, so a field added or
// moved there must be added or moved here too. The lambdas capture nothing, since they have to
// convert to plain function pointers; that is why the log and the bound VRAM live at namespace
// scope. The drawing entries only log their arguments and change no pixel.
inline const RendererBackend kRecorder = {
    "recorder",
    [](Vram* v) { bound = v; },
    [](int s) { return s; },
    [] { return 1; },
    [](int m) { return m; },
    [] { return 0; },
    [](int semi, int mode) { state("blend(%d,%d)", semi, mode); },
    [](int set, int check) { state("mask(%d,%d)", set, check); },
    [](uint32_t w) { state("window(0x%05X)", w); },
    [](int r, int g, int b, int raw) { state("tint(%d,%d,%d,%d)", r, g, b, raw); },
    [](int valid, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { state("precise(%d)", valid); },
    [](int valid, float, float, float) {
      state("depths(%d)", valid);
      return 0;
    },
    nullptr,
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) { rec("fill(%d,%d,%d,%d,0x%04X)", x, y, w, h, c); },
    [](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
      rec("copy(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h);
    },
    [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c) {
      rec("flat_tri(%d,%d,%d,%d,%d,%d,0x%04X)", x0, y0, x1, y1, x2, y2, c);
    },
    [](int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2, int32_t y2,
       uint32_t c2) {
      rec("shaded_tri(%d,%d,0x%04X,%d,%d,0x%04X,%d,%d,0x%04X)", x0, y0, c0, x1, y1, c1, x2, y2, c2);
    },
    [](int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1, int32_t v1, int32_t x2,
       int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy, uint32_t page) {
      rec("tex_tri(%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2,
          v2, cx, cy, page);
    },
    [](int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1, int32_t y1, int32_t u1, int32_t v1,
       uint32_t c1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2, int32_t cx, int32_t cy,
       uint32_t page, int raw) {
      rec("tex_shaded_tri(%d,%d,%d,%d,0x%06X,%d,%d,%d,%d,0x%06X,%d,%d,%d,%d,0x%06X,%d,%d,0x%03X,%d)", x0, y0, u0, v0,
          c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) { rec("flat_rect(%d,%d,%d,%d,0x%04X)", x, y, w, h, c); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t cx, int32_t cy, uint32_t page) {
      rec("tex_rect(%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x, y, w, h, u, v, cx, cy, page);
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t cx,
       int32_t cy, uint32_t page) {
      rec("scaled_rect(%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x, y, w, h, u0, v0, u1, v1, cx, cy, page);
    },
    [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) { rec("line(%d,%d,%d,%d,0x%04X)", x0, y0, x1, y1, c); },
    [](int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
      rec("shaded_line(%d,%d,0x%04X,%d,%d,0x%04X)", x0, y0, c0, x1, y1, c1);
    },
    [](uint32_t*, int32_t, int32_t, int32_t, int32_t w, int32_t h) { return w * h; },
    [](uint32_t*, int32_t, int32_t, int32_t, int32_t w, int32_t h) { return w * h; },
    [](int32_t x, int32_t y, uint16_t v) { rec("poke(%d,%d,0x%04X)", x, y, v); },
    [](int32_t x, int32_t y) -> uint16_t { return bound ? bound->pixels[(y & 511) * 1024 + (x & 1023)] : 0; },
    [](int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* p) {
      std::string s = "upload(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                      std::to_string(h);
      // At most eight pixels are logged, so expected strings stay short for large uploads. A 2 by
      // 2 upload shows all four values and a 16 by 8 one shows the first eight of its first row.
      for (int32_t i = 0; i < w * h && i < 8; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, ",%04X", p[i]);
        s += b;
      }
      calls.push_back(s + ")");
    },
    [](int32_t, int32_t, int32_t, int32_t, uint16_t*) {},
    [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { state("area(%d,%d,%d,%d)", x0, y0, x1, y1); },
    [](int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) { *x0 = *y0 = 0, *x1 = 1023, *y1 = 511; },
    [](int32_t x, int32_t y) { state("offset(%d,%d)", x, y); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Names parameterised cases after their `what` text.
struct NameByWhat {
  // GoogleTest accepts only letters, digits and underscores in these names and needs them to be
  // unique. Other characters become underscores and the index is appended, so "same words" at
  // index 0 becomes "same_words_0".
  template <class P> std::string operator()(const testing::TestParamInfo<P>& info) const {
    std::string s = info.param.what;
    for (char& c : s) {
      // The cast matters because isalnum is undefined for negative values, which a plain char can
      // hold.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s + "_" + std::to_string(info.index);
  }
};

// A powered, reset GPU (drawing area the whole VRAM, counters and histories empty) on the recorder with guest
// memory and interrupts at power-on.
class Gpu : public testing::Test {
 protected:
  void SetUp() override {
    // Interrupts and guest memory are set up before the GPU is reset, and the recorder is
    // installed before it too, so that backend calls made by the reset land in the log and not in
    // a table left by another test.
    irq_bind_cause(nullptr);
    bus_request_2mb();
    bus_power_on_memory();
    irq_reset();
    renderer_install(&kRecorder, RendererKind::software);
    gpu_reset(1);
    // The command counters and transfer histories count over a whole run: each test starts them afresh.
    gpu_histories_reset();
    gp0_stats = Gp0Stats{};
    // The drawing area runs from (0,0) to (1023,511), with X in the low ten bits and Y above it.
    // Primitives are then not clipped by whatever area the reset leaves.
    gpu_gp0_write(0xE3000000u);
    gpu_gp0_write(0xE4000000u | (511u << 10) | 1023u);
    // Cleared last, because the reset and the two area commands may have logged calls, above all
    // if the previous test left record_state_calls on. Each test body starts with an empty log.
    calls.clear();
    record_state_calls = false;
  }
  // A derived fixture may have installed a table that is its own member. Uninstalling here keeps
  // the renderer from holding a pointer to it after the fixture is destroyed.
  void TearDown() override { renderer_install(nullptr, RendererKind::software); }
  static void gp0(std::initializer_list<uint32_t> words) {
    // The words go through the real port one at a time, so a command may be split over several
    // calls.
    for (uint32_t w : words) gpu_gp0_write(w);
  }
  // Coordinates are not wrapped here, unlike in the recorder's getter: x must be 0 to 1023 and y 0
  // to 511.
  static uint16_t pixel(int x, int y) { return gpu_vram()->pixels[y * 1024 + x]; }
};

}  // namespace gpu_test
