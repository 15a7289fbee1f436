// Compositions against a Python model of the base fill and the overlay (nearest and linear), byte for byte: a P4
// draw with its palette, two candidates at scales that do not divide evenly, one of them semi-transparent, over
// random images with every alpha class.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "texpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvpack::TexpackTest;

// Checks the composed texture of one draw against an independent computation of the same pixels.
// The test builds random VRAM, two candidates and their images, writes them to dir_ as raw files,
// composes in C++ and then runs this script on those files. The script fills the output from VRAM
// and palette at pixel centres, then paints the candidates in array order, so the later one wins
// where they overlap, even with transparent pixels. In linear mode it blends only neighbours of
// the nearest texel's alpha class and divides by the weight actually used. Both passes share the
// inputs; only params, palette and model output are rewritten.
const char* kModel = R"PY(
import math, struct, sys
d = sys.argv[1]
p = [int(v) for v in open(d + '/params.txt').read().split()]
mode, px, py, u0, u1, v0, v1, ow, oh, linear, n = p[:11]
cands = [p[11 + 9 * i: 20 + 9 * i] for i in range(n)]
vram = struct.unpack('<%dH' % (1024 * 512), open(d + '/vram.bin', 'rb').read())
pal = struct.unpack('<256H', open(d + '/palette.bin', 'rb').read())
s = 2 if mode == 0 else 1 if mode == 1 else 0
W, H = u1 - u0 + 1, v1 - v0 + 1
out = bytearray(ow * oh * 4)
def ex(f): return (f * 4312815 + 253695) >> 19
for y in range(oh):
    row = ((2 * y + 1) * H) // (2 * oh)
    for x in range(ow):
        u = ((2 * x + 1) * W) // (2 * ow) + u0
        c = vram[(py + v0 + row) * 1024 + px + (u >> s)]
        if mode == 0: c = pal[(c >> ((u & 3) * 4)) & 15]
        elif mode == 1: c = pal[(c >> ((u & 1) * 8)) & 255]
        a = 0 if c == 0 else 128 if c & 0x8000 else 255
        out[(y * ow + x) * 4:(y * ow + x) * 4 + 4] = bytes([ex(c & 31), ex((c >> 5) & 31), ex((c >> 10) & 31), a])
def cls(q, semi):
    if semi:
        if q == (0, 0, 0, 0): return 0
        if q[3] < 243: return 128
        return 255 if (q[0] | q[1] | q[2]) else 0
    return 255 if q[3] >= 128 else 0
for i, (ou, ov, ew, eh, cu, cv, cw, chh, semi) in enumerate(cands):
    iw, ih = struct.unpack('<II', open(d + '/img%d.bin' % i, 'rb').read(8))
    img = open(d + '/img%d.bin' % i, 'rb').read()[8:]
    def at(x, y):
        x = min(max(x, 0), iw - 1); y = min(max(y, 0), ih - 1)
        return tuple(img[(y * iw + x) * 4:(y * iw + x) * 4 + 4])
    cl = lambda v, hi: int(min(max(v, 0.0), hi))
    x0 = cl(math.floor((cu - u0) * ow / W), ow); x1 = cl(math.ceil((cu + cw - u0) * ow / W), ow)
    y0 = cl(math.floor((cv - v0) * oh / H), oh); y1 = cl(math.ceil((cv + chh - v0) * oh / H), oh)
    for y in range(y0, y1):
        L = v0 + (y + 0.5) * H / oh
        if not (cv <= L < cv + chh): continue
        iy = ih * (L - ov) / eh
        for x in range(x0, x1):
            K = (x + 0.5) * W / ow + u0
            if not (cu <= K < cu + cw): continue
            ix = iw * (K - ou) / ew
            nb = at(math.floor(ix), math.floor(iy))
            rgb = nb[0] | nb[1] | nb[2]
            o = (y * ow + x) * 4
            if semi:
                if rgb == 0 and nb[3] == 0: out[o:o + 4] = bytes(4); continue
                if nb[3] > 242:
                    if rgb == 0: out[o:o + 4] = bytes(4); continue
                    alpha = k = 255
                else: alpha = k = 128
            else:
                if nb[3] < 128: out[o:o + 4] = bytes(4); continue
                alpha = k = 255
            col = list(nb[:3])
            if linear:
                sx, sy = ix - 0.5, iy - 0.5
                fx0, fy0 = math.floor(sx), math.floor(sy)
                fx, fy = sx - fx0, sy - fy0
                qs = [at(fx0, fy0), at(fx0 + 1, fy0), at(fx0, fy0 + 1), at(fx0 + 1, fy0 + 1)]
                ws = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy]
                tot = 0.0; sm = [0.0, 0.0, 0.0]
                for q, w in zip(qs, ws):
                    if cls(q, semi) != k: continue
                    tot += w
                    for ch in range(3): sm[ch] += w * q[ch]
                if tot > 0: col = [int(min(max(sm[ch] / tot + 0.5, 0.0), 255.0)) for ch in range(3)]
            out[o:o + 4] = bytes(col + [alpha])
