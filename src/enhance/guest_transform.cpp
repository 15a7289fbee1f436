// Guest transforms between two frames: the rotation interpolation of 4.12 matrices and the transform capture lists.
#include "enhance/guest_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/fnv1a.h"
#include "core/bus.h"

// Blends guest transforms between two frames, rotations through quaternions and everything else
// linearly, and reaches guest memory through these four slots. A capture list holds two halves
// that swap roles: xform_list_flip opens a half for the new frame, xform_capture copies guest
// values into it, and xform_match sorts both halves and pairs entries of equal address, type and
// tag. xform_apply then writes the blended pairs back to the guest, while xform_lookup returns a
// single value without writing. Pairs are positions in the sorted halves, so matching has to come
// after the frame's captures.
GuestValueSlots guest_value_slots = {
    .read16 = bus_read16,
    .read32 = bus_read32,
    .write16 = bus_write16,
    .write32 = bus_write32,
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// Rows from about 3932.2 to 4259.8 long still count as unit length.
constexpr double kRowLengthTolerance = 163.84;   // 4% of 4096
// For unit rows this allows an angle between about 87.7 and 92.3 degrees.
constexpr double kRowDotTolerance = 671088.64;   // 4% of 4096 squared
constexpr int32_t kElementStep = 4096;           // the widest per-element change a linear blend accepts

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3, so negative values get no bias from
// truncation.
int32_t nearest(double v) { return static_cast<int32_t>(std::lround(v)); }
// The difference is taken in double because two int32 values can lie further apart than int32
// holds. From 100 to 200 at 0.25 gives 125; alpha 0 and 1 return the ends exactly.
int32_t blend(int32_t from, int32_t to, double alpha) {
  return nearest((static_cast<double>(to) - from) * alpha + from);
}

// Each product can reach 2^30 and three of them exceed int32, hence double.
double row_dot(const GuestMatrix& m, int a, int b) {
  return static_cast<double>(m.m[a][0]) * m.m[b][0] + static_cast<double>(m.m[a][1]) * m.m[b][1] +
         static_cast<double>(m.m[a][2]) * m.m[b][2];
}

// Callers need only the sign: negative means the matrix mirrors.
double determinant(const GuestMatrix& g) {
  const auto e = [&](int r, int c) { return static_cast<double>(g.m[r][c]); };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Negating one row flips the determinant's sign, which turns a reflection into a rotation and
// back. The clamp matters for -32768, whose negation does not fit and becomes 32767.
void negate_third_row(GuestMatrix& g) {
  for (int c = 0; c < 3; ++c) g.m[2][c] = static_cast<int16_t>(std::clamp(-static_cast<int32_t>(g.m[2][c]), -32768, 32767));
}

bool elements_close(const GuestMatrix& a, const GuestMatrix& b) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(static_cast<int32_t>(a.m[r][c]) - b.m[r][c]) > kElementStep) return false;
    }
  }
  return true;
}

double quaternion_dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Expects a unit quaternion; the identity (w = 1) gives 4096 on the diagonal and 0 elsewhere.
void quaternion_to_rotation(const Quaternion& q, GuestMatrix* out) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double e[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = static_cast<int16_t>(nearest(std::clamp(e[r][c] * 4096.0, -32768.0, 32767.0)));
  }
}

// Both rotations (reflections fixed) as quaternions and the angle between them; false when exactly one was a
// reflection.
struct RotationPair {
  Quaternion a, b;
  double d;  // their dot product
  // 0, 1 or 2; at 2 both matrices were mirrored and the blended result has to be mirrored back.
  int reflections;
};
bool rotation_pair(const GuestMatrix& from, const GuestMatrix& to, RotationPair* p) {
  GuestMatrix a{}, b{};
  p->reflections = matrix_fix_reflection(from, to, &a, &b);
  // No turn leads from a rotation to a reflection. The quaternions and `d` are not filled on this
  // path, so the result must be tested before they are used.
  if (p->reflections == 1) return false;
  p->a = matrix_to_quaternion(a);
  p->b = matrix_to_quaternion(b);
  p->d = quaternion_dot(p->a, p->b);
  return true;
}
// A quaternion carries half the turn, hence the factor 2: a dot product of 0.7071 means 90
// degrees. The absolute value treats q and -q as the one rotation they are, which limits the angle
// to half a turn, and the minimum keeps rounding just above 1 from making acos return NaN.
double pair_angle(const RotationPair& p) { return 2.0 * std::acos(std::min(std::fabs(p.d), 1.0)); }

}  // namespace

