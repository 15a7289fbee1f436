/*
 * Builds GPU command streams as port words, replays them through a chosen renderer table and
 * compares the outcomes of two replays. The builders pack coordinates, colours and flags into
 * words and attach a printable text and a comparison rule; the random generator draws its commands
 * from the same builders. diff_run installs the table, resets the GPU, sets a fixed drawing state,
 * feeds the words in order and gathers VRAM and GPUREAD words. diff_judge then compares two such
 * results. The ports and the installed renderer are global state, so runs must follow one another
 * and never overlap.
 */
#include "differential_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/bus.h"
#include "core/irq.h"
#include "gpu/gpu_ports.h"

namespace {

// The attribute lets the compiler check the arguments against the format string. It needs this
// separate declaration because GCC does not accept it after the parameter list of a definition.
// Text past 255 characters is cut off.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// splitmix64: the same numbers from a seed on every machine and standard library.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Needs lo <= hi. The remainder picks the offset from lo: range(-20, 20) takes next() % 41,
  // which is 0..40, and so returns -20..20. Each call uses up one number, so adding or removing a
  // call shifts every later draw.
  int32_t range(int32_t lo, int32_t hi) {  // lo..hi inclusive
    return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return range(0, 99) < percent; }
  uint32_t colour() { return static_cast<uint32_t>(next() & 0xFFFFFFu); }
};

DiffWord gp0(uint32_t v) { return DiffWord{0, v}; }

uint32_t with_command(uint32_t command, uint32_t colour) { return command << 24 | (colour & 0xFFFFFFu); }

// The pixels come from a generator of their own, so the size of an upload does not change what the
// stream's generator yields afterwards.
std::vector<uint16_t> pixels_from(uint64_t seed, size_t count) {
  Random r{seed};
  std::vector<uint16_t> p(count);
  for (uint16_t& v : p) v = static_cast<uint16_t>(r.next());
  return p;
}

// Also serves lines and polylines, which share the layout of command and colour, vertex, then
// further vertices. With `colours` empty a triangle takes 4 words; with one colour per point it
// takes 6, because each later vertex is preceded by its colour. `colours` must be empty or hold at
// least one entry per point.
DiffCommand polygon(std::string text, uint32_t command, const std::vector<int32_t>& points,
                    const std::vector<uint32_t>& colours, uint32_t flat_colour, DiffRule rule) {
  DiffCommand c{std::move(text), {}, rule};
  const size_t corners = points.size() / 2;
  for (size_t i = 0; i < corners; ++i) {
    const uint32_t colour = colours.empty() ? flat_colour : colours[i];
    if (i == 0) c.words.push_back(gp0(with_command(command, colour)));
    else if (!colours.empty()) c.words.push_back(gp0(colour & 0xFFFFFFu));
    c.words.push_back(gp0(diff_xy(points[2 * i], points[2 * i + 1])));
  }
  return c;
}

}  // namespace

DiffCommand diff_gp0(std::string text, std::vector<uint32_t> words, DiffRule rule) {
  DiffCommand c{std::move(text), {}, rule};
  for (uint32_t w : words) c.words.push_back(gp0(w));
  return c;
}

// Width and height keep 16 bits, so zero and 0xFFFF reach the GPU as they are and the renderer
// under test has to deal with them.
DiffCommand diff_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  return diff_gp0(format("fill %d,%d %dx%d 0x%06X", x, y, w, h, colour),
                  {with_command(0x02, colour), diff_xy(x, y) & 0xFFFFFFFFu,
                   (static_cast<uint32_t>(h) & 0xFFFFu) << 16 | (static_cast<uint32_t>(w) & 0xFFFFu)});
}

// The coordinates are packed without a mask, so they must not be negative: the sign bits of an x
// would overwrite the y in the high half.
DiffCommand diff_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  return diff_gp0(format("copy %d,%d -> %d,%d %dx%d", sx, sy, dx, dy, w, h),
                  {0x80000000u, static_cast<uint32_t>(sy) << 16 | static_cast<uint32_t>(sx),
                   static_cast<uint32_t>(dy) << 16 | static_cast<uint32_t>(dx),
                   (static_cast<uint32_t>(h) & 0xFFFFu) << 16 | (static_cast<uint32_t>(w) & 0xFFFFu)});
}

