// Built-in resolvers: trusted code, registered under a name, that computes the writes of a package whose
// manifest says resolver = "builtin:<name>" in place of declared patches. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/catalog/mod_selection.h"
#include "mods/manifest/mod_manifest.h"
#include "mods/mod_plan.h"

namespace CorvalineV4 {

// What a resolver may read besides its own package: every package that takes part (by id) and the
// effective selection.
struct ModResolverContext {
  const std::map<std::string, std::shared_ptr<const ModPackage>>& active;
  const ModSelectionMap& selection;
};

// Appends its writes to `patches` (checked afterwards like any other write) and true, or false; a reason
// goes to `errors`.
using ModBuiltinResolverFn =
    std::function<bool(const ModPackage& package, const ModSelection& entry, const ModResolverContext& context,
                       std::vector<ModPlanPatch>& patches, std::vector<std::string>& errors)>;

// The process-wide registry (name -> resolver), created empty on first use.
std::map<std::string, ModBuiltinResolverFn>& mod_builtin_resolvers();

// Refused (false, nothing added) for a name not of the id form, an empty function and a name already
// registered.
bool builtin_resolver_register(const std::string& name, ModBuiltinResolverFn fn);
inline bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolverFn fn) {
  return builtin_resolver_register(name, std::move(fn));
}
// Empties the registry.
void builtin_resolvers_clear();

}  // namespace CorvalineV4
