// The ordered-integer constraint test.
#include "mods/manifest/mod_constraints.h"

#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_versions.h"

namespace CorvalineV4 {

namespace {

// Walks a constraint's options in list order and compares each neighbouring pair, taking the
// values as text through the caller's `value_of`. The first pair that fails ends the walk, and its
// message names both options by label, or by id where no such option is found under the
// constraint's feature.
std::string display_name(const ModPackage& package, const ModConstraint& constraint, const std::string& id) {
  const ModOption* option = mod_find_option(package.options, constraint.feature, id);
  return option ? option->label : id;
}

}  // namespace

bool mod_ordered_integer_satisfied(const ModPackage& package, const ModConstraint& constraint,
                                   const std::function<std::string(const std::string&)>& value_of,
                                   std::string* message) {
  if (constraint.kind != kModConstraintOrderedInteger) return false;
  if (constraint.options.size() < 2) return true;
  for (size_t i = 1; i < constraint.options.size(); ++i) {
    const std::string& prev_id = constraint.options[i - 1];
    const std::string& next_id = constraint.options[i];
    int64_t prev = 0, next = 0;
    if (!mod_parse_integer_text(value_of(prev_id), prev) || !mod_parse_integer_text(value_of(next_id), next)) {
      if (message) *message = "constraint references a non-integer value";
      return false;
    }
    const bool nondecreasing = constraint.direction == 0;
    // Equal neighbours pass in either direction. With direction 0 the values 3, 3, 5 are accepted,
    // while 3, 5, 4 fail at the second pair because 5 <= 4 is false.
    if (nondecreasing ? prev <= next : prev >= next) continue;
    if (message) {
      *message = display_name(package, constraint, prev_id) +
                 (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                 display_name(package, constraint, next_id);
    }
    return false;
  }
  return true;
}

}  // namespace CorvalineV4
