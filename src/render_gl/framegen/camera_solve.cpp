// The camera solve pairs the keyed vertices of two frames view by view and looks for the one rigid motion most of
// them agree on. The sampler is a fixed integer sequence, so the same two logs always give the same answer: a
// generated frame never flickers between two solutions of one frame pair.
#include "render_gl/framegen/camera_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// An empty log jumps straight to this many records on its first append and doubles from there:
// 1024, 2048, 4096.
constexpr uint32_t kLogStartCapacity = 1024;

// The reasons are string literals, so a result can hold the pointer for as long as it likes and
// nobody frees it. A null reason means that no failure has been noted.
const char* const kNoProjections = "no projections";
const char* const kTooManyViews = "too many views";
const char* const kOutOfMemory = "out of memory";
const char* const kFewPairs = "few pairs";
const char* const kNoConsistentCamera = "no consistent camera";
const char* const kFewInliers = "few inliers";
const char* const kTurnedTooFar = "camera turned too far";
const char* const kMovedTooFar = "camera moved too far";

// Key 0 stands for "no key". One keyed corner is enough to send the whole record to the camera
// solve and to keep it out of the keyless matching.
bool keyed(const ProjectionRecord& r) { return r.keys[0] != 0 || r.keys[1] != 0 || r.keys[2] != 0; }