// Guest layout: nine halfwords at offsets 0 to 16, two bytes skipped, then three words at 20, 24
// and 28.
void guest_matrix_read(uint32_t address, GuestMatrix* out) {
  for (int i = 0; i < 9; ++i) out->m[i / 3][i % 3] = static_cast<int16_t>(guest_value_slots.read16(address + 2 * i));
  for (int i = 0; i < 3; ++i) out->t[i] = static_cast<int32_t>(guest_value_slots.read32(address + 20 + 4 * i));
}

// Without the rotation only the three translation words are written; the two bytes at offset 18
// are never touched.
void guest_matrix_write(uint32_t address, const GuestMatrix& m, bool with_rotation) {
  if (with_rotation) {
    for (int i = 0; i < 9; ++i) {
      guest_value_slots.write16(address + 2 * i, static_cast<uint16_t>(m.m[i / 3][i % 3]));
    }
  }
  for (int i = 0; i < 3; ++i) guest_value_slots.write32(address + 20 + 4 * i, static_cast<uint32_t>(m.t[i]));
}

// Tests for unit, mutually perpendicular rows. The determinant is not looked at, so a reflection
// passes too, while a matrix scaled by 5% or an all-zero one fails.
bool matrix_is_rotation(const GuestMatrix& m) {
  const auto length_ok = [&](int r) { return std::fabs(std::sqrt(row_dot(m, r, r)) - 4096.0) <= kRowLengthTolerance; };
  const auto dot_ok = [&](int a, int b) { return std::fabs(row_dot(m, a, b)) <= kRowDotTolerance; };
  return length_ok(0) && dot_ok(0, 1) && dot_ok(0, 2) && length_ok(1) && dot_ok(1, 2) && length_ok(2);
}

// Returns how many of the two were mirrored; the outputs are plain copies where nothing had to
// change.
int matrix_fix_reflection(const GuestMatrix& a, const GuestMatrix& b, GuestMatrix* a_out, GuestMatrix* b_out) {
  *a_out = a;
  *b_out = b;
  int n = 0;
  if (determinant(a) < 0) {
    negate_third_row(*a_out);
    ++n;
  }
  if (determinant(b) < 0) {
    negate_third_row(*b_out);
    ++n;
  }
  return n;
}