// Packs two pixels to a word, the first in the low half. The port counts words by w and h, so
// `pixels` must match the size the GPU derives from them; with too few, the words of the next
// command would be taken as pixels.
DiffCommand diff_upload_pixels(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint16_t>& pixels) {
  DiffCommand c{format("upload %d,%d %dx%d", x, y, w, h), {}, DiffRule::exact};
  c.words = {gp0(0xA0000000u), gp0(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x)),
             gp0(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w))};
  for (size_t i = 0; i < pixels.size(); i += 2) {
    // An odd number of pixels leaves the last high half without one; it is sent as 0.
    const uint32_t hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
    c.words.push_back(gp0(hi << 16 | pixels[i]));
  }
  return c;
}

DiffCommand diff_upload(int32_t x, int32_t y, int32_t w, int32_t h, uint64_t seed, int32_t cut_rows) {
  // The size the hardware works with: 0 becomes 1024 wide or 512 high, 1024 stays 1024, and 1025
  // wraps to 1. The pixel count must follow this size, not the raw arguments.
  const int32_t real_w = ((w - 1) & 0x3FF) + 1, real_h = ((h - 1) & 0x1FF) + 1;
  // A negative cut, or one at or past the real height, sends the whole picture. A cut of 0 sends
  // only the three header words and then the reset.
  const int32_t rows = cut_rows >= 0 && cut_rows < real_h ? cut_rows : real_h;
  DiffCommand c = diff_upload_pixels(x, y, w, h, pixels_from(seed, static_cast<size_t>(real_w) * rows));
  if (rows < real_h) {
    c.text += format(" cut after %d rows", rows);
    // The GPU is still waiting for the missing rows here. Without this reset it would take the
    // next commands as pixel data.
    c.words.push_back(DiffWord{1, 0x01000000u});
  }
  return c;
}

DiffCommand diff_download(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t real_w = ((w - 1) & 0x3FF) + 1, real_h = ((h - 1) & 0x1FF) + 1;
  DiffCommand c = diff_gp0(format("download %d,%d %dx%d", x, y, w, h),
                           {0xC0000000u, static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x),
                            static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)});
  // Two pixels come back per word, rounded up: 3 x 3 is 9 pixels, so 5 words. Reading them all
  // finishes the transfer before the next command.
  c.words.push_back(DiffWord{2, static_cast<uint32_t>((int64_t{real_w} * real_h + 1) / 2)});
  return c;
}

// Two words, top left corner then bottom right, each with x in bits 0-9 and y in bits 10-19. The
// corners are not put in order, so an area whose end lies before its start can be sent.
DiffCommand diff_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return diff_gp0(format("draw area %d,%d..%d,%d", x0, y0, x1, y1),
                  {0xE3000000u | (static_cast<uint32_t>(y0) & 0x3FFu) << 10 | (static_cast<uint32_t>(x0) & 0x3FFu),
                   0xE4000000u | (static_cast<uint32_t>(y1) & 0x3FFu) << 10 | (static_cast<uint32_t>(x1) & 0x3FFu)});
}

// Both offsets are 11-bit two's complement, y starting at bit 11: -10 is sent as 0x7F6.
DiffCommand diff_offset(int32_t x, int32_t y) {
  return diff_gp0(format("offset %d,%d", x, y),
                  {0xE5000000u | (static_cast<uint32_t>(y) & 0x7FFu) << 11 | (static_cast<uint32_t>(x) & 0x7FFu)});
}

DiffCommand diff_mask(int set_mask, int check_mask) {
  return diff_gp0(format("mask set %d check %d", set_mask, check_mask),
                  {0xE6000000u | (check_mask ? 2u : 0u) | (set_mask ? 1u : 0u)});
}

// Each field is masked to its width, so a page_x of 16 wraps to 0 instead of spilling into the
// page_y bit.
DiffCommand diff_texpage(int32_t page_x, int32_t page_y, int32_t semi_mode, int32_t depth) {
  return diff_gp0(format("texpage %d,%d semi %d depth %d", page_x, page_y, semi_mode, depth),
                  {0xE1000000u | static_cast<uint32_t>(page_x & 15) | static_cast<uint32_t>(page_y & 1) << 4 |
                   static_cast<uint32_t>(semi_mode & 3) << 5 | static_cast<uint32_t>(depth & 3) << 7});
}

DiffCommand diff_window(uint32_t word) {
  return diff_gp0(format("texture window 0x%05X", word), {0xE2000000u | (word & 0xFFFFFu)});
}