// Key comes first so that all entries of one key lie side by side, which the search in
// pair_entries needs. H is left out on purpose: a position logged with two H values is one vertex.
bool entry_less(const VertexEntry& a, const VertexEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// Exact float comparison works here because both sides are copies of the same logged positions,
// never recomputed ones.
bool entry_same(const VertexEntry& a, const VertexEntry& b) {
  return a.key == b.key && a.x == b.x && a.y == b.y && a.z == b.z;
}

// A buffer of the solve's work arrays, released on every path out of the view.
template <typename T>
struct Work {
  T* p = nullptr;
  // Takes a count of elements, not bytes, and leaves them uninitialised. A null p means either n
  // == 0 or a failed allocation, so callers must keep the two apart.
  explicit Work(size_t n) : p(n > 0 ? static_cast<T*>(std::malloc(n * sizeof(T))) : nullptr) {}
  ~Work() { std::free(p); }
  // A copy would free the same buffer twice.
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

// Borrows its arrays from the Work buffers in solve_view. Pair k sits at 3 * k in ref and src and
// at k in the others, and entry rises strictly with k because pair_entries walks the source in
// order.
struct PairSet {
  double* ref;     // xyz per pair
  double* src;     // xyz per pair
  double* weight;  // the source vertex's H
  uint32_t* entry; // index of the source entry
  uint32_t count;
};

// Row-major matrix times point, plus translation. out must not overlap p, since p is read again
// after out[0] is written.
void apply_pose(const double m[9], const double t[3], const double* p, double out[3]) {
  out[0] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + t[0];
  out[1] = m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + t[1];
  out[2] = m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + t[2];
}

// The inlier limit of each pair does not depend on the pose: it is taken once per view.
void pair_limits(const PairSet& s, float tolerance, double* limit2) {
  for (uint32_t k = 0; k < s.count; ++k) {
    // The limit grows with depth and shrinks with H, both floored at 1. At depth 500 with H 250
    // and tolerance 1 it is 500 * 1 / 250 = 2 units, stored as 4 so that count_inliers needs no
    // square root.
    const double limit =
        std::max(std::fabs(s.src[3 * k + 2]), 1.0) * static_cast<double>(tolerance) / std::max(s.weight[k], 1.0);
    limit2[k] = limit * limit;
  }
}

// The inliers of a pose; with `flags` null the count stops once it can no longer exceed `beat`.
uint32_t count_inliers(const PairSet& s, const double pose[7], const double* limit2, uint8_t* flags, uint32_t beat) {
  double m[9];
  // A pose is seven numbers: the quaternion w, x, y, z, then the translation from index 4.
  quat_to_matrix(pose, m);
  uint32_t n = 0;
  for (uint32_t k = 0; k < s.count; ++k) {
    // With 100 pairs and beat 60, a pose holding 10 inliers after 50 pairs can reach 60 at most,
    // so it stops. The partial count returned is never above beat, so it is good only for an "is
    // it better" test.
    if (flags == nullptr && n + (s.count - k) <= beat) return n;
    double p[3];
    apply_pose(m, pose + 4, s.ref + 3 * k, p);
    const double* q = s.src + 3 * k;
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const bool in = dx * dx + dy * dy + dz * dz < limit2[k];
    if (flags != nullptr) flags[k] = in ? 1 : 0;
    n += in ? 1 : 0;
  }
  return n;
}

// Approximates the median with a 64-bin histogram instead of sorting by depth. For depths from 100
// to 740 each bin spans 10, and a median falling in bin 3 gives 100 + 640 * 3.5 / 64 = 135.
double median_depth(const VertexEntry* e, uint32_t n) {
  if (n == 0) return 0.0;
  double lo = 1e30, hi = -1e30;
  for (uint32_t i = 0; i < n; ++i) {
    lo = std::min(lo, static_cast<double>(e[i].z));
    hi = std::max(hi, static_cast<double>(e[i].z));
  }
  // Equal depths would make the bin formula divide by zero.
  if (hi <= lo) return lo;
  uint32_t bins[64] = {};
  for (uint32_t i = 0; i < n; ++i) {
    // Scaling by 63.999 rather than 64 puts the deepest entry in bin 63 instead of one past the
    // end.
    const int b = static_cast<int>((static_cast<double>(e[i].z) - lo) / (hi - lo) * 63.999);
    ++bins[std::clamp(b, 0, 63)];
  }
  uint64_t running = 0;
  for (int b = 0; b < 64; ++b) {
    running += bins[b];
    if (2 * running >= n) return lo + (hi - lo) * (b + 0.5) / 64.0;
  }
  return hi;
}

// Pairs each source entry with the one reference entry of its key that is clearly nearest: a second candidate
// at less than twice the distance makes the pairing ambiguous and drops it.
void pair_entries(const VertexEntry* ref, uint32_t nref, const VertexEntry* src, uint32_t nsrc, PairSet* s) {
  s->count = 0;
  for (uint32_t i = 0; i < nsrc; ++i) {
    const VertexEntry& e = src[i];
    // Relies on ref being sorted by key, as projection_log_view_vertices leaves it. The walk below
    // ends at the first entry of another key.
    const VertexEntry* first = std::lower_bound(ref, ref + nref, e.key,
                                                [](const VertexEntry& a, uint32_t key) { return a.key < key; });
    // Negative means "none yet"; real distances are never below zero.
    double best = -1.0, second = -1.0;
    const VertexEntry* best_entry = nullptr;
    for (const VertexEntry* r = first; r < ref + nref && r->key == e.key; ++r) {
      const double dx = static_cast<double>(r->x) - e.x, dy = static_cast<double>(r->y) - e.y,
                   dz = static_cast<double>(r->z) - e.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (best_entry == nullptr || d < best) {
        // The former best becomes the runner-up, so second stays right whatever order the
        // candidates come in.
        second = best_entry != nullptr ? best : -1.0;
        best = d;
        best_entry = r;
      } else if (second < 0.0 || d < second) {
        second = d;
      }
    }
    // Nearest at 2 and next at 5 is kept, as 2 <= 2.5; nearest at 3 and next at 5 is dropped. A
    // lone candidate is accepted at any distance, and the inlier test has to weed out the bad
    // ones.
    if (best_entry == nullptr || (second >= 0.0 && !(best <= 0.5 * second))) continue;
    const uint32_t k = s->count++;
    s->ref[3 * k] = best_entry->x;
    s->ref[3 * k + 1] = best_entry->y;
    s->ref[3 * k + 2] = best_entry->z;
    s->src[3 * k] = e.x;
    s->src[3 * k + 1] = e.y;
    s->src[3 * k + 2] = e.z;
    s->weight[k] = e.h;
    // These indices rise with k, and the binary search at the end of solve_view depends on that.
    s->entry[k] = i;
  }
}

// Tally for one distinct view of the source. The count of keyed records later decides whether a
// failure of this view matters to the whole solve.
struct ViewWork {
  uint32_t id;
  uint32_t keyed_records;
};

// Solves one view; fills the view record and, when it is ok, the placements of its vertices.
const char* solve_view(const ProjectionLog& reference, const ProjectionLog& source, const CameraSolveParams& p,
                       int32_t index, SolvedView* v, VertexPlacement* placements) {
  // Sized for three corners per record, because the vertex listing may fill that much before it
  // drops repeats.
  Work<VertexEntry> ref_e(3 * static_cast<size_t>(reference.count));
  Work<VertexEntry> src_e(3 * static_cast<size_t>(source.count));
  // An empty reference log is legal and simply yields no pairs. The source has at least one record
  // here, since camera_solve calls this only for views it found there, so null means the
  // allocation failed.
  if ((reference.count > 0 && ref_e.p == nullptr) || src_e.p == nullptr) return kOutOfMemory;
  const uint32_t nref = reference.count > 0 ? projection_log_view_vertices(reference, v->id, ref_e.p) : 0;
  const uint32_t nsrc = projection_log_view_vertices(source, v->id, src_e.p);
  v->entries = nsrc;
  // At least one element, so that a view without entries does not get null buffers and report
  // itself as out of memory.
  const size_t cap = nsrc > 0 ? nsrc : 1;
  Work<double> ref_xyz(3 * cap), src_xyz(3 * cap), weight(cap);
  Work<uint32_t> entry(cap);
  Work<uint8_t> flags(cap);
  Work<int32_t> indices(cap);
  Work<double> limit2(cap);
  if (ref_xyz.p == nullptr || src_xyz.p == nullptr || weight.p == nullptr || entry.p == nullptr ||
      flags.p == nullptr || indices.p == nullptr || limit2.p == nullptr) {
    return kOutOfMemory;
  }
  PairSet s{ref_xyz.p, src_xyz.p, weight.p, entry.p, 0};
  pair_entries(ref_e.p, nref, src_e.p, nsrc, &s);
  v->pairs = s.count;
  if (s.count < p.min_pairs) return kFewPairs;
  if (p.iterations < 1) return kNoConsistentCamera;
  pair_limits(s, p.tolerance, limit2.p);

  double best_pose[7] = {1, 0, 0, 0, 0, 0, 0};
  uint32_t best = 0;
  // The seed depends on the pair count alone, which makes the sequence of picks repeatable.
  uint32_t state = s.count ^ 0x9E3779B9u;
  for (int32_t it = 0; it < p.iterations; ++it) {
    int32_t pick[3];
    for (int32_t& k : pick) {
      state = state * 1664525u + 1013904223u;
      // The low bits of a power-of-two congruential generator repeat quickly, so they are shifted
      // out before the modulo.
      k = static_cast<int32_t>((state >> 8) % s.count);
    }
    // A fit needs three different pairs. A repeated pick still uses up its iteration, so fewer
    // than p.iterations poses may be tried.
    if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
    double pose[7];
    if (rigid_fit_horn(s.ref, s.src, pick, 3, pose) == 0) continue;
    const uint32_t n = count_inliers(s, pose, limit2.p, nullptr, best);
    // Strictly greater keeps the earliest of equally good poses. It also fits the early stop in
    // count_inliers, which returns at most best for a pose that cannot win.
    if (n > best) {
      best = n;
      std::memcpy(best_pose, pose, sizeof pose);
    }
  }
  if (best < 3) return kNoConsistentCamera;
  // Refines the winner: the best three-pair pose selects its inliers, all of them are fitted
  // together, and the second round repeats this with the improved set. If a fit is not possible,
  // the previous pose stands.
  for (int round = 0; round < 2; ++round) {
    count_inliers(s, best_pose, limit2.p, flags.p, 0);
    int32_t n = 0;
    for (uint32_t k = 0; k < s.count; ++k) {
      if (flags.p[k] != 0) indices.p[n++] = static_cast<int32_t>(k);
    }
    double pose[7];
    if (n > 2 && rigid_fit_horn(s.ref, s.src, indices.p, n, pose) != 0) std::memcpy(best_pose, pose, sizeof pose);
  }
  // The last refit may have changed which pairs agree, so the flags are taken again. The placement
  // step below reads them and needs them to belong to the final pose.
  v->inliers = count_inliers(s, best_pose, limit2.p, flags.p, 0);
  std::memcpy(v->q, best_pose, 4 * sizeof(double));
  std::memcpy(v->t, best_pose + 4, 3 * sizeof(double));

  const double median = median_depth(src_e.p, nsrc);
  // Full rotation angle in radians: w = 0.9 gives 2 * acos(0.9), about 0.90. The absolute value is
  // taken because q and -q are the same rotation, and the cap keeps rounding from pushing acos out
  // of its domain.
  const double turn = 2.0 * std::acos(std::min(std::fabs(v->q[0]), 1.0));
  const double shift = std::sqrt(v->t[0] * v->t[0] + v->t[1] * v->t[1] + v->t[2] * v->t[2]);
  // Both a share and an absolute number are required: 100 pairs at ratio 0.3 need 30 inliers, but
  // never fewer than min_pairs.
  if (static_cast<float>(v->inliers) < static_cast<float>(s.count) * p.min_inlier_ratio || v->inliers < p.min_pairs)
    return kFewInliers;
  if (turn > p.max_turn) return kTurnedTooFar;
  // The allowed shift scales with the scene: a median depth of 200 and max_move 0.5 permit 100
  // units. The check applies only when the median is positive.
  if (median > 0.0 && shift > median * p.max_move) return kMovedTooFar;

  v->ok = 1;
  // Walks the logged records rather than the distinct entries, because every corner of every
  // triangle has its own placement at 3 * i + k.
  for (uint32_t i = 0; i < source.count; ++i) {
    const ProjectionRecord& r = source.records[i];
    if (r.view_id != v->id) continue;
    for (int k = 0; k < 3; ++k) {
      if (r.keys[k] == 0) continue;
      VertexPlacement& pl = placements[3 * i + k];
      // Every keyed corner of a solved view starts out following the camera with matched at 0; the
      // search below may refine that.
      pl.kind = kPlaceCamera;
      pl.view = static_cast<int8_t>(index);
      // The zero H does no harm, since neither entry_less nor entry_same looks at it.
      const VertexEntry probe{r.keys[k], r.vertex_pos[3 * k], r.vertex_pos[3 * k + 1], r.vertex_pos[3 * k + 2], 0};
      // The pairs follow the sorted source entries, so a lower-bound search over their entries finds it.
      const uint32_t* at = std::lower_bound(s.entry, s.entry + s.count, probe, [&](uint32_t e, const VertexEntry& q) {
        return entry_less(src_e.p[e], q);
      });
      // No pair for this vertex: its key was absent from the reference or its pairing was
      // ambiguous. It stays on the camera, unmatched, and may become a neighbour in camera_solve.
      if (at == s.entry + s.count || !entry_same(src_e.p[*at], probe)) continue;
      const uint32_t pk = static_cast<uint32_t>(at - s.entry);
      pl.matched = 1;
      // An inlier is explained by the camera motion alone.
      if (flags.p[pk] != 0) continue;
      const double* a = s.ref + 3 * pk;
      const double* b = s.src + 3 * pk;
      const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                 (a[2] - b[2]) * (a[2] - b[2]));
      // A paired vertex that disagrees with the camera counts as a moving object if it travelled a
      // believable distance: at depth 400 and object_tolerance 0.05 that is under 21 units. Beyond
      // that it stays on the camera, still marked as matched.
      if (d < std::fabs(static_cast<double>(probe.z)) * p.object_tolerance + 1.0) {
        pl.kind = kPlaceObject;
        for (int c = 0; c < 3; ++c) pl.ref[c] = static_cast<float>(a[c]);
      }
    }
  }
  return nullptr;
}

void reset_placements(VertexPlacement* placements, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) placements[i] = VertexPlacement{kPlaceUnchanged, -1, 0, {0, 0, 0}};
}

}  // namespace