Quaternion matrix_to_quaternion(const GuestMatrix& g) {
  double m[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = g.m[r][c] / 4096.0;
  }
  Quaternion q{};
  const double trace = m[0][0] + m[1][1] + m[2][2];
  // Each branch divides by a component that is large for its case, since dividing by one near zero
  // would lose precision. The identity has trace 3, so s = 4 and w = 1; a half turn about x has
  // trace -1, takes the next branch and gets s = 4 and x = 1.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2.0;
    q = {(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, 0.25 * s};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2.0;
    q = {0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s};
  } else if (m[1][1] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2.0;
    q = {(m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
  } else {
    const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2.0;
    q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s, (m[1][0] - m[0][1]) / s};
  }
  const double length = std::sqrt(quaternion_dot(q, q));
  // Rows within the tolerance are not exactly unit length, so the quaternion is normalised; a zero
  // or non-finite length leaves it undivided.
  if (length > 0 && std::isfinite(length)) q = {q.x / length, q.y / length, q.z / length, q.w / length};
  return q;
}

// Two rotations are blended along the arc between them if the turn is within the limit. If at
// least one is not a rotation, the elements are blended linearly as long as none differs by more
// than 4096. Otherwise `out` gets the rotation of `to` and the result is false, so `out` is usable
// either way. The translation is not touched.
bool rotation_interpolate(const GuestMatrix& from, const GuestMatrix& to, double alpha, double max_angle,
                          GuestMatrix* out) {
  // Half a turn is the largest angle pair_angle returns, so a limit of 0 or less rejects no pair
  // for its angle.
  const double limit = max_angle <= 0 ? kPi : max_angle;
  if (matrix_is_rotation(from) && matrix_is_rotation(to)) {
    RotationPair p{};
    if (rotation_pair(from, to, &p) && pair_angle(p) <= limit) {
      Quaternion b = p.b;
      if (p.d < 0) b = {-b.x, -b.y, -b.z, -b.w};  // the shorter way round
      const double theta = std::acos(std::min(std::fabs(p.d), 1.0));
      double wa = 1.0 - alpha, wb = alpha;
      // For almost equal rotations both sines approach 0 and the quotient breaks down, so the
      // linear weights above stay.
      if (theta > 0.000001) {
        // `theta` is half the turn: for a turn of 120 degrees it is 60, and alpha 0.5 gives both
        // weights sin 30 / sin 60 = 0.577, which keeps the sum at unit length.
        wa = std::sin((1.0 - alpha) * theta) / std::sin(theta);
        wb = std::sin(alpha * theta) / std::sin(theta);
      }
      const Quaternion q{wa * p.a.x + wb * b.x, wa * p.a.y + wb * b.y, wa * p.a.z + wb * b.z, wa * p.a.w + wb * b.w};
      quaternion_to_rotation(q, out);
      // Undoes the negation that matrix_fix_reflection applied to both inputs.
      if (p.reflections == 2) negate_third_row(*out);
      return true;
    }
  } else if (elements_close(from, to)) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) out->m[r][c] = static_cast<int16_t>(blend(from.m[r][c], to.m[r][c], alpha));
    }
    return true;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = to.m[r][c];
  }
  return false;
}

bool matrix_interpolate(const GuestMatrix& from, const GuestMatrix& to, double alpha, double max_angle,
                        GuestMatrix* out) {
  const bool ok = rotation_interpolate(from, to, alpha, max_angle, out);
  // When the rotation is refused the translation jumps to `to` as well, so the result never mixes
  // two instants.
  for (int i = 0; i < 3; ++i) out->t[i] = ok ? blend(from.t[i], to.t[i], alpha) : to.t[i];
  return ok;
}

// ---- transform capture lists ----

