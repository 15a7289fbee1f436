// Precise-vertex triangles and depth: the precision settings, the depth-tested decision, the depth buffer's clears,
// the depth state around a flush, the precise-depth codes of batched vertices, seam closing and the triangle log.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/surfaces/pgxp_seam.h"

namespace {

// R is the state shared by every step here. set_pgxp_depth and gl_depth_invalidate clear
// depth_valid, and pgxp_depth_clear_check then has the buffer cleared, which sets it again. The
// perspective depths kept in R describe one triangle at a time and count only while
// perspective_depths_valid is set.
GlRenderer& R = gl_renderer;

// Floats per vertex. Both layouts start with x and y. A flat vertex has three interpolated values
// from slot 2 and its depth code in slot 5; a textured one has two from slot 2, three from slot 4,
// its depth code in slot 7 and q in slot 19.
constexpr int kFlatStride = 6, kTexturedStride = 27;

// A decimal number switch: unset or empty keeps the default; anything that is not a whole finite number keeps it
// too, with one line naming the switch.
float number_switch(const char* name, float fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return fallback;
  char* end = nullptr;
  const double parsed = std::strtod(v, &end);
  // end == v catches text with no leading number, *end catches trailing characters as in "1.5px",
  // and isfinite rejects "inf" and "nan", which strtod accepts.
  if (end == v || *end != '\0' || !std::isfinite(parsed)) {
    std::printf("corvaline: %s is not a number (\"%s\"); using %g\n", name, v, static_cast<double>(fallback));
    return fallback;
  }
  return static_cast<float>(parsed);
}

void read_switches() {
  // The environment is read once per run, so later changes to these variables have no effect.
  if (R.pgxp_switches_read != 0) return;
  R.pgxp_switches_read = 1;
  R.depth_near = number_switch("PSX_PGXP_DEPTH_NEAR", 1024.0f);
  const float tolerance = number_switch("PSX_PGXP_DEPTH_TOL", 0.02f);
  R.depth_tolerance = tolerance < 0.0f ? 0.0f : (tolerance > 0.5f ? 0.5f : tolerance);
  const float seam = number_switch("PSX_PGXP_SEAM_PX", 1.0f);
  R.seam_px = seam < 0.0f ? 0.0f : seam;
  const char* path = std::getenv("PSX_PGXP_TRI_LOG");
  R.tri_log_path[0] = '\0';
  if (path != nullptr && std::strlen(path) <= 399) std::snprintf(R.tri_log_path, sizeof R.tri_log_path, "%s", path);
  else if (path != nullptr) std::printf("corvaline: PSX_PGXP_TRI_LOG is longer than 399 characters; no triangle log\n");
}

// The triangle log is written while "<path>.on" exists: opened for appending once, closed when that file goes.
FILE* tri_log_file() {
  read_switches();
  if (R.tri_log_path[0] == '\0') return nullptr;
  // Room for the longest path (size - 1), ".on" and the terminator: size - 1 + 4 = size + 3. The
  // second memcpy copies four bytes to bring the terminator along.
  char on[sizeof R.tri_log_path + 3];
  const size_t n = strnlen(R.tri_log_path, sizeof R.tri_log_path - 1);
  std::memcpy(on, R.tri_log_path, n);
  std::memcpy(on + n, ".on", 4);
  struct stat st;
  // Checked for each line logged, so creating or deleting the ".on" file switches the log while
  // the program runs.
  if (stat(on, &st) != 0) {
    gl_close_tri_log();
    return nullptr;
  }
  if (R.tri_log == nullptr) R.tri_log = std::fopen(R.tri_log_path, "a");
  return static_cast<FILE*>(R.tri_log);
}

// "%c %d %d %d" (kind, depth-tested, blend, depths valid), each vertex's x, y and depth, and the draw area.
void log_line(char kind, int32_t depth_tested, int32_t blend, const float* v, int32_t stride, const float* z) {
  FILE* log = tri_log_file();
  if (log == nullptr) return;
  std::fprintf(log, "%c %d %d %d", kind, depth_tested, blend, z != nullptr ? 1 : 0);
  for (int k = 0; k < 3; ++k) {
    std::fprintf(log, " %.3f %.3f %.1f", static_cast<double>(v[k * stride]), static_cast<double>(v[k * stride + 1]),
                 z != nullptr ? static_cast<double>(z[k]) : 0.0);
  }
  std::fprintf(log, " area %d %d %d %d\n", R.draw_area[0], R.draw_area[1], R.draw_area[2], R.draw_area[3]);
}

// Two triangles of depth-clear vertices (at the far plane) over the draw area, 1024 columns beyond each side so
// that the wide step's repetition covers the margins too; drawn depth-only.
void clear_depth_buffer() {
  R.depth_valid = 1;
  // Pending batches have to go out first: they belong to the old depth contents, and the flat
  // vertex store is overwritten from index 0 just below.
  gl_flush_batches(kSiteDepthClear);
  // draw_area holds inclusive edges, hence the + 1: columns 0 to 319 give a quad from -1024 to
  // 1344.
  const float left = static_cast<float>(R.draw_area[0] - 1024), right = static_cast<float>(R.draw_area[2] + 1 + 1024);
  const float top = static_cast<float>(R.draw_area[1]), bottom = static_cast<float>(R.draw_area[3] + 1);
  const float corners[6][2] = {{left, top},     {right, top},    {left, bottom},
                               {right, top},    {right, bottom}, {left, bottom}};
  for (int i = 0; i < 6; ++i) R.store->flat[i] = GlFlatVertex{corners[i][0], corners[i][1], 0.0f, 0.0f, 0.0f, -1.0f};
  R.flat_count = 6;
  R.flat_lines = 0;
  R.flat_blend = -1;
  R.flat_set_mask = R.set_mask;
  R.flat_class = 0;
  // Mode 2 makes gl_depth_begin write depth unconditionally with colour writes off.
  R.flat_depth_mode = 2;
  R.flat_3d = 0;
  R.flat_dither_any = 0;
  R.flat_persp_any = 0;
  gl_note_break_site(1, kSiteDepthClearBatch);
  gl_flush_flat_batch();
  ++R.depth_clears;
  // A reason outside 0 to 4 is counted in slot 0.
  ++R.depth_clear_reasons[R.depth_pending >= 0 && R.depth_pending < 5 ? R.depth_pending : 0];
  if (FILE* log = tri_log_file()) std::fputs("C\n", log);
  // Accounts for the triangle that prompted the clear, as pgxp_depth_clear_check does itself when
  // no clear is needed.
  R.depth_drawn = 1;
  ++R.depth_tested;
}

}  // namespace

