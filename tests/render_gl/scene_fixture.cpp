/*
 * Records calls made through a renderer table and plays them back on any other table, so that two
 * backends can be compared on the same scene. The recording table logs each covered call and
 * passes it on to the software backend, which keeps drawing as usual. A recording starts with a
 * copy of VRAM and the latest state calls, then collects calls until it is ended; replay restores
 * those in the same order. The recorder lives in globals of this file, so one recording can run at
 * a time.
 */
#include "scene_fixture.h"

#include <cstring>

#include "base/hash.h"
#include "gpu/software_raster.h"

namespace {

// log uses the op's number as an index below this limit, so the eight state ops must keep the
// values 0 to 7 and drawing ops must come after them.
constexpr int kStateKinds = 8;  // blend .. filter
// Updated on every state call, even with no recording running. A scene that starts midway can then
// still learn which state was in force.
SceneCall g_latest[kStateKinds];
// A kind that was never set has no entry in the fixture's state, so replay leaves it as init did.
bool g_have[kStateKinds] = {};
// Borrowed, not owned: the fixture must stay alive until scene_recorder_end. Null means no
// recording.
SceneFixture* g_fixture = nullptr;
RendererBackend g_table;

// The table's lambdas capture nothing, so they reach the software backend through this function
// and the recording through the globals.
const RendererBackend& sw() { return *sw_backend_ops(); }

// Stores the arguments in call order, which is the order play reads them back. The longest call,
// textured_shaded_triangle, passes 19 values, so SceneCall::a needs room for that many.
void log(SceneOp op, std::initializer_list<int32_t> args, const uint16_t* pixels = nullptr, size_t count = 0) {
  SceneCall c{op, {}, {}};
  int i = 0;
  for (int32_t v : args) c.a[i++] = v;
  // The pixels are copied, since the caller's buffer need not outlive the call.
  if (pixels != nullptr) c.pixels.assign(pixels, pixels + count);
  const int kind = static_cast<int>(op);
  if (kind < kStateKinds) {
    // This copy has to come before the move below, which empties c's pixel storage.
    g_latest[kind] = c;
    g_have[kind] = true;
  }
  if (g_fixture != nullptr) g_fixture->calls.push_back(std::move(c));
}

void build_table() {
  // Starting from a copy means that entries not replaced below go straight to the software backend
  // and are not recorded.
  g_table = sw();
  // The name also marks the table as built; scene_recorder_table tests it.
  g_table.name = "scene recorder";
  g_table.set_blend_mode = [](int semi, int mode) {
    log(SceneOp::blend, {semi, mode});
    sw().set_blend_mode(semi, mode);
  };
  g_table.set_mask_bits = [](int set, int check) {
    log(SceneOp::mask, {set, check});
    sw().set_mask_bits(set, check);
  };
  g_table.set_texture_window = [](uint32_t w) {
    log(SceneOp::window, {static_cast<int32_t>(w)});
    sw().set_texture_window(w);
  };
  g_table.set_sprite_tint = [](int r, int g, int b, int raw) {
    log(SceneOp::tint, {r, g, b, raw});
    sw().set_sprite_tint(r, g, b, raw);
  };
  g_table.set_dither = [](int on) {
    log(SceneOp::dither, {on});
    // set_dither is optional in a backend. The call is logged either way, so a replay on a table
    // that has it still gets the setting.
    if (sw().set_dither != nullptr) sw().set_dither(on);
  };
  g_table.set_draw_area = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    log(SceneOp::area, {x0, y0, x1, y1});
    sw().set_draw_area(x0, y0, x1, y1);
  };
  g_table.set_draw_offset = [](int32_t x, int32_t y) {
    log(SceneOp::offset, {x, y});
    sw().set_draw_offset(x, y);
  };
  g_table.texture_filter = [](int mode) {
    log(SceneOp::filter, {mode});
    return sw().texture_filter(mode);
  };
  g_table.fill_rect = [](int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) {
    // Colours are stored as int32_t with their bits kept, and play casts them back to uint32_t.
    log(SceneOp::fill, {x, y, w, h, static_cast<int32_t>(c)});
    sw().fill_rect(x, y, w, h, c);
  };
  g_table.copy_rect = [](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    log(SceneOp::copy, {sx, sy, dx, dy, w, h});
    sw().copy_rect(sx, sy, dx, dy, w, h);
  };
  g_table.draw_flat_triangle = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                  uint32_t c) {
    log(SceneOp::flat_triangle, {x0, y0, x1, y1, x2, y2, static_cast<int32_t>(c)});
    sw().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  };
  g_table.draw_shaded_triangle = [](int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                                    int32_t x2, int32_t y2, uint32_t c2) {
    log(SceneOp::shaded_triangle, {x0, y0, static_cast<int32_t>(c0), x1, y1, static_cast<int32_t>(c1), x2, y2,
                                   static_cast<int32_t>(c2)});
    sw().draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  };
  g_table.draw_textured_triangle = [](int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                      int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                      int32_t cx, int32_t cy, uint32_t page) {
    log(SceneOp::textured_triangle, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy,
                                     static_cast<int32_t>(page)});
    sw().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
  };
  g_table.draw_textured_shaded_triangle = [](int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                             int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2,
                                             int32_t y2, int32_t u2, int32_t v2, uint32_t c2, int32_t cx, int32_t cy,
                                             uint32_t page, int raw) {
    log(SceneOp::textured_shaded_triangle,
        {x0, y0, u0, v0, static_cast<int32_t>(c0), x1, y1, u1, v1, static_cast<int32_t>(c1), x2, y2, u2, v2,
         static_cast<int32_t>(c2), cx, cy, static_cast<int32_t>(page), raw});
    sw().draw_textured_shaded_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page,
                                       raw);
  };
  g_table.draw_flat_rect = [](int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) {
    log(SceneOp::flat_rect, {x, y, w, h, static_cast<int32_t>(c)});
    sw().draw_flat_rect(x, y, w, h, c);
  };
  g_table.draw_textured_rect = [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t cx,
                                  int32_t cy, uint32_t page) {
    log(SceneOp::textured_rect, {x, y, w, h, u, v, cx, cy, static_cast<int32_t>(page)});
    sw().draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
  };
  g_table.draw_scaled_textured_rect = [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                         int32_t u1, int32_t v1, int32_t cx, int32_t cy, uint32_t page) {
    log(SceneOp::scaled_rect, {x, y, w, h, u0, v0, u1, v1, cx, cy, static_cast<int32_t>(page)});
    sw().draw_scaled_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
  };
  g_table.draw_line = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
    log(SceneOp::line, {x0, y0, x1, y1, static_cast<int32_t>(c)});
    sw().draw_line(x0, y0, x1, y1, c);
  };
  g_table.draw_shaded_line = [](int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
    log(SceneOp::shaded_line, {x0, y0, static_cast<int32_t>(c0), x1, y1, static_cast<int32_t>(c1)});
    sw().draw_shaded_line(x0, y0, c0, x1, y1, c1);
  };
  g_table.poke = [](int32_t x, int32_t y, uint16_t v) {
    log(SceneOp::poke, {x, y, v});
    sw().poke(x, y, v);
  };
  g_table.oversize_upload = [](int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* p) {
    // An empty or negative size logs no pixels. The test comes before the casts because a width of
    // -1 would turn into a huge size_t.
    const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
    log(SceneOp::upload, {x, y, w, h}, p, n);
    sw().oversize_upload(x, y, w, h, p);
  };
}

}  // namespace

