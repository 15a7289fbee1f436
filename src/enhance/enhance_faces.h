// What core and the GPU call of the enhancements lives in core as its faces: the render-pass guard
// (core/render_pass_guard.h) and the text-translation hooks (core/translation_hooks.h). Start-up points their
// slots at the bodies here before the guest runs; until then no pass exists and guest text is left alone.
#pragma once

void enhance_install_faces();
