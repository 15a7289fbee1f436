// GLSL sources of the renderer's programs. The drawing programs place native VRAM positions on the surface
// at its scale (u_shift puts pixel centres on the console's integer grid), fetch texels through the 16-bit
// copy of VRAM, and write colours in the 5-bit basis with the mask bit in alpha.
#include "render_gl/gl_renderer_internal.h"

// Builds its triangle from gl_VertexID alone, so it needs a draw of three vertices and no
// attributes. The ids 0, 1, 2 give p = (0,0), (2,0), (0,2) and clip positions (-1,-1), (3,-1),
// (-1,3), which cover the viewport without a diagonal seam. mix extrapolates at the far corners,
// so the coordinates meet their edge values at the viewport's edges: with u_uv_rect (0, 0, 1, 1)
// vertex 1 gets (2, 1), and interpolation passes (1, 1) at the bottom right. The 1.0 - p.y term
// puts u_uv_rect.y at the top, since GL counts rows upward.
const char* const kGlFullscreenVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  // One triangle over the viewport; u_uv_rect holds the coordinates at the left and top edges (xy) and at the
  // right and bottom edges (zw).
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, vec2(p.x, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The present program: one of four samplers (u_sharp 0 plain, 1 sharp bilinear, 2 bicubic, 3 area resolve),
// then chroma smoothing, scanlines and gamma. The sampler and the chroma step are also chosen at build time
// (CV_SHARP, CV_CHROMA; -1 follows the uniforms), and the scanline and gamma steps left out (CV_SCANLINE,
// CV_GAMMA 0): a software driver runs every branch it is given.
const char* const kGlPresentFsBody = R"(
#ifndef CV_SHARP
#define CV_SHARP -1
#endif
#ifndef CV_CHROMA
#define CV_CHROMA -1
#endif
#ifndef CV_SCANLINE
#define CV_SCANLINE 1
#endif
#ifndef CV_GAMMA
#define CV_GAMMA 1
#endif
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size, u_sharp_scale;
uniform int u_sharp, u_chroma, u_scanline;
uniform float u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;
in vec2 v_uv;
out vec4 frag;
vec2 box_lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 box_hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }
vec3 bicubic(vec2 uv) {
  // Catmull-Rom (a = -0.5) collapsed into 3 x 3 bilinear taps.
  vec2 pos = uv * u_tex_size - 0.5;
  vec2 c = floor(pos);
  vec2 f = pos - c;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 o12 = w2 / w12;
  vec2 t0 = (c - 0.5) / u_tex_size;
  vec2 t3 = (c + 2.5) / u_tex_size;
  vec2 t12 = (c + 0.5 + o12) / u_tex_size;
  vec3 r = vec3(0.0);
  r += texture(u_tex, vec2(t0.x, t0.y)).rgb * w0.x * w0.y;
  r += texture(u_tex, vec2(t12.x, t0.y)).rgb * w12.x * w0.y;
  r += texture(u_tex, vec2(t3.x, t0.y)).rgb * w3.x * w0.y;
  r += texture(u_tex, vec2(t0.x, t12.y)).rgb * w0.x * w12.y;
  r += texture(u_tex, vec2(t12.x, t12.y)).rgb * w12.x * w12.y;
  r += texture(u_tex, vec2(t3.x, t12.y)).rgb * w3.x * w12.y;
  r += texture(u_tex, vec2(t0.x, t3.y)).rgb * w0.x * w3.y;
  r += texture(u_tex, vec2(t12.x, t3.y)).rgb * w12.x * w3.y;
  r += texture(u_tex, vec2(t3.x, t3.y)).rgb * w3.x * w3.y;
  return r;
}
vec3 area(vec2 uv) {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
  ivec2 n = clamp(ivec2(ceil(fp * 0.5)), ivec2(1), ivec2(8));
  vec2 step = fp / vec2(n) / u_tex_size;
  vec2 start = uv - 0.5 * fp / u_tex_size + 0.5 * step;
  vec3 sum = vec3(0.0);
  for (int j = 0; j < n.y; ++j) {
    for (int i = 0; i < n.x; ++i) {
      sum += texture(u_tex, clamp(start + vec2(i, j) * step, box_lo(), box_hi())).rgb;
    }
  }
  return sum / float(n.x * n.y);
}
vec3 sharp_bilinear(vec2 uv) {
  vec2 scale = max(u_sharp_scale, vec2(1.0));
  vec2 texel = uv * u_tex_size;
  vec2 base = floor(texel - 0.5) + 0.5;
  vec2 f = texel - base;
  vec2 band = 0.5 - 0.5 / scale;
  vec2 g = clamp((f - band) / max(1.0 - 2.0 * band, vec2(1e-6)), 0.0, 1.0);
  return texture(u_tex, clamp((base + g) / u_tex_size, box_lo(), box_hi())).rgb;
}
vec3 yuv(vec3 c) {
  float y = dot(c, vec3(0.299, 0.587, 0.114));
  return vec3(y, (c.b - y) * 0.564, (c.r - y) * 0.713);
}
void main() {
  vec3 c;
#if CV_SHARP == 0
  c = texture(u_tex, v_uv).rgb;
#elif CV_SHARP == 1
  c = sharp_bilinear(v_uv);
#elif CV_SHARP == 2
  c = bicubic(v_uv);
#elif CV_SHARP == 3
  c = area(v_uv);
#else
  if (u_sharp == 2) c = bicubic(v_uv);
  else if (u_sharp == 3) c = area(v_uv);
  else if (u_sharp == 1) c = sharp_bilinear(v_uv);
  else c = texture(u_tex, v_uv).rgb;
#endif
#if CV_CHROMA == 0
  if (false) {
#elif CV_CHROMA == 1
  if (true) {
#else
  if (u_chroma != 0) {
#endif
    vec2 cbcr = vec2(0.0);
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
        cbcr += yuv(texture(u_tex, v_uv + vec2(i, j) / u_tex_size).rgb).yz * w;
      }
    }
    float y = yuv(c).x;
    c = clamp(vec3(y + 1.402 * cbcr.y, y - 0.344136 * cbcr.x - 0.714136 * cbcr.y, y + 1.772 * cbcr.x), 0.0, 1.0);
  }
#if CV_SCANLINE
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
  }
