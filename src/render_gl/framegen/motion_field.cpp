// The motion field of a generated frame. Screen motion is the difference of two projections of the vertex (its own
// and the moved one, each through the vertex's H), so a vertex's own rounding never shows as motion.
#include "render_gl/framegen/motion_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Zeroed scratch array, freed with its scope and not copyable because a copy would free the same
// block twice. p is null for zero elements, for more than 2^31 of them or when the allocation
// fails, so callers test it before use.
template <typename T>
struct Work {
  T* p = nullptr;
  explicit Work(size_t n) : p(n > 0 && n <= (size_t{1} << 31) ? static_cast<T*>(std::calloc(n, sizeof(T))) : nullptr) {}
  ~Work() { std::free(p); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

bool placed(uint8_t kind) { return kind == kPlaceCamera || kind == kPlaceObject; }

// Screen position in 1/16 pixel, nearest with ties to even; a position past the integer range stays at its edge.
int32_t sixteenths(float v) {
  const double s = std::nearbyint(static_cast<double>(v) * 16.0);
  // NaN has no integer value and clamp would pass it through, so it gets key 0 before the cast.
  if (!(s == s)) return 0;
  return static_cast<int32_t>(std::clamp(s, -2147483648.0, 2147483647.0));
}

// Sum of the motions added at one position key; count 0 marks an empty slot, which is what the
// zeroed store starts with.
struct Bucket {
  int32_t x16, y16;
  float dx, dy;
  uint32_t count;
};

// Hash table with linear probing over a power-of-two size, so a mask replaces the modulo: 100
// asked for gives 128 slots and mask 127. Probing ends only at a match or an empty slot, so
// callers ask for twice the entries they may add. b stays null when the store could not be
// allocated.
struct BucketTable {
  Bucket* b = nullptr;
  uint32_t mask = 0;
  Work<Bucket> store;
  explicit BucketTable(uint64_t at_least) : store(size_for(at_least)) {
    if (store.p != nullptr) {
      b = store.p;
      mask = static_cast<uint32_t>(size_for(at_least) - 1);
    }
  }
  static size_t size_for(uint64_t at_least) {
    uint64_t n = 64;
    while (n < at_least && n < (1ull << 30)) n <<= 1;
    return static_cast<size_t>(n);
  }
  // Returns the key's bucket or the empty one where it belongs, never null; the caller tells them
  // apart by count. The hash multiplies as unsigned so that negative coordinates wrap instead of
  // overflowing.
  Bucket* find(int32_t x16, int32_t y16) {
    uint32_t i = (static_cast<uint32_t>(y16) * 19349663u ^ static_cast<uint32_t>(x16) * 73856093u) & mask;
    while (b[i].count != 0 && (b[i].x16 != x16 || b[i].y16 != y16)) i = (i + 1) & mask;
    return b + i;
  }
  void add(int32_t x16, int32_t y16, float dx, float dy) {
    Bucket* k = find(x16, y16);
    if (k->count == 0) *k = Bucket{x16, y16, 0, 0, 0};
    k->dx += dx;
    k->dy += dy;
    ++k->count;
  }
};

// Neighbour vertices near a placed edge take the edge's motion at their foot point; the rest take the mean of
// their triangles' placed vertices.
void neighbour_motion(const ProjectionLog& log, const VertexPlacement* pl, const float* sx, const float* sy,
                      float* mx, float* my, uint32_t neighbours, uint32_t* guessed) {
  const uint32_t nv = 3 * log.count;
  Work<uint8_t> assigned(nv);
  if (assigned.p == nullptr) return;
  // The bounds start inverted at the limits of cell(), so the first vertex sets both ends.
  int32_t cx0 = 128, cy0 = 128, cx1 = -64, cy1 = -64;
  const auto cell = [](float v) {
    // Cells are 16 pixels wide: 37 falls in cell 2, -5 in cell -1. The clamp keeps the grid within
    // 193 x 193 cells however far out a vertex lies, and NaN goes to cell 0.
    const double c = std::floor(static_cast<double>(v) / 16.0);
    return static_cast<int32_t>(std::clamp(c == c ? c : 0.0, -64.0, 128.0));
  };
  for (uint32_t i = 0; i < nv; ++i) {
    cx0 = std::min(cx0, cell(sx[i]));
    cx1 = std::max(cx1, cell(sx[i]));
    cy0 = std::min(cy0, cell(sy[i]));
    cy1 = std::max(cy1, cell(sy[i]));
  }
  if (cx1 < cx0 || cy1 < cy0) return;
  const int32_t gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
  const size_t cells = static_cast<size_t>(gw) * static_cast<size_t>(gh);
  Work<uint32_t> start(cells + 1), list(neighbours), fill(cells);
  Work<float> best(nv);
  // Without these arrays the edge search is skipped and every neighbour falls through to the
  // triangle means below.
  if (start.p != nullptr && list.p != nullptr && fill.p != nullptr && best.p != nullptr) {
    const auto cell_of = [&](uint32_t v) {
      return static_cast<size_t>(cell(sy[v]) - cy0) * static_cast<size_t>(gw) + static_cast<size_t>(cell(sx[v]) - cx0);
    };
    for (uint32_t v = 0; v < nv; ++v) {
      best.p[v] = 0.75f;
      // Counts go one slot past their cell so that the running sum turns them into start offsets:
      // cells holding 2, 0 and 3 vertices give 0, 2, 2, 5, and cell c owns list entries start[c]
      // up to start[c + 1].
      if (pl[v].kind == kPlaceNeighbour) ++start.p[cell_of(v) + 1];
    }
    for (size_t c = 0; c < cells; ++c) start.p[c + 1] += start.p[c];
    for (uint32_t v = 0; v < nv; ++v) {
      if (pl[v].kind != kPlaceNeighbour) continue;
      const size_t c = cell_of(v);
      list.p[start.p[c] + fill.p[c]++] = v;
    }
    for (uint32_t i = 0; i < log.count; ++i) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = 3 * i + k, b = 3 * i + (k + 1) % 3;
        // Only edges with two placed ends lend motion, so a neighbour's result never feeds another
        // neighbour and triangle order does not spread guesses.
        if (!placed(pl[a].kind) || !placed(pl[b].kind)) continue;
        const double ex = static_cast<double>(sx[b]) - sx[a], ey = static_cast<double>(sy[b]) - sy[a];
        const double len2 = ex * ex + ey * ey;
        // Drops edges shorter than a pixel, and NaN ones, before len2 becomes a divisor.
        if (!(len2 >= 1.0)) continue;
        const int32_t x0 = std::max(cell(std::min(sx[a], sx[b])), cx0), x1 = std::min(cell(std::max(sx[a], sx[b])), cx1);
        const int32_t y0 = std::max(cell(std::min(sy[a], sy[b])), cy0), y1 = std::min(cell(std::max(sy[a], sy[b])), cy1);
        if (x1 < x0 || y1 < y0) continue;
        // Bounds the work for one edge: a box of 64 x 64 cells, about 1024 pixels square, still
        // passes.
        if (static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) > 4096) continue;
        for (int32_t cy = y0; cy <= y1; ++cy) {
          for (int32_t cx = x0; cx <= x1; ++cx) {
            const size_t c = static_cast<size_t>(cy - cy0) * static_cast<size_t>(gw) + static_cast<size_t>(cx - cx0);
            for (uint32_t j = start.p[c]; j < start.p[c + 1]; ++j) {
              const uint32_t v = list.p[j];
              const double px = static_cast<double>(sx[v]) - sx[a], py = static_cast<double>(sy[v]) - sy[a];
              const double t = (px * ex + py * ey) / len2;
              if (!(t > 0.0 && t < 1.0)) continue;
              const double fx = px - t * ex, fy = py - t * ey;
              const double d = std::sqrt(fx * fx + fy * fy);
              // The nearest edge under 0.75 pixel wins, and the first keeps a tie. For an edge
              // from (0,0) to (100,0) and a vertex at (25,0.5), t is 0.25 and d 0.5; end motions
              // of 2 and 6 then give 3.
              if (!(d < best.p[v])) continue;
              best.p[v] = static_cast<float>(d);
              mx[v] = static_cast<float>(mx[a] + t * (static_cast<double>(mx[b]) - mx[a]));
              my[v] = static_cast<float>(my[a] + t * (static_cast<double>(my[b]) - my[a]));
              assigned.p[v] = 1;
            }
          }
        }
      }
    }
  }
  BucketTable table(2ull * neighbours);
  if (table.b == nullptr) return;
  for (uint32_t i = 0; i < log.count; ++i) {
    double sum_x = 0, sum_y = 0;
    int n = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t v = 3 * i + k;
      if (!placed(pl[v].kind) || !std::isfinite(mx[v]) || !std::isfinite(my[v])) continue;
      sum_x += mx[v];
      sum_y += my[v];
      ++n;
    }
    if (n == 0) continue;
    const double mean_x = sum_x / n, mean_y = sum_y / n;
    // Largest squared distance of a placed motion from the mean. Motions 0 and 3 give a mean of
    // 1.5 and a spread of 2.25, above 1, so neighbours taking that mean count as guessed.
    double spread = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t v = 3 * i + k;
      if (!placed(pl[v].kind) || !std::isfinite(mx[v]) || !std::isfinite(my[v])) continue;
      spread = std::max(spread, (mx[v] - mean_x) * (mx[v] - mean_x) + (my[v] - mean_y) * (my[v] - mean_y));
    }
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t v = 3 * i + k;
      if (pl[v].kind != kPlaceNeighbour || assigned.p[v] != 0) continue;
      // Means are gathered by position instead of written at once, so coincident neighbours of
      // several triangles agree: means 2 and 4 give both vertices 3.
      table.add(sixteenths(sx[v]), sixteenths(sy[v]), static_cast<float>(mean_x), static_cast<float>(mean_y));
      if (spread > 1.0) ++*guessed;
    }
  }
  for (uint32_t v = 0; v < nv; ++v) {
    if (pl[v].kind != kPlaceNeighbour || assigned.p[v] != 0) continue;
    const Bucket* k = table.find(sixteenths(sx[v]), sixteenths(sy[v]));
    // A neighbour can be served by a coincident vertex of another triangle even if its own has no
    // placed vertex; with neither, its motion stays 0.
    if (k->count == 0) continue;
    mx[v] = k->dx / static_cast<float>(k->count);
    my[v] = k->dy / static_cast<float>(k->count);
  }
}

}  // namespace