// Keeps the buffer and its capacity, so a log refilled each frame stops allocating once it has
// grown enough.
void projection_log_clear(ProjectionLog* log) { log->count = 0; }

void projection_log_free(ProjectionLog* log) {
  std::free(log->records);
  *log = ProjectionLog{};
}

// Returns 0 when the log cannot grow; the records already held stay valid, as a failed realloc
// leaves the old block alone. record must not refer into this log's own buffer, which realloc may
// move.
int32_t projection_log_append(ProjectionLog* log, const ProjectionRecord& record) {
  if (log->count == log->capacity) {
    const uint64_t want = log->capacity == 0 ? kLogStartCapacity : 2ull * log->capacity;
    // The doubling is done in 64 bits and checked here, so neither the capacity nor the byte size
    // can exceed 32 bits.
    if (want > UINT32_MAX / sizeof(ProjectionRecord)) return 0;
    void* grown = std::realloc(log->records, static_cast<size_t>(want) * sizeof(ProjectionRecord));
    if (grown == nullptr) return 0;
    log->records = static_cast<ProjectionRecord*>(grown);
    log->capacity = static_cast<uint32_t>(want);
  }
  log->records[log->count++] = record;
  return 1;
}

// FNV-1a over each word's bytes, lowest byte first whatever the host's byte order. The seed may be
// an earlier hash, which chains the two.
uint32_t fnv1a_words(uint32_t seed, const uint32_t* words, uint32_t n) {
  uint32_t h = seed;
  for (uint32_t i = 0; i < n; ++i) {
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xFFu;
      h *= 16777619u;
    }
  }
  return h;
}