#endif
#if CV_GAMMA
  if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
#endif
  frag = vec4(c, 1.0);
}
)";

// Draws a texture with gamma and, when u_linear is set, sRGB to linear.
const char* const kGlGammaLinearFs = R"(#version 330
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 frag;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    bvec3 low = lessThanEqual(c.rgb, vec3(0.04045));
    c.rgb = mix(pow((c.rgb + 0.055) / 1.055, vec3(2.4)), c.rgb / 12.92, vec3(low));
  }
  frag = c;
}
)";

// The blended frame of temporal blending: previous and newest picture mixed by u_alpha; with u_blend_mode 1 pixels
// that changed strongly snap to the nearer picture. Then the present program's scanlines and gamma.
const char* const kGlBlendFs = R"(#version 330
uniform sampler2D u_prev, u_curr;
uniform float u_alpha, u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;
uniform int u_scanline, u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() {
  vec3 p = texture(u_prev, v_uv).rgb;
  vec3 q = texture(u_curr, v_uv).rgb;
  float a = u_alpha;
  if (u_blend_mode == 1) {
    vec3 d3 = abs(q - p);
    float d = max(d3.r, max(d3.g, d3.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, d);
    a = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  vec3 c = mix(p, q, a);
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
  }
  if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
  frag = vec4(c, 1.0);
}
)";

// Shared by both drawing programs' vertex stages: stretch, normalised position, depth and w.
#define CV_GL_PLACE                                                                                  \
  "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias, u_guard;\n"                 \
  "float stretch_x(float x) {\n"                                                                     \
  "  if (u_xscale < 0.0) {\n"                                                                        \
  "    float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n"                \
  "    if (x < l) return l + (x - l) * s;\n"                                                         \
  "    if (x > r) return r + (x - r) * s;\n"                                                         \
  "    return x;\n"                                                                                  \
  "  }\n"                                                                                            \
  "  return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                               \
  "}\n"                                                                                              \
  "vec3 place(vec2 pos, float sz, bool clear_vertex) {\n"                                            \
  "  float nx = (stretch_x(pos.x) + u_shift + u_xoff) / u_xhalf - 1.0;\n"                            \
  "  float ny = (pos.y + u_shift) / 256.0 - 1.0;\n"                                                  \
  "  float z = 0.0;\n"                                                                               \
  "  if (clear_vertex) z = 0.9999;\n"                                                                \
  "  else if (sz > 0.5) z = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n" \
  "  return vec3(nx / u_guard, ny / u_guard, z);\n"                                                  \
  "}\n"

// Colour basis and the 4 x 4 dither matrix (-4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2), computed from the
// position's bits rather than indexed, which a software GPU would do through memory for every fragment.
#define CV_GL_COLOUR                                                                                  \
  "uniform int u_dither, u_accurate;\n"                                                              \
  "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"                    \
  "vec3 dither(vec3 c, vec2 native_pos) {\n"                                                         \
  "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native_pos + 1.0 / 128.0))) & 3;\n" \
  "  int b0 = p.x & 1, b1 = p.x >> 1, c0 = p.y & 1, c1 = p.y >> 1;\n"                                 \
  "  float d = float(-4 + 6 * c0 + c1 + (1 - 2 * c0) * 4 * b0 + (1 - 2 * c1) * b1);\n"                \
  "  return basis(clamp(floor((c * 255.0 + d) / 8.0), 0.0, 31.0));\n"                                \
  "}\n"

