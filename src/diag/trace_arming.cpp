// Start-up's arming of the traces: the rings record in core, the title's defaults and the environment's
// switches are the diagnostics' own.
#include "diag/trace_arming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace_rings.h"
#include "diag/title_profile.h"
#include "platform/env_switch.h"

namespace {

// The number may be decimal, 0x-prefixed hexadecimal or 0-prefixed octal, because strtoul gets
// base 0. An empty variable counts as unset and yields the fallback.
uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

}  // namespace

// Takes comma-separated items left to right until six are stored, then zeroes the unused slots.
// "0x10,,32" gives {0x10, 32, 0, 0, 0, 0} and returns 2. The defaults replace a missing or empty
// text, not a text of commas alone, which returns 0.
uint32_t parity_watch_list_parse(const char* text, uint32_t (&watch)[6]) {
  if (text == nullptr || *text == '\0') {
    std::memcpy(watch, kDiagTitleProfile.parity_watch, sizeof watch);
    return 6;
  }
  uint32_t n = 0;
  const char* p = text;
  while (*p != '\0' && n < 6) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (len > 0) {
      char item[64];
      // An item is cut to 63 characters so that the terminator still fits.
      const size_t take = len < sizeof item - 1 ? len : sizeof item - 1;
      std::memcpy(item, p, take);
      item[take] = '\0';
      watch[n++] = static_cast<uint32_t>(std::strtoul(item, nullptr, 0));
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  for (uint32_t i = n; i < 6; ++i) watch[i] = 0;
  return n;
}

// The parity trace is armed with its filter before it is enabled. It also switches on the
// device-event trace, which PSX_DEVTRACE can enable alone.
void trace_rings_arm_from_env() {
  const bool parity = env_set_not_zero("PSX_PARITY_TRACE");
  if (parity) {
    const uint32_t tcb = env_number("PSX_PARITY_TCB", kDiagTitleProfile.parity_tcb);
    const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", kDiagTitleProfile.parity_trigger);
    uint32_t watch[6] = {};
    const uint32_t count = parity_watch_list_parse(std::getenv("PSX_PARITY_WATCH"), watch);
    parity_trace_arm(tcb, trigger, kDiagTitleProfile.parity_epc_offset, kDiagTitleProfile.parity_state_offset, watch,
                     count);
    parity_trace_enable(1);
    std::printf("corvaline: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger,
                static_cast<int>(count));
  }
  if (parity || env_set_not_zero("PSX_DEVTRACE")) {
    devtrace_enable(1);
    std::printf("corvaline: device-event trace ARMED\n");
  }
  std::fflush(stdout);
}
