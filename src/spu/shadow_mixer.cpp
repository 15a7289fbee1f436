// The float shadow mixer. This build keeps it switched off: nothing is captured and the exact mix is what is
// heard. The default is still remembered so that start-up can pass the setting.
#include "spu/spu_internal.h"

namespace {
bool g_shadow_default = false;
}

void spu_set_shadow_default(bool flag) { g_shadow_default = flag; }
bool spu_shadow_enabled() { return false; }
void spu_shadow(int16_t* /*chunk*/, int32_t /*n*/) {}
void spu_shadow_reset() {}