// Refills the log from scratch. On a failed append it returns 0 and leaves the records logged so
// far. Entries of ordinal_map are written only for logged captures, so the caller must preset the
// rest.
int32_t projection_log_build(ProjectionLog* log, const TriangleCapture* captures, uint32_t count,
                             const int32_t display[4], int32_t* ordinal_map, uint32_t map_size) {
  projection_log_clear(log);
  const int32_t dx = display[0], dy = display[1];
  for (uint32_t i = 0; i < count; ++i) {
    const TriangleCapture& c = captures[i];
    // display is x, y, width, height, while area holds inclusive corners. With a display at x 100
    // and width 320, an area ending at 99 or starting at 420 is skipped, and one ending at exactly
    // 100 is kept.
    if (c.area[2] < dx || c.area[0] >= dx + display[2] || c.area[3] < dy || c.area[1] >= dy + display[3]) continue;
    // Taken relative to the display origin, so the same picture drawn at another origin hashes
    // alike. An area starting left of it wraps, 60 - 100 becoming 4294967256, and the signed cast
    // for rect below turns that back into -40.
    const uint32_t placed[4] = {static_cast<uint32_t>(c.area[0] - dx), static_cast<uint32_t>(c.area[1] - dy),
                                static_cast<uint32_t>(c.area[2] - dx), static_cast<uint32_t>(c.area[3] - dy)};
    ProjectionRecord r{};
    r.ordinal = c.ordinal;
    r.placed_hash = fnv1a_words(c.shape_hash, placed, 4);
    // The view is identified by its placed rectangle only, so all triangles drawn into the same
    // rectangle share one view, in either log.
    r.view_id = fnv1a_words(0x811C9DC5u, placed, 4);
    for (int k = 0; k < 4; ++k) r.rect[k] = static_cast<float>(static_cast<int32_t>(placed[k]));
    for (int k = 0; k < 3; ++k) {
      r.keys[k] = c.keys[k];
      r.x[k] = c.x[k] - static_cast<float>(dx);
      r.y[k] = c.y[k] - static_cast<float>(dy);
      r.h[k] = c.h[k];
    }
    std::memcpy(r.vertex_pos, c.view_pos, sizeof r.vertex_pos);
    if (projection_log_append(log, r) == 0) return 0;
    if (ordinal_map != nullptr && c.ordinal >= 0 && static_cast<uint32_t>(c.ordinal) < map_size) {
      ordinal_map[c.ordinal] = static_cast<int32_t>(log->count - 1);
    }
  }
  return 1;
}