namespace {

// In a matrix value, elements 0 to 8 are the rotation by rows and 9 to 11 the translation.
GuestMatrix value_matrix(const XformValue& v) {
  GuestMatrix g{};
  for (int i = 0; i < 9; ++i) g.m[i / 3][i % 3] = static_cast<int16_t>(v.v[i]);
  for (int i = 0; i < 3; ++i) g.t[i] = v.v[9 + i];
  return g;
}
XformValue matrix_value(const GuestMatrix& g) {
  XformValue v{};
  for (int i = 0; i < 9; ++i) v.v[i] = g.m[i / 3][i % 3];
  for (int i = 0; i < 3; ++i) v.v[9 + i] = g.t[i];
  return v;
}

int32_t s16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Elements that a type does not use stay zero. A translate-only matrix is still read whole, though
// matching and blending look at its translation alone.
XformValue read_value(uint8_t type, uint32_t address) {
  XformValue v{};
  switch (type) {
    case XFORM_MATRIX:
    case XFORM_MATRIX_TRANSLATE: {
      GuestMatrix g{};
      guest_matrix_read(address, &g);
      v = matrix_value(g);
      break;
    }
    case XFORM_VECTOR:
      for (int i = 0; i < 3; ++i) v.v[i] = static_cast<int32_t>(guest_value_slots.read32(address + 4 * i));
      break;
    case XFORM_SVECTOR:
    case XFORM_ANGLES:
      for (int i = 0; i < 3; ++i) v.v[i] = s16(guest_value_slots.read16(address + 2 * i));
      break;
    case XFORM_WORD: v.v[0] = static_cast<int32_t>(guest_value_slots.read32(address)); break;
    case XFORM_ROTATION:
      for (int i = 0; i < 9; ++i) v.v[i] = s16(guest_value_slots.read16(address + 2 * i));
      break;
    default: break;
  }
  return v;
}

// An angle difference in units of 1/4096 turn, the shorter way: -2047..2048.
int32_t wrap_angle(int32_t d) {
  // The remainder keeps the sign of `d`, so 4096 is added to bring it into 0..4095 before the
  // upper half is folded down: 4000 becomes -96 and -4000 becomes 96.
  d = ((d % 4096) + 4096) % 4096;
  return d > 2048 ? d - 4096 : d;
}

double distance(const XformValue& a, const XformValue& b, int first, int n) {
  double sum = 0;
  for (int i = first; i < first + n; ++i) {
    const double d = static_cast<double>(a.v[i]) - b.v[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// The rotation test of matching: the angle between two rotations, or their elements for what is not one.
bool rotation_close(const XformValue& prev, const XformValue& cur, double max_angle) {
  const GuestMatrix a = value_matrix(prev), b = value_matrix(cur);
  if (matrix_is_rotation(a) && matrix_is_rotation(b)) {
    RotationPair p{};
    // A rotation against a reflection counts as a full turn, more than any real pair reaches, so a
    // limit below that rejects it.
    const double angle = rotation_pair(a, b, &p) ? pair_angle(p) : 2.0 * kPi;
    return angle <= max_angle;
  }
  return elements_close(a, b);
}

bool pair_passes(const XformEntry& prev, const XformEntry& cur, double max_distance, double max_angle) {
  // A distance limit of 0 or less means no limit.
  const bool any_distance = max_distance <= 0;
  const auto within = [&](double d) { return any_distance || d <= max_distance; };
  switch (cur.type) {
    case XFORM_MATRIX: return within(distance(prev.value, cur.value, 9, 3)) && rotation_close(prev.value, cur.value, max_angle);
    case XFORM_ROTATION: return rotation_close(prev.value, cur.value, max_angle);
    case XFORM_MATRIX_TRANSLATE: return within(distance(prev.value, cur.value, 9, 3));
    case XFORM_VECTOR:
    case XFORM_SVECTOR: return within(distance(prev.value, cur.value, 0, 3));
    case XFORM_ANGLES: return true;  // checked by the caller, which knows whether an angle was given
    case XFORM_WORD: return within(std::fabs(static_cast<double>(cur.value.v[0]) - prev.value.v[0]));
    default: return false;
  }
}

bool angles_close(const XformEntry& prev, const XformEntry& cur, double given_angle) {
  // Converts radians to guest angle units: a quarter turn gives 1024. Without a given angle the
  // limit is 2048, which no wrapped difference exceeds.
  const double limit = given_angle <= 0 ? 2048.0 : given_angle * 4096.0 / (2.0 * kPi);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(wrap_angle(cur.value.v[i] - prev.value.v[i])) > limit) return false;
  }
  return true;
}

// Sorts a half by address, type and sequence and keeps the last entry of each address and type.
void sort_half(XformCaptureList* list, int half) {
  // Captures clear this flag, so a half that has not changed is not sorted twice.
  if (list->sorted[half]) return;
  XformEntry* e = list->entries[half];
  const int32_t n = list->count[half];
  std::sort(e, e + n, [](const XformEntry& a, const XformEntry& b) { return xform_entry_compare(a, b); });
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Equal address and type lie next to each other in sequence order, so skipping all but the
    // last of a run keeps the newest capture.
    if (i + 1 < n && e[i + 1].address == e[i].address && e[i + 1].type == e[i].type) continue;
    e[kept++] = e[i];
  }
  // Duplicates are gone from the count, and positions in the half now mean sorted positions, which
  // is what the pairs store.
  list->count[half] = kept;
  list->sorted[half] = 1;
}

XformValue interpolate_pair(const XformEntry& prev, const XformEntry& cur, double alpha) {
  // Starting from the current value leaves whatever the type does not blend as it was captured.
  XformValue v = cur.value;
  switch (cur.type) {
    case XFORM_MATRIX:
    case XFORM_ROTATION: {
      GuestMatrix out{};
      // Limits were already applied by xform_match, so a full turn is allowed here. If the blend
      // is still refused, `out` holds the current rotation, which is why the result can be
      // ignored.
      rotation_interpolate(value_matrix(prev.value), value_matrix(cur.value), alpha, 2.0 * kPi, &out);
      for (int i = 0; i < 9; ++i) v.v[i] = out.m[i / 3][i % 3];
      if (cur.type == XFORM_MATRIX) {
        for (int i = 9; i < 12; ++i) v.v[i] = blend(prev.value.v[i], cur.value.v[i], alpha);
      }
      break;
    }
    case XFORM_MATRIX_TRANSLATE:
      for (int i = 9; i < 12; ++i) v.v[i] = blend(prev.value.v[i], cur.value.v[i], alpha);
      break;
    case XFORM_ANGLES:
      for (int i = 0; i < 3; ++i) {
        // Goes the shorter way across zero: from 4000 to 100 the wrapped step is 196, so alpha 0.5
        // gives 4098, which write_value reduces to 2.
        v.v[i] = nearest(prev.value.v[i] + wrap_angle(cur.value.v[i] - prev.value.v[i]) * alpha);
      }
      break;
    case XFORM_VECTOR:
    case XFORM_SVECTOR:
      for (int i = 0; i < 3; ++i) v.v[i] = blend(prev.value.v[i], cur.value.v[i], alpha);
      break;
    case XFORM_WORD: v.v[0] = blend(prev.value.v[0], cur.value.v[0], alpha); break;
    default: break;
  }
  return v;
}

void write_value(const XformEntry& e, const XformValue& v) {
  switch (e.type) {
    case XFORM_MATRIX: guest_matrix_write(e.address, value_matrix(v), true); break;
    // Writes the translation only, leaving the rotation in guest memory as it is.
    case XFORM_MATRIX_TRANSLATE: guest_matrix_write(e.address, value_matrix(v), false); break;
    case XFORM_VECTOR:
      for (int i = 0; i < 3; ++i) guest_value_slots.write32(e.address + 4 * i, static_cast<uint32_t>(v.v[i]));
      break;
    case XFORM_SVECTOR:
      for (int i = 0; i < 3; ++i) guest_value_slots.write16(e.address + 2 * i, static_cast<uint16_t>(v.v[i]));
      break;
    case XFORM_ANGLES:
      // The mask brings blended angles back into one turn, 0..4095.
      for (int i = 0; i < 3; ++i) guest_value_slots.write16(e.address + 2 * i, static_cast<uint32_t>(v.v[i]) & 0xFFFu);
      break;
    case XFORM_WORD: guest_value_slots.write32(e.address, static_cast<uint32_t>(v.v[0])); break;
    case XFORM_ROTATION:
      for (int i = 0; i < 9; ++i) guest_value_slots.write16(e.address + 2 * i, static_cast<uint16_t>(v.v[i]));
      break;
    default: break;
  }
}

// The partner of the current half's entry `index`, or null.
const XformEntry* partner(const XformCaptureList* list, uint32_t index) {
  const XformPair* begin = list->pairs;
  const XformPair* end = list->pairs + list->pair_count;
  // Binary search works because xform_match appends pairs in rising order of `current`.
  const XformPair* p = std::lower_bound(begin, end, index, [](const XformPair& a, uint32_t i) { return a.current < i; });
  if (p == end || p->current != index) return nullptr;
  return &list->entries[1 - list->current][p->previous];
}

}  // namespace