// Unpacks a_col's alpha before calling place(). A negative alpha marks a clear vertex: it carries
// no flags and gets depth 0.9999, beyond the 0.992 that the largest sz, 65535, reaches. Otherwise
// bit 0 is the mask, the next 16 bits sz, then cp, dither and quarter, peeled off top down; all 20
// bits fit a float exactly. Alpha 135169 gives mask 1, cp 1, sz 2048, so w is 2 and, with u_zbias
// 0, z is 1 - 512 / 2304 = 0.778. Multiplying p by w keeps the screen position and bends only the
// smooth colour.
const char* const kGlFlatVs = "#version 330\n" CV_GL_PLACE R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec3 v_col_affine;
smooth out vec3 v_col_persp;
flat out float v_mask;
flat out float v_dither;
flat out float v_cp;
flat out float v_quarter;
noperspective out vec2 v_native;
noperspective out float v_3d;
void main() {
  float a = a_col.a;
  bool clear_vertex = a < 0.0;
  float m = 0.0, cp = 0.0, sz = 0.0, dith = 0.0, quarter = 0.0;
  if (!clear_vertex) {
    float code = floor(a / 2.0);
    m = a - 2.0 * code;
    if (code >= 262144.0) { quarter = 1.0; code -= 262144.0; }
    if (code >= 131072.0) { dith = 1.0; code -= 131072.0; }
    cp = code >= 65536.0 ? 1.0 : 0.0;
    sz = code - 65536.0 * cp;
  }
  vec3 p = place(a_pos, sz, clear_vertex);
  float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;
  gl_Position = vec4(p * w, w);
  v_col_affine = a_col.rgb;
  v_col_persp = a_col.rgb;
  v_mask = m;
  v_dither = dith;
  v_quarter = quarter;
  v_cp = cp;
  v_native = a_pos;
  v_3d = (sz > 0.5 && a >= 0.0) ? 1.0 : 0.0;
}
)";

// Needs a #version line and CV_FLAT_PLAIN defined before it. A nonzero u_bcls writes zeros instead
// of colour; 1 keeps fragments with v_3d near 1 (a depth at all the vertices) or with u_badd set.
// dither() runs before quartered(), which cuts the 5-bit step it yields: step 7 gives 1.75, then
// 1, which is step 4, and the 0.001 keeps step 8 from slipping below 2. A component of 103 dithers
// to (103 - 4) / 8, step 12, at (0,0) and to (103 + 1) / 8, step 13, at (3,0).
const char* const kGlFlatFsBody = CV_GL_COLOUR R"(
// The colour of a batch blended at a quarter, cut to a multiple of 4 in the 5-bit basis (the quarter then adds a
// whole 5-bit step).
vec3 quartered(vec3 c, float quarter) { return quarter > 0.5 ? floor(c * (255.0 / 32.0) + 0.001) * (32.0 / 255.0) : c; }
#if CV_FLAT_PLAIN
noperspective in vec3 v_col_affine;
flat in float v_mask;
out vec4 frag;
void main() { frag = vec4(v_col_affine, v_mask); }
#else
uniform int u_bcls, u_badd;
noperspective in vec3 v_col_affine;
smooth in vec3 v_col_persp;
flat in float v_mask;
flat in float v_dither;
flat in float v_cp;
flat in float v_quarter;
noperspective in vec2 v_native;
noperspective in float v_3d;
out vec4 frag;
void main() {
  if (u_bcls != 0) {
    if (u_bcls == 1 && !(v_3d > 0.999 || u_badd != 0)) discard;
    frag = vec4(0.0);
    return;
  }
  vec3 c = v_cp > 0.5 ? v_col_persp : v_col_affine;
  if (u_dither != 0 && v_dither > 0.5) c = dither(c, v_native);
  frag = vec4(quartered(c, v_quarter), v_mask);
}
#endif
)";

// Here a negative a_col.a carries the depth code, unlike the flat program's clear mark: -67584 is
// cp 1 and sz 2048, while zero or more means no depth. A positive a_q sets w to 1 / a_q ahead of
// cp's sz / 1024; v_mode then picks perspective texels by a_q and perspective colour by cp. The
// flat outputs come from a triangle's provoking vertex, so its vertices should agree. In place(),
// a negative u_xscale stretches only the sides: with -2, u_xhalf 200 and u_xcenter 160, x 100
// stays and 280 becomes 260 + 20 * 2 = 300.
const char* const kGlTexturedVs = "#version 330\n" CV_GL_PLACE R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
noperspective out vec2 v_uv_affine;
smooth out vec2 v_uv_persp;
noperspective out vec3 v_col_affine;
smooth out vec3 v_col_persp;
flat out ivec4 v_page;      // page x, page y, clut x, clut y
flat out ivec4 v_limits;
flat out ivec4 v_flags;     // depth, raw, semi, texture window
flat out ivec4 v_mode;      // hd mode, filter, perspective texels, perspective colour
flat out vec4 v_hd_source;
noperspective out vec2 v_native;
noperspective out float v_3d;
void main() {
  float code = a_col.a < 0.0 ? -a_col.a : 0.0;
  float cp = code >= 65536.0 ? 1.0 : 0.0;
  float sz = code - 65536.0 * cp;
  vec3 p = place(a_pos, sz, false);
  float w = a_q > 0.0 ? 1.0 / a_q : ((cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0);
  gl_Position = vec4(p * w, w);
  v_uv_affine = a_uv;
  v_uv_persp = a_uv;
  v_col_affine = a_col.rgb;
  v_col_persp = a_col.rgb;
  v_page = ivec4(a_tpage, a_clut);
  v_limits = ivec4(a_limits);
  v_flags = ivec4(int(a_depth), int(a_raw), int(a_semi), int(a_twin));
  v_mode = ivec4(int(a_hd_mode), int(a_filter), a_q > 0.0 ? 1 : 0, cp > 0.5 ? 1 : 0);
  v_hd_source = a_hd_source;
  v_native = a_pos;
  v_3d = sz > 0.5 ? 1.0 : 0.0;
}
)";

