// Shared by the mod runtime tests: an installed plan built in memory (packages with features, option values,
// resources and plugins), a host-operations record that records what the built-ins set, and a clean runtime
// between tests (registry, tables, context, counters, regions, memory at power-on).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/mod_ram.h"
#include "mods/mod_counters.h"
#include "mods/mod_host.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/runtime/mod_regions.h"

namespace modrt_test {

using namespace CorvalineV4;

// option values by package id, feature id and option key.
using OptionValues = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

inline ModPlanPlugin plugin(const std::string& id, const std::string& package = "", const std::string& feature = "",
                            bool host_output = false) {
  ModPlanPlugin p;
  p.plugin_id = id;
  p.package_id = package;
  p.feature_id = feature;
  p.host_output = host_output;
  return p;
}

// Installs a valid plan holding the plugins, option values and resources; every package named in the values or
// by a plugin is in the manager's catalog with the features named. The installed plan's plugin list is what
// the tables point into: read it back through mod_active_plan().
inline void install_plan(std::vector<ModPlanPlugin> plugins, const OptionValues& values = {},
                         std::vector<ModPlanResource> resources = {}, bool ready = true) {
  std::map<std::string, std::vector<std::string>> features;
  for (const ModPlanPlugin& p : plugins) {
    if (!p.package_id.empty()) features[p.package_id].push_back(p.feature_id);
  }
  ModPlan plan;
  plan.ok = true;
  for (const auto& [package, by_feature] : values) {
    for (const auto& [feature, options] : by_feature) {
      features[package].push_back(feature);
      plan.selection[package].features[feature].values.insert(options.begin(), options.end());
    }
  }
  ModPackageManager manager;
  for (const auto& [package, ids] : features) {
    auto pkg = std::make_shared<ModPackage>();
    pkg->id = package;
    pkg->version = "1.0.0";
    for (const std::string& f : ids) {
      ModFeature feature;
      feature.id = f;
      pkg->features.push_back(feature);
    }
    manager.catalog[package]["1.0.0"] = pkg;
  }
  plan.plugins = std::move(plugins);
  plan.resources = std::move(resources);
  mod_runtime_install_for_test(std::move(plan), std::move(manager), ready);
}

// What the built-ins hand the host.
struct HostRecord {
  std::vector<std::string> calls;
};
inline HostRecord host_record;
inline void record_mod_host() {
  host_record = HostRecord{};
  ModHost ops;
  ops.set_load_acceleration = [](uint32_t m, uint32_t r) {
    host_record.calls.push_back("load(" + std::to_string(m) + "," + std::to_string(r) + ")");
    return 1;
  };
  ops.set_disc_speed = [](uint32_t d, uint32_t b) {
    host_record.calls.push_back("disc(" + std::to_string(d) + "," + std::to_string(b) + ")");
    return 1;
  };
  ops.set_bezel_artwork = [](const char* path) {
    host_record.calls.push_back(std::string("bezel(") + path + ")");
    return 1;
  };
  mod_host = ops;
}

// A clean runtime: empty registry and tables, no game filters, no current mod, own-view off, no plan.
class ModRuntime : public testing::Test {
 public:
  static void reset() {
    registry_clear();
    mod_hook_tables_clear();
    mod_game_filters_clear();
    mod_hook_state = ModHookState{};
    mod_own_view_mode = false;
    mod_counters_clear();
    mod_regions_clear();
    mod_runtime_install_for_test(ModPlan{}, ModPackageManager{}, false);
    mod_host = ModHost{};
    bus_request_2mb();
    bus_power_on_memory();
    mod_ram_reset();
  }

 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

}  // namespace modrt_test
