// The built-in presets and the four built-in shaders they name. The shaders are fragment bodies written against
// the pass preamble (v_uv, o, u_rcp, u_size, u_org and one sampler per input); each declares its own uniform.
#include <cstring>

#include "render_gl/present/post_preset.h"

namespace {

// Supplies the text of the built-in post effects: GLSL fragment bodies, and presets that chain
// them into passes, both found by name through the two lookups at the end. This first shader
// smooths edges. It measures luma contrast around a pixel, picks the edge's direction, walks both
// ways along it until the luma leaves the edge's average, and shifts the sample toward the far
// side by how near the closer end is. A second offset from the average of the eight neighbours
// softens single pixels; the larger offset wins.
const char* const kFxaa = R"(uniform float u_quality;
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float fx_at(vec2 p) { return fx_luma(texture(u_tex, p).rgb); }
float fx_step(int i) { return i == 1 ? 1.0 : i <= 4 ? 1.5 : i <= 7 ? 2.0 : 4.0; }
// The edge search and blend, for a pixel whose neighbourhood has contrast.
vec4 fx_edge(vec2 px, float lc, float ln, float ls, float le, float lw, float range, bool hq) {
  float lne = fx_at(v_uv + px), lsw = fx_at(v_uv - px);
  float lnw = fx_at(v_uv + vec2(-px.x, px.y)), lse = fx_at(v_uv + vec2(px.x, -px.y));
  float edge_h = abs(-2.0 * lw + lnw + lsw) + 2.0 * abs(-2.0 * lc + ln + ls) + abs(-2.0 * le + lne + lse);
  float edge_v = abs(-2.0 * ln + lnw + lne) + 2.0 * abs(-2.0 * lc + lw + le) + abs(-2.0 * ls + lsw + lse);
  bool horizontal = edge_h >= edge_v;
  float l1 = horizontal ? ls : lw, l2 = horizontal ? ln : le;
  float g1 = l1 - lc, g2 = l2 - lc;
  bool side1 = abs(g1) >= abs(g2);
  float limit = 0.25 * max(abs(g1), abs(g2));
  float step_len = horizontal ? px.y : px.x;
  float local = 0.5 * ((side1 ? l1 : l2) + lc);
  if (side1) step_len = -step_len;
  vec2 start = v_uv;
  if (horizontal) start.y += 0.5 * step_len; else start.x += 0.5 * step_len;
  vec2 along = horizontal ? vec2(px.x, 0.0) : vec2(0.0, px.y);
  vec2 uv1 = start - along, uv2 = start + along;
  float end1 = fx_at(uv1) - local, end2 = fx_at(uv2) - local;
  bool done1 = abs(end1) >= limit, done2 = abs(end2) >= limit;
  int steps = hq ? 11 : 7;
  for (int i = 1; i <= steps; ++i) {
    if (done1 && done2) break;
    float k = fx_step(i);
    if (!done1) { uv1 -= along * k; end1 = fx_at(uv1) - local; done1 = abs(end1) >= limit; }
    if (!done2) { uv2 += along * k; end2 = fx_at(uv2) - local; done2 = abs(end2) >= limit; }
  }
  float d1 = horizontal ? v_uv.x - uv1.x : v_uv.y - uv1.y;
  float d2 = horizontal ? uv2.x - v_uv.x : uv2.y - v_uv.y;
  bool near1 = d1 < d2;
  float edge_offset = 0.5 - min(d1, d2) / (d1 + d2);
  bool opposite = ((near1 ? end1 : end2) < 0.0) != (lc - local < 0.0);
  if (!opposite) edge_offset = 0.0;
  float mean = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;
  float s = clamp(abs(mean - lc) / range, 0.0, 1.0);
  s = (3.0 - 2.0 * s) * s * s;
  s = 0.75 * s * s;
  vec2 uv = v_uv;
  float offset = max(edge_offset, s);
  if (horizontal) uv.y += offset * step_len; else uv.x += offset * step_len;
  return vec4(texture(u_tex, uv).rgb, 1.0);
}
void main() {
  vec2 px = u_rcp;
  vec4 centre = texture(u_tex, v_uv);
  float lc = fx_luma(centre.rgb);
  float ln = fx_at(v_uv + vec2(0.0, px.y)), ls = fx_at(v_uv - vec2(0.0, px.y));
  float le = fx_at(v_uv + vec2(px.x, 0.0)), lw = fx_at(v_uv - vec2(px.x, 0.0));
  float lmax = max(lc, max(max(ln, ls), max(le, lw)));
  float range = lmax - min(lc, min(min(ln, ls), min(le, lw)));
  bool hq = u_quality > 0.5;
  // Flat neighbourhoods keep their colour exactly: most of a picture costs five taps, and a block of pixels
  // without contrast skips the search as a whole.
  o = centre;
  if (range >= max(hq ? 0.0417 : 0.0625, 0.125 * lmax)) o = fx_edge(px, lc, ln, ls, le, lw, range, hq);
}
)";

