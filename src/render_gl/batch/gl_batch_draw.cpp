// Drawing a batch into the full-VRAM surface: blend state for the four semi-transparency modes, the mask bit in
// stencil bit 0, and the opaque and semi-transparent texel passes of textured batches.
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

// The stencil state of the textured batch's last colour pass; the bloom-source passes put it back.
void textured_last_pass_state(const GlRenderer::TexturedUniforms& u, int32_t key, int32_t set_mask,
                              int32_t check_mask) {
  glf.Enable(GL_STENCIL_TEST);
  glf.StencilMask(1);
  if (key == 4) {
    glf.Enable(GL_BLEND);
    glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glf.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (set_mask) {
      glf.StencilFunc(GL_ALWAYS, 1, 1);
      glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glf.Disable(GL_STENCIL_TEST);
    }
    glf.Uniform1i(u.semipass, 0);
    return;
  }
  gl_apply_blend(key);
  const bool second_pass = key >= 0 || check_mask;
  if (check_mask) {
    glf.StencilFunc(GL_EQUAL, 0, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glf.StencilFunc(GL_ALWAYS, key >= 0 || set_mask ? 1 : 0, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
  glf.Uniform1i(u.semipass, second_pass ? 2 : 0);
}

// Stencil-only passes that record glow sources in stencil bit 1: the bit cleared under an opaque batch that is
// not 3D, set where the program keeps the fragment (3D, or additive) for semi-transparent or 3D batches.
template <typename Draw>
void bloom_source_passes(int32_t opaque, int32_t flag3d, int32_t bcls_location, Draw draw) {
  glf.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glf.Disable(GL_BLEND);
  glf.Enable(GL_STENCIL_TEST);
  glf.StencilMask(2);
  glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  if (opaque && flag3d != 1) {
    glf.StencilFunc(GL_ALWAYS, 0, 255);
    glf.Uniform1i(bcls_location, 2);
    draw();
  }
  if (!opaque || flag3d != 0) {
    glf.StencilFunc(GL_ALWAYS, 2, 255);
    glf.Uniform1i(bcls_location, 1);
    draw();
  }
  glf.Uniform1i(bcls_location, 0);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The rectangle the textured batch's n vertices cover, within the draw area, noted as where the stencil lags.
void note_batch_stencil(int32_t n) {
  const GlTexturedVertex* v = R.store->textured;
  float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
  for (int32_t i = 1; i < n; ++i) {
    x0 = v[i].x < x0 ? v[i].x : x0;
    y0 = v[i].y < y0 ? v[i].y : y0;
    x1 = v[i].x > x1 ? v[i].x : x1;
    y1 = v[i].y > y1 ? v[i].y : y1;
  }
  const int32_t* a = R.draw_area;
  const int32_t bx0 = static_cast<int32_t>(x0) - 1, by0 = static_cast<int32_t>(y0) - 1;
  const int32_t bx1 = static_cast<int32_t>(x1) + 1, by1 = static_cast<int32_t>(y1) + 1;
  gl_note_stale_vram_stencil(bx0 > a[0] ? bx0 : a[0], by0 > a[1] ? by0 : a[1], bx1 < a[2] ? bx1 : a[2],
                             by1 < a[3] ? by1 : a[3]);
}

// Opaque, single pass (per-texel factors) or two passes for one textured batch.
void textured_colour_passes(const GlRenderer::TexturedUniforms& u, int32_t n, int32_t key, int32_t set_mask,
                            int32_t check_mask, int32_t flush) {
  glf.Uniform1i(u.semimode, key < 0 ? 0 : key);
  // Into the full-VRAM surface without mask checking nothing reads the stencil: the mask bits go to alpha alone
  // (the batch's primitives noted the stencil as behind), and the two-pass modes keep their order of texels.
  const bool no_stencil = R.vram_pass != 0 && !check_mask;
  if (key == -1) {
    gl_apply_blend(-1);
    if (no_stencil) glf.Disable(GL_STENCIL_TEST);
    else gl_apply_mask_stencil(set_mask, check_mask);
    glf.Uniform1i(u.semipass, 0);
    glf.DrawArrays(GL_TRIANGLES, 0, n);
    if (check_mask && R.vram_pass != 0) {
      // The stencil of the batch's stp texels (their alpha set, their stencil not) catches up when a later draw
      // tests it; with set_mask every drawn texel inverted its bit already.
      if (!set_mask) note_batch_stencil(n);
    } else if (check_mask) {
      glf.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glf.StencilFunc(GL_EQUAL, 0, 1);
      glf.StencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
      glf.Uniform1i(u.semipass, 2);
      glf.DrawArrays(GL_TRIANGLES, 0, n);
      glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (!set_mask && flush) {
      R.mask_stencil_valid = 0;
      R.stencil_current = 0;
    }
    return;
  }
  if (key == 4) {
    glf.Enable(GL_BLEND);
    glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glf.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (set_mask && !no_stencil) {
      glf.Enable(GL_STENCIL_TEST);
      glf.StencilMask(1);
      glf.StencilFunc(GL_ALWAYS, 1, 1);
      glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glf.Disable(GL_STENCIL_TEST);
      if (flush) {
        R.mask_stencil_valid = 0;
        R.stencil_current = 0;
      }
    }
    glf.Uniform1i(u.semipass, 0);
    glf.DrawArrays(GL_TRIANGLES, 0, n);
    return;
  }
  gl_apply_blend(-1);
  if (no_stencil) glf.Disable(GL_STENCIL_TEST);
  else gl_apply_mask_stencil(set_mask, check_mask);
  glf.Uniform1i(u.semipass, 1);
  glf.DrawArrays(GL_TRIANGLES, 0, n);
  gl_apply_blend(key);
  if (!no_stencil) gl_apply_marking_stencil(check_mask);
  glf.Uniform1i(u.semipass, 2);
  glf.DrawArrays(GL_TRIANGLES, 0, n);
}

// Step 8 of a flat flush: GL lines, points (lines walked at 1x), triangles with recorded lines, or triangles.
void draw_flat(int32_t n, int32_t m, int lines) {
  if (m > 0) gl_draw_flat_with_lines(n, m);
  else glf.DrawArrays(lines == 2 ? GL_POINTS : (lines ? GL_LINES : GL_TRIANGLES), 0, n);
}

}  // namespace

// The colour passes, then, while bloom-source flagging is on, the stencil-only passes and the last colour pass's
// state again.
void gl_draw_textured_passes(const GlRenderer::TexturedUniforms& u, int32_t n, int32_t key, int32_t set_mask,
                             int32_t check_mask, int32_t flush, int32_t flag3d) {
  textured_colour_passes(u, n, key, set_mask, check_mask, flush);
  // A generated frame's replay leaves the glow mask of the real frame it reuses alone.
  if (R.post_mask_demand == 0 || R.replay_drawing != 0) return;
  bloom_source_passes(key == -1, flag3d, u.bcls, [n] { glf.DrawArrays(GL_TRIANGLES, 0, n); });
  textured_last_pass_state(u, key, set_mask, check_mask);
}

void gl_draw_flat_passes(int32_t n, int32_t m, int lines, int32_t blend, int32_t set_mask, int32_t flag3d,
                         int32_t depth_mode) {
  draw_flat(n, m, lines);
  if (R.post_mask_demand != 0 && depth_mode != 2 && R.replay_drawing == 0) {
    glf.Uniform1i(R.u_flat.badd, blend == 1 || blend == 3 ? 1 : 0);
    bloom_source_passes(blend < 0, m > 0 ? -1 : flag3d, R.u_flat.bcls, [n, m, lines] { draw_flat(n, m, lines); });
    gl_restore_flat_state(blend, set_mask, R.check_mask);
  }
}

void gl_restore_flat_state(int32_t blend, int32_t set_mask, int32_t check_mask) {
  glf.Uniform1i(R.u_flat.bcls, 0);
  glf.Uniform1i(R.u_flat.badd, 0);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_apply_blend(blend);
  gl_apply_mask_stencil(set_mask, check_mask);
}

void gl_drawing_viewport(int32_t width, int32_t height) {
  const int32_t g = R.guard;
  glf.Viewport(-(g - 1) * width / 2, -(g - 1) * height / 2, g * width, g * height);
}

void gl_bind_vram_target(int scissor) {
  const int32_t s = R.surface_scale;
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
  gl_drawing_viewport(1024 * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  if (scissor) {
    const int32_t* a = R.draw_area;
    const int32_t w = a[2] - a[0] + 1, h = a[3] - a[1] + 1;
    glf.Scissor(a[0] * s, a[1] * s, (w > 0 ? w : 0) * s, (h > 0 ? h : 0) * s);
  } else {
    glf.Scissor(0, 0, 1024 * s, 512 * s);
  }
}

void gl_apply_blend(int32_t blend) {
  if (blend < 0) {
    glf.Disable(GL_BLEND);
    return;
  }
  glf.Enable(GL_BLEND);
  const bool accurate = R.accurate_blending != 0;
  switch (blend & 3) {
    case 0: {
      const float k = accurate ? 128.0f / 255.0f : 0.5f;
      glf.BlendColor(k, k, k, k);
      glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glf.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    }
    case 1:
      glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glf.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      glf.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      glf.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default: {
      const float k = accurate ? 64.0f / 255.0f : 0.25f;
      glf.BlendColor(k, k, k, k);
      glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glf.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      break;
    }
  }
}

void gl_apply_mask_stencil(int32_t set_mask, int32_t check_mask) {
  glf.Enable(GL_STENCIL_TEST);
  glf.StencilMask(1);
  if (!check_mask) {
    glf.StencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  } else {
    glf.StencilFunc(GL_EQUAL, 0, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
  }
}

void gl_apply_marking_stencil(int32_t check_mask) {
  glf.Enable(GL_STENCIL_TEST);
  glf.StencilMask(1);
  if (check_mask) {
    glf.StencilFunc(GL_EQUAL, 0, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glf.StencilFunc(GL_ALWAYS, 1, 1);
    glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

void gl_neutral_state() {
  glf.Disable(GL_BLEND);
  glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glf.Disable(GL_STENCIL_TEST);
  glf.Disable(GL_SCISSOR_TEST);
  glf.BindVertexArray(0);
  glf.UseProgram(0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_draw_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const float a = static_cast<float>(x0), b = static_cast<float>(y0), c = static_cast<float>(x1),
              d = static_cast<float>(y1);
  const float v[12] = {a, b, c, b, a, d, c, b, a, d, c, d};
  glf.BindVertexArray(R.vao_quad);
  glf.BindBuffer(GL_ARRAY_BUFFER, R.vbo_quad);
  glf.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glf.DrawArrays(GL_TRIANGLES, 0, 6);
}

void gl_flush_flat_batch() {
  if (R.flat_count == 0) return;
  if (R.check_mask) gl_vram_stencil_catch_up();
  gl_wide_stencil_prepare();
  if (R.flat_lines) gl_flush_wide_queue();
  const int32_t n = R.flat_count, m = R.flat_line_records;
  // Without dithering, a colour cut per fragment, depth or glow sources the plain program draws: the full one costs
  // a software GPU its branches on every fragment.
  const bool plain = R.flat_dither_any == 0 && R.flat_quarter_any == 0 && R.flat_depth_mode == 0 && R.flat_3d == 0 &&
                     R.post_mask_demand == 0 && R.flat_persp_any == 0;
  R.flat_count = 0;
  R.flat_line_records = 0;
  R.flat_dither_any = 0;
  R.flat_quarter_any = 0;
  R.flat_persp_any = 0;
  gl_bind_vram_target(1);
  gl_apply_blend(R.flat_blend);
  // Without mask checking the stencil is left behind (the primitives noted where); the wide step below draws
  // with the mask stencil state as ever.
  if (R.check_mask) gl_apply_mask_stencil(R.flat_set_mask, R.check_mask);
  else glf.Disable(GL_STENCIL_TEST);
  if (R.flat_lines) glf.LineWidth(static_cast<float>(R.surface_scale));
  glf.UseProgram(plain ? R.prog_flat_plain : R.prog_flat);
  R.flat_uniforms = plain ? &R.u_flat_plain : &R.u_flat;
  glf.BindVertexArray(R.vao_flat);
  glf.BindBuffer(GL_ARRAY_BUFFER, R.vbo_flat);
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(n) * 24;
  if (m == 0) {
    glf.BufferData(GL_ARRAY_BUFFER, bytes, R.store->flat, GL_STREAM_DRAW);
  } else {
    glf.BufferData(GL_ARRAY_BUFFER, bytes + static_cast<GLsizeiptr>(m) * 48, nullptr, GL_STREAM_DRAW);
    glf.BufferSubData(GL_ARRAY_BUFFER, 0, bytes, R.store->flat);
    glf.BufferSubData(GL_ARRAY_BUFFER, bytes, static_cast<GLsizeiptr>(m) * 48, R.store->line_ends);
  }
  gl_depth_begin(R.flat_depth_mode, 0, n);
  gl_draw_flat_passes(n, m, R.flat_lines, R.flat_blend, R.flat_set_mask, R.flat_3d, R.flat_depth_mode);
  gl_depth_end(R.flat_depth_mode, 0);
  if (!R.check_mask) gl_apply_mask_stencil(R.flat_set_mask, R.check_mask);
  gl_wide_step(0, n, R.flat_lines, R.flat_class);
  gl_neutral_state();
  gl_half_blend_settle();
}

void gl_draw_flat_with_lines(int32_t n, int32_t m) {
  glf.LineWidth(static_cast<float>(R.surface_scale));
  const int32_t* first = R.store->line_first;
  int32_t from = 0;
  for (int32_t i = 0; i < m;) {
    // A run of records whose quads follow one another in the batch.
    int32_t j = i;
    while (j + 1 < m && first[j + 1] == first[j] + 6) ++j;
    if (first[i] > from) glf.DrawArrays(GL_TRIANGLES, from, first[i] - from);
    glf.DrawArrays(GL_LINES, n + 2 * i, 2 * (j - i + 1));
    from = first[j] + 6;
    i = j + 1;
  }
  if (n > from) glf.DrawArrays(GL_TRIANGLES, from, n - from);
}

void gl_flush_textured_batch() {
  if (R.tex_count == 0) return;
  if (R.check_mask) gl_vram_stencil_catch_up();
  gl_wide_stencil_prepare();
  const int32_t n = R.tex_count;
  R.tex_count = 0;
  ++R.textured_flushes;
  gl_bind_vram_target(1);
  // The leanest program the batch allows: a software GPU pays for every branch on every fragment. The plain one
  // takes affine values only, so batches with perspective weights or precise-depth codes need another.
  const bool nearest = R.tex_filter_any == 0 && R.tex_hd_texture == 0 && !R.hd_texture_mode;
  const bool plain = nearest && R.tex_dither_any == 0 && R.post_mask_demand == 0 && R.tex_persp_any == 0;
  R.tex_persp_any = 0;
  const GlRenderer::TexturedUniforms& u = plain ? R.u_tex_plain : nearest ? R.u_tex_nearest : R.u_tex;
  R.tex_uniforms = &u;
  glf.UseProgram(plain ? R.prog_textured_plain : nearest ? R.prog_textured_nearest : R.prog_textured);
  const uint32_t bank = R.tex_bank;
  glf.ActiveTexture(GL_TEXTURE1);
  glf.BindTexture(GL_TEXTURE_2D, bank != 0 && !R.tex_bank_live ? bank : R.vram16_texture);
  glf.ActiveTexture(GL_TEXTURE2);
  glf.BindTexture(GL_TEXTURE_2D, R.tex_hd_texture != 0 ? R.tex_hd_texture : R.colour1x_texture);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, bank != 0 ? bank : R.vram16_texture);
  glf.Uniform1i(u.maskset, R.tex_set_mask);
  glf.BindVertexArray(R.vao_textured);
  glf.BindBuffer(GL_ARRAY_BUFFER, R.vbo_textured);
  glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 108, R.store->textured, GL_STREAM_DRAW);
  gl_depth_begin(R.tex_depth, 1, n);
  R.vram_pass = 1;
  gl_draw_textured_passes(u, n, R.tex_blend, R.tex_set_mask, R.check_mask, 1, R.tex_3d);
  R.vram_pass = 0;
  gl_depth_end(R.tex_depth, 1);
  gl_wide_step(1, n, 0, R.tex_class);
  for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
    glf.ActiveTexture(unit);
    glf.BindTexture(GL_TEXTURE_2D, 0);
  }
  gl_neutral_state();
  gl_half_blend_settle();
}