// Finds a colour and stp, drops what the pass excludes, then shades. CV_FULL_SAMPLING needs a
// definition; CV_PLAIN falls back to 0. For a 4-bit texel at u 37, fetch() reads word column 37 >>
// 2 = 9 and shifts by (37 & 3) * 4 = 4 to get the palette index. A texture window with mx 1 and ox
// 1 turns u 5 into 13. Modulation doubles, so a vertex colour of 0.5 is neutral; dither follows
// it, and semi scaling comes last. With u_semimode 4 and stp set, semi 1 writes half the colour
// and dst 0.5, semi 4 a quarter and dst 1.
const char* const kGlTexturedFsBody = CV_GL_COLOUR R"(
#ifndef CV_PLAIN
#define CV_PLAIN 0
#endif
uniform usampler2D u_vram, u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_bcls;
uniform float u_shift, u_texel_bias;
noperspective in vec2 v_uv_affine;
smooth in vec2 v_uv_persp;
noperspective in vec3 v_col_affine;
smooth in vec3 v_col_persp;
flat in ivec4 v_page;
flat in ivec4 v_limits;
flat in ivec4 v_flags;
flat in ivec4 v_mode;
flat in vec4 v_hd_source;
noperspective in vec2 v_native;
noperspective in float v_3d;
layout(location = 0) out vec4 frag;
layout(location = 1) out vec4 blend_factor;