// Lists the distinct keyed vertices of one view, sorted by entry_less, and returns their number.
// entries must have room for 3 * log.count, because the repeats are not all known while it fills.
uint32_t projection_log_view_vertices(const ProjectionLog& log, uint32_t view_id, VertexEntry* entries) {
  // A mesh names each vertex about six times: exact repeats are dropped through a hash of the entry as they come
  // (the first one logged is kept), so only the distinct ones are sorted.
  size_t slots = 64;
  while (slots < 6ull * log.count && slots < (size_t{1} << 30)) slots <<= 1;
  // A slot holds an entry index plus one, so 0 means free. The slot count is a power of two so
  // that a mask can replace the modulo, and at six slots per record the table stays at most half
  // full below the size cap.
  Work<uint32_t> table(slots);
  // A failed allocation is not an error: every entry is then kept, and the pass after the sort
  // removes the repeats.
  if (table.p != nullptr) std::memset(table.p, 0, slots * sizeof(uint32_t));
  uint32_t n = 0;
  for (uint32_t i = 0; i < log.count; ++i) {
    const ProjectionRecord& r = log.records[i];
    if (r.view_id != view_id) continue;
    for (int k = 0; k < 3; ++k) {
      if (r.keys[k] == 0) continue;
      const VertexEntry e{r.keys[k], r.vertex_pos[3 * k], r.vertex_pos[3 * k + 1], r.vertex_pos[3 * k + 2], r.h[k]};
      if (table.p != nullptr) {
        uint32_t bits[4] = {e.key, 0, 0, 0};
        std::memcpy(bits + 1, &e.x, 4);
        std::memcpy(bits + 2, &e.y, 4);
        std::memcpy(bits + 3, &e.z, 4);
        size_t at = fnv1a_words(0x811C9DC5u, bits, 4) & (slots - 1);
        bool repeat = false;
        while (table.p[at] != 0 && !(repeat = entry_same(entries[table.p[at] - 1], e))) at = (at + 1) & (slots - 1);
        if (repeat) continue;
        table.p[at] = n + 1;
      }
      entries[n++] = e;
    }
  }
  // H breaks the last tie, so which of two equal entries is kept does not depend on the sort.
  std::sort(entries, entries + n, [](const VertexEntry& a, const VertexEntry& b) {
    return entry_less(a, b) || (entry_same(a, b) && a.h < b.h);
  });
  // Catches what the hash lets through: all repeats when there is no table, and positions such as
  // 0.0 and -0.0, which compare equal but differ in their bits.
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (out > 0 && entry_same(entries[out - 1], entries[i])) continue;
    entries[out++] = entries[i];
  }
  return out;
}

