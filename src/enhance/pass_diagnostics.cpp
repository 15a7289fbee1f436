/*
 * Copies the dispatcher's record of its last guest range into the caller's struct under the
 * report's field names.
 */
#include "enhance/pass_diagnostics.h"

#include "core/guest_dispatch.h"

void pass_range_result(PassRangeResult* out) {
  const DispatchRangeResult& r = dispatch_range_result();
  *out = PassRangeResult{
      .reason = r.reason, .pc = r.stop, .start = r.start, .stop = r.end, .ra = r.r31, .after = r.nested_return,
      .insns = r.instructions};
}
