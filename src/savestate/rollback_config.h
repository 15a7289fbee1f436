// The self-check's switches ("PSX_RB_SELFCHECK" and its companions) and its random input generator.
#pragma once

#include <cstdint>

constexpr uint32_t RBCHECK_SPAN_MAX = 120;

struct RbcheckConfig {
  uint32_t interval = 600;  // 120..1000000
  uint32_t span = 32;       // 4..RBCHECK_SPAN_MAX
  bool fault = false;
  uint32_t prime = 1;       // 0..4
  bool mash = false;
  uint32_t rate = 75;       // 1..100
  uint32_t seed = 12648430;  // 0 becomes 1
};

// "PSX_RB_SELFCHECK": set, non-empty and not starting with "0".
bool rbcheck_config_enabled();
// The companions, each read as an unsigned decimal (an empty or missing value keeps the default) and clamped.
RbcheckConfig rbcheck_config_read();
// Changes of the mash word since the last reset.
uint32_t rbcheck_mash_edges();