DiffCommand diff_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, bool semi) {
  return polygon(format("line %d,%d -> %d,%d 0x%06X%s", x0, y0, x1, y1, colour, semi ? " semi" : ""),
                 semi ? 0x42u : 0x40u, {x0, y0, x1, y1}, {}, colour, DiffRule::exact);
}

DiffCommand diff_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, bool semi) {
  return polygon(format("shaded line %d,%d -> %d,%d%s", x0, y0, x1, y1, semi ? " semi" : ""),
                 semi ? 0x52u : 0x50u, {x0, y0, x1, y1}, {c0, c1}, 0, DiffRule::exact);
}

DiffCommand diff_polyline(const std::vector<int32_t>& points, const std::vector<uint32_t>& colours, bool semi) {
  const bool shaded = !colours.empty();
  // 0x48 is a flat opaque polyline; 0x10 adds a colour per point and 0x02 blending, so a shaded
  // semi-transparent one is 0x5A.
  uint32_t command = 0x48u | (shaded ? 0x10u : 0u) | (semi ? 0x02u : 0u);
  DiffCommand c = polygon(format("%spolyline of %zu points%s", shaded ? "shaded " : "", points.size() / 2,
                                 semi ? " semi" : ""),
                          command, points, colours, 0x00FFFFFFu, DiffRule::exact);
  // A polyline has no point count. This end mark closes it; without it the following commands
  // would be read as more vertices.
  c.words.push_back(gp0(0x55555555u));
  return c;
}

// Eight numbers make a quad; any other length gets the triangle command, so pass exactly 6 or 8.
// Otherwise the words sent would not match the number the GPU expects.
DiffCommand diff_flat_polygon(const std::vector<int32_t>& points, uint32_t colour, bool semi) {
  const bool quad = points.size() == 8;
  std::string text = quad ? "flat quad" : "flat triangle";
  for (size_t i = 0; i < points.size(); i += 2) text += format(" %d,%d", points[i], points[i + 1]);
  return polygon(text + (semi ? " semi" : ""), 0x20u | (quad ? 0x08u : 0u) | (semi ? 0x02u : 0u), points, {}, colour,
                 DiffRule::exact);
}

DiffCommand diff_shaded_polygon(const std::vector<int32_t>& points, const std::vector<uint32_t>& colours, bool semi) {
  const bool quad = points.size() == 8;
  std::string text = quad ? "shaded quad" : "shaded triangle";
  for (size_t i = 0; i < points.size(); i += 2) text += format(" %d,%d", points[i], points[i + 1]);
  return polygon(text + (semi ? " semi" : ""), 0x30u | (quad ? 0x08u : 0u) | (semi ? 0x02u : 0u), points, colours, 0,
                 DiffRule::near);
}

// Each corner sends its vertex and then its texture coordinate word, with a colour word in front
// from the second corner on when shaded. A flat textured quad is 9 words, a shaded one 12.
DiffCommand diff_textured_polygon(const std::vector<int32_t>& corners, uint32_t tint,
                                  const std::vector<uint32_t>& colours, bool semi, bool raw, uint32_t clut,
                                  uint32_t page) {
  const size_t n = corners.size() / 4;
  const bool shaded = !colours.empty();
  const uint32_t command = 0x24u | (shaded ? 0x10u : 0u) | (n == 4 ? 0x08u : 0u) | (semi ? 0x02u : 0u) |
                           (raw ? 0x01u : 0u);
  std::string text = format("%stextured %s page 0x%03X%s%s", shaded ? "shaded " : "", n == 4 ? "quad" : "triangle",
                            page, semi ? " semi" : "", raw ? " raw" : "");
  // Only raw texels without corner colours are compared word for word; a tint or shading brings in
  // modulation, which may round differently.
  DiffCommand c{text, {}, raw && !shaded ? DiffRule::exact : DiffRule::near};
  for (size_t i = 0; i < n; ++i) {
    const int32_t* k = &corners[4 * i];
    const uint32_t colour = shaded ? colours[i] : tint;
    if (i == 0) c.words.push_back(gp0(with_command(command, colour)));
    else if (shaded) c.words.push_back(gp0(colour & 0xFFFFFFu));
    c.words.push_back(gp0(diff_xy(k[0], k[1])));
    const uint32_t high = i == 0 ? clut : (i == 1 ? page : 0);
    c.words.push_back(gp0(high << 16 | (static_cast<uint32_t>(k[3]) & 255u) << 8 | (static_cast<uint32_t>(k[2]) & 255u)));
    c.text += format(" %d,%d/%d,%d", k[0], k[1], k[2], k[3]);
  }
  // Corner 0's clut and corner 1's page sit in the high halves; the rest are 0.
  return c;
}

