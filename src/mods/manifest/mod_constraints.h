// The ordered-integer test that constraints apply, at read time to option defaults and at run time to a
// selection.
#pragma once

#include <functional>
#include <string>

#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

// False for a constraint that is not ordered_integer (no reason). `value_of` gives an option's value text;
// the first failing pair writes its reason to `message` when given.
bool mod_ordered_integer_satisfied(const ModPackage& package, const ModConstraint& constraint,
                                   const std::function<std::string(const std::string&)>& value_of,
                                   std::string* message = nullptr);

}  // namespace CorvalineV4
