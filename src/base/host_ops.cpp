/*
 * Holds the record of host operations in force and swaps null in three of its members for
 * functions that answer zero, false or an empty picture.
 */
#include "base/host_ops.h"

namespace {

uint32_t no_shots() { return 0; }
bool no_shot_written() { return false; }
int no_layer(int, const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

// The other members stay null, so a caller has to test them before calling.
constexpr HostOps with_defaults(const HostOps& ops) {
  HostOps r = ops;
  if (!r.present_shot_count) r.present_shot_count = no_shots;
  if (!r.present_shot_last_ok) r.present_shot_last_ok = no_shot_written;
  if (!r.osd_layer_image) r.osd_layer_image = no_layer;
  return r;
}

}  // namespace

// Constant-initialised, so a static initialiser anywhere sees the defaults.
constinit HostOps host_ops_record = with_defaults(HostOps{});

void host_ops_set(const HostOps& ops) { host_ops_record = with_defaults(ops); }
