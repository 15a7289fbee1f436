// Checks across the contributions of a plan: one derived disc at most, one owner per plugin, well-formed
// writes that agree with each other, overlays that agree with the writes and with each other. Identical
// contributions are merged; a colliding one is left out with an issue record and a message.
#include <algorithm>
#include <optional>

#include "mods/plan/mod_plan_build.h"

namespace CorvalineV4 {

namespace {

// Bytes placed at [start, start + bytes.size()) of one target.
struct Span {
  // Offsets are relative to the target named by the write or overlay; the span itself carries no
  // target, so callers compare targets before they compare spans.
  uint64_t start;
  // Borrowed from the write or overlay, which must stay put and unmoved while the span is in use.
  // Spans are therefore built anew for each comparison and not stored.
  const std::vector<uint8_t>* bytes;
};

std::string owner(const std::string& package_id, const std::string& feature_id) {
  return package_id + "/" + feature_id;
}

// The lowest position where two spans overlap and hold different bytes.
std::optional<uint64_t> first_difference(const Span& a, const Span& b) {
  // The overlap is half-open: spans that merely touch give begin == end and the loop does not run.
  // With a at 0x10 holding 01 02 03 and b at 0x12 holding 04, begin is 0x12 and end 0x13, and 03
  // against 04 reports 0x12. The sums must not wrap, which valid_write ensures for writes.
  const uint64_t begin = std::max(a.start, b.start);
  const uint64_t end = std::min(a.start + a.bytes->size(), b.start + b.bytes->size());
  for (uint64_t at = begin; at < end; ++at) {
    if ((*a.bytes)[at - a.start] != (*b.bytes)[at - b.start]) return at;
  }
  return std::nullopt;
}

// Takes the minimum over all pairs, so the reported position does not depend on the order of the
// spans in either list.
std::optional<uint64_t> first_difference(const std::vector<Span>& a, const std::vector<Span>& b) {
  std::optional<uint64_t> lowest;
  for (const Span& x : a) {
    for (const Span& y : b) {
      const auto at = first_difference(x, y);
      if (at && (!lowest || *at < *lowest)) lowest = at;
    }
  }
  return lowest;
}

// Gives both forms of a write one shape: a full write is one span over its replacement, a sparse
// one a span per owned piece. An empty `sparse_writes` is what marks a full write.
std::vector<Span> written_spans(const ModPlanPatch& w) {
  if (w.sparse_writes.empty()) return {Span{w.address, &w.replacement}};
  std::vector<Span> spans;
  for (const ModPlanSparseWrite& s : w.sparse_writes) spans.push_back(Span{w.address + s.offset, &s.bytes});
  return spans;
}

// Accepts a full write whose replacement is as long as its guard, or a sparse write whose pieces
// lie inside the guard; a write that fills in both forms is refused.
bool valid_write(const ModPlanPatch& w) {
  const uint64_t length = w.expected.size();
  // Every range of the write must stay below 2^64 for positions and keys to be exact.
  if (length == 0 || w.address > UINT64_MAX - length) return false;
  if (w.sparse_writes.empty()) return w.replacement.size() == length;
  if (!w.replacement.empty()) return false;
  // Pieces must be ascending and disjoint. Touching is allowed: a piece at 0 of 2 bytes may be
  // followed by one at 2, but not by one at 1.
  uint64_t previous_end = 0;
  for (const ModPlanSparseWrite& s : w.sparse_writes) {
    // `s.offset > length` is tested before the subtraction, which would otherwise wrap to a huge
    // value and let the piece pass.
    if (s.bytes.empty() || s.offset < previous_end || s.offset > length || s.bytes.size() > length - s.offset) {
      return false;
    }
    previous_end = s.offset + s.bytes.size();
  }
  return true;
}

// Compares what is written and guarded, not who writes it, so the same write from two packages
// counts as a duplicate. The target is left to the caller.
bool same_write(const ModPlanPatch& a, const ModPlanPatch& b) {
  if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement ||
      a.sparse_writes.size() != b.sparse_writes.size()) {
    return false;
  }
  for (size_t i = 0; i < a.sparse_writes.size(); ++i) {
    if (a.sparse_writes[i].offset != b.sparse_writes[i].offset || a.sparse_writes[i].bytes != b.sparse_writes[i].bytes) {
      return false;
    }
  }
  return true;
}

void collide(ModPlan& plan, const std::string& text, const std::string& key, const std::string& package_id,
             const std::string& feature_id, const std::string& other_package_id, const std::string& other_feature_id) {
  plan.errors.push_back(text);
  plan.issues.push_back(ModPlanIssue{text, key, package_id, feature_id, other_package_id, other_feature_id});
}

// The first entry for a plugin id wins. A repeat from the same package and feature is dropped
// silently; one from another owner is dropped with an issue.
void check_plugins(ModPlan& plan) {
  std::vector<ModPlanPlugin> kept;
  for (ModPlanPlugin& p : plan.plugins) {
    const auto q = std::find_if(kept.begin(), kept.end(),
                                [&](const ModPlanPlugin& k) { return k.plugin_id == p.plugin_id; });
    if (q == kept.end()) {
      kept.push_back(std::move(p));
    } else if (q->package_id != p.package_id || q->feature_id != p.feature_id) {
      const std::string key = "plugin:" + p.plugin_id;
      collide(plan, owner(p.package_id, p.feature_id) + " collides at " + key + " with " + owner(q->package_id, q->feature_id),
              key, p.package_id, p.feature_id, q->package_id, q->feature_id);
    }
  }
  plan.plugins = std::move(kept);
}

// False when an accepted write refuses `w` (or `w` duplicates it).
bool write_fits(ModPlan& plan, const std::vector<ModPlanPatch>& kept, const ModPlanPatch& w) {
  const Span guard{w.address, &w.expected};
  const std::vector<Span> written = written_spans(w);
  for (const ModPlanPatch& e : kept) {
    if (e.target != w.target) continue;
    // A duplicate is dropped without a message, and the earlier owner stays on the record.
    if (same_write(e, w)) return false;
    const std::string other = " with " + owner(e.package_id, e.feature_id);
    // Guards are compared before written bytes: two writes that expect different original bytes at
    // one position cannot both match the same target, even if the bytes they write never meet.
    if (const auto at = first_difference(guard, Span{e.address, &e.expected})) {
      const std::string key = mod_position_key(w.target, *at);
      collide(plan, owner(w.package_id, w.feature_id) + " has an incompatible guard at " + key + other, key,
              w.package_id, w.feature_id, e.package_id, e.feature_id);
      return false;
    }
    // Overlap alone is no collision. Sparse writes under the same guard may own different pieces,
    // and equal bytes at a shared position agree, so such writes are both kept.
    if (const auto at = first_difference(written, written_spans(e))) {
      const std::string key = mod_position_key(w.target, *at);
      collide(plan, owner(w.package_id, w.feature_id) + " collides at " + key + other, key, w.package_id,
              w.feature_id, e.package_id, e.feature_id);
      return false;
    }
  }
  return true;
}

// Each write is tested against those accepted before it, so the order in which contributions were
// gathered decides which of two colliding writes stays.
void check_writes(ModPlan& plan) {
  std::vector<ModPlanPatch> kept;
  for (ModPlanPatch& w : plan.patches) {
    // Must come before write_fits, whose span arithmetic relies on ranges that do not wrap.
    if (!valid_write(w)) {
      plan.errors.push_back(owner(w.package_id, w.feature_id) + ": resolver emitted invalid write");
      continue;
    }
    if (write_fits(plan, kept, w)) kept.push_back(std::move(w));
  }
  plan.patches = std::move(kept);
}

bool overlay_fits(ModPlan& plan, const std::vector<ModPlanOverlay>& kept, const ModPlanOverlay& o) {
  const Span range{o.offset, &o.payload};
  auto refuse = [&](uint64_t at, const std::string& other_package, const std::string& other_feature) {
    const std::string key = mod_position_key(o.target, at);
    collide(plan, owner(o.package_id, o.feature_id) + " collides at " + key + " with " + owner(other_package, other_feature),
            key, o.package_id, o.feature_id, other_package, other_feature);
    return false;
  };
  // `plan.patches` holds just the accepted writes by now, so a refused write cannot block an
  // overlay. What counts is the bytes written; a guard under the overlay is not compared.
  for (const ModPlanPatch& w : plan.patches) {
    if (w.target != o.target) continue;
    if (const auto at = first_difference({range}, written_spans(w))) return refuse(*at, w.package_id, w.feature_id);
  }
  for (const ModPlanOverlay& a : kept) {
    if (a.target != o.target) continue;
    const bool overlap = std::max(a.offset, o.offset) < std::min(a.offset + a.payload.size(), o.offset + o.payload.size());
    if (!overlap) continue;
    // Same place, payload and expected digest: a silent duplicate. If the expected digests alone
    // differ, both overlays stay and both digests are verified when the plan is built.
    if (a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256) return false;
    if (const auto at = first_difference(range, Span{a.offset, &a.payload})) return refuse(*at, a.package_id, a.feature_id);
  }
  return true;
}

// Overlay offsets come from manifests (below 2^63) and payloads from the capped reader, so no range wraps.
void check_overlays(ModPlan& plan) {
  std::vector<ModPlanOverlay> kept;
  for (ModPlanOverlay& o : plan.overlays) {
    if (overlay_fits(plan, kept, o)) kept.push_back(std::move(o));
  }
  plan.overlays = std::move(kept);
}

}  // namespace

// Plugins stand alone, but overlays must follow writes, as they are compared with the list
// check_writes leaves behind. Several derived discs yield an error, and the list itself is left as
// it is.
void mod_plan_check(ModPlan& plan) {
  if (plan.derived_discs.size() > 1) {
    std::string ids;
    for (const ModPlanDerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
    plan.errors.push_back("more than one derived-disc provider is active: " + ids);
  }
  check_plugins(plan);
  check_writes(plan);
  check_overlays(plan);
}

}  // namespace CorvalineV4