// The values are positional, so they must follow the field order of CameraSolveParams.
void camera_solve_defaults(CameraSolveParams* p) {
  *p = CameraSolveParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

// Solves each view of the source on its own, then settles the corners the solves left open.
// placements must hold 3 * source.count elements. On a return of 0 they are all unchanged and
// result->reason says why.
int32_t camera_solve(const ProjectionLog& reference, const ProjectionLog& source, const CameraSolveParams& params,
                     CameraSolveResult* result, VertexPlacement* placements) {
  *result = CameraSolveResult{};
  result->method = params.method;
  result->prims = source.count;
  // Done before the first early return, so the caller never reads stale placements.
  reset_placements(placements, 3 * source.count);
  ViewWork views[kSolveMaxViews];
  uint32_t nviews = 0;
  // Collects the distinct views in the order they are first drawn. Records without a key neither
  // open a view nor count towards one.
  for (uint32_t i = 0; i < source.count; ++i) {
    const ProjectionRecord& r = source.records[i];
    if (!keyed(r)) continue;
    uint32_t v = 0;
    while (v < nviews && views[v].id != r.view_id) ++v;
    if (v == nviews) {
      if (nviews == kSolveMaxViews) {
        result->reason = kTooManyViews;
        return 0;
      }
      views[nviews++] = ViewWork{r.view_id, 0};
    }
    ++views[v].keyed_records;
  }
  if (nviews == 0) {
    result->reason = kNoProjections;
    return 0;
  }
  result->views = nviews;
  bool failed = false, any_ok = false;
  for (uint32_t v = 0; v < nviews; ++v) {
    SolvedView& sv = result->view[v];
    sv.id = views[v].id;
    // Starts from the identity rotation, so a view that fails before a pose is found still holds a
    // valid quaternion.
    sv.q[0] = 1.0;
    for (uint32_t i = 0; i < source.count; ++i) {
      if (source.records[i].view_id == sv.id) {
        std::memcpy(sv.rect, source.records[i].rect, sizeof sv.rect);
        break;
      }
    }
    const char* why = solve_view(reference, source, params, static_cast<int32_t>(v), &sv, placements);
    if (why == nullptr) {
      any_ok = true;
      continue;
    }
    sv.reason = why;
    // A view with fewer keyed records than min_pairs may fail without spoiling the solve. The
    // first larger view to fail supplies the overall reason.
    if (views[v].keyed_records >= params.min_pairs) {
      failed = true;
      if (result->reason == nullptr) result->reason = why;
    }
  }
  if (failed || !any_ok) {
    // Without partial_accept one failed large view rejects everything; with it, the views that
    // were solved are kept as long as there is at least one.
    if (params.partial_accept == 0 || !any_ok) {
      reset_placements(placements, 3 * source.count);
      // Only small views failed: the first one's reason tells why nothing was usable.
      for (uint32_t v = 0; v < nviews && result->reason == nullptr; ++v) result->reason = result->view[v].reason;
      return 0;
    }
    for (uint32_t i = 0; i < 3 * source.count; ++i) {
      const int8_t v = placements[i].view;
      if (v >= 0 && result->view[v].ok == 0) placements[i] = VertexPlacement{kPlaceUnchanged, -1, 0, {0, 0, 0}};
    }
  }
  // Neighbours: an unmatched vertex beside an object moves with its triangle, not with the camera; a keyless
  // vertex of a placed triangle borrows its triangle's motion.
  for (uint32_t i = 0; i < source.count; ++i) {
    VertexPlacement* t = placements + 3 * i;
    if (t[0].kind != kPlaceObject && t[1].kind != kPlaceObject && t[2].kind != kPlaceObject) continue;
    for (int k = 0; k < 3; ++k) {
      // Only unmatched corners change. A matched one has its own evidence for following the
      // camera.
      if (t[k].kind == kPlaceCamera && t[k].matched == 0) t[k].kind = kPlaceNeighbour;
    }
  }
  for (uint32_t i = 0; i < source.count; ++i) {
    VertexPlacement* t = placements + 3 * i;
    // Kind 0 is read as "not placed". Triangles with no placed corner have nothing to borrow, and
    // those with three need nothing.
    const int placed = (t[0].kind != 0) + (t[1].kind != 0) + (t[2].kind != 0);
    if (placed < 1 || placed > 2) continue;
    const int8_t view = t[2].view >= 0 ? t[2].view : t[1].view >= 0 ? t[1].view : t[0].view;
    for (int k = 0; k < 3; ++k) {
      // A keyed corner that is still unchanged belongs to a view without a solution and is left
      // alone.
      if (t[k].kind == kPlaceUnchanged && source.records[i].keys[k] == 0) {
        t[k].kind = kPlaceNeighbour;
        t[k].view = view;
      }
    }
  }
  // Counted last, so the four totals describe the final kinds and add up to 3 * source.count.
  for (uint32_t i = 0; i < 3 * source.count; ++i) {
    switch (placements[i].kind) {
      case kPlaceCamera: ++result->place_camera; break;
      case kPlaceObject: ++result->place_object; break;
      case kPlaceNeighbour: ++result->place_neighbour; break;
      default: ++result->place_unchanged; break;
    }
  }
  result->ok = 1;
  return 1;
}

// Expects a unit quaternion in w, x, y, z order and writes a row-major matrix. For (0.7071, 0, 0,
// 0.7071) m[1] is -1 and m[3] is 1, a quarter turn taking x to y.
void quat_to_matrix(const double q[4], double m[9]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - w * z);
  m[2] = 2 * (x * z + w * y);
  m[3] = 2 * (x * y + w * z);
  m[4] = 1 - 2 * (x * x + z * z);
  m[5] = 2 * (y * z - w * x);
  m[6] = 2 * (x * z - w * y);
  m[7] = 2 * (y * z + w * x);
  m[8] = 1 - 2 * (x * x + y * y);
}