uint word_at(usampler2D s, int x, int y) {
  x &= 1023;
  y &= 511;
  ivec2 size = textureSize(s, 0);
  if (x >= size.x || y >= size.y) return 0u;
  return texelFetch(s, ivec2(x, y), 0).r;
}
// u and v after the wrap and the texture window (or the limits without one).
ivec2 texel_position(ivec2 t) {
  int u = t.x & 255, v = t.y & 255;
  int twin = v_flags.w;
  int mx = twin & 31, my = (twin >> 5) & 31, ox = (twin >> 10) & 31, oy = (twin >> 15) & 31;
  if (mx != 0 || my != 0) {
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
  } else {
    u = clamp(u, v_limits.x, v_limits.z);
    v = clamp(v, v_limits.y, v_limits.w);
  }
  return ivec2(u, v);
}
// One VRAM word at the texel's column (u / 4, u / 2 or u for 4-bit, 8-bit and 15-bit texels), then for the
// paletted depths the index within it and the palette entry: one code path for all depths, since a software GPU
// runs every branch of a fragment.
uint fetch(ivec2 t) {
  ivec2 p = texel_position(t);
  int shift = 2 - v_flags.x;  // 2 for 4-bit, 1 for 8-bit, 0 for 15-bit
  uint w = word_at(u_vram, v_page.x + (p.x >> shift), v_page.y + p.y);
  if (shift == 0) return w;
  int bits = 16 >> shift;
  uint index = (w >> uint((p.x & ((1 << shift) - 1)) * bits)) & uint((1 << bits) - 1);
  return word_at(u_palette, v_page.z + int(index), v_page.w);
}
vec3 colour_of(uint t) { return basis(vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u))); }
// A stable texel: clamped to the limits before the wrap when no texture window is set.
uint fetch_stable(ivec2 t) {
  int twin = v_flags.w;
  if ((twin & 1023) == 0) t = clamp(t, v_limits.xy, v_limits.zw);
  return fetch(t);
}
#if CV_FULL_SAMPLING
bool stp_of(uint t) { return (t & 0x8000u) != 0u; }
// Mode 2: the footprint of the pixel (its derivatives, at most 8 texels long) covered by up to 4 x 4 bilinear
// points of stable texels with the base texel's stp; transparent texels weigh nothing.
vec3 supersample(vec2 uv, uint base, vec2 dx, vec2 dy) {
  if (length(dx) > 8.0) dx *= 8.0 / length(dx);
  if (length(dy) > 8.0) dy *= 8.0 / length(dy);
  int nx = clamp(int(ceil(length(dx))), 1, 4), ny = clamp(int(ceil(length(dy))), 1, 4);
  bool want = stp_of(base);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5) - 0.5;
      ivec2 b = ivec2(floor(p));
      vec2 f = p - vec2(b);
      for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        uint t = fetch_stable(b + o);
        float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        if (t != 0u && stp_of(t) == want) {
          sum += colour_of(t) * w;
          total += w;
        }
      }
    }
  }
  return total > 0.00001 ? sum / total : colour_of(base);
}
// Mode 3's colour distance: luma and chroma differences weighted 48, 7 and 6, and 64 more when exactly one of the
// texels is transparent.
float edge_distance(uint a, uint b) {
  vec3 d = colour_of(a) - colour_of(b);
  float y = dot(d, vec3(0.299, 0.587, 0.114)), u = dot(d, vec3(-0.169, -0.331, 0.5)),
        v = dot(d, vec3(0.5, -0.419, -0.081));
  return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((a == 0u) != (b == 0u) ? 64.0 : 0.0);
}
// Mode 3 under magnification of 2x or more: the base texel blended toward the neighbour across an edge that runs
// diagonally through the corner nearest the sample, so stair-stepped edges come out smooth.
vec3 edge_directed(vec2 uv, ivec2 e, uint E, vec2 fw) {
  vec3 c = colour_of(E);
  if (max(fw.x, fw.y) >= 0.5) return c;
  vec2 fr = uv - vec2(e);
  ivec2 s = ivec2(fr.x < 0.5 ? -1 : 1, fr.y < 0.5 ? -1 : 1);
  vec2 l = vec2(s.x < 0 ? 1.0 - fr.x : fr.x, s.y < 0 ? 1.0 - fr.y : fr.y);
  uint F = fetch_stable(e + ivec2(s.x, 0)), H = fetch_stable(e + ivec2(0, s.y));
  if (E == F || E == H) return c;
  uint I = fetch_stable(e + s), B = fetch_stable(e + ivec2(0, -s.y)), C = fetch_stable(e + ivec2(s.x, -s.y)),
       D = fetch_stable(e + ivec2(-s.x, 0)), G = fetch_stable(e + ivec2(-s.x, s.y)),
       F4 = fetch_stable(e + ivec2(2 * s.x, 0)), I4 = fetch_stable(e + ivec2(2 * s.x, s.y)),
       H5 = fetch_stable(e + ivec2(0, 2 * s.y)), I5 = fetch_stable(e + ivec2(s.x, 2 * s.y));
  float we = edge_distance(E, C) + edge_distance(E, G) + edge_distance(I, H5) + edge_distance(I, F4) +
             4.0 * edge_distance(H, F);
  float wi = edge_distance(H, D) + edge_distance(H, I5) + edge_distance(F, I4) + edge_distance(F, B) +
             4.0 * edge_distance(E, I);
  if (!(we < wi)) return c;
  uint P = edge_distance(E, F) <= edge_distance(E, H) ? F : H;
  if (P == 0u) return c;
  return mix(c, colour_of(P), clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0));
}
// Level-of-detail sampling under minification: n taps along the longer derivative (n up to u_aniso), each a
// k x k box on the derivative axes, averaging the stable texels with the sample's stp; none keeps c.
vec3 level_of_detail(vec2 uv, vec3 c, bool stp, vec2 dx, vec2 dy) {
  float lx = length(dx), ly = length(dy);
  float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
  if (major <= 1.0) return c;
  int n = clamp(int(ceil(major / minor)), 1, u_aniso);
  float box = max(minor, major / float(n));
  int k = clamp(int(ceil(box)), 1, 8);
  while (k > 1 && n * k * k > 64) --k;
  vec2 along = lx >= ly ? dx : dy;
  vec2 bx = (lx < 0.000001 ? vec2(1.0, 0.0) : dx / lx) * box;
  vec2 by = (ly < 0.000001 ? vec2(0.0, 1.0) : dy / ly) * box;
  vec3 sum = vec3(0.0);
  float count = 0.0;
  for (int t = 0; t < n; ++t) {
    vec2 centre = uv + along * ((float(t) + 0.5) / float(n) - 0.5);
    for (int j = 0; j < k; ++j) {
      for (int i = 0; i < k; ++i) {
        vec2 p = centre + bx * ((float(i) + 0.5) / float(k) - 0.5) + by * ((float(j) + 0.5) / float(k) - 0.5);
        uint s = fetch_stable(ivec2(floor(p)));
        if (s != 0u && stp_of(s) == stp) {
          sum += colour_of(s);
          count += 1.0;
        }
      }
    }
  }
  return count > 0.0 ? sum / count : c;
}
#endif

