// The mod slots before the mods' start-up fills them: no hook replaces a call, no trigger fires, no region
// answers.
#include "core/mod_hooks.h"

namespace {

int not_hooked(CpuContext*, uint32_t) { return 0; }
bool no_code_hooked(uint32_t, uint32_t) { return false; }
void no_site(CpuContext*, uint32_t, uint32_t) {}
void no_trigger(uint32_t) {}
void no_callbacks() {}
uint16_t no_tag(uint32_t, const uint32_t*, uint32_t) { return 0; }
bool no_hd_params(uint32_t, float[3], float[6]) { return false; }

}  // namespace

ModHooks mod_hooks = {
    .function_entry = not_hooked,
    .instruction_site = no_site,
    .dispatch = not_hooked,
    .code_hooked = no_code_hooked,
    .plan_trigger = no_trigger,
    .frame_callbacks = no_callbacks,
    .region_texture_tag = no_tag,
    .region_hd_params = no_hd_params,
};