// Positions are copied and gaps cleared first, so each early return leaves the source picture
// unmoved and the clamped and guessed counters untouched. Motions are then computed, spread to
// neighbours, welded and finally added; every step before the last needs xs and ys unmoved.
void motion_field_build(const ProjectionLog& source, CameraSolveResult* result, const VertexPlacement* pl,
                        double phase, float* xs, float* ys, ViewBorderGaps* gaps) {
  const uint32_t nv = 3 * source.count;
  for (uint32_t i = 0; i < source.count; ++i) {
    for (int k = 0; k < 3; ++k) {
      xs[3 * i + k] = source.records[i].x[k];
      ys[3 * i + k] = source.records[i].y[k];
    }
  }
  if (gaps != nullptr) std::memset(gaps, 0, sizeof *gaps);
  if (!(phase < 1.0) || result->ok == 0) return;
  phase = std::max(phase, 0.0);
  const uint32_t views = std::min<uint32_t>(result->views, kSolveMaxViews);
  double back[kSolveMaxViews][9], shift[kSolveMaxViews][3];
  for (uint32_t v = 0; v < views; ++v) {
    const SolvedView& sv = result->view[v];
    double r[9], b[9];
    quat_to_matrix(sv.q, r);
    quat_partial_matrix(sv.q, phase, b);
    for (int i = 0; i < 3; ++i) {
      // b times the transpose of r: the transpose undoes the solved rotation, then b applies the
      // partial one.
      for (int j = 0; j < 3; ++j) back[v][3 * i + j] = b[3 * i] * r[3 * j] + b[3 * i + 1] * r[3 * j + 1] + b[3 * i + 2] * r[3 * j + 2];
      shift[v][i] = phase * sv.t[i];
    }
  }
  // Zeroed, so a vertex skipped below has no motion but still counts in the averages.
  Work<float> mx(nv), my(nv);
  if (mx.p == nullptr || my.p == nullptr) return;
  uint32_t clamped = 0, guessed = 0, neighbours = 0;
  for (uint32_t i = 0; i < source.count; ++i) {
    const ProjectionRecord& r = source.records[i];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t idx = 3 * i + k;
      const VertexPlacement& p = pl[idx];
      if (p.kind == kPlaceNeighbour) ++neighbours;
      if (!placed(p.kind)) continue;
      const double x = r.vertex_pos[3 * k], y = r.vertex_pos[3 * k + 1], z = r.vertex_pos[3 * k + 2], h = r.h[k];
      if (!(z >= 1.0)) continue;
      double q[3];
      if (p.kind == kPlaceCamera) {
        if (p.view < 0 || static_cast<uint32_t>(p.view) >= views) continue;
        const double* m = back[p.view];
        const SolvedView& sv = result->view[p.view];
        const double d[3] = {x - sv.t[0], y - sv.t[1], z - sv.t[2]};
        for (int c = 0; c < 3; ++c) q[c] = m[3 * c] * d[0] + m[3 * c + 1] * d[1] + m[3 * c + 2] * d[2] + shift[p.view][c];
      } else {
        const double own[3] = {x, y, z};
        // Straight line between the two positions: ref 100 and own 140 at phase 0.5 give 120.
        for (int c = 0; c < 3; ++c) q[c] = p.ref[c] + (own[c] - p.ref[c]) * phase;
      }
      // Keeps a point that moves to or behind the eye from dividing by zero or flipping sign: at z
      // 1000 the divisor is at least 250.
      const double floor_z = std::max(0.25 * z, 16.0);
      double divisor = q[2];
      if (!(q[2] >= floor_z)) {
        ++clamped;
        divisor = floor_z;
      }
      mx.p[idx] = static_cast<float>(q[0] * h / divisor - x * h / z);
      my.p[idx] = static_cast<float>(q[1] * h / divisor - y * h / z);
    }
  }
  if (neighbours > 0) neighbour_motion(source, pl, xs, ys, mx.p, my.p, neighbours, &guessed);
  {
    BucketTable weld(6ull * source.count);
    if (weld.b != nullptr) {
      const auto key_x = [&](uint32_t v) {
        // The view goes into the top byte of the key, so vertices of different views at one
        // position are not averaged together.
        return static_cast<int32_t>(static_cast<uint32_t>(sixteenths(xs[v])) ^
                                    (static_cast<uint32_t>(static_cast<uint8_t>(pl[v].view)) << 24));
      };
      for (uint32_t v = 0; v < nv; ++v) {
        if (pl[v].kind != kPlaceUnchanged) weld.add(key_x(v), sixteenths(ys[v]), mx.p[v], my.p[v]);
      }
      for (uint32_t v = 0; v < nv; ++v) {
        if (pl[v].kind == kPlaceUnchanged) continue;
        const Bucket* k = weld.find(key_x(v), sixteenths(ys[v]));
        // Every key looked up here was added by the loop above under the same condition, so count
        // is at least 1.
        mx.p[v] = k->dx / static_cast<float>(k->count);
        my.p[v] = k->dy / static_cast<float>(k->count);
      }
    }
  }
  result->clamped = clamped;
  result->guessed = guessed;
  if (result->method != 0) {
    // Reprojection moves the big views only: a small inset (a mirror, a map) keeps its picture still.
    double largest = 0;
    double area[kSolveMaxViews] = {};
    for (uint32_t v = 0; v < views; ++v) {
      const float* rc = result->view[v].rect;
      area[v] = static_cast<double>(rc[2] - rc[0]) * static_cast<double>(rc[3] - rc[1]);
      largest = std::max(largest, area[v]);
    }
    for (uint32_t v = 0; v < nv; ++v) {
      const int8_t view = pl[v].view;
      // With a largest view of 320 x 240 the limit is 11520 pixels, so a 100 x 100 view stays
      // still. Doing this after the weld keeps averaging from giving it motion again.
      if (view >= 0 && static_cast<uint32_t>(view) < views && area[view] < 0.15 * largest) mx.p[v] = my.p[v] = 0;
    }
  }
  for (uint32_t v = 0; v < nv; ++v) {
    const float x = xs[v], y = ys[v];
    xs[v] += mx.p[v];
    ys[v] += my.p[v];
    if (gaps == nullptr) continue;
    const int8_t view = pl[v].view;
    if (view < 0 || static_cast<uint32_t>(view) >= views || pl[v].kind == kPlaceUnchanged) continue;
    if (!std::isfinite(mx.p[v]) || !std::isfinite(my.p[v])) continue;
    const float* rc = result->view[view].rect;
    float* g = gaps->side[view];
    // Only vertices within a pixel of the border, or beyond it, can uncover it. One at the left
    // edge moving 3 right leaves a strip of 3; one moving outward gives a negative value, which
    // the starting 0 outweighs.
    if (x <= rc[0] + 1) g[0] = std::max(g[0], x + mx.p[v] - rc[0]);
    if (y <= rc[1] + 1) g[1] = std::max(g[1], y + my.p[v] - rc[1]);
    if (x >= rc[2] - 1) g[2] = std::max(g[2], rc[2] - (x + mx.p[v]));
    if (y >= rc[3] - 1) g[3] = std::max(g[3], rc[3] - (y + my.p[v]));
  }
}