const RendererBackend* scene_recorder_table() {
  if (g_table.name == nullptr) build_table();
  return &g_table;
}

// Takes the starting picture and state. vram must hold 1024 * 512 pixels, and whatever an earlier
// recording left in the fixture is dropped.
void scene_recorder_begin(SceneFixture* fixture, const uint16_t* vram) {
  fixture->start.assign(vram, vram + 1024 * 512);
  fixture->state.clear();
  fixture->calls.clear();
  for (int k = 0; k < kStateKinds; ++k) {
    // State is saved in the order of the kinds, not in the order the calls were made.
    if (g_have[k]) fixture->state.push_back(g_latest[k]);
  }
  g_fixture = fixture;
}

// Only appending to the fixture stops. State calls are still tracked for the next recording.
void scene_recorder_end() { g_fixture = nullptr; }

namespace {

// The inverse of log: each case must use the same argument positions as the lambda that recorded
// the op. A new op needs a change in both places.
void play(const RendererBackend& t, const SceneCall& c, bool no_dither) {
  const int32_t* a = c.a;
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  switch (c.op) {
    case SceneOp::blend: t.set_blend_mode(a[0], a[1]); break;
    case SceneOp::mask: t.set_mask_bits(a[0], a[1]); break;
    case SceneOp::window: t.set_texture_window(u(a[0])); break;
    case SceneOp::tint: t.set_sprite_tint(a[0], a[1], a[2], a[3]); break;
    case SceneOp::dither:
      // With no_dither, a recorded request to turn dithering on is played as off, so the scene
      // cannot bring it back halfway.
      if (t.set_dither != nullptr) t.set_dither(no_dither ? 0 : a[0]);
      break;
    case SceneOp::area: t.set_draw_area(a[0], a[1], a[2], a[3]); break;
    case SceneOp::offset: t.set_draw_offset(a[0], a[1]); break;
    case SceneOp::filter: t.texture_filter(a[0]); break;
    case SceneOp::fill: t.fill_rect(a[0], a[1], a[2], a[3], u(a[4])); break;
    case SceneOp::copy: t.copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case SceneOp::flat_triangle: t.draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], u(a[6])); break;
    case SceneOp::shaded_triangle:
      t.draw_shaded_triangle(a[0], a[1], u(a[2]), a[3], a[4], u(a[5]), a[6], a[7], u(a[8]));
      break;
    case SceneOp::textured_triangle:
      t.draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                               a[13], u(a[14]));
      break;
    case SceneOp::textured_shaded_triangle:
      t.draw_textured_shaded_triangle(a[0], a[1], a[2], a[3], u(a[4]), a[5], a[6], a[7], a[8], u(a[9]), a[10],
                                      a[11], a[12], a[13], u(a[14]), a[15], a[16], u(a[17]), a[18]);
      break;
    case SceneOp::flat_rect: t.draw_flat_rect(a[0], a[1], a[2], a[3], u(a[4])); break;
    case SceneOp::textured_rect: t.draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], u(a[8])); break;
    case SceneOp::scaled_rect:
      t.draw_scaled_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], u(a[10]));
      break;
    case SceneOp::line: t.draw_line(a[0], a[1], a[2], a[3], u(a[4])); break;
    case SceneOp::shaded_line: t.draw_shaded_line(a[0], a[1], u(a[2]), a[3], a[4], u(a[5])); break;
    case SceneOp::poke: t.poke(a[0], a[1], static_cast<uint16_t>(a[2])); break;
    // An upload logged without pixels is replayed with a null pointer, as an empty vector's data()
    // is not guaranteed to be null.
    case SceneOp::upload: t.oversize_upload(a[0], a[1], a[2], a[3], c.pixels.empty() ? nullptr : c.pixels.data()); break;
  }
}

}  // namespace

