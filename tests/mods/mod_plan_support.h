// Shared by the plan tests: catalogs of package folders written at test time (manifests and the files they
// name), selections set directly, and tables of resolutions with their expected messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_hook_registry.h"
#include "mods/mod_package_manager.h"
#include "mods/plan/mod_builtin_resolvers.h"
#include "mods_test_support.h"

namespace plan_test {

namespace fs = std::filesystem;
using namespace CorvalineV4;

inline const std::string kGame = "SLUS-00001";
inline const std::string kExe(64, 'e');
inline const std::string kDisc(64, 'd');
inline const std::string kAnyTarget = "[[target]]\ngame_id = \"*\"\n";
inline const std::string kDiscTarget = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kDisc + "\"\n";

// One package version: `top` holds top-level keys (written before any table), `body` the tables after the
// targets; `files` are written beside the manifest (name -> content).
struct Pkg {
  std::string id;
  std::string body;
  std::string top = "";
  std::string version = "1.0.0";
  std::string targets = kAnyTarget;
  int format = 9;
  std::map<std::string, std::string> files = {};
};

inline std::string feature(const std::string& id, bool default_enabled = false) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\n" +
         (default_enabled ? "default_enabled = true\n" : "");
}
inline std::string int_option(const std::string& feature_id, const std::string& id, const std::string& def,
                              const std::string& min = "0", const std::string& max = "100000") {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"integer\"\nmin = " +
         min + "\nmax = " + max + "\ndefault = " + def + "\n";
}
inline std::string bool_option(const std::string& feature_id, const std::string& id, const std::string& def = "false") {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"boolean\"\ndefault = " +
         def + "\n";
}
// A main_exe patch of feature `feature_id`; `form` is replace/replace_from/fields and any further keys.
inline std::string patch(const std::string& feature_id, uint64_t address, const std::string& expected,
                         const std::string& form) {
  return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
         "\nexpected = \"" + expected + "\"\n" + form + "\n";
}
inline std::string plugin(const std::string& feature_id, const std::string& id, const std::string& keys = "") {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" + keys + "\n";
}

inline void write_text(const fs::path& path, const std::string& text) {
  mods_test::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string manifest_text(const Pkg& p) {
  return "format_version = " + std::to_string(p.format) + "\nid = \"" + p.id + "\"\nversion = \"" + p.version +
         "\"\nname = \"Name " + p.id + "\"\n" + p.top + p.targets + p.body;
}

// Writes every package under root/installed/<id>/<version>/ and scans; no package may be refused.
inline ModPackageManager catalog(const fs::path& root, const std::vector<Pkg>& packages) {
  for (const Pkg& p : packages) {
    const fs::path dir = root / "installed" / p.id / p.version;
    for (const auto& [name, content] : p.files) write_text(dir / name, content);
    write_text(dir / "manifest.toml", manifest_text(p));
  }
  ModPackageManager m(root);
  std::string error;
  EXPECT_TRUE(m.scan(&error)) << error;
  for (const std::string& note : m.messages) ADD_FAILURE() << "scan: " << note;
  return m;
}

// Replaces every catalog version of `id` by an edited copy: records the manifest reader would refuse.
inline void alter(ModPackageManager& m, const std::string& id, const std::function<void(ModPackage&)>& edit) {
  for (auto& [version, ref] : m.catalog.at(id)) {
    ModPackage copy = *ref;
    edit(copy);
    ref = std::make_shared<const ModPackage>(std::move(copy));
  }
}
inline fs::path package_root(const ModPackageManager& m, const std::string& id) {
  return m.catalog.at(id).begin()->second->root;
}

inline void feature_on(ModPackageManager& m, const std::string& id, const std::string& feature_id, bool on = true) {
  ModFeatureSelection& f = m.selection[id].features[feature_id];
  f.enabled = on;
  f.enabled_set = true;
}
inline void set_value(ModPackageManager& m, const std::string& id, const std::string& feature_id,
                      const std::string& option_id, const std::string& value) {
  m.selection[id].features[feature_id].values[option_id] = value;
}

struct Resolution {
  std::string game = kGame;
  std::string exe = kExe;
  std::string disc = kDisc;
  bool defer = false;
};

// One resolution over its own catalog: the packages, the selection, the messages expected in order (none:
// the plan must be usable), and further checks of the plan.
struct PlanRow {
  const char* what;
  std::vector<Pkg> packages;
  std::function<void(ModPackageManager&)> select = nullptr;
  std::vector<std::string> errors = {};
  std::function<void(const ModPlan&)> check = nullptr;
  Resolution at = {};
};

inline ModPlan resolve_row(const fs::path& root, const PlanRow& row) {
  ModPackageManager m = catalog(root, row.packages);
  if (row.select) row.select(m);
  return m.resolve(row.at.game, row.at.exe, row.at.disc, row.at.defer);
}

inline void run_plan_rows(const fs::path& base, const std::vector<PlanRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const PlanRow& row = rows[i];
    SCOPED_TRACE(row.what);
    const ModPlan plan = resolve_row(base / ("row" + std::to_string(i)), row);
    // An expected message ending in '*' matches every message that begins with the text before it.
    std::vector<std::string> got = plan.errors;
    for (size_t k = 0; k < got.size() && k < row.errors.size(); ++k) {
      const std::string& want = row.errors[k];
      if (!want.empty() && want.back() == '*' && got[k].rfind(want.substr(0, want.size() - 1), 0) == 0) got[k] = want;
    }
    EXPECT_EQ(got, row.errors);
    EXPECT_EQ(plan.ok, row.errors.empty());
    if (plan.ok) {
      EXPECT_EQ(plan.fingerprint.size(), 64u);
    } else {
      EXPECT_TRUE(plan.fingerprint.empty() && plan.selection.empty() && plan.packages.empty() &&
                  plan.patches.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                  plan.plugins.empty() && plan.resources.empty());
    }
    if (row.check) row.check(plan);
  }
}

inline std::vector<std::string> package_ids(const ModPlan& plan) {
  std::vector<std::string> ids;
  for (const auto& p : plan.packages) ids.push_back(p->id);
  return ids;
}

}  // namespace plan_test