void gl_update_wants_pgxp() {
  renderer_flags.wants_precise_vertices =
      R.pgxp_depth != 0 || R.pgxp_color_perspective != 0 || R.pgxp_seam != 0 || R.post_mask_demand != 0 ? 1 : 0;
}

int32_t set_pgxp_depth(int32_t on) {
  gl_acquire_named("set_pgxp_depth");
  R.pgxp_depth = on != 0 ? 1 : 0;
  // Depth left from before the switch must not be tested against, so the next check clears the
  // buffer; dropping the perspective depths keeps triangles untested until new ones are set.
  R.depth_valid = 0;
  R.depth_pending = 0;
  R.perspective_depths_valid = 0;
  gl_update_wants_pgxp();
  return gl_wants_pgxp();
}

int32_t set_pgxp_color_perspective(int32_t on) {
  gl_acquire_named("set_pgxp_color_perspective");
  R.pgxp_color_perspective = on != 0 ? 1 : 0;
  gl_update_wants_pgxp();
  return gl_wants_pgxp();
}

int32_t set_pgxp_seam(int32_t mode) {
  gl_acquire_named("set_pgxp_seam");
  // 0 is off, 1 widens by seam_px internal pixels and 2 by a fixed half VRAM pixel; see
  // gl_precise_triangle.
  R.pgxp_seam = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
  gl_update_wants_pgxp();
  return gl_wants_pgxp();
}

void set_pgxp_depth_threshold(float threshold) {
  gl_acquire_named("set_pgxp_depth_threshold");
  R.pgxp_depth_threshold = threshold;
}

void pgxp_depth_clear_reasons(uint64_t out[5]) {
  if (out == nullptr) return;
  gl_acquire_named("pgxp_depth_clear_reasons");
  for (int i = 0; i < 5; ++i) out[i] = R.depth_clear_reasons[i];
}

void pgxp_render_stats(uint64_t* tested, uint64_t* clears, uint64_t* seams) {
  gl_acquire_named("pgxp_render_stats");
  if (tested != nullptr) *tested = R.depth_tested;
  if (clears != nullptr) *clears = R.depth_clears;
  if (seams != nullptr) *seams = R.seam_expansions;
}

