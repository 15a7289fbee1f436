// What one package contributes to a plan: the writes of its patches (or of its built-in resolver), its
// derived disc, its disc overlays with their payloads, its plugins and its resources.
#include <algorithm>
#include <optional>

#include "mods/manifest/mod_encodings.h"
#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_paths.h"
#include "mods/manifest/mod_versions.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_package_manager.h"
#include "mods/plan/mod_builtin_resolvers.h"
#include "mods/plan/mod_donor_media.h"
#include "mods/plan/mod_plan_build.h"

namespace CorvalineV4 {

namespace {

// The context of one package for one mod_plan_gather call. It holds references, so it must not
// outlive that call; its methods are const, yet `plan` is appended to through the reference.
struct Gather {
  const ModPackage& p;
  const ModSelection& entry;
  const ModActiveMap& active;
  const ModSelectionMap& selection;
  ModPlan& plan;

  // A feature id the package does not have counts as disabled, so whatever names it is left out.
  bool enabled(const std::string& feature_id) const {
    const ModFeature* f = mod_find_feature(p.features, feature_id);
    return f && mod_feature_enabled(p, entry, *f);
  }
  bool conditions_hold(const std::string& feature_id, const ModConditions& conditions) const {
    return mod_conditions_hold(p, entry, feature_id, conditions);
  }
  std::string value(const std::string& feature_id, const std::string& option_id) const {
    return mod_option_value(p, entry, feature_id, option_id);
  }
  // Records the message and lets gathering go on, so one pass can report several problems.
  void error(const std::string& feature_id, const std::string& text) const {
    plan.errors.push_back(p.id + "/" + feature_id + ": " + text);
  }
};

// A package without a selection entry gets a default one. It is static because a reference is
// returned.
const ModSelection& entry_of(const ModSelectionMap& selection, const std::string& id) {
  static const ModSelection empty;
  const auto found = selection.find(id);
  return found == selection.end() ? empty : found->second;
}

template <typename T>
std::vector<const T*> sorted_by_order(std::vector<const T*> kept) {
  // The sort is stable: equal orders keep the manifest's sequence. The sequence matters later, as
  // the checks keep the first of two colliding contributions and the canonical text lists them in
  // plan order.
  std::stable_sort(kept.begin(), kept.end(), [](const T* a, const T* b) { return a->order < b->order; });
  return kept;
}

bool integer_op_holds(int64_t value, ModIntegerOp op, int64_t operand) {
  switch (op) {
    case kModOpEq: return value == operand;
    case kModOpNe: return value != operand;
    case kModOpLt: return value < operand;
    case kModOpLe: return value <= operand;
    case kModOpGt: return value > operand;
    case kModOpGe: return value >= operand;
  }
  return false;
}

// Lowest byte first: 0x1234 with width 2 appends 34 12.
void put_le(std::vector<uint8_t>& out, uint64_t value, uint64_t width) {
  for (uint64_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The option's value plus `addend` when it is a canonical integer, the sum fits 64 signed bits and lies
// between 0 and the encoding's largest value.
std::optional<uint64_t> encodable(const std::string& text, int64_t addend, ModValueEncoding encoding) {
  int64_t value = 0, sum = 0;
  // The encoding is tested first because it indexes kModEncodingMax at the end of the condition. A
  // value of 5 with addend -6 gives -1 and is refused before the cast to unsigned.
  if (encoding > kModEncodingMipsLuiOriU32 || !mod_parse_integer_text(text, value) ||
      __builtin_add_overflow(value, addend, &sum) || sum < 0 || static_cast<uint64_t>(sum) > kModEncodingMax[encoding]) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(sum);
}

// One candidate of a sparse write stays when it lies outside the guard (the checks refuse that write) or
// differs from the guard bytes under it.
void add_candidate(const std::vector<uint8_t>& guard, uint64_t offset, std::vector<uint8_t> bytes,
                   std::vector<ModPlanSparseWrite>& out) {
  // Written as a subtraction after the first test, so a huge offset cannot wrap the sum and pass
  // as inside.
  const bool inside = offset <= guard.size() && bytes.size() <= guard.size() - offset;
  if (inside && std::equal(bytes.begin(), bytes.end(), guard.begin() + static_cast<ptrdiff_t>(offset))) return;
  out.push_back(ModPlanSparseWrite{offset, std::move(bytes)});
}

// Collects the pieces that change something under the guard. False means there is no write to add:
// either an option could not be encoded, which is reported, or each field already matches the
// guard, which is not.
bool sparse_write(const Gather& g, const ModPatch& patch, ModPlanPatch& w) {
  std::vector<ModPlanSparseWrite> candidates;
  for (const ModPatchField& f : patch.fields) {
    const auto offset = static_cast<uint64_t>(f.offset);
    if (f.option.empty()) {
      add_candidate(w.expected, offset, f.replace, candidates);
      continue;
    }
    const auto sum = encodable(g.value(patch.feature, f.option), f.addend, f.encoding);
    if (!sum) {
      g.error(patch.feature, "could not encode sparse field option " + f.option);
      return false;
    }
    std::vector<uint8_t> bytes;
    // The value is split over the immediates of two instructions, four bytes apart: 0x80123456
    // gives 12 80 at the offset and 56 34 at offset + 4. ORI zero-extends its immediate, so the
    // upper half needs no carry correction. The halves are separate candidates, and one that
    // matches the guard is dropped by itself.
    if (f.encoding == kModEncodingMipsLuiOriU32) {
      put_le(bytes, *sum >> 16, 2);
      add_candidate(w.expected, offset, bytes, candidates);
      bytes.clear();
      put_le(bytes, *sum & 0xFFFF, 2);
      add_candidate(w.expected, offset + 4, bytes, candidates);
    } else {
      put_le(bytes, *sum, kModEncodingWidth[f.encoding]);
      add_candidate(w.expected, offset, bytes, candidates);
    }
  }
  // Must not go on as a write: the checks read an empty `sparse_writes` as a full write, and this
  // one has no replacement.
  if (candidates.empty()) return false;
  // Fields may be declared in any order, but valid_write demands ascending offsets.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ModPlanSparseWrite& a, const ModPlanSparseWrite& b) { return a.offset < b.offset; });
  w.sparse_writes = std::move(candidates);
  return true;
}

// Builds a full write: the replacement is a copy of the guard with the encoded value laid over it.
bool value_write(const Gather& g, const ModPatch& patch, ModPlanPatch& w) {
  const std::string text = g.value(patch.feature, patch.replace_from_option);
  const ModOption* option = mod_find_option(g.p.options, patch.feature, patch.replace_from_option);
  // Compared as text, before anything is encoded, so a default that would not encode raises no
  // error here.
  if (patch.omit_when_default && option && text == option->default_value) return false;
  const ModValueEncoding encoding = patch.replace_from_encoding;
  const auto sum = encodable(text, patch.replace_from_addend, encoding);
  const bool typed = encoding == kModEncodingMipsLuiOriU32;
  // The instruction pair starts at the beginning of the guard and `replace_from_offset` is not
  // used. It spans 6 bytes: the first instruction and the immediate of the second.
  const uint64_t at = typed ? 0 : static_cast<uint64_t>(patch.replace_from_offset);
  // An unknown encoding gets width 0 to stay within the table; `sum` is empty in that case and the
  // write is refused below.
  const uint64_t width = typed ? 6 : (encoding <= kModEncodingMipsLuiOriU32 ? kModEncodingWidth[encoding] : 0);
  if (!sum || at > w.expected.size() || width > w.expected.size() - at) {
    g.error(patch.feature, "could not encode replace_from option " + patch.replace_from_option);
    return false;
  }
  w.replacement = w.expected;
  std::vector<uint8_t> bytes;
  if (typed) {
    put_le(bytes, *sum >> 16, 2);
    // The upper half of the first instruction, its opcode and registers, is taken from the guard.
    // The indexes are valid because the test above demands 6 guard bytes.
    bytes.push_back(w.expected[2]);
    bytes.push_back(w.expected[3]);
    put_le(bytes, *sum & 0xFFFF, 2);
  } else {
    put_le(bytes, *sum, width);
  }
  std::copy(bytes.begin(), bytes.end(), w.replacement.begin() + static_cast<ptrdiff_t>(at));
  // A write that changes nothing is normally dropped. With `omit_when_default` the default was
  // already sorted out above, so what gets here is kept even if its bytes equal the guard.
  return w.replacement != w.expected || patch.omit_when_default;
}

void declared_writes(const Gather& g) {
  const ModPackage& p = g.p;
  // Derived discs are taken when the package's first feature is marked legacy and the package is
  // enabled; their conditions are evaluated under the feature id "legacy".
  if (!p.features.empty() && p.features[0].legacy && g.entry.enabled) {
    for (const ModDerivedDisc& d : p.derived_discs) {
      if (!g.conditions_hold("legacy", d.conditions)) continue;
      g.plan.derived_discs.push_back(
          ModPlanDerivedDisc{d.kind, d.path, d.patch_sha256, d.output_size, d.output_sha256, p.id});
    }
  }
  std::vector<const ModPatch*> kept;
  for (const ModPatch& patch : p.patches) {
    if (!g.enabled(patch.feature) || !g.conditions_hold(patch.feature, patch.conditions)) continue;
    if (patch.has_when_integer) {
      int64_t value = 0;
      // An option value that is not an integer leaves the patch out, without a message.
      if (!mod_parse_integer_text(g.value(patch.feature, patch.when_integer_option), value) ||
          !integer_op_holds(value, patch.when_integer_op, patch.when_integer_value)) {
        continue;
      }
    }
    kept.push_back(&patch);
  }
  for (const ModPatch* patch : sorted_by_order(std::move(kept))) {
    ModPlanPatch w;
    w.target = patch->target;
    w.address = static_cast<uint64_t>(patch->address);
    w.expected = patch->expected;
    w.package_id = p.id;
    w.feature_id = patch->feature;
    bool produced;
    // Sparse fields take precedence over an option value, and that over fixed bytes. Fixed bytes
    // are copied as declared; their length is compared with the guard in the later checks.
    if (!patch->fields.empty()) {
      produced = sparse_write(g, *patch, w);
    } else if (!patch->replace_from_option.empty()) {
      produced = value_write(g, *patch, w);
    } else {
      w.replacement = patch->replace;
      produced = true;
    }
    if (produced) g.plan.patches.push_back(std::move(w));
  }
}

void builtin_writes(const Gather& g) {
  // Cuts off "builtin:", 8 characters, which mod_plan_gather has matched before calling.
  const std::string name = g.p.resolver.substr(8);
  const auto& registry = mod_builtin_resolvers();
  const auto found = registry.find(name);
  if (found == registry.end()) return;  // refused before gathering
  const ModResolverContext context{g.active, g.selection};
  const size_t messages = g.plan.errors.size();
  // The resolver appends its own writes and messages. The general message is added when it fails
  // and the message count has not moved, so a failure is never silent.
  if (!found->second(g.p, g.entry, context, g.plan.patches, g.plan.errors) && g.plan.errors.size() == messages) {
    g.plan.errors.push_back(g.p.id + ": built-in resolver failed");
  }
}

// An inactive package or an unknown feature counts as disabled. An overlay that asks for the
// feature to be off therefore also applies when the other package is absent.
bool when_feature_holds(const Gather& g, const ModDiscOverlay& o) {
  bool state = false;
  const auto other = g.active.find(o.when_feature_package);
  if (other != g.active.end()) {
    const ModFeature* f = mod_find_feature(other->second->features, o.when_feature_feature);
    state = f && mod_feature_enabled(*other->second, entry_of(g.selection, other->first), *f);
  }
  return state == o.when_feature_enabled;
}

void overlays(const Gather& g) {
  std::vector<const ModDiscOverlay*> kept;
  for (const ModDiscOverlay& o : g.p.overlays) {
    if (!g.enabled(o.feature) || !g.conditions_hold(o.feature, o.conditions)) continue;
    if (o.has_when_feature && !when_feature_holds(g, o)) continue;
    kept.push_back(&o);
  }
  for (const ModDiscOverlay* o : sorted_by_order(std::move(kept))) {
    std::vector<uint8_t> payload;
    std::string message;
    if (!mod_read_file_capped(o->path, payload, &message)) {
      g.error(o->feature, message);
      continue;
    }
    // The file is read anew for each plan and may differ from what the manifest recorded, so size
    // and digest are compared before its bytes are used.
    if (payload.size() != o->payload_size || mod_sha256_hex(payload) != o->sha256) {
      g.error(o->feature, "overlay payload changed after installation");
      continue;
    }
    g.plan.overlays.push_back(ModPlanOverlay{o->target, static_cast<uint64_t>(o->offset), std::move(payload), o->sha256,
                                             o->expected_sha256, g.p.id, o->feature});
  }
}

void plugins(const Gather& g) {
  std::vector<const ModPlugin*> kept;
  for (const ModPlugin& plugin : g.p.plugins) {
    if (g.enabled(plugin.feature) && g.conditions_hold(plugin.feature, plugin.conditions)) kept.push_back(&plugin);
  }
  for (const ModPlugin* plugin : sorted_by_order(std::move(kept))) {
    if (!mod_hooks_registered(plugin->id)) {
      g.error(plugin->feature, "trusted plugin is unavailable: " + plugin->id);
      continue;
    }
    g.plan.plugins.push_back(ModPlanPlugin{plugin->id, g.p.id, plugin->feature, plugin->local_view, plugin->input,
                                           plugin->host_output});
  }
}

void resources(const Gather& g, bool defer_prepared_resources) {
  for (const ModResource& r : g.p.resources) {
    // Deferral applies to packages with a `prepare` entry and skips all their resources, the
    // required ones included, with no message.
    if (r.input_only || (defer_prepared_resources && !g.p.prepare.empty()) || !g.enabled(r.feature)) continue;
    const std::filesystem::path path = mod_resource_path(g.p, g.entry, r.feature, r.id);
    if (path.empty()) {
      if (r.required) g.error(r.feature, "required resource not selected: " + r.id);
      continue;
    }
    ModPlanResource record{g.p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
    // A declared digest makes the resource load and verify now, and `donor` keeps the bytes.
    // Without one, `donor` stays null: the canonical text then names the path, and a netplay build
    // refuses the plan.
    if (!r.sha256.empty()) {
      ModDonorBytes donor;
      std::string message;
      // A negative size becomes 0; cast directly, -1 would turn into 2^64 - 1.
      const auto size = static_cast<uint64_t>(std::max<int64_t>(r.size, 0));
      if (!mod_load_donor_media(path, r.format, size, r.sha256, donor, &message)) {
        g.error(r.feature, r.id + ": " + message);
        continue;
      }
      record.donor = std::move(donor);
    }
    g.plan.resources.push_back(std::move(record));
  }
}

}  // namespace

void mod_plan_gather(const ModPackage& package, const ModActiveMap& active, const ModSelectionMap& selection,
                     bool defer_prepared_resources, ModPlan& plan) {
  // The resolver string governs writes and derived discs alone. Overlays, plugins and resources
  // are gathered whatever it says, and an unrecognised resolver adds no writes.
  const Gather g{package, entry_of(selection, package.id), active, selection, plan};
  if (package.resolver == "declarative") {
    declared_writes(g);
  } else if (package.resolver.rfind("builtin:", 0) == 0) {
    builtin_writes(g);
  }
  overlays(g);
  plugins(g);
  resources(g, defer_prepared_resources);
}

}  // namespace CorvalineV4
