// Guest transforms between frames: the rotation tests and interpolation of 4.12 matrices (quaternions and slerp
// against numpy's own linear algebra), and the transform capture lists on guest RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <tuple>

#include "base/fnv1a.h"
#include "core/bus.h"
#include "enhance/guest_transform.h"
#include "translation_fixture.h"

namespace {

// Checks two layers of interpolation between frames. The first blends pairs of 4.12 matrices
// directly, with turn() and reflected() making inputs and expected results, and hands a set of
// them to numpy through text files for an independent answer. The second works on guest RAM: a
// test writes values, flips the list to a frame number and captures addresses, then does the same
// for the next frame. Only after a match of the two do lookup and apply give values in between.
constexpr double kPi = 3.14159265358979323846;

// A rotation about a unit axis in 4.12 fixed point.
GuestMatrix turn(double ax, double ay, double az, double angle, int32_t tx = 0, int32_t ty = 0, int32_t tz = 0) {
  // Callers may pass an axis of any length but zero: (1, 2, 3) is scaled to a unit axis here, and
  // the matrix below is a rotation only for a unit axis.
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= n;
  ay /= n;
  az /= n;
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double r[3][3] = {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
                          {ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
                          {az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
  GuestMatrix g{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) g.m[i][j] = static_cast<int16_t>(std::lround(r[i][j] * 4096));
  }
  g.t[0] = tx;
  g.t[1] = ty;
  g.t[2] = tz;
  return g;
}

bool same(const GuestMatrix& a, const GuestMatrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Equal translations and rotation elements within `step` of 4096 (the inputs are rounded to 4.12 themselves).
bool near(const GuestMatrix& a, const GuestMatrix& b, int step = 1) {
  // One unit of slack covers an input and a result that were each rounded; translations are whole
  // numbers and must match exactly.
  for (int i = 0; i < 9; ++i) {
    if (std::abs(a.m[i / 3][i % 3] - b.m[i / 3][i % 3]) > step) return false;
  }
  return a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2];
}

// The arguments of one xform_capture call. The tag is part of an entry's identity: the same
// address under another tag is not the same entry.
struct Capture {
  uint8_t type;
  uint32_t address;
  uint32_t tag;
};

std::string text(const GuestMatrix& g) {
  std::ostringstream o;
  for (int i = 0; i < 9; ++i) o << g.m[i / 3][i % 3] << ' ';
  o << "| " << g.t[0] << ' ' << g.t[1] << ' ' << g.t[2];
  return o.str();
}

GuestMatrix reflected(GuestMatrix g) {
  // Negating one row flips the sign of the determinant but keeps row lengths and right angles, so
  // the result passes matrix_is_rotation while no rotation can turn it into an unreflected matrix.
  for (int c = 0; c < 3; ++c) g.m[2][c] = static_cast<int16_t>(-g.m[2][c]);
  return g;
}

TEST(GuestRotation, IdenticalRotationsInterpolateToThemselves) {
  const GuestMatrix rows[] = {turn(0, 0, 1, 0), turn(1, 2, 3, 0.5, 10, -20, 30), turn(0, 1, 0, 2.9),
                              reflected(turn(1, 0, 0, 0.7))};
  for (const GuestMatrix& m : rows) {
    // Exact equality is required at both ends, in between and for the reflected matrix, so
    // something that stands still must not pick up rounding from the interpolation.
    for (double alpha : {0.0, 0.25, 0.5, 1.0}) {
      GuestMatrix out{};
      EXPECT_TRUE(matrix_interpolate(m, m, alpha, 0, &out)) << text(m);
      EXPECT_TRUE(same(out, m)) << text(m) << " at " << alpha << ": " << text(out);
    }
  }
}

TEST(GuestRotation, ANinetyDegreeTurnPassesTwoPiAndFailsOnePointTwo) {
  const GuestMatrix from = turn(0, 0, 1, 0, 0, 0, 0), to = turn(0, 0, 1, kPi / 2, 100, 0, 0);
  GuestMatrix out{};
  // The turn is pi/2, about 1.571: under the 2 pi limit it gives pi/4 and half of the 100 in x,
  // and over the 1.2 limit it is refused.
  EXPECT_TRUE(matrix_interpolate(from, to, 0.5, 2 * kPi, &out));
  EXPECT_TRUE(near(out, turn(0, 0, 1, kPi / 4, 50, 0, 0))) << text(out);
  EXPECT_FALSE(matrix_interpolate(from, to, 0.5, 1.2, &out));
  EXPECT_TRUE(same(out, to)) << "a failure gives the target";
}

TEST(GuestRotation, WhatIsNoRotationBlendsElementwiseWhenClose) {
  GuestMatrix stretched = turn(0, 0, 1, 0.3);
  // Row 1 grows to about 4301 from 4096, 205 too long, past the tolerance that the next test
  // places between 163 and 164.
  for (int c = 0; c < 3; ++c) stretched.m[1][c] = static_cast<int16_t>(std::lround(stretched.m[1][c] * 1.05));
  EXPECT_FALSE(matrix_is_rotation(stretched));
  const GuestMatrix target = turn(0, 0, 1, 0.5);
  GuestMatrix out{};
  ASSERT_TRUE(rotation_interpolate(stretched, target, 0.5, 0, &out));
  for (int i = 0; i < 9; ++i) {
    const int r = i / 3, c = i % 3;
    EXPECT_EQ(out.m[r][c], std::lround((target.m[r][c] - stretched.m[r][c]) * 0.5 + stretched.m[r][c])) << i;
  }
  GuestMatrix far = target;
  // This element lies 4097 away, and one such element is enough to refuse the whole matrix.
  far.m[0][0] = static_cast<int16_t>(stretched.m[0][0] - 4097);
  EXPECT_FALSE(rotation_interpolate(stretched, far, 0.5, 0, &out)) << "an element more than 4096 away";
}

TEST(GuestRotation, RotationTestsInTheirOrder) {
  struct Row {
    const char* what;
    GuestMatrix m;
    bool rotation;
  };
  GuestMatrix long_row = turn(0, 0, 1, 0);
  // 164/4096 is 0.0400 and just over, 163/4096 is 0.0398 and within, so the two matrices bracket
  // the row length tolerance.
  long_row.m[2][2] = 4096 + 164;
  GuestMatrix near_row = turn(0, 0, 1, 0);
  near_row.m[2][2] = 4096 + 163;
  GuestMatrix skew = turn(0, 0, 1, 0);
  // The row's own length is only about 4099, so it passes the length test and it is the dot
  // product that fails: 164 * 4096 is 671744.
  skew.m[1][0] = 164;  // rows 0 and 1: dot 671744
  GuestMatrix slight = turn(0, 0, 1, 0);
  slight.m[1][0] = 163;  // dot 667648
  const Row rows[] = {{"identity", turn(0, 0, 1, 0), true}, {"a turn", turn(3, -1, 2, 1.0), true},
                      {"a reflection", reflected(turn(1, 1, 0, 0.4)), true}, {"row 2 too long", long_row, false},
                      {"row 2 in tolerance", near_row, true}, {"rows 0 and 1 skewed", skew, false},
                      {"rows 0 and 1 nearly square", slight, true}, {"zero", GuestMatrix{}, false}};
  for (const Row& r : rows) EXPECT_EQ(matrix_is_rotation(r.m), r.rotation) << r.what;
  GuestMatrix a{}, b{};
  // The return value counts the matrices that were reflected; a reflected input comes back with
  // its third row negated again, as the check on `a` shows.
  EXPECT_EQ(matrix_fix_reflection(turn(0, 0, 1, 0), turn(0, 1, 0, 1), &a, &b), 0);
  EXPECT_EQ(matrix_fix_reflection(reflected(turn(0, 0, 1, 1)), turn(0, 1, 0, 1), &a, &b), 1);
  EXPECT_TRUE(same(a, turn(0, 0, 1, 1)));
  EXPECT_EQ(matrix_fix_reflection(reflected(turn(0, 0, 1, 1)), reflected(turn(0, 1, 0, 1)), &a, &b), 2);
  EXPECT_FALSE(rotation_interpolate(reflected(turn(0, 0, 1, 0.1)), turn(0, 0, 1, 0.2), 0.5, 0, &a))
      << "exactly one reflection";
  // With both reflected, the turn from 0.1 to 0.3 is halved to 0.2 and the result carries the
  // reflection again.
  ASSERT_TRUE(rotation_interpolate(reflected(turn(0, 0, 1, 0.1)), reflected(turn(0, 0, 1, 0.3)), 0.5, 0, &a));
  EXPECT_TRUE(near(a, reflected(turn(0, 0, 1, 0.2)))) << text(a);
}

class GuestRotationNumpy : public TranslationTest {};

// numpy's eigen solver gives each matrix's quaternion (the largest eigenvector of its symmetric 4 x 4 form), and
// the turn at alpha as A times the axis-angle power of A^T B (Rodrigues); ours come from the trace method and slerp.
TEST_F(GuestRotationNumpy, QuaternionsAndSlerpAgreeWithNumpy) {
  std::vector<GuestMatrix> set;
  const double axes[][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 2, 3}, {-2, 1, 0.5}, {1, -1, 1}};
  for (const auto& a : axes) {
    // Angles near pi are the hard case: at 3.1 the trace is about -1 and w about 0.02, where
    // deriving the other components by dividing by w would lose accuracy.
    for (double angle : {0.0, 0.3, 1.0, 2.0, 3.0, 3.1}) set.push_back(turn(a[0], a[1], a[2], angle));
  }
  std::ostringstream q, s;
  for (const GuestMatrix& m : set) {
    const Quaternion r = matrix_to_quaternion(m);
    for (int i = 0; i < 9; ++i) q << m.m[i / 3][i % 3] << ' ';
    // 17 digits carry a double through text unchanged, so a difference found in Python is not
    // caused by printing.
    q.precision(17);
    q << r.x << ' ' << r.y << ' ' << r.z << ' ' << r.w << '\n';
  }
  size_t slerps = 0;
  // Strides of 5 and 7 over groups of 6 angles mix axes and angles while giving at most 8 * 5
  // pairs, or 120 slerps with the three alphas.
  for (size_t i = 0; i < set.size(); i += 5) {
    for (size_t j = 1; j < set.size(); j += 7) {
      for (double alpha : {0.25, 0.5, 0.75}) {
        GuestMatrix out{};
        if (!rotation_interpolate(set[i], set[j], alpha, 2 * kPi, &out)) continue;
        for (const GuestMatrix* m : {&set[i], &set[j], &out}) {
          for (int k = 0; k < 9; ++k) s << m->m[k / 3][k % 3] << ' ';
        }
        s << alpha << '\n';
        ++slerps;
      }
    }
  }
  ASSERT_GT(slerps, 30u);
  // The unnamed stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(dir_ / "quaternions.txt") << q.str();
  std::ofstream(dir_ / "slerps.txt") << s.str();
  // Prints the worst quaternion difference, the worst slerp difference and the number of slerps
  // read. A quaternion and its negative are the same rotation, so the closer of the two signs is
  // compared; the rotation axis likewise gets its sign fixed before the power is taken.
  const std::string out = python(R"(
import os, sys
import numpy as np
d = sys.argv[1]
worst_q = 0.0
for line in open(os.path.join(d, "quaternions.txt")):
    v = [float(x) for x in line.split()]
    m = np.array(v[:9]).reshape(3, 3) / 4096.0
    ours = np.array(v[9:])
    k = np.array([
        [m[0,0] - m[1,1] - m[2,2], m[1,0] + m[0,1], m[2,0] + m[0,2], m[2,1] - m[1,2]],
        [m[1,0] + m[0,1], m[1,1] - m[0,0] - m[2,2], m[2,1] + m[1,2], m[0,2] - m[2,0]],
        [m[2,0] + m[0,2], m[2,1] + m[1,2], m[2,2] - m[0,0] - m[1,1], m[1,0] - m[0,1]],
        [m[2,1] - m[1,2], m[0,2] - m[2,0], m[1,0] - m[0,1], m[0,0] + m[1,1] + m[2,2]]]) / 3.0
    w, vec = np.linalg.eigh(k)
    theirs = vec[:, np.argmax(w)]
    worst_q = max(worst_q, min(np.abs(ours - theirs).max(), np.abs(ours + theirs).max()))
def power(r, alpha):
    c = np.clip((np.trace(r) - 1) / 2, -1, 1)
    theta = np.arccos(c)
    if theta < 1e-9: return np.eye(3)
    w, vec = np.linalg.eig(r)
    axis = np.real(vec[:, np.argmin(np.abs(w - 1))])
    axis /= np.linalg.norm(axis)
    if np.dot(axis, [r[2,1] - r[1,2], r[0,2] - r[2,0], r[1,0] - r[0,1]]) < 0: axis = -axis
    t = alpha * theta
    kx = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(t) * kx + (1 - np.cos(t)) * kx @ kx
worst_s = 0
count = 0
for line in open(os.path.join(d, "slerps.txt")):
    v = [float(x) for x in line.split()]
    a = np.array(v[0:9]).reshape(3, 3) / 4096.0
    b = np.array(v[9:18]).reshape(3, 3) / 4096.0
    ours = np.array(v[18:27]).reshape(3, 3)
    # the nearest true rotations to the fixed-point inputs
    u, _, vt = np.linalg.svd(a); a = u @ vt
    u, _, vt = np.linalg.svd(b); b = u @ vt
    theirs = np.rint(a @ power(a.T @ b, v[27]) * 4096)
    worst_s = max(worst_s, np.abs(ours - theirs).max())
    count += 1
print(f"{worst_q:.9f} {int(worst_s)} {count}")
)");
  std::istringstream in(out);
  double worst_q = 1;
  int worst_s = 99;
  size_t count = 0;
  // Output that does not parse, such as a Python error, stops the test here and becomes the
  // failure message.
  ASSERT_TRUE(in >> worst_q >> worst_s >> count) << out;
  EXPECT_LT(worst_q, 1e-3) << "quaternion components";
  EXPECT_LE(worst_s, 2) << "slerp elements in 1/4096";
  EXPECT_EQ(count, slerps);
}

class TransformLists : public TranslationTest {
 protected:
  void SetUp() override {
    TranslationTest::SetUp();
    list_ = xform_list_create(16);
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    xform_list_destroy(list_);
    TranslationTest::TearDown();
  }
  static void put16(uint32_t a, int32_t v) { bus_write16(a, static_cast<uint32_t>(v) & 0xFFFF); }
  static void put32(uint32_t a, int32_t v) { bus_write32(a, static_cast<uint32_t>(v)); }
  static void put_matrix(uint32_t a, const GuestMatrix& g) { guest_matrix_write(a, g, true); }
  XformCaptureList* list_ = nullptr;
};

TEST_F(TransformLists, CreationAndRefusals) {
  EXPECT_EQ(xform_list_create(0), nullptr);
  EXPECT_FALSE(xform_capture(list_, XFORM_WORD, 0x80100000u, 0)) << "no frame started";
  xform_list_flip(list_, 1);
  EXPECT_FALSE(xform_capture(list_, 0, 0x80100000u, 0));
  EXPECT_FALSE(xform_capture(list_, 8, 0x80100000u, 0));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(xform_capture(list_, XFORM_WORD, 0x80100000u + 4 * i, 0));
  EXPECT_FALSE(xform_capture(list_, XFORM_WORD, 0x80100100u, 0)) << "full";
  EXPECT_FALSE(xform_capture(nullptr, XFORM_WORD, 0x80100100u, 0));
  XformMatchStats s{};
  EXPECT_EQ(xform_match(list_, {}, &s), 0u);
  EXPECT_EQ(s.unmatched, 16u) << "no previous frame";
  EXPECT_EQ(xform_key_hash(0, 0, 0), fnv1a32("\0\0\0\0\0\0\0\0\0\0\0\0", 12));
  // The key is hashed as 12 bytes, three little-endian 32-bit words, so 0x11223344 contributes 44
  // 33 22 11.
  const uint8_t bytes[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(xform_key_hash(1, 2, 0x11223344u), fnv1a32(bytes, 12));
}

TEST_F(TransformLists, MatchedValuesInterpolateAndGoBackToRam) {
  const uint32_t kMatrix = 0x80100000u, kVector = 0x80100040u, kShort = 0x80100050u, kAngles = 0x80100060u,
                 kWord = 0x80100070u, kRotation = 0x80100080u, kLone = 0x801000C0u, kTagged = 0x801000D0u,
                 kFar = 0x801000E0u;
  put_matrix(kMatrix, turn(0, 0, 1, 0.2, 100, 200, 300));
  put32(kVector, 10);
  put32(kVector + 4, 20);
  put32(kVector + 8, -30);
  put16(kShort, -8);
  put16(kAngles, 4090);
  put32(kWord, 1000);
  put_matrix(kRotation, turn(1, 0, 0, 0.1));
  put32(kTagged, 5);
  put32(kFar, 0);
  xform_list_flip(list_, 10);
  const Capture first[] = {{XFORM_MATRIX, kMatrix, 0},  {XFORM_VECTOR, kVector, 0},     {XFORM_SVECTOR, kShort, 0},
                           {XFORM_ANGLES, kAngles, 0},  {XFORM_WORD, kWord, 0},         {XFORM_ROTATION, kRotation, 0},
                           {XFORM_WORD, kTagged, 1},    {XFORM_WORD, kFar, 0}};
  for (const Capture& c : first) EXPECT_TRUE(xform_capture(list_, c.type, c.address, c.tag));
  // The next frame: everything moved a little, the far word a lot.
  put_matrix(kMatrix, turn(0, 0, 1, 0.4, 120, 200, 280));
  put32(kVector, 30);
  put16(kShort, 8);
  // From 4090 to 10 is +16 across the 4096 wrap, not -4080, so halfway is 4098.
  put16(kAngles, 10);
  put32(kWord, 2000);
  put_matrix(kRotation, turn(1, 0, 0, 0.3));
  put32(kFar, 100000);
  xform_list_flip(list_, 11);
  // Ten captures make nine entries: six that pair up, the far word, the tag changed from 1 to 2,
  // and the lone word first captured in this frame.
  const Capture second[] = {{XFORM_MATRIX, kMatrix, 0}, {XFORM_VECTOR, kVector, 0},     {XFORM_SVECTOR, kShort, 0},
                            {XFORM_ANGLES, kAngles, 0}, {XFORM_WORD, kWord, 0},         {XFORM_ROTATION, kRotation, 0},
                            {XFORM_WORD, kTagged, 2},   {XFORM_WORD, kFar, 0},          {XFORM_WORD, kLone, 0},
                            {XFORM_WORD, kWord, 0}};
  for (const Capture& c : second) EXPECT_TRUE(xform_capture(list_, c.type, c.address, c.tag));
  XformValue v{};
  EXPECT_EQ(xform_lookup(list_, XFORM_WORD, kWord, 0.5, &v), 0) << "before matching: the current value";
  EXPECT_EQ(v.v[0], 2000);
  XformMatchStats s{};
  // 5000 is the distance allowed per frame: the far word's 100000 breaks it, while the other
  // word's 1000 does not.
  EXPECT_EQ(xform_match(list_, {5000.0, 0}, &s), 6u);
  EXPECT_EQ(s.entries, 9u) << "the word captured twice counts once";
  EXPECT_EQ(s.pairs, 6u);
  EXPECT_EQ(s.rejected, 1u) << "the far word";
  EXPECT_EQ(s.unmatched, 2u) << "the lone word and the other tag";
  EXPECT_EQ(s.frame_delta, 1u);

  // Lookup returns 1 for an interpolated value, 0 for the current value of an entry without a
  // pair, and -1 for an address that was not captured.
  ASSERT_EQ(xform_lookup(list_, XFORM_ANGLES, kAngles, 0.5, &v), 1);
  EXPECT_EQ(v.v[0], 4098) << "across 0 the short way";
  ASSERT_EQ(xform_lookup(list_, XFORM_MATRIX, kMatrix, 0.5, &v), 1);
  const GuestMatrix half = turn(0, 0, 1, 0.3, 110, 200, 290);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(v.v[i], half.m[i / 3][i % 3], 1) << i;
  EXPECT_EQ(v.v[9], 110);
  EXPECT_EQ(xform_lookup(list_, XFORM_WORD, kLone, 0.5, &v), 0);
  EXPECT_EQ(xform_lookup(list_, XFORM_WORD, 0x80200000u, 0.5, &v), -1);

  xform_apply(list_, 0.5);
  EXPECT_EQ(bus_read16(kAngles), 2u) << "4098 masked to 12 bits";
  EXPECT_EQ(bus_read32(kVector), 20u);
  EXPECT_EQ(static_cast<int16_t>(bus_read16(kShort)), 0);
  EXPECT_EQ(bus_read32(kWord), 1500u);
  EXPECT_EQ(bus_read32(kFar), 100000u) << "a rejected pair keeps the current value";
  GuestMatrix written{};
  guest_matrix_read(kMatrix, &written);
  EXPECT_EQ(written.t[0], 110);
  EXPECT_EQ(written.t[2], 290);
  guest_matrix_read(kRotation, &written);
  const GuestMatrix rotation_half = turn(1, 0, 0, 0.2);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(written.m[i / 3][i % 3], rotation_half.m[i / 3][i % 3], 1) << i;
}

TEST_F(TransformLists, FramesTooFarApartAreNotMatched) {
  // The stored word stays 7, so only the frame numbers decide: a gap of 8 still pairs, 9 does not,
  // nor does a number that repeats or runs backwards.
  const std::pair<int, uint32_t> rows[] = {{8, 1}, {9, 0}, {0, 0}, {-1, 0}};
  for (const auto& [gap, pairs] : rows) {
    // Clears the captures of the row before, which could otherwise serve as this row's previous
    // frame.
    xform_list_reset(list_);
    put32(0x80100000u, 7);
    xform_list_flip(list_, 100);
    xform_capture(list_, XFORM_WORD, 0x80100000u, 0);
    xform_list_flip(list_, 100 + gap);
    xform_capture(list_, XFORM_WORD, 0x80100000u, 0);
    XformMatchStats s{};
    EXPECT_EQ(xform_match(list_, {}, &s), pairs) << "frames " << gap << " apart";
    EXPECT_EQ(s.frame_delta, pairs != 0 ? static_cast<uint32_t>(gap) : 0u);
  }
}

TEST_F(TransformLists, DistanceGrowsWithTheFrameGapAndAnglesHaveTheirOwnLimit) {
  put32(0x80100000u, 0);
  put16(0x80100010u, 0);
  xform_list_flip(list_, 1);
  xform_capture(list_, XFORM_WORD, 0x80100000u, 0);
  xform_capture(list_, XFORM_ANGLES, 0x80100010u, 0);
  put32(0x80100000u, 150);
  put16(0x80100010u, 600);  // 600 / 4096 of a turn: 0.92 radians
  xform_list_flip(list_, 3);
  xform_capture(list_, XFORM_WORD, 0x80100000u, 0);
  xform_capture(list_, XFORM_ANGLES, 0x80100010u, 0);
  XformMatchStats s{};
  EXPECT_EQ(xform_match(list_, {100.0, 1.0}, &s), 2u) << "150 within 100 per frame over two frames";
  // The distance limit is now 50 * 2 = 100, under 150. The angle limit is not multiplied by the
  // gap: 0.5 * 2 would be 1.0 and let 0.92 pass. The same captures can be matched again with other
  // limits.
  EXPECT_EQ(xform_match(list_, {50.0, 0.5}, &s), 0u);
  EXPECT_EQ(s.rejected, 2u);
}

}  // namespace