// The size class goes into bits 3-4 of the command, so class 2 gives 0x70. Only class 0 sends a
// size word; for the fixed sizes w and h appear in the text alone, and an extra word would be read
// as the next command.
DiffCommand diff_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t size_class, uint32_t colour, bool semi) {
  const uint32_t command = 0x60u | static_cast<uint32_t>(size_class & 3) << 3 | (semi ? 0x02u : 0u);
  DiffCommand c = diff_gp0(format("rect class %d %d,%d %dx%d 0x%06X%s", size_class, x, y, w, h, colour,
                                  semi ? " semi" : ""),
                           {with_command(command, colour), diff_xy(x, y)});
  if (size_class == 0) {
    c.words.push_back(gp0((static_cast<uint32_t>(h) & 0xFFFFu) << 16 | (static_cast<uint32_t>(w) & 0xFFFFu)));
  }
  return c;
}

DiffCommand diff_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t size_class, int32_t u, int32_t v,
                               uint32_t clut, uint32_t tint, bool semi, bool raw) {
  const uint32_t command =
      0x64u | static_cast<uint32_t>(size_class & 3) << 3 | (semi ? 0x02u : 0u) | (raw ? 0x01u : 0u);
  DiffCommand c = diff_gp0(format("textured rect class %d %d,%d %dx%d uv %d,%d%s%s", size_class, x, y, w, h, u, v,
                                  semi ? " semi" : "", raw ? " raw" : ""),
                           {with_command(command, tint), diff_xy(x, y),
                            clut << 16 | (static_cast<uint32_t>(v) & 255u) << 8 | (static_cast<uint32_t>(u) & 255u)},
                           raw ? DiffRule::exact : DiffRule::near);
  if (size_class == 0) {
    c.words.push_back(gp0((static_cast<uint32_t>(h) & 0xFFFFu) << 16 | (static_cast<uint32_t>(w) & 0xFFFFu)));
  }
  return c;
}

DiffCommand diff_gp1_reset() { return DiffCommand{"GP1(01)", {DiffWord{1, 0x01000000u}}, DiffRule::exact}; }

