/*
 * Keeps the process-wide original-title flag and active BIOS descriptor for other code to query.
 */
#include "core/title_profile.h"

#include "core/bios_active.h"

namespace {
bool g_title_original = false;
ActiveBiosImage g_active_bios;
}  // namespace

bool title_is_original() { return g_title_original; }
void title_set_original(bool original) { g_title_original = original; }

// The reference stays bound to one object, so later sets show through it.
const ActiveBiosImage& bios_active_image() { return g_active_bios; }
void bios_active_set_image(const ActiveBiosImage& image) { g_active_bios = image; }
void bios_active_clear() { g_active_bios = ActiveBiosImage{}; }