void scene_replay(const RendererBackend& table, const SceneFixture& fixture, Vram* vram, int32_t sentinel,
                  bool no_dither) {
  std::memcpy(vram->pixels, fixture.start.data(), sizeof vram->pixels);
  // A sentinel of 0 or more paints the draw area in force at the start, so pixels that the scene
  // leaves untouched stand out. Areas set later by the scene are not painted, and a negative value
  // skips this step.
  if (sentinel >= 0) {
    for (const SceneCall& c : fixture.state) {
      if (c.op != SceneOp::area) continue;
      // The area's corners are inclusive and are clipped to VRAM: an area from -5 to 1100 covers
      // columns 0 to 1023.
      for (int32_t y = c.a[1] < 0 ? 0 : c.a[1]; y <= c.a[3] && y < 512; ++y) {
        for (int32_t x = c.a[0] < 0 ? 0 : c.a[0]; x <= c.a[2] && x < 1024; ++x) {
          vram->pixels[y * 1024 + x] = static_cast<uint16_t>(sentinel);
        }
      }
    }
  }
  // init comes after the memory is filled and before the state calls, so it sees the starting
  // picture and cannot undo the recorded state.
  table.init(vram);
  // Needed as well as the check in play, because a fixture may hold no dither call at all.
  if (no_dither && table.set_dither != nullptr) table.set_dither(0);
  for (const SceneCall& c : fixture.state) play(table, c, no_dither);
  for (const SceneCall& c : fixture.calls) play(table, c, no_dither);
}

std::string scene_vram_sha256(const uint16_t* vram) {
  uint8_t d[32];
  // Hashes the 1048576 bytes as they lie in memory, so digests are comparable between hosts of the
  // same byte order.
  sha256_digest(vram, 1024 * 512 * 2, d);
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    // The high half comes first, so 0xa3 gives "a3" and the whole digest is 64 characters.
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}