namespace {

// A coordinate mostly on VRAM, sometimes at the 11-bit limits.
int32_t coordinate(Random& r, int32_t size) {
  // About 3 draws in 100 give a limit, split evenly between -1024 and 1023. The others reach up to
  // 16 pixels past either edge, so clipping is exercised too.
  if (r.chance(3)) return r.chance(50) ? -1024 : 1023;
  return r.range(-16, size + 16);
}

// The 18 equally likely values weight the families: flat polygons own three of them, copies, lines
// and rectangles two each. `semi` is drawn before the choice, even for families that ignore it, so
// moving it changes the stream a seed produces.
DiffCommand random_command(Random& r, size_t index) {
  (void)index;
  const bool semi = r.chance(35);
  switch (r.range(0, 17)) {
    case 0: {
      // Fills, now and then of zero size or wider than VRAM.
      const int32_t w = r.chance(5) ? 0 : (r.chance(2) ? 0xFFFF : r.range(1, r.chance(10) ? 400 : 64));
      const int32_t h = r.chance(5) ? 0 : (r.chance(2) ? 0xFFFF : r.range(1, r.chance(10) ? 300 : 48));
      return diff_fill(r.range(0, 1023), r.range(0, 511), w, h, r.colour());
    }
    case 1:
    case 2: {
      // Copies, overlapping their sources in every direction and crossing the edges.
      const int32_t sx = r.range(0, 1023), sy = r.range(0, 511);
      const bool near_source = r.chance(50);
      // The mask wraps the destination round VRAM: sx 5 with a step of -10 gives -5 & 1023 = 1019.
      const int32_t dx = near_source ? (sx + r.range(-20, 20)) & 1023 : r.range(0, 1023);
      const int32_t dy = near_source ? (sy + r.range(-20, 20)) & 511 : r.range(0, 511);
      const int32_t w = r.chance(3) ? 0 : r.range(1, r.chance(5) ? 1100 : 64);
      const int32_t h = r.chance(3) ? 0 : r.range(1, r.chance(5) ? 600 : 48);
      return diff_copy(sx, sy, dx, dy, w, h);
    }
    case 3: {
      const int32_t w = r.chance(3) ? 0 : r.range(1, 64), h = r.chance(3) ? 0 : r.range(1, 48);
      // The cut is drawn without regard to the height. With h 12, a cut of 15 sends the whole
      // picture, while 7 stops after 7 rows.
      const int32_t cut = r.chance(10) ? r.range(0, 20) : -1;
      return diff_upload(r.range(0, 1023), r.range(0, 511), w, h, r.next(), cut);
    }
    case 4: {
      const int32_t w = r.chance(3) ? 0 : r.range(1, 64), h = r.chance(3) ? 0 : r.range(1, 32);
      return diff_download(r.range(0, 1023), r.range(0, 511), w, h);
    }
    case 5:
    case 6:
    case 7: {
      std::vector<int32_t> p;
      const int corners = r.chance(50) ? 4 : 3;
      const int32_t cx = r.range(0, 1023), cy = r.range(0, 511);
      for (int i = 0; i < corners; ++i) {
        // About one corner in 50 leaves the neighbourhood of the centre and may land anywhere,
        // which stretches the polygon across much of VRAM.
        if (r.chance(2)) {
          p.push_back(coordinate(r, 1024));
          p.push_back(coordinate(r, 512));
        } else {
          p.push_back(cx + r.range(-40, 40));
          p.push_back(cy + r.range(-40, 40));
        }
      }
      return diff_flat_polygon(p, r.colour(), semi);
    }
    case 8:
    case 9: {
      const int32_t x0 = r.range(-8, 1031), y0 = r.range(-8, 519);
      const int32_t x1 = x0 + r.range(-120, 120), y1 = y0 + r.range(-120, 120);
      return diff_line(x0, y0, x1, y1, r.colour(), semi);
    }
    case 10: {
      std::vector<int32_t> p;
      const int n = r.range(2, 6);
      int32_t x = r.range(0, 1023), y = r.range(0, 511);
      for (int i = 0; i < n; ++i) {
        p.push_back(x);
        p.push_back(y);
        x += r.range(-60, 60);
        y += r.range(-60, 60);
      }
      return diff_polyline(p, {}, semi);
    }
    case 11:
    case 12: {
      const int32_t size_class = r.range(0, 3);
      const int32_t w = r.chance(3) ? 0 : r.range(1, r.chance(10) ? 200 : 48);
      const int32_t h = r.chance(3) ? 0 : r.range(1, r.chance(10) ? 150 : 32);
      return diff_rect(coordinate(r, 1024), coordinate(r, 512), w, h, size_class, r.colour(), semi);
    }
    case 13:
      return diff_texpage(r.range(0, 15), r.range(0, 1), r.range(0, 3), r.range(0, 2));
    case 14:
      return diff_mask(r.range(0, 1), r.range(0, 1));
    case 15: {
      // A quarter of the draws restore the full area, so a small or empty one does not clip the
      // rest of the stream.
      if (r.chance(25)) return diff_draw_area(0, 0, 1023, 511);
      const int32_t x0 = r.range(0, 1023), y0 = r.range(0, 511);
      // The far edge may fall up to 8 short of the near one: x0 100 allows 92..1023, so some areas
      // are empty.
      return diff_draw_area(x0, y0, r.range(x0 > 8 ? x0 - 8 : 0, 1023), r.range(y0 > 8 ? y0 - 8 : 0, 511));
    }
    case 16:
      return r.chance(30) ? diff_offset(0, 0) : diff_offset(r.range(-1024, 1023), r.range(-1024, 1023));
    default: {
      // A command cut short: some of its words, then GP1(01).
      DiffCommand c = r.chance(50) ? diff_flat_polygon({10, 10, 200, 40, 30, 220, 300, 300}, r.colour(), semi)
                                   : diff_rect(r.range(0, 1000), r.range(0, 500), 40, 30, 0, r.colour(), semi);
      // Keeps at least one word and drops at least one. The quad has 5 words and keeps 1..4; the
      // rectangle has 3 and keeps 1..2, so the command is never complete when the reset arrives.
      c.words.resize(static_cast<size_t>(r.range(1, static_cast<int32_t>(c.words.size()) - 1)));
      c.words.push_back(DiffWord{1, 0x01000000u});
      c.text = "cut short: " + c.text;
      return c;
    }
  }
}

}  // namespace

// One generator runs through the whole stream, so a longer stream from the same seed begins with
// the same commands as a shorter one.
DiffStream diff_random_stream(uint64_t seed, size_t count) {
  Random r{seed};
  DiffStream s;
  s.reserve(count);
  for (size_t i = 0; i < count; ++i) s.push_back(random_command(r, i));
  return s;
}

