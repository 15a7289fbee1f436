// Features, options and the values an option accepts; conditions of manifest entries on option values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

const ModFeature* mod_find_feature(const std::vector<ModFeature>& features, std::string_view id);
const ModOption* mod_find_option(const std::vector<ModOption>& options, std::string_view feature,
                                 std::string_view id);

// value >= min, step >= 1 and (value - min) a multiple of step, computed without overflow.
bool mod_integer_on_grid(int64_t value, int64_t min, int64_t step);

// Whether `value` may be selected for `option`.
bool mod_option_value_valid(const ModOption& option, std::string_view value);

}  // namespace CorvalineV4