XformCaptureList* xform_list_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  auto* list = new (std::nothrow) XformCaptureList{};
  if (list == nullptr) return nullptr;
  list->capacity = capacity;
  list->entries[0] = new (std::nothrow) XformEntry[capacity];
  list->entries[1] = new (std::nothrow) XformEntry[capacity];
  list->pairs = new (std::nothrow) XformPair[capacity];
  if (list->entries[0] == nullptr || list->entries[1] == nullptr || list->pairs == nullptr) {
    // Also cleans up a half-built list, since deleting a null array does nothing.
    xform_list_destroy(list);
    return nullptr;
  }
  return list;
}

void xform_list_destroy(XformCaptureList* list) {
  if (list == nullptr) return;
  delete[] list->entries[0];
  delete[] list->entries[1];
  delete[] list->pairs;
  delete list;
}

// Keeps the buffers, but with both halves invalid xform_capture refuses everything until the next
// flip.
void xform_list_reset(XformCaptureList* list) {
  if (list == nullptr) return;
  list->count[0] = list->count[1] = 0;
  list->valid[0] = list->valid[1] = 0;
  list->previous_valid = 0;
  list->pair_count = 0;
  list->frame_delta = 0;
}

void xform_list_flip(XformCaptureList* list, int32_t frame) {
  if (list == nullptr) return;
  // Read before the halves swap, while `current` still names the half being left. After a reset
  // the first flip therefore finds no valid previous half, and pairs become possible from the
  // second flip on.
  list->previous_valid = list->valid[list->current];
  list->current = 1 - list->current;
  const int32_t c = list->current;
  list->count[c] = 0;
  list->frame[c] = frame;
  list->valid[c] = 1;
  list->sorted[c] = 0;
  // The old pairs index halves whose roles have just changed, so they are dropped.
  list->pair_count = 0;
  list->frame_delta = 0;
}