DiffResult diff_run(const RendererBackend* table, RendererKind kind, const DiffStream& stream, size_t count,
                    size_t every, DiffCheckpoint checkpoint, void* context) {
  DiffResult result;
  // The table goes in before the reset, so the reset and the setup commands already run with it.
  renderer_install(table, kind);
  gpu_gp1_write(0x00000000u);  // the GPU's own reset: state and command buffer
  gpu_reset(1);
  // These commands give each run the same drawing state. They count neither towards `count` nor
  // towards `every`.
  const DiffStream setup = {diff_texpage(0, 0, 0, 0), diff_window(0), diff_draw_area(0, 0, 1023, 511),
                            diff_offset(0, 0), diff_mask(0, 0)};
  auto run = [&result](const DiffCommand& c) {
    for (const DiffWord& w : c.words) {
      if (w.port == 0) {
        gpu_gp0_write(w.value);
      } else if (w.port == 1) {
        gpu_gp1_write(w.value);
      } else {
        // For port 2 the value is a number of words to read, not a word to write.
        for (uint32_t i = 0; i < w.value; ++i) result.reads.push_back(gpu_read_data());
      }
    }
  };
  for (const DiffCommand& c : setup) run(c);
  auto read_vram = [&result, table] {
    result.vram.assign(static_cast<size_t>(kVramWidth) * kVramHeight, 0);
    table->vram_transfer_out(0, 0, kVramWidth, kVramHeight, result.vram.data());
  };
  count = std::min(count, stream.size());
  for (size_t i = 0; i < count; ++i) {
    run(stream[i]);
    // The last command gets no checkpoint, because the returned result covers it: with `every` 100
    // and 1000 commands the calls come after 100, 200 and so on up to 900.
    if (every != 0 && checkpoint != nullptr && (i + 1) % every == 0 && i + 1 < count) {
      read_vram();
      // A false return ends the run early; the result then describes the state after these i + 1
      // commands.
      if (!checkpoint(context, i + 1, result)) break;
    }
  }
  // Runs even when `count` is 0, so the result always holds a full VRAM picture.
  read_vram();
  return result;
}

DiffRule diff_rule_of(const DiffStream& stream, size_t count) {
  for (size_t i = 0; i < count && i < stream.size(); ++i) {
    if (stream[i].rule == DiffRule::near) return DiffRule::near;
  }
  return DiffRule::exact;
}

DiffVerdict diff_judge(const DiffResult& expected, const DiffResult& got, DiffRule rule) {
  DiffVerdict v;
  auto note = [&v](const std::string& what) {
    // `differing` is raised before each note, so the first four differences are described and
    // later ones only counted.
    if (v.differing <= 4) v.first += (v.first.empty() ? "" : "; ") + what;
  };
  const size_t n = std::min(expected.vram.size(), got.vram.size());
  for (size_t i = 0; i < n; ++i) {
    const uint16_t e = expected.vram[i], g = got.vram[i];
    if (e == g) continue;
    bool differs = true;
    // A sentinel on just one side means only that side drew the pixel. It stays a difference even
    // when the channels are close enough to pass.
    if (rule == DiffRule::near && (e & 0x8000) == (g & 0x8000) && e != kDiffSentinel && g != kDiffSentinel) {
      differs = false;
      // Compares the three channels at bits 0, 5 and 10. 0x0421 against 0x0842 is 1 against 2 in
      // each and passes; 0x0001 against 0x0003 is off by 2 and fails.
      for (int shift = 0; shift < 15; shift += 5) {
        if (std::abs(((e >> shift) & 31) - ((g >> shift) & 31)) > 1) differs = true;
      }
    }
    if (!differs) continue;
    ++v.differing;
    // The index becomes column and row: 1030 is 6,1.
    note(format("%zu,%zu expected 0x%04X got 0x%04X", i % kVramWidth, i / kVramWidth, e, g));
  }
  if (expected.reads != got.reads) {
    // Words read back are compared exactly under either rule, and a mismatch counts once however
    // many words differ. The search stops at the first unequal word or at the end of the shorter
    // list, so a missing tail is reported at the position where it begins.
    size_t at = 0;
    while (at < expected.reads.size() && at < got.reads.size() && expected.reads[at] == got.reads[at]) ++at;
    ++v.differing;
    note(format("GPUREAD word %zu of %zu/%zu differs", at, expected.reads.size(), got.reads.size()));
  }
  return v;
}
