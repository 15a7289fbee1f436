// GPU command streams for comparing two renderer tables: each command is the words the GP0 and GP1 ports receive
// (and the GPUREAD words a transfer answers with), built by family or drawn at random from a seed, and run from
// a GPU reset through whichever table is installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/renderer_backend.h"

// How two results of a stream may differ.
enum class DiffRule : uint8_t {
  exact,  // word for word
  near,   // each 5-bit channel within 1, the mask bit and the coverage exact
};

struct DiffWord {
  uint8_t port;  // 0 GP0, 1 GP1, 2 read `value` words from GPUREAD
  uint32_t value;
};

struct DiffCommand {
  std::string text;  // what a failure prints
  std::vector<DiffWord> words;
  DiffRule rule = DiffRule::exact;
};

using DiffStream = std::vector<DiffCommand>;

// The sentinel a stream judged `near` is drawn over: a pixel one side drew and the other did not keeps it.
constexpr uint16_t kDiffSentinel = 0x7C1F;

// A GP0 vertex word: 11-bit x in the low half, y in the high half.
constexpr uint32_t diff_xy(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(y) & 0x7FFu) << 16 | (static_cast<uint32_t>(x) & 0x7FFu);
}

// Builders of single commands. Colours are 24-bit 0xBBGGRR.
DiffCommand diff_gp0(std::string text, std::vector<uint32_t> words, DiffRule rule = DiffRule::exact);
DiffCommand diff_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
DiffCommand diff_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
// A CPU-to-VRAM transfer of w x h pixels (0 means the hardware's largest), the words from `seed`; `cut_rows`
// below h sends only that many rows and ends the transfer with GP1(01).
DiffCommand diff_upload(int32_t x, int32_t y, int32_t w, int32_t h, uint64_t seed, int32_t cut_rows = -1);
// A CPU-to-VRAM transfer of the given pixels.
DiffCommand diff_upload_pixels(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint16_t>& pixels);
// A VRAM-to-CPU transfer, every word read back.
DiffCommand diff_download(int32_t x, int32_t y, int32_t w, int32_t h);
DiffCommand diff_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
DiffCommand diff_offset(int32_t x, int32_t y);
DiffCommand diff_mask(int set_mask, int check_mask);
// E1: page, semi-transparency mode, depth (0 4-bit, 1 8-bit, 2 15-bit); dithering always off.
DiffCommand diff_texpage(int32_t page_x, int32_t page_y, int32_t semi_mode, int32_t depth);
DiffCommand diff_window(uint32_t word);
DiffCommand diff_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, bool semi);
DiffCommand diff_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, bool semi);
// A polyline through the points (x, y pairs); shaded with one colour per point when `colours` has them.
DiffCommand diff_polyline(const std::vector<int32_t>& points, const std::vector<uint32_t>& colours, bool semi);
// A flat polygon of 3 or 4 corners (x, y pairs).
DiffCommand diff_flat_polygon(const std::vector<int32_t>& points, uint32_t colour, bool semi);
DiffCommand diff_shaded_polygon(const std::vector<int32_t>& points, const std::vector<uint32_t>& colours, bool semi);
// A textured polygon: corners (x, y, u, v) x 3 or 4; `colours` empty for the flat tint `tint`, else one per
// corner; `raw` leaves the texels unmodulated; `page` the E1-style page bits of the command.
DiffCommand diff_textured_polygon(const std::vector<int32_t>& corners, uint32_t tint,
                                  const std::vector<uint32_t>& colours, bool semi, bool raw, uint32_t clut,
                                  uint32_t page);
// size_class 0 variable (w x h), 1 1x1, 2 8x8, 3 16x16.
DiffCommand diff_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t size_class, uint32_t colour, bool semi);
DiffCommand diff_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t size_class, int32_t u, int32_t v,
                               uint32_t clut, uint32_t tint, bool semi, bool raw);
DiffCommand diff_gp1_reset();

// A random stream of `count` commands from the exact families (fills, copies, transfers both ways, flat
// polygons, lines and rectangles with every blend mode, mask set and check, draw area and offset), with
// malformed words among them: commands cut short by GP1(01), transfers of zero or oversized rectangles,
// coordinates at the 11-bit limits.
DiffStream diff_random_stream(uint64_t seed, size_t count);

// The result of running the first `count` commands of a stream from a GPU reset through `table`.
struct DiffResult {
  std::vector<uint16_t> vram;   // 1024 x 512, read through the table's VRAM-to-CPU slot
  std::vector<uint32_t> reads;  // every GPUREAD word the commands asked for
};
// `checkpoint` runs after every `every` commands with the count so far (0: never).
using DiffCheckpoint = bool (*)(void* context, size_t done, const DiffResult& so_far);
DiffResult diff_run(const RendererBackend* table, RendererKind kind, const DiffStream& stream, size_t count,
                    size_t every = 0, DiffCheckpoint checkpoint = nullptr, void* context = nullptr);

// Compares `got` with `expected` under `rule`: the number of differing words, and the first few described.
struct DiffVerdict {
  size_t differing = 0;
  std::string first;
};
DiffVerdict diff_judge(const DiffResult& expected, const DiffResult& got, DiffRule rule);
// The loosest rule among the first `count` commands.
DiffRule diff_rule_of(const DiffStream& stream, size_t count);