bool xform_capture(XformCaptureList* list, uint8_t type, uint32_t address, uint32_t tag) {
  if (list == nullptr || type < XFORM_MATRIX || type > XFORM_ROTATION) return false;
  const int32_t c = list->current;
  // Refuses captures before the first flip and when the half is full; entries already stored are
  // kept.
  if (!list->valid[c] || static_cast<uint32_t>(list->count[c]) >= list->capacity) return false;
  XformEntry& e = list->entries[c][list->count[c]];
  e = XformEntry{};
  e.address = address;
  e.tag = tag;
  // Capture order within the half, which lets sorting tell the newest of several captures of one
  // address.
  e.sequence = static_cast<uint32_t>(list->count[c]);
  e.type = type;
  e.value = read_value(type, address);
  ++list->count[c];
  // The new entry sits at the end, out of order, until the next match sorts the half again.
  list->sorted[c] = 0;
  return true;
}

uint32_t xform_match(XformCaptureList* list, const XformMatchLimits& limits, XformMatchStats* stats) {
  XformMatchStats s{};
  if (list == nullptr) {
    if (stats != nullptr) *stats = s;
    return 0;
  }
  const int32_t c = list->current, p = 1 - c;
  // Done even if no pair can follow, so the entry count excludes duplicates and xform_lookup can
  // search the half by bisection.
  sort_half(list, c);
  list->pair_count = 0;
  list->frame_delta = 0;
  s.entries = static_cast<uint32_t>(list->count[c]);
  // Frames 8 and 10 give 2. A distance outside 1..8 leaves every entry unmatched, which covers a
  // repeated frame number and one that ran backwards.
  const int32_t delta = list->frame[c] - list->frame[p];
  if (!list->previous_valid || !list->valid[p] || delta < 1 || delta > 8) {
    s.unmatched = s.entries;
    if (stats != nullptr) *stats = s;
    return 0;
  }
  sort_half(list, p);
  list->frame_delta = static_cast<uint32_t>(delta);
  // The distance limit grows with the gap, so 100 per frame over 2 frames allows 200; the angle
  // limit applies to the whole gap unscaled.
  const double max_distance = limits.max_distance_per_frame <= 0 ? 0 : limits.max_distance_per_frame * delta;
  const double max_angle = limits.max_angle <= 0 ? kPi : limits.max_angle;
  const XformEntry* cur = list->entries[c];
  const XformEntry* prev = list->entries[p];
  // Both halves are sorted by address and type, so `j` only moves forward and one walk through
  // each half finds all partners.
  int32_t j = 0;
  for (int32_t i = 0; i < list->count[c]; ++i) {
    const auto before = [&](const XformEntry& a, const XformEntry& b) {
      return a.address < b.address || (a.address == b.address && a.type < b.type);
    };
    while (j < list->count[p] && before(prev[j], cur[i])) ++j;
    // Another tag at the same address counts as a different object, so the entry is unmatched and
    // not rejected.
    if (j >= list->count[p] || prev[j].address != cur[i].address || prev[j].type != cur[i].type ||
        prev[j].tag != cur[i].tag) {
      ++s.unmatched;
      continue;
    }
    const bool pass = cur[i].type == XFORM_ANGLES ? angles_close(prev[j], cur[i], limits.max_angle)
                                                  : pair_passes(prev[j], cur[i], max_distance, max_angle);
    if (!pass) {
      ++s.rejected;
      continue;
    }
    // Cannot overrun: there is at most one pair per current entry, and `pairs` has room for the
    // full capacity.
    list->pairs[list->pair_count++] = XformPair{static_cast<uint32_t>(j), static_cast<uint32_t>(i)};
  }
  s.pairs = list->pair_count;
  s.frame_delta = list->frame_delta;
  if (stats != nullptr) *stats = s;
  return list->pair_count;
}