void main() {
#if CV_PLAIN
  vec2 uv = v_uv_affine;
#else
  // The texel coordinates 1/64 pixel right and down of the sample point (at 1x, where the position has no bias):
  // affine ones carry it from their corners, perspective-correct ones take it here.
  vec2 persp = v_uv_persp + (dFdx(v_uv_persp) + dFdy(v_uv_persp)) * u_texel_bias;
  vec2 uv = v_mode.z != 0 ? persp : v_uv_affine;
#endif
  vec3 c;
  bool stp;
  int semi = v_flags.z & 7;
  int filter_mode = v_mode.y & 15;
#if CV_FULL_SAMPLING
  // Derivatives taken before any branch or discard, where every fragment of the quad still runs.
  vec2 dx = dFdx(uv), dy = dFdy(uv);
  if (v_mode.x != 0) {
    ivec2 p = texel_position(ivec2(floor(uv)));
    vec2 t = (vec2(p) + fract(uv) - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
    ivec2 size = textureSize(u_hd_texture, 0);
    vec4 hd = texelFetch(u_hd_texture, clamp(ivec2(t * vec2(size)), ivec2(0), size - 1), 0);
    int mode = v_mode.x;
    if (mode == 1) {
      uint native = fetch(ivec2(floor(uv)));
      if (hd.a == 0.0 || native == 0u) discard;
      stp = (native & 0x8000u) != 0u;
    } else if (mode == 2) {
      if (hd.a < 128.0 / 255.0) discard;
      stp = false;
    } else if (mode == 4) {
      if (hd.a == 0.0) discard;
      stp = hd.a < 1.0;
    } else {
      stp = hd.a <= 242.0 / 255.0;
      if (hd == vec4(0.0) || (!stp && hd.rgb == vec3(0.0))) discard;
    }
    c = hd.rgb;
  } else if (filter_mode == 1) {
    vec2 f = uv + u_shift;
    ivec2 base = ivec2(floor(f));
    float fx = f.x - float(base.x) - 0.5, fy = f.y - float(base.y) - 0.5;
    ivec2 toward = ivec2(fx < 0.0 ? -1 : 1, fy < 0.0 ? -1 : 1);
    uint t00 = fetch_stable(base);
    if (t00 == 0u) discard;
    uint t10 = fetch_stable(base + ivec2(toward.x, 0)), t01 = fetch_stable(base + ivec2(0, toward.y)),
         t11 = fetch_stable(base + toward);
    float ax = abs(fx), ay = abs(fy);
    vec4 w = vec4((1.0 - ax) * (1.0 - ay), ax * (1.0 - ay), (1.0 - ax) * ay, ax * ay);
    w *= vec4(t00 != 0u, t10 != 0u, t01 != 0u, t11 != 0u);
    float total = w.x + w.y + w.z + w.w;
    c = (colour_of(t00) * w.x + colour_of(t10) * w.y + colour_of(t01) * w.z + colour_of(t11) * w.w) / total;
    float s = (float((t00 >> 15) & 1u) * w.x + float((t10 >> 15) & 1u) * w.y + float((t01 >> 15) & 1u) * w.z +
               float((t11 >> 15) & 1u) * w.w) / total;
    stp = s >= 0.5;
  } else if (filter_mode == 2) {
    vec2 f = uv + u_shift;
    uint base = fetch_stable(ivec2(floor(f)));
    if (base == 0u) discard;
    stp = stp_of(base);
    c = supersample(f, base, dx, dy);
  } else if (filter_mode == 3) {
    ivec2 e = ivec2(floor(uv));
    uint base = fetch_stable(e);
    if (base == 0u) discard;
    stp = stp_of(base);
    c = edge_directed(uv, e, base, abs(dx) + abs(dy));
  } else
#endif
  {
    uint t = fetch(ivec2(floor(uv)));
    if (t == 0u) discard;
    c = colour_of(t);
    stp = (t & 0x8000u) != 0u;
  }
#if CV_FULL_SAMPLING
  if ((v_mode.y & 16) != 0 && v_mode.x == 0) c = level_of_detail(uv, c, stp, dx, dy);
#endif
#if !CV_PLAIN
  if (u_bcls != 0) {
    bool additive_stp = stp && (semi == 2 || semi == 4);
    if (u_bcls == 1 && !(v_3d > 0.999 || additive_stp)) discard;
    if (u_bcls == 2 && semi != 0 && stp) discard;
    frag = vec4(0.0);
    blend_factor = vec4(0.0);
    return;
  }
#endif
  if (u_semipass == 1 && stp) discard;
  if (u_semipass == 2 && !stp) discard;
#if CV_PLAIN
  if (v_flags.y == 0) c = clamp(c * v_col_affine * 2.0, 0.0, 1.0);
#else
  if (v_flags.y == 0) {
    vec3 vc = v_mode.w != 0 ? v_col_persp : v_col_affine;
    c = clamp(c * vc * 2.0, 0.0, 1.0);
  }
  if (u_dither != 0 && (v_flags.z & 8) != 0) c = dither(c, v_native);
#endif
  float dst = 0.0;
  if (u_semimode == 4 && semi != 0 && stp) {
    int mode = semi - 1;
    dst = mode == 0 ? 0.5 : 1.0;
    if (mode == 0) c *= 0.5;
    if (mode == 3) c *= 0.25;
  }
  frag = vec4(c, (stp || u_maskset != 0) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Maps the 1024 x 512 VRAM onto the clip range: with u_shift 0, (512, 256) lands at (0, 0) and
// (1024, 512) at (1, 1). Dividing by native sizes lets the same vertices serve at any surface
// scale, with the viewport supplying the factor. y is not flipped, so VRAM rows and GL rows count
// the same way and a fragment stage can turn gl_FragCoord straight into a source texel. u_shift is
// in native pixels and is added as place() adds it, so equal values make copied rectangles line up
// with drawn ones.
const char* const kGlCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// Places copies on a surface with a horizontal range of its own: u_xoff slides x, and u_xhalf is
// half the width in native pixels, so it must not be 0. With u_shift 0, u_xoff -64 and u_xhalf
// 256, x 320 lands at 256 / 256 - 1 = 0, the centre, and x 64 at the left edge. The formula is
// place()'s without stretch_x() and u_guard, so a copy lines up with geometry drawn at u_xscale 1
// and u_guard 1. With u_xoff 0 and u_xhalf 512 the result equals that of kGlCopyVs.
const char* const kGlWideCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Reads one source texel per pixel. The integer division comes before the offset, so u_src_off
// counts source texels: with u_src_div 4 and offset 10, pixels 8 to 11 read column 12. Passes 1
// and 2 split the picture into unmasked and masked texels, so running both covers each pixel once;
// 0 takes everything. That test uses the source's mask, before u_maskset forces the written one.
// Snapping rounds to 8 bits, then drops 3: 100 becomes step 12, written as 12 / 31 or 96 / 255.
// Both snap to 12 again, so repeated copies do not drift.
const char* const kGlCopyFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_stp_pass, u_maskset, u_src_div, u_snap;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
  bool masked = t.a >= 0.5;
  if (u_stp_pass == 1 && masked) discard;
  if (u_stp_pass == 2 && !masked) discard;
  vec3 c = t.rgb;
  // Onto the 5-bit steps the 16-bit read-back takes (1: the k / 31 basis, 2: k * 8 / 255).
  if (u_snap != 0) {
    vec3 k = floor(floor(c * 255.0 + 0.5) / 8.0);
    c = u_snap == 2 ? k * 8.0 / 255.0 : k / 31.0;
  }
  frag = vec4(c, (masked || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Packs the scaled surface into 16-bit words, one per native pixel. It takes the first sample of
// each u_scale block, so at scale 4 pixel (3, 2) reads (12, 8); averaging would invent colours and
// mix mask bits. Adding 0.5 rounds to the nearest 8-bit value before the shift, which returns both
// colour bases to their step: step 12 is stored as 96 or 99, and either gives 12. Steps 12, 0, 31
// with the mask set make 12 + 31744 + 32768 = 64524. The target needs an unsigned integer format
// to match frag16.
const char* const kGlResolveFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag16;
void main() {
  vec4 t = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
  uvec3 c = uvec3(t.rgb * 255.0 + 0.5) >> 3u;
  frag16 = c.r | (c.g << 5u) | (c.b << 10u) | (t.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Keeps the pixels whose source texel has its mask bit set, by the 0.5 threshold that kGlCopyFs
// and kGlResolveFs also use. The colour written is a constant, so the result lies in which
// fragments survive: the discard keeps unmasked ones from reaching a stencil write. u_off is the
// destination position minus the source position: with (16, 0), pixel (20, 5) reads texel (4, 5).
// There is no scale factor, so both sides must have the same scale, and the drawn area has to stay
// within the source because texelFetch does not clamp its coordinates.
const char* const kGlMaskStencilFs = R"(#version 330
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
  frag = vec4(0.0);
}
)";

// Carries a surface from scale u_old to u_new by nearest sample. d / u_new is the native pixel and
// d % u_new the place inside its block, so a pixel reads from its own native pixel's block. From 2
// to 4, d 7 is pixel 1, rest 3, and reads 2 + 3 * 2 / 4 = 3; from 4 to 2, d 3 reads 4 + 1 * 4 / 2
// = 6. A rest of 0 reads the block's first sample, the one kGlResolveFs takes, so native values
// survive the change. d must not be negative, where GLSL leaves % undefined.
const char* const kGlRescaleFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_old, u_new;
uniform ivec2 u_off, u_src_off;
out vec4 frag;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  frag = texelFetch(u_src, u_src_off + (d / u_new) * u_old + ((d % u_new) * u_old) / u_new, 0);
}
)";

// Generated frames. The depth map holds per pixel (inverse view depth, class, view, 1) at twice the native
// resolution: inverse depth is affine in screen space, so the plain interpolation is exact; class and view are
// flat.
const char* const kGlDepthMapVs = R"(#version 330
layout(location = 0) in vec4 a_pos;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_inv;
flat out float v_class;
flat out float v_view;
void main() {
  v_inv = a_pos.z;
  v_class = a_pos.w;
  v_view = a_view;
  gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, a_pos.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Stores plain numbers rather than a colour, so the target must hold values above 1 and fine
// fractions: class and view go up to 3, and a depth of 512 is written as 1 / 512 = 0.00195.
// kGlMeshVs reads all three; a red of 0 or less, or a class other than 1, drops the cell.
// kGlCompositeFs reads the class alone. Class and view arrive flat because a blend between 1 and 3
// would read as class 2 on the way. A texel left at zero counts as class 0, where the composite
// shows the captured frame.
const char* const kGlDepthMapFs = R"(#version 330
in float v_inv;
flat in float v_class;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_inv, v_class, v_view, 1.0); }
)";

// The mesh: two triangles per native pixel cell, no vertex data. A cell whose four corners are warpable 3D
// geometry of one view at similar depths moves with its view's camera; any other cell is dropped (the copied
// frame shows there).
const char* const kGlMeshVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid, u_size, u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec2 v_src;
flat out int v_bad;
vec4 zat(vec2 g) { return texelFetch(u_z, ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0)), 0); }
void main() {
  int cell = gl_VertexID / 6, c = gl_VertexID % 6;
  int columns = int(u_grid.x) - 1;
  vec2 base = vec2(float(cell % columns), float(cell / columns));
  vec2 corner = c == 0 ? vec2(0.0) : (c == 1 || c == 3) ? vec2(1.0, 0.0) : (c == 2 || c == 5) ? vec2(0.0, 1.0)
                                                                                           : vec2(1.0);
  vec2 p = base + corner;
  bool bad = false;
  float zmin = 3.0e38, zmax = 0.0, view = -1.0;
  for (int k = 0; k < 4; ++k) {
    vec4 t = zat(base + vec2(float(k & 1), float(k >> 1)));
    if (t.g < 0.5 || t.g > 1.5 || t.r <= 0.0) {
      bad = true;
    } else {
      float z = 1.0 / t.r;
      zmin = min(zmin, z);
      zmax = max(zmax, z);
    }
    if (k == 0) view = t.b;
    else if (t.b != view) bad = true;
  }
  if (zmax > zmin * 1.06 + 4.0) bad = true;
  vec2 np = p;
  float depth = 1.0;
  if (!bad) {
    vec4 t = zat(p);
    int v = clamp(int(floor(t.b + 0.5)), 0, 3);
    vec4 V = u_view[v];
    float Z = 1.0 / t.r;
    vec2 rel = p - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                   dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
    Pt.z = max(Pt.z, max(16.0, Z / 4.0));
    np = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
    depth = clamp(Pt.z / 262144.0, 0.0, 1.0);
  }
  v_src = p;
  v_bad = bad ? 1 : 0;
  gl_Position = vec4(np / u_size * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
)";

// Paints a moved cell with the captured frame's pixels. v_src is the position before the move, so
// each fragment looks up where its point was: with u_S 4 and u_srcorg (0, 0), v_src (10.25, 3)
// reads texel (41, 12). kGlMeshVs judges a cell by its four corners whichever vertex it is
// placing, so the six vertices agree on v_bad and a cell is dropped whole. Corner depths 1000 and
// 1060 pass its limit of 1000 * 1.06 + 4 = 1064, and 1070 fails, which keeps the mesh from
// stretching across an object's outline.
const char* const kGlMeshFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 frag;
void main() {
  if (v_bad != 0) discard;
  if (u_dbg == 1) {
    frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
    return;
  }
  frag = texelFetch(u_src, ivec2((u_srcorg + v_src) * u_S), 0);
}
)";