// The same rotation axis with only phase of the angle: phase 0.5 of a 90 degree turn gives 45
// degrees.
void quat_partial_matrix(const double q[4], double phase, double m[9]) {
  const double w = q[0];
  const double s = std::sqrt(std::max(0.0, 1.0 - w * w));
  // s is the sine of the half angle. Near zero there is no usable axis, and dividing by it below
  // would blow up.
  if (s <= 1e-9) {
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, id, sizeof id);
    return;
  }
  // For negative w the equivalent -q is used, so the partial turn takes the short way round.
  const double sign = w < 0 ? -1.0 : 1.0;
  const double half = 0.5 * phase * 2.0 * std::acos(std::min(std::fabs(w), 1.0));
  const double k = std::sin(half) / s * sign;
  const double b[4] = {std::cos(half), q[1] * k, q[2] * k, q[3] * k};
  quat_to_matrix(b, m);
}

// Horn's closed-form fit: finds the rotation and translation that carry the reference points onto
// the source points with the least squared error. indices selects the points, three while sampling
// and all inliers while refining.
int32_t rigid_fit_horn(const double* reference, const double* source, const int32_t* indices, int32_t n,
                       double pose[7]) {
  // A single point is accepted: its covariance is zero, the rotation stays the identity and only
  // the offset is fitted.
  if (n < 1) return 0;
  double cr[3] = {0, 0, 0}, cs[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      cr[c] += reference[3 * indices[i] + c];
      cs[c] += source[3 * indices[i] + c];
    }
  }
  // Subtracting the centroids removes the translation, so the rotation can be solved by itself.
  for (int c = 0; c < 3; ++c) {
    cr[c] /= n;
    cs[c] /= n;
  }
  double S[3][3] = {};
  for (int32_t i = 0; i < n; ++i) {
    const double* r = reference + 3 * indices[i];
    const double* s = source + 3 * indices[i];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) S[a][b] += (r[a] - cr[a]) * (s[b] - cs[b]);
    }
  }
  const double sxx = S[0][0], sxy = S[0][1], sxz = S[0][2], syx = S[1][0], syy = S[1][1], syz = S[1][2],
               szx = S[2][0], szy = S[2][1], szz = S[2][2];
  // The best rotation, as a quaternion, is the eigenvector of this symmetric matrix with the
  // largest eigenvalue.
  double N[4][4] = {{sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
                    {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
                    {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
                    {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz}};
  // Jacobi iteration: each step turns one pair of axes so that N[p][q] becomes zero. V gathers the
  // turns, so its columns end up as the eigenvectors and the diagonal of N as the eigenvalues.
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) off += N[p][q] * N[p][q];
    }
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        // Already zero, and a divisor in the next line.
        if (std::fabs(N[p][q]) < 1e-300) continue;
        const double theta = (N[q][q] - N[p][p]) / (2.0 * N[p][q]);
        // The smaller of the two possible tangents, which keeps each turn within 45 degrees and
        // the iteration stable. Equal diagonal values give theta 0 and t 1, exactly 45 degrees.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double nkp = N[k][p], nkq = N[k][q];
          N[k][p] = c * nkp - s * nkq;
          N[k][q] = s * nkp + c * nkq;
        }
        for (int k = 0; k < 4; ++k) {
          const double npk = N[p][k], nqk = N[q][k];
          N[p][k] = c * npk - s * nqk;
          N[q][k] = s * npk + c * nqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = V[k][p], vkq = V[k][q];
          V[k][p] = c * vkp - s * vkq;
          V[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int top = 0;
  for (int i = 1; i < 4; ++i) {
    if (N[i][i] > N[top][top]) top = i;
  }
  double q[4] = {V[0][top], V[1][top], V[2][top], V[3][top]};
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negation so that a NaN norm fails as well.
  if (!(norm > 0.0)) return 0;
  // q and -q are the same rotation; the one with w >= 0 is returned.
  const double sign = q[0] < 0 ? -1.0 : 1.0;
  for (double& c : q) c = c / norm * sign;
  double m[9];
  quat_to_matrix(q, m);
  double rc[3];
  const double zero[3] = {0, 0, 0};
  apply_pose(m, zero, cr, rc);
  std::memcpy(pose, q, sizeof q);
  // The translation is whatever still separates the rotated reference centroid from the source
  // centroid.
  for (int c = 0; c < 3; ++c) pose[4 + c] = cs[c] - rc[c];
  return 1;
}

// Gives the transform from source positions to the moment phase between the frames: undo the full
// motion, then apply part of it, x' = B * R^T * (x - t) + phase * t. Phase 1 yields the identity
// with a zero vector, phase 0 leads back to the reference.
int32_t view_pose_at_phase(const CameraSolveResult& result, int32_t view, double phase, float matrix[9],
                           float vector[3]) {
  if (view < 0 || static_cast<uint32_t>(view) >= result.views) return 0;
  const SolvedView& v = result.view[view];
  double r[9], b[9], m[9];
  quat_to_matrix(v.q, r);
  quat_partial_matrix(v.q, phase, b);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // B * transpose(R)
      m[3 * i + j] = b[3 * i] * r[3 * j] + b[3 * i + 1] * r[3 * j + 1] + b[3 * i + 2] * r[3 * j + 2];
    }
  }
  for (int i = 0; i < 9; ++i) matrix[i] = static_cast<float>(m[i]);
  for (int i = 0; i < 3; ++i) {
    const double mt = m[3 * i] * v.t[0] + m[3 * i + 1] * v.t[1] + m[3 * i + 2] * v.t[2];
    vector[i] = static_cast<float>(phase * v.t[i] - mt);
  }
  return 1;
}