// Decides by the nearest vertex: with a near limit of 1024, depths 900, 2000 and 3000 are not
// tested, while 1024, 2000 and 3000 are. NaN depths are skipped, and three NaNs mean untested.
int32_t pgxp_depth_tested(int32_t blend, const float depths[3]) {
  if (blend != -1 || R.pgxp_depth == 0 || R.precise_valid == 0 || R.perspective_depths_valid == 0) return 0;
  read_switches();
  float nearest = 0.0f;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(depths[i])) continue;
    nearest = any && nearest < depths[i] ? nearest : depths[i];
    any = true;
  }
  return any && R.depth_near <= nearest ? 1 : 0;
}

void pgxp_depth_clear_check() {
  const float* z = R.perspective_depths;
  const float avg = (z[0] + z[1] + z[2]) * 0.33333334f;
  const float t = R.pgxp_depth_threshold;
  // A jump away from the viewer by at least the threshold starts a fresh depth buffer: with
  // threshold 500, going from an average of 1000 to 1600 clears. A move nearer never does, and a
  // threshold of zero or less turns the test off.
  if (R.depth_drawn != 0 && t > 0.0f && t <= avg - R.depth_prev_avg) {
    R.depth_pending = 3;
    R.depth_prev_avg = avg;
    clear_depth_buffer();
    return;
  }
  R.depth_prev_avg = avg;
  if (R.depth_valid != 0) {
    R.depth_drawn = 1;
    ++R.depth_tested;
    return;
  }
  clear_depth_buffer();
}

void gl_depth_invalidate(int32_t reason) {
  if (R.pgxp_depth == 0) return;
  R.depth_valid = 0;
  R.depth_pending = reason;
}

// A depth-tested batch first writes its own unbiased depth (a depth-only pass), then draws its colour biased
// toward the viewer by the tolerance without writing depth: its triangles hide one another by depth as well as
// the earlier batches' (a colour pass before the depth pass would draw one batch's triangles in submission order),
// and coplanar neighbours within the tolerance do not fight.
void gl_depth_begin(int32_t depth_mode, int textured, int32_t count) {
  // The caller must have the batch's program and vertices bound, since mode 1 sets uniforms and
  // draws here.
  if (depth_mode == 0) return;
  glf.Enable(GL_DEPTH_TEST);
  if (depth_mode == 2) {
    glf.DepthMask(GL_TRUE);
    // GL_ALWAYS lets the far-plane vertices replace nearer depths, which a comparing function
    // would reject.
    glf.DepthFunc(GL_ALWAYS);
    glf.Disable(GL_STENCIL_TEST);
    glf.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    return;
  }
  read_switches();
  const int32_t zbias = textured ? R.tex_uniforms->zbias : R.u_flat.zbias;
  // Remembered because the depth pass runs without stencil and blending, while the colour pass
  // needs them as the caller set them.
  const bool stencil = glf.IsEnabled(GL_STENCIL_TEST) != GL_FALSE, blend = glf.IsEnabled(GL_BLEND) != GL_FALSE;
  glf.Disable(GL_STENCIL_TEST);
  glf.Disable(GL_BLEND);
  glf.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glf.DepthMask(GL_TRUE);
  // Stays in force for the colour pass, where a triangle must pass against the equal depth it has
  // just written.
  glf.DepthFunc(GL_LEQUAL);
  glf.Uniform1f(zbias, 0.0f);
  if (textured) glf.Uniform1i(R.tex_uniforms->semipass, 0);
  glf.DrawArrays(GL_TRIANGLES, 0, count);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (stencil) glf.Enable(GL_STENCIL_TEST);
  if (blend) glf.Enable(GL_BLEND);
  glf.DepthMask(GL_FALSE);
  glf.Uniform1f(zbias, R.depth_tolerance);
}