// The composite over the warped area: what must not move is put back from the captured frame (class 0), small
// elements that moved show the other frame's pixels (class 3), warped and unwarpable 3D stay as drawn.
const char* const kGlCompositeVs = R"(#version 330
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// Has to run after the mesh is drawn, because classes 1 and 2 are discarded to leave those pixels
// showing. p is the native position and the depth map has two texels per native pixel: with u_S 4
// and u_org (0, 0), pixel (42, 20) has its centre at p = (10.6, 5.1) and reads depth texel (21,
// 10). t stays at full scale, so restored pixels are exact copies. Class 3 falls back to u_src
// when there is no other frame. u_dbg 2 paints the classes instead: 1 black, 2 yellow, 3 magenta,
// and 0 red with half blue.
const char* const kGlCompositeFs = R"(#version 330
uniform sampler2D u_src, u_z, u_prev;
uniform int u_has_prev, u_dbg;
uniform vec2 u_zsize, u_org, u_srcorg;
uniform float u_S;
out vec4 frag;
void main() {
  vec2 p = (gl_FragCoord.xy - u_org) / u_S;
  vec4 z = texelFetch(u_z, ivec2(clamp(2.0 * p, vec2(0.0), u_zsize - 1.0)), 0);
  ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
  int cls = int(floor(z.g + 0.5));
  if (u_dbg == 2) {
    frag = vec4(cls == 1 ? 0.0 : 1.0, cls == 2 ? 1.0 : 0.0, cls == 3 ? 1.0 : (cls == 0 ? 0.5 : 0.0), 1.0);
    return;
  }
  if (z.g > 2.5) {
    frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
    return;
  }
  if (cls == 1 || cls == 2) discard;
  frag = texelFetch(u_src, t, 0);
}
)";
