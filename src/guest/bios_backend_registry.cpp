/*
 * Keeps a fixed array of pointers to BIOS backends, packed from index 0 in order of registration,
 * and the one that is active. Registration only stores the pointer, so a backend must outlive its
 * entry; the searches walk the array and return the first match. Activation is a separate step
 * that copies the image descriptor and hands the kernel layout, the code-check tables and the
 * dispatch functions to the core. It does not look in the array, so an unregistered backend can be
 * activated too.
 */
#include "guest/bios_backend_registry.h"

#include <cstring>

#include "core/bios_active.h"
#include "core/bios_backend_dispatch.h"
#include "core/code_validity.h"

namespace {

// Constant-initialised: a BIOS unit registers itself from its static initialiser, in whatever order the
// program's initialisers run.
constinit const BiosBackend* g_registry[BIOS_BACKEND_MAX] = {};
constinit uint32_t g_count = 0;
const BiosBackend* g_active = nullptr;
BiosImageDescriptor g_active_image{};

bool registered(const BiosBackend* b) {
  for (uint32_t i = 0; i < g_count; ++i) {
    if (g_registry[i] == b) return true;
  }
  return false;
}

}  // namespace

int bios_backend_register(const BiosBackend* backend) {
  if (backend == nullptr || backend->image == nullptr) return 0;
  // Tested before the capacity, so registering a backend again succeeds even when the array is
  // full.
  if (registered(backend)) return 1;
  if (g_count >= BIOS_BACKEND_MAX) return 0;
  g_registry[g_count++] = backend;
  return 1;
}

uint32_t bios_backend_count() {
  return g_count;
}

const BiosBackend* const* bios_backend_registry() {
  return g_registry;
}

// Does nothing when count is at or above the current number. The active backend and its copied
// descriptor stay as they are, even if its entry is dropped.
void bios_backend_registry_truncate(uint32_t count) {
  while (g_count > count) g_registry[--g_count] = nullptr;
}

const BiosBackend* bios_backend_find(const char* image_id) {
  if (image_id == nullptr) return nullptr;
  for (uint32_t i = 0; i < g_count; ++i) {
    const BiosBackend* b = g_registry[i];
    if (b == nullptr || b->image == nullptr || b->image->image_id == nullptr) continue;
    if (std::strcmp(b->image->image_id, image_id) == 0) return b;
  }
  return nullptr;
}

const BiosBackend* bios_backend_find_bundled() {
  for (uint32_t i = 0; i < g_count; ++i) {
    const BiosBackend* b = g_registry[i];
    if (b != nullptr && b->image != nullptr && b->image->bundled != 0) return b;
  }
  return nullptr;
}

int bios_backend_have_module() {
  for (uint32_t i = 0; i < g_count; ++i) {
    const BiosBackend* b = g_registry[i];
    if (b != nullptr && b->image != nullptr && b->image->bundled == 0) return 1;
  }
  return 0;
}

// Refusal comes before any state is touched, which is what keeps the previous backend in force.
int bios_backend_activate(const BiosBackend* backend) {
  if (backend == nullptr || backend->image == nullptr) return 0;
  g_active = backend;
  // Copied by value, but sha256 and image_id are still pointers into the backend's own strings.
  g_active_image = *backend->image;
  ActiveBiosImage img;
  img.active = true;
  img.kbless_ram_lo = g_active_image.kbless_ram_lo;
  img.kbless_ram_hi = g_active_image.kbless_ram_hi;
  img.kbless_rom_off = g_active_image.kbless_rom_off;
  img.shell_entry_phys = g_active_image.shell_entry_phys;
  img.deliver_event_ret = g_active_image.deliver_event_ret;
  img.crc32 = g_active_image.crc32;
  bios_active_set_image(img);
  // The spans and patch ranges describe this image's kernel, so they have to change together with
  // the dispatch functions set below.
  kernel_bless_set_tables(backend->kernel_spans, backend->kernel_span_count, backend->patch_ranges,
                          backend->patch_range_count);
  bios_backend_set_dispatch(BiosDispatchEntries{backend->dispatch_from, backend->dispatch_until});
  return 1;
}

const BiosBackend* bios_backend_active() { return g_active; }

const BiosImageDescriptor& bios_backend_active_image() { return g_active_image; }
