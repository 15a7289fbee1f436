// The one place the enhancements meet core's faces.
#include "enhance/enhance_faces.h"

#include "core/render_pass_guard.h"
#include "core/translation_hooks.h"
#include "enhance/pass_planning.h"
#include "enhance/render_pass.h"
#include "enhance/translation.h"

// Points core's render-pass and translation slots at the enhancement functions; both records are
// assigned whole, so a second call just stores the same addresses.
void enhance_install_faces() {
  render_pass_slots = {
      .device_read = pass_runner_device_read,
      .guest_store = pass_runner_store,
  };
  translation_slots = {
      .text_call = xlate_text_call,
      .vram_upload = xlate_vram_upload,
  };
}