void xform_apply(XformCaptureList* list, double alpha) {
  if (list == nullptr) return;
  const XformEntry* cur = list->entries[list->current];
  const XformEntry* prev = list->entries[1 - list->current];
  for (uint32_t k = 0; k < list->pair_count; ++k) {
    const XformPair& pair = list->pairs[k];
    // Overwrites guest memory at the captured address; entries without a partner are not written
    // at all.
    write_value(cur[pair.current], interpolate_pair(prev[pair.previous], cur[pair.current], alpha));
  }
}

// Returns 1 with a blended value, 0 with the value as captured, and -1 if nothing was captured for
// this address and type or an argument is null.
int xform_lookup(XformCaptureList* list, uint8_t type, uint32_t address, double alpha, XformValue* out) {
  if (list == nullptr || out == nullptr) return -1;
  const int32_t c = list->current;
  const XformEntry* e = list->entries[c];
  const int32_t n = list->count[c];
  // Pairs refer to sorted positions, so blending is possible only while the half is sorted.
  if (list->sorted[c]) {
    XformEntry key{};
    key.address = address;
    key.type = type;
    const XformEntry* at = std::lower_bound(e, e + n, key, [](const XformEntry& a, const XformEntry& b) {
      return a.address < b.address || (a.address == b.address && a.type < b.type);
    });
    if (at == e + n || at->address != address || at->type != type) return -1;
    const XformEntry* prev = partner(list, static_cast<uint32_t>(at - e));
    if (prev == nullptr) {
      *out = at->value;
      return 0;
    }
    *out = interpolate_pair(*prev, *at, alpha);
    return 1;
  }
  // Searches from the newest entry back, so the last capture wins, as it would after sorting.
  for (int32_t i = n - 1; i >= 0; --i) {
    if (e[i].address == address && e[i].type == type) {
      *out = e[i].value;
      return 0;
    }
  }
  return -1;
}

bool xform_entry_compare(const XformEntry& a, const XformEntry& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.type != b.type) return a.type < b.type;
  // The sequence breaks ties, so duplicates end up oldest first, as sort_half relies on.
  return a.sequence < b.sequence;
}

uint32_t xform_key_hash(uint32_t a, uint32_t b, uint32_t c) {
  // Spelled out low byte first, so the hash is the same on any host: 0x11223344 goes in as 44 33
  // 22 11.
  const uint8_t bytes[12] = {
      static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8),  static_cast<uint8_t>(a >> 16),
      static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b),       static_cast<uint8_t>(b >> 8),
      static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(c),
      static_cast<uint8_t>(c >> 8),  static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)};
  return fnv1a32(bytes, sizeof bytes);
}
