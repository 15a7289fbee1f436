// A ready OpenGL pipeline on llvmpipe for one test, bound to its own VRAM; fails on any KHR_debug error.
#pragma once

#include <gtest/gtest.h>

#include <GL/glcorearb.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "egl_context.h"
#include "gpu/renderer_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"

// The window (framebuffer 0) of w x h as RGB, bottom row first.
inline std::vector<uint8_t> gl_read_window_rgb(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  return rgb;
}

class GlPipeline : public testing::Test {
 protected:
  // Starts the pipeline at `scale` with the VRAM all zero; the init lines go to `lines` when given.
  void start(int32_t scale, std::string* lines = nullptr) {
    std::string why;
    ASSERT_TRUE(egl_platform_install(&why)) << why;
    gl_renderer_reset();
    gl_renderer.requested_scale = scale;
    gl_renderer.dithering = 0;
    if (lines != nullptr) testing::internal::CaptureStdout();
    const int32_t ok = gl_renderer_init_window(egl_window());
    if (lines != nullptr) *lines = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    ASSERT_NE(egl_renderer_name().find("llvmpipe"), std::string::npos) << egl_renderer_name();
    vram = std::make_unique<Vram>();
    table = gl_backend_ops();
    ASSERT_NE(table, nullptr);
    table->init(vram.get());
    table->set_draw_area(0, 0, 1023, 511);
  }

  void TearDown() override {
    gl_renderer_shutdown();
    gl_renderer_reset();
    for (const std::string& e : egl_take_debug_errors()) ADD_FAILURE() << "KHR_debug: " << e;
  }

  uint16_t& word(int x, int y) { return vram->pixels[y * 1024 + x]; }

  std::unique_ptr<Vram> vram;
  const RendererBackend* table = nullptr;
};

// Runs a shell command (a judge script), its standard output appended to `out`; true when it exits with 0.
inline bool run_command(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) *out += buf;
  return ::pclose(p) == 0;
}
