// The renderer's pictures as the debug port asks for them: until a renderer gives its own, syncing and taking the
// context do nothing, the frame-buffer read refuses (the software VRAM is the picture), the local viewport is left
// alone and there is no wide compositor; a renderer that gives only some keeps the others at those answers.
#include <gtest/gtest.h>

#include "gpu/renderer_services.h"

namespace {

int read_seven(int32_t, int32_t, int32_t, int32_t, uint16_t* out) {
  out[0] = 7;
  return 1;
}

TEST(RendererPictures, NotAvailableUntilARendererGivesThem) {
  const RendererServices partial{.framebuffer_read = read_seven};
  const RendererServices* given[] = {nullptr, &partial};
  for (const RendererServices* services : given) {
    renderer_services_install(services);
    renderer_services.renderer_sync();
    renderer_services.render_context_take("capture_mark");
    uint16_t word = 0;
    EXPECT_EQ(renderer_services.framebuffer_read(0, 0, 1, 1, &word), services != nullptr ? 1 : 0);
    EXPECT_EQ(word, services != nullptr ? 7 : 0);
    int32_t width = 0, left = 0;
    renderer_services.wide_viewport(&width, &left);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(renderer_services.wide_surface_read, nullptr);
    EXPECT_EQ(renderer_services.opengl_table(), nullptr);
  }
  renderer_services_install(nullptr);
}

}  // namespace