// Keeps the bright part of masked pixels. The mask is averaged over four points a quarter of a
// target pixel from the centre, so partly covered pixels glow partly. The threshold has a soft
// knee of 0.15 either side: at u_thr 0.55 a peak channel of 0.40 gives 0, 0.55 gives about 0.0375,
// and 0.70 gives 0.15, where the curve meets the straight line l - u_thr. Dividing by the peak
// channel keeps the hue.
const char* const kBloomBright = R"(uniform float u_thr;
void main() {
  vec2 d = vec2(0.25) / u_size;
  float m = 0.25 * (texture(u_mask, v_uv + d).r + texture(u_mask, v_uv - d).r +
                    texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r);
  vec3 c = texture(u_tex, v_uv).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  const float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 0.00001);
  o = vec4(c * max(s, l - u_thr) / max(l, 0.0001), 1.0);
}
)";

// One direction of a separable blur. The weights add up to 1 (0.2270270 + 2 * 0.3162162 + 2 *
// 0.0702703), so brightness is kept. The offsets fall between texel centres and count on linear
// filtering: with u_dir of length 1, five fetches take in nine texels. A nearest-filtered input
// would break that.
const char* const kBlur = R"(uniform vec2 u_dir;
void main() {
  vec2 d = u_dir * u_rcp;
  vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
  c += (texture(u_tex, v_uv + d * 1.3846154).rgb + texture(u_tex, v_uv - d * 1.3846154).rgb) * 0.3162162;
  c += (texture(u_tex, v_uv + d * 3.2307692).rgb + texture(u_tex, v_uv - d * 3.2307692).rgb) * 0.0702703;
  o = vec4(c, 1.0);
}
)";

// Lays the blurred glow over the window. gl_FragCoord counts from the window's corner but the mask
// starts at the picture's, hence u_org: with the picture at x 160, window column 200 reads mask
// column 40. The clamp keeps the screen blend's factor, 1 minus the source, from falling below 0.
const char* const kBloomComposite = R"(uniform float u_strength;
void main() {
  // Glow lands only where the frame drew its sources; alpha 0 leaves the window's alpha alone under screen blend.
  if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
  o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Quality 0 searches up to 12.5 pixels each way (1, then seven steps adding 11.5). It leaves a
// pixel alone when its contrast is below the larger of 0.0625 and an eighth of the brightest luma:
// 0.0625 at luma 0.4, 0.1 at luma 0.8.
const char* const kFxaaPreset = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";
// Quality 1 takes eleven steps, reaching 28.5 pixels, and lowers the contrast floor to 0.0417, so
// fainter edges are smoothed too.
const char* const kFxaaHqPreset = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";
// The order of passes is part of the effect, since `previous` means the pass just before. Each
// horizontal blur is followed by a vertical one of the same reach, and the reach grows from 1 to 3
// to widen the glow. At scale 0.25 a 1280 x 720 picture is blurred at 320 x 180, and the
// half-float targets keep faint glow that 8-bit steps would lose.
const char* const kBloomPreset =
    "# Glow from 3D and additive primitives only, which the mask records.\n"
    "# Generated frames reuse the real frame's bright and blur passes and run only the masked composite over\n"
    "# their own picture.\n"
    "# No pass copies the full-size image: the bright pass reads it already scaled down, and the composite\n"
    "# blends onto the window.\n"
    "pfx 1\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\nscale 0.25\n"
    "format rgba16f\ngenerated reuse\nuniform u_thr 0.55\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 3\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "uniform u_strength 1.0\nblend screen\n";

struct Named {
  const char* name;
  const char* text;
};
// These names are what follows `builtin:` in the presets' shader lines, so renaming one means
// changing both.
constexpr Named kShaders[] = {
    {"fxaa", kFxaa}, {"bloom_bright", kBloomBright}, {"blur", kBlur}, {"bloom_composite", kBloomComposite}};
// The effect runner asks for its built-in slots by these names.
constexpr Named kPresets[] = {{"bloom", kBloomPreset}, {"fxaa", kFxaaPreset}, {"fxaa_hq", kFxaaHqPreset}};

}  // namespace

// The match is exact and case-sensitive; a null or unknown name gives null. The text is static, so
// the caller must not free it.
const char* builtin_shader_text(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Named& s : kShaders) {
    if (std::strcmp(s.name, name) == 0) return s.text;
  }
  return nullptr;
}

// Works like the shader lookup, and null is again the answer for a name without a preset.
const char* builtin_preset_text(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Named& p : kPresets) {
    if (std::strcmp(p.name, name) == 0) return p.text;
  }
  return nullptr;
}