void keyless_match_interpolate(const ProjectionLog& log, const ProjectionLog& other, float fraction, float* xs,
                               float* ys, float threshold) {
  // At either end, or for NaN, xs and ys are left as they are. The caller must fill them
  // beforehand, because only matched and moved triangles are written.
  if (!(fraction > 0.0f && fraction < 1.0f)) return;
  // Moves past each match, so matches keep the drawing order and no record of the other log is
  // used twice.
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < log.count; ++i) {
    const ProjectionRecord& r = log.records[i];
    if (keyed(r)) continue;
    uint32_t seen = 0;
    // Looks at no more than eight keyless candidates. A record that finds no match leaves the
    // cursor in place, so one vanished triangle does not upset those after it.
    for (uint32_t j = cursor; j < other.count && seen < 8; ++j) {
      const ProjectionRecord& o = other.records[j];
      if (keyed(o)) continue;
      ++seen;
      if (o.placed_hash != r.placed_hash || o.view_id != r.view_id) continue;
      // The candidate is used up even if its corners turn out to be too far away to interpolate.
      cursor = j + 1;
      bool near = true, moved = false;
      for (int k = 0; k < 3; ++k) {
        const float ddx = o.x[k] - r.x[k], ddy = o.y[k] - r.y[k];
        near = near && std::fabs(ddx) <= threshold && std::fabs(ddy) <= threshold;
        moved = moved || ddx != 0.0f || ddy != 0.0f;
      }
      // All three corners must be within the threshold on both axes, or none is moved. A corner
      // going from 10 to 14 at fraction 0.25 lands on 11.
      if (near && moved) {
        for (int k = 0; k < 3; ++k) {
          xs[3 * i + k] = r.x[k] + (o.x[k] - r.x[k]) * fraction;
          ys[3 * i + k] = r.y[k] + (o.y[k] - r.y[k]) * fraction;
        }
      }
      break;
    }
  }
}

void projection_record_extent(const ProjectionRecord& r, float* width, float* height) {
  *width = std::max({r.x[0], r.x[1], r.x[2]}) - std::min({r.x[0], r.x[1], r.x[2]});
  *height = std::max({r.y[0], r.y[1], r.y[2]}) - std::min({r.y[0], r.y[1], r.y[2]});
}

// Returns how many keyless triangles moved between the logs and sets their flags. If memory runs
// out it returns 0 with every flag clear, just as if nothing had moved.
int32_t keyless_motion_flags(const ProjectionLog& log, const ProjectionLog& other, float threshold, uint8_t* flags) {
  std::memset(flags, 0, log.count);
  if (log.count == 0) return 0;
  Work<float> xs(3 * static_cast<size_t>(log.count)), ys(3 * static_cast<size_t>(log.count));
  if (xs.p == nullptr || ys.p == nullptr) return 0;
  // Starting from the log's own positions means that any difference after the call below comes
  // from a match that moved.
  for (uint32_t i = 0; i < log.count; ++i) {
    for (int k = 0; k < 3; ++k) {
      xs.p[3 * i + k] = log.records[i].x[k];
      ys.p[3 * i + k] = log.records[i].y[k];
    }
  }
  // The midpoint serves only to make motion visible; the interpolated positions themselves are
  // thrown away.
  keyless_match_interpolate(log, other, 0.5f, xs.p, ys.p, threshold);
  int32_t flagged = 0;
  for (uint32_t i = 0; i < log.count; ++i) {
    const ProjectionRecord& r = log.records[i];
    float w, h;
    projection_record_extent(r, &w, &h);
    // Triangles more than 48 units wide or high are never flagged, even when they moved.
    if (w > 48.0f || h > 48.0f) continue;
    bool moved = false;
    for (int k = 0; k < 3; ++k) moved = moved || xs.p[3 * i + k] != r.x[k] || ys.p[3 * i + k] != r.y[k];
    if (moved) {
      flags[i] = 1;
      ++flagged;
    }
  }
  return flagged;
}
