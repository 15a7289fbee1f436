// Feature and option look-ups and the values an option accepts.
#include "mods/manifest/mod_options.h"

#include "mods/manifest/mod_versions.h"

namespace CorvalineV4 {

const ModFeature* mod_find_feature(const std::vector<ModFeature>& features, std::string_view id) {
  for (const ModFeature& f : features) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

const ModOption* mod_find_option(const std::vector<ModOption>& options, std::string_view feature,
                                 std::string_view id) {
  for (const ModOption& o : options) {
    if (o.feature == feature && o.id == id) return &o;
  }
  return nullptr;
}

bool mod_integer_on_grid(int64_t value, int64_t min, int64_t step) {
  if (step < 1 || value < min) return false;
  // value >= min, so the distance is exact as an unsigned 64-bit number even across the whole range.
  const uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
  return distance % static_cast<uint64_t>(step) == 0;
}

bool mod_option_value_valid(const ModOption& option, std::string_view value) {
  switch (option.type) {
    case kModOptionBoolean:
      return value == "true" || value == "false";
    case kModOptionChoice:
      for (const ModOptionChoice& c : option.choices) {
        if (c.value == value) return true;
      }
      return false;
    case kModOptionInteger: {
      int64_t n = 0;
      if (!mod_parse_integer_text(value, n)) return false;
      return n >= option.min && n <= option.max && mod_integer_on_grid(n, option.min, option.step);
    }
  }
  return false;
}

}  // namespace CorvalineV4