open(d + '/model.bin', 'wb').write(out)
)PY";

class CompositionModelTest : public TexpackTest {};

TEST_F(CompositionModelTest, EqualsThePythonModel) {
  ASSERT_TRUE(load(dir_ / "keyed", 1, 0));
  uint32_t seed = 12345;
  // The low bits of a power-of-two congruential generator repeat quickly, so they are shifted away
  // and 24 bits remain. The fixed seed makes each run see the same data.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (uint16_t& v : vram_) v = uint16_t(next());
  // Runs after the random fill, which would overwrite it. Entry 3 is the transparent zero and
  // entry 5 is red with the top bit set (0x801F), so the base fill has colours for alpha 0 and 128
  // whatever the random entries hold.
  for (uint32_t i = 0; i < 16; ++i) vram_[500 * 1024 + 32 + i] = i == 3 ? 0 : i == 5 ? 0x8000 | 0x1F : uint16_t(next());
  TextureDrawKey d;
  d.page_x = 128;
  d.page_y = 256;
  d.mode = 0;
  // Both bounds are inclusive: 37 by 28 texels. At four texels per halfword, u 5 to 41 reads
  // halfwords 129 to 138 of rows 259 to 286, clear of the palette in row 500.
  d.u_min = 5, d.u_max = 41, d.v_min = 3, d.v_max = 30;
  d.palette_x = 32, d.palette_y = 500;
  d.vram = vram_.data();
  d.vram_size = vram_.size();
  KeyedCandidate c[2] = {};
  c[0].entry_id = 1, c[0].origin_u = 0, c[0].origin_v = 0, c[0].width = 24, c[0].height = 20;
  // Coverage starts at u 4, v 2, just outside the draw, so the model has to clip it to u 5, v 3.
  c[0].coverage_u = 4, c[0].coverage_v = 2, c[0].coverage_width = 20, c[0].coverage_height = 18;
  c[1].entry_id = 2, c[1].origin_u = 20, c[1].origin_v = 10, c[1].width = 22, c[1].height = 24;
  // Covers u 20 to 41 and v 10 to 30, overlapping the first candidate in u 20 to 23, v 10 to 19.
  c[1].coverage_u = 20, c[1].coverage_v = 10, c[1].coverage_width = 22, c[1].coverage_height = 21;
  c[1].key.semi_transparent = 1;
  std::vector<uint8_t> px[2];
  const uint32_t iw[2] = {61, 55}, ih[2] = {50, 73};  // scales 2.54 x 2.5 and 2.5 x 3.04
  ReplacementImageRef images[2];
  // The values sit on both sides of the model's cuts: 127 and 128 for the opaque candidate, 242
  // and 243 for the semi-transparent one.
  const uint8_t alphas[] = {0, 100, 127, 128, 200, 242, 243, 255, 255, 255};
  for (int i = 0; i < 2; ++i) {
    px[i].resize(size_t(iw[i]) * ih[i] * 4);
    for (size_t k = 0; k < px[i].size(); k += 4) {
      const uint32_t r = next();
      px[i][k] = uint8_t(r % 3 == 0 ? 0 : r);
      px[i][k + 1] = uint8_t(r % 3 == 0 ? 0 : r >> 8);
      px[i][k + 2] = uint8_t(r >> 4);
      px[i][k + 3] = alphas[(r >> 12) % 10];
      // Blue was set unconditionally above. Clearing it makes about a third of the texels fully
      // black, which the semi-transparent rules treat apart: black with alpha 255 becomes
      // transparent, black with alpha 100 stays at 128.
      if (r % 3 == 0) px[i][k + 2] = 0;
    }
    // Points into px[i], which must not be resized until both compositions are done.
    images[i] = ReplacementImageRef{px[i].data(), iw[i], ih[i], iw[i] * 4, nullptr};
    std::vector<uint8_t> file(8);
    // Width and height go first as little-endian 32-bit values, the eight bytes the script unpacks
    // before the pixels.
    for (int b = 0; b < 4; ++b) file[b] = uint8_t(iw[i] >> (8 * b)), file[4 + b] = uint8_t(ih[i] >> (8 * b));
    file.insert(file.end(), px[i].begin(), px[i].end());
    cvkeyed::write_bytes(dir_ / ("img" + std::to_string(i) + ".bin"), file.data(), file.size());
  }
  cvkeyed::write_bytes(dir_ / "vram.bin", vram_.data(), vram_.size() * 2);
  for (int linear = 0; linear < 2; ++linear) {
    std::vector<uint64_t> key;
    uint16_t palette[256] = {};
    // Must precede the build, which receives this key and palette. The linear flag is passed only
    // here, not to the build.
    composition_make_key(&key, d, c, 2, palette, linear != 0);
    cvkeyed::write_bytes(dir_ / "palette.bin", palette, sizeof palette);
    CompositionRef out;
    composition_build(&out, *pack(), d, c, images, 2, key, palette);
    ASSERT_TRUE(out);
    // The first candidate has the larger horizontal scale: 61 / 24 * 37 is 94.04, rounded up to
    // 95.
    EXPECT_EQ(out->width, uint32_t(std::ceil(61.0 / 24 * 37)));
    std::ofstream params(dir_ / "params.txt");
    // The order must match the script's unpacking: eleven values, then nine per candidate. The int
    // casts keep byte-sized fields from being printed as characters.
    params << int(d.mode) << ' ' << d.page_x << ' ' << d.page_y << ' ' << int(d.u_min) << ' ' << int(d.u_max) << ' '
           << int(d.v_min) << ' ' << int(d.v_max) << ' ' << out->width << ' ' << out->height << ' ' << linear << " 2";
    for (const KeyedCandidate& k : c) {
      params << ' ' << k.origin_u << ' ' << k.origin_v << ' ' << k.width << ' ' << k.height << ' ' << k.coverage_u
             << ' ' << k.coverage_v << ' ' << k.coverage_width << ' ' << k.coverage_height << ' '
             << int(k.key.semi_transparent);
    }
    // Flushes the buffered text before Python opens the file.
    params.close();
    // A failed script must stop the test here, or the second pass could compare against the first
    // pass's model.bin.
    ASSERT_EQ(python(kModel, {dir_.string()}), 0);
    const std::vector<uint8_t> model = cvkeyed::read_bytes(dir_ / "model.bin");
    ASSERT_EQ(model.size(), out->pixels.size());
    size_t differ = 0;
    // Counts mismatches so that a failure gives one total per mode instead of a message per byte.
    for (size_t i = 0; i < model.size(); ++i) differ += model[i] != out->pixels[i];
    EXPECT_EQ(differ, 0u) << "linear " << linear;
  }
}

}  // namespace