void gl_depth_end(int32_t depth_mode, int textured) {
  if (depth_mode == 0) return;
  if (depth_mode == 1) glf.Uniform1f(textured ? R.tex_uniforms->zbias : R.u_flat.zbias, 0.0f);
  // glClear obeys the depth mask, so leaving it off would turn later depth clears into no-ops.
  glf.DepthMask(GL_TRUE);
  glf.Disable(GL_DEPTH_TEST);
  if (depth_mode == 2) glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Rewrites the three vertices in place: optional seam widening first, then the depth codes, which
// must carry the widened corners' depths.
void gl_precise_triangle(int textured, float* v, int32_t depth_tested, int32_t blend) {
  const int32_t stride = textured ? kTexturedStride : kFlatStride;
  const bool depths = R.precise_valid != 0 && R.perspective_depths_valid != 0;
  float z[3] = {R.perspective_depths[0], R.perspective_depths[1], R.perspective_depths[2]};
  float* q = textured ? v + 19 : nullptr;
  const int32_t cp = R.pgxp_color_perspective != 0 ? 1 : 0;
  if (depth_tested && depths && R.pgxp_seam != 0) {
    read_switches();
    // In VRAM pixels: seam_px 1 at scale 4 gives 0.25. At 1x the width is zero.
    const float width = R.internal_scale < 2 ? 0.0f
                        : R.pgxp_seam == 1 ? R.seam_px / static_cast<float>(R.internal_scale)
                                           : 0.5f;
    float x[3] = {v[0], v[stride], v[2 * stride]}, y[3] = {v[1], v[stride + 1], v[2 * stride + 1]};
    float lambda[9];
    if (pgxp_seam_expand(x, y, width, lambda) != 0) {
      ++R.seam_expansions;
      for (int k = 0; k < 3; ++k) {
        v[k * stride] = x[k];
        v[k * stride + 1] = y[k];
      }
      const float inverse[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
      // Copied before the loop below overwrites q, since each new corner is a mix of all three old
      // values.
      const float old_q[3] = {q ? q[0] : 0.0f, q ? q[stride] : 0.0f, q ? q[2 * stride] : 0.0f};
      const bool q_valid = textured && R.vertex_depths_valid != 0;
      if (textured) {
        pgxp_reinterpolate(lambda, v + 2, stride, 2, q_valid ? old_q : nullptr);
        // Slots 4 to 6 are weighted by perspective only when that setting is on, with 1/z standing
        // in when the vertices carry no valid q.
        pgxp_reinterpolate(lambda, v + 4, stride, 3, cp ? (q_valid ? old_q : inverse) : nullptr);
      } else {
        pgxp_reinterpolate(lambda, v + 2, stride, 3, cp ? inverse : nullptr);
      }
      for (int k = 0; k < 3; ++k) {
        const float* l = lambda + 3 * k;
        // 1/z, not z, is linear across the screen. Depths 1000, 2000, 2000 with weights 1.2, -0.1,
        // -0.1 give 0.0011, so about 909. Negative weights can push the sum to zero or below; the
        // corner then keeps its old depth.
        const double sum = l[0] / double{z[0]} + l[1] / double{z[1]} + l[2] / double{z[2]};
        float nz = sum > 1e-9 ? static_cast<float>(1.0 / sum) : R.perspective_depths[k];
        // The upper bound keeps the depth below the 65536 that the code adds as a flag.
        z[k] = nz < 1.0f ? 1.0f : (nz > 65535.0f ? 65535.0f : nz);
        if (q_valid) {
          const double nq = l[0] * double{old_q[0]} + l[1] * double{old_q[1]} + l[2] * double{old_q[2]};
          q[k * stride] = nq > 1e-9 ? static_cast<float>(nq) : old_q[k];
        }
      }
    }
  }
  if (depths) {
    for (int k = 0; k < 3; ++k) {
      // Written this way round so that NaN is skipped along with zero and negative depths.
      if (!(z[k] > 0.0f)) continue;
      // The perspective setting travels as an added 65536: depth 2000 becomes 67536 with it on and
      // stays 2000 with it off.
      const float code = z[k] + 65536.0f * static_cast<float>(cp);
      // Textured vertices have the slot replaced by the negated code; flat ones add twice the
      // code, so the slot's earlier value still counts.
      if (textured) v[k * stride + 7] = -code;
      else v[k * stride + 5] += 2.0f * code;
    }
    if (textured) R.tex_persp_any = 1;
    else R.flat_persp_any = 1;
  }
  // Also entered while the switches are unread, because logging is what reads them; after that an
  // empty path skips the call.
  if (R.tri_log_path[0] != '\0' || R.pgxp_switches_read == 0) {
    log_line(textured ? 'T' : 'G', depth_tested, blend, v, stride, depths ? z : nullptr);
  }
}

void pgxp_tri_log(char kind, int32_t depth_tested, int32_t blend, const float* v, int32_t stride) {
  const bool depths = R.precise_valid != 0 && R.perspective_depths_valid != 0;
  // Logs the depths as supplied, whereas gl_precise_triangle logs them after seam widening.
  log_line(kind, depth_tested, blend, v, stride, depths ? R.perspective_depths : nullptr);
}

void gl_close_tri_log() {
  // Harmless to repeat: tri_log_file calls this whenever the ".on" file is absent, and a later
  // reopening appends.
  if (R.tri_log != nullptr) std::fclose(static_cast<FILE*>(R.tri_log));
  R.tri_log = nullptr;
}
