// The built-in resolver registry.
#include "mods/plan/mod_builtin_resolvers.h"

namespace CorvalineV4 {

// Built at the first call, so code that registers during static initialization finds it ready.
std::map<std::string, ModBuiltinResolverFn>& mod_builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolverFn> registry;
  return registry;
}

bool builtin_resolver_register(const std::string& name, ModBuiltinResolverFn fn) {
  if (!mod_is_id(name) || !fn) return false;
  // emplace keeps the existing resolver for a taken name and reports false.
  return mod_builtin_resolvers().emplace(name, std::move(fn)).second;
}

void builtin_resolvers_clear() { mod_builtin_resolvers().clear(); }

}  // namespace CorvalineV4
