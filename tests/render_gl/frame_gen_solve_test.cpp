// The camera solve and the motion field on logs built here: a known camera pose comes back out, the pairing,
// count and angle limits as rows, the quaternion fit against numpy's SVD fit, the hash against the published
// FNV-1a vectors, and the motion field's edge, mean, weld and clamp rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/motion_field.h"

namespace fs = std::filesystem;

namespace {

// Projection distance the records carry unless a test passes its own. A view-space x of 100 at
// depth 1000 lands 100 x 256 / 1000 = 25.6 pixels right of the picture's centre.
constexpr float kH = 256.0f;

// A rigid motion: the quaternion has its scalar part first, and the translation is added after the
// rotation, in the order move() applies them.
struct Pose {
  double q[4];
  double t[3];
};

// The axis may have any length, as the sine is divided by its norm, but it must not be zero. An
// angle of 0 gives the identity quaternion (1, 0, 0, 0).
Pose turn_about(const double axis[3], double angle, const double t[3]) {
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double s = std::sin(angle / 2) / n;
  return Pose{{std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s}, {t[0], t[1], t[2]}};
}

// Works in doubles and narrows to float only at the end, so logs hold slightly rounded positions.
// in and out must not overlap: out[0] is written while in[0] is still needed for the next two
// rows.
void move(const Pose& p, const float in[3], float out[3]) {
  double m[9];
  quat_to_matrix(p.q, m);
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<float>(m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2] + p.t[i]);
  }
}

// One view-space point cloud turned into keyed triangles (three consecutive points each).
struct Scene {
  // Point i is at pts[3 * i] to pts[3 * i + 2] and its key at keys[i]; a test that adds a key must
  // add three floats as well.
  std::vector<float> pts;  // xyz
  std::vector<uint32_t> keys;
};

// One seed gives the same cloud on each call. Depths spread half as far as x and y: with the
// defaults they run from 850 to 1150, well in front of the camera.
Scene cloud(int n, uint32_t seed, float depth = 1000.0f, float spread = 300.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-spread, spread);
  Scene s;
  for (int i = 0; i < n; ++i) {
    s.pts.push_back(u(rng));
    s.pts.push_back(u(rng));
    s.pts.push_back(depth + u(rng) * 0.5f);
    // Keys are distinct and never 0, which stands for a vertex without a key. Each cloud starts at
    // 1000, so two clouds share keys unless the test shifts them.
    s.keys.push_back(static_cast<uint32_t>(1000 + i));
  }
  return s;
}

// Builds the record from view-space points and derives the screen positions from them, with the
// centre of the 320 x 240 rectangle at (160, 120).
ProjectionRecord record_of(const float* p3, const uint32_t* keys, uint32_t view_id = 7, float h = kH) {
  ProjectionRecord r{};
  r.view_id = view_id;
  r.rect[2] = 320;
  r.rect[3] = 240;
  for (int k = 0; k < 3; ++k) {
    r.keys[k] = keys[k];
    for (int c = 0; c < 3; ++c) r.vertex_pos[3 * k + c] = p3[3 * k + c];
    r.h[k] = h;
    // A depth below 1 divides as 1, so the all-zero points of the keyless test project to the
    // centre instead of dividing by zero.
    const float z = std::max(p3[3 * k + 2], 1.0f);
    r.x[k] = 160 + p3[3 * k] * h / z;
    r.y[k] = 120 + p3[3 * k + 1] * h / z;
  }
  return r;
}

// Triangles over consecutive triples of the scene's points (a count not divisible by 3 wraps to the start).
ProjectionLog log_of(const Scene& s, uint32_t view_id = 7) {
  // The caller owns the returned log and has to release it with projection_log_free.
  ProjectionLog log;
  const size_t n = s.keys.size();
  for (size_t i = 0; i < n; i += 3) {
    float p[9];
    uint32_t k[3];
    for (size_t j = 0; j < 3; ++j) {
      // With 4 points the second triangle takes points 3, 0 and 1.
      const size_t at = (i + j) % n;
      k[j] = s.keys[at];
      for (int c = 0; c < 3; ++c) p[3 * j + c] = s.pts[3 * at + c];
    }
    // A non-fatal check, because gtest's ASSERT macros only work in functions that return void.
    EXPECT_EQ(projection_log_append(&log, record_of(p, k, view_id)), 1);
  }
  return log;
}

// Keys and point order are kept, so the solve can pair the two scenes by key, and record i of both
// logs holds the same three points.
Scene moved(const Scene& s, const Pose& p) {
  Scene out = s;
  for (size_t i = 0; i < s.keys.size(); ++i) move(p, &s.pts[3 * i], &out.pts[3 * i]);
  return out;
}

// What a solve returned together with its placements: vertex k of source record i is at
// placements[3 * i + k].
struct Solved {
  int32_t rc;
  CameraSolveResult result;
  std::vector<VertexPlacement> placements;
};

// Solves with the default limits unless params replaces them as a whole. ref is the older frame
// and src the newer one whose vertices get placements.
Solved solve(const ProjectionLog& ref, const ProjectionLog& src, const CameraSolveParams* params = nullptr) {
  CameraSolveParams p;
  camera_solve_defaults(&p);
  if (params != nullptr) p = *params;
  Solved s;
  // The extra element keeps the buffer non-empty when the source log has no records.
  s.placements.resize(3 * src.count + 1);
  s.rc = camera_solve(ref, src, p, &s.result, s.placements.data());
  return s;
}

// A null reason becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string why(const Solved& s) { return s.result.reason != nullptr ? s.result.reason : ""; }

TEST(FnvWords, PublishedVectorsOfWholeWords) {
  // No words leave the seed as it is, and the null pointer is not read.
  EXPECT_EQ(fnv1a_words(0x811C9DC5u, nullptr, 0), 0x811C9DC5u);
  // The first letter goes into the lowest byte. The expected value is the published hash of the
  // four bytes "foob", so the function has to take each word low byte first.
  const uint32_t foob = 'f' | 'o' << 8 | 'o' << 16 | static_cast<uint32_t>('b') << 24;
  EXPECT_EQ(fnv1a_words(0x811C9DC5u, &foob, 1), 0x3F5076EFu);
}

// Moves a cloud by a random pose and expects the solve to return that pose, with all 90 vertices
// (30 records) paired, counted as inliers and placed by the camera.
TEST(CameraSolve, KnownPoseComesBack) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 8; ++trial) {
    const double axis[3] = {u(rng), u(rng), u(rng)};
    const double t[3] = {u(rng) * 40, u(rng) * 40, u(rng) * 40};
    // Runs from 0.0375 to 0.3 rad, below the turn limit that ReasonsAsRows brackets between 0.34
    // and 0.36. The shift of at most 40 per axis is likewise far below half the cloud's depth.
    const double angle = 0.3 * (trial + 1) / 8.0;
    const Pose pose = turn_about(axis, angle, t);
    const Scene ref = cloud(90, 100 + trial);
    ProjectionLog a = log_of(ref), b = log_of(moved(ref, pose));
    const Solved s = solve(a, b);
    ASSERT_EQ(s.rc, 1) << why(s);
    EXPECT_EQ(s.result.views, 1u);
    EXPECT_EQ(s.result.view[0].pairs, 90u);
    EXPECT_EQ(s.result.view[0].inliers, 90u);
    // q and -q are the same rotation, yet components are compared directly: the expected scalar
    // part is the cosine of at most 0.15 and so positive, and the solve has to return that sign.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.result.view[0].q[i], pose.q[i], 1e-5) << trial;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.result.view[0].t[i], pose.t[i], 1e-2) << trial;
    EXPECT_EQ(s.result.place_camera, 90u);
    // phase 1 is the identity; phase 0 carries the source frame back onto the reference.
    float m[9], v[3];
    ASSERT_EQ(view_pose_at_phase(s.result, 0, 1.0, m, v), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-5);
    for (float c : v) EXPECT_NEAR(c, 0.0f, 1e-3);
    // The source points are R p + t, so the pose at phase 0 has to undo both the rotation and the
    // shift.
    ASSERT_EQ(view_pose_at_phase(s.result, 0, 0.0, m, v), 1);
    // The first vertex of record 0 is point 0 of the cloud, which is why the result is compared
    // with the first three floats of ref.pts.
    const ProjectionRecord& r = b.records[0];
    for (int c = 0; c < 3; ++c) {
      const float back = m[3 * c] * r.vertex_pos[0] + m[3 * c + 1] * r.vertex_pos[1] + m[3 * c + 2] * r.vertex_pos[2] + v[c];
      EXPECT_NEAR(back, ref.pts[c], 2e-2);
    }
    // The solve found one view, so index 1 is refused with 0.
    EXPECT_EQ(view_pose_at_phase(s.result, 1, 0.5, m, v), 0);
    projection_log_free(&a);
    projection_log_free(&b);
  }
}

// Each limit is bracketed by a row on either side: 23 against 24 pairs, and 0.36 against 0.34 rad.
TEST(CameraSolve, ReasonsAsRows) {
  const double axis[3] = {0.2, 1, 0.1};
  struct Row {
    const char* name;
    int points;
    double angle;
    double tz;
    int32_t rc;
    const char* reason;
  };
  const Row rows[] = {
      {"23 pairs", 23, 0.05, 0, 0, "few pairs"},
      {"24 pairs", 24, 0.05, 0, 1, ""},
      {"0.36 rad", 60, 0.36, 0, 0, "camera turned too far"},
      {"0.34 rad", 60, 0.34, 0, 1, ""},
  };
  for (const Row& row : rows) {
    // 24 records per view so that a failing view fails the solve.
    Scene ref = cloud(row.points, 11);
    const double t[3] = {0, 0, row.tz};
    Scene src = moved(ref, turn_about(axis, row.angle, t));
    ProjectionLog a, b;
    // One record per point makes the record count equal to row.points; log_of would pack 23 points
    // into 8 records. A failing view of few records does not fail the solve, as
    // SmallFailingViewAndObjectsWithNeighbours shows.
    for (int i = 0; i < row.points; ++i) {
      // One keyed vertex per record; the other two carry no key.
      const uint32_t ka[3] = {ref.keys[i], 0, 0};
      float pa[9] = {}, pb[9] = {};
      for (int c = 0; c < 3; ++c) {
        pa[c] = ref.pts[3 * i + c];
        pb[c] = src.pts[3 * i + c];
      }
      // Elements 5 and 8 are the depths of the two keyless vertices, which puts them at the
      // picture's centre in both frames.
      pa[5] = pa[8] = pb[5] = pb[8] = 1000;
      projection_log_append(&a, record_of(pa, ka));
      projection_log_append(&b, record_of(pb, ka));
    }
    const Solved s = solve(a, b);
    EXPECT_EQ(s.rc, row.rc) << row.name << " " << why(s);
    EXPECT_EQ(why(s), row.reason) << row.name;
    // A failed solve still fills the placements, marking each vertex unchanged.
    if (row.rc == 0) {
      for (uint32_t i = 0; i < 3 * b.count; ++i) ASSERT_EQ(s.placements[i].kind, kPlaceUnchanged) << row.name;
    }
    projection_log_free(&a);
    projection_log_free(&b);
  }
}

TEST(CameraSolve, MovedTooFarAgainstTheMedianDepth) {
  // Despite its name, tz is applied along x below. With a rotation of 0, the length of the shift
  // is all that differs between the two rounds.
  for (const double tz : {260.0, 240.0}) {  // half the median depth is 250
    Scene ref = cloud(60, 3, 500.0f);
    // Flattens the cloud's random depths, so the limit is exactly 250 and does not depend on the
    // seed.
    for (size_t i = 0; i < ref.keys.size(); ++i) ref.pts[3 * i + 2] = 500.0f;  // all depths equal: median 500
    // A sideways shift keeps every source depth at 500 too.
    const double axis[3] = {0, 1, 0}, t[3] = {tz, 0, 0};
    ProjectionLog a = log_of(ref), b = log_of(moved(ref, turn_about(axis, 0.0, t)));
    const Solved s = solve(a, b);
    EXPECT_EQ(s.rc, tz > 250 ? 0 : 1) << tz;
    EXPECT_EQ(why(s), tz > 250 ? "camera moved too far" : "") << tz;
    projection_log_free(&a);
    projection_log_free(&b);
  }
}

TEST(CameraSolve, FramesWithoutKeysAndTooManyViews) {
  Scene ref = cloud(30, 4);
  Scene bare = ref;
  // Key 0 means no key, so this frame has triangles but nothing to pair.
  for (uint32_t& k : bare.keys) k = 0;
  ProjectionLog none = log_of(bare), a = log_of(ref);
  Solved s = solve(a, none);
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(why(s), "no projections");
  for (uint32_t i = 0; i < 3 * none.count; ++i) EXPECT_EQ(s.placements[i].kind, kPlaceUnchanged);
  ProjectionLog empty;
  EXPECT_EQ(why(solve(a, empty)), "no projections");
  ProjectionLog five;
  // Five view ids, 100 to 104, each with the same ten triangles: one view more than the solve
  // accepts would do, and the pairs themselves are perfect.
  for (uint32_t v = 0; v < 5; ++v) {
    ProjectionLog one = log_of(ref, 100 + v);
    for (uint32_t i = 0; i < one.count; ++i) projection_log_append(&five, one.records[i]);
    // Freed before five is solved, so five relies on its own copies of the records.
    projection_log_free(&one);
  }
  EXPECT_EQ(why(solve(five, five)), "too many views");
  projection_log_free(&none);
  projection_log_free(&a);
  projection_log_free(&five);
}

TEST(CameraSolve, AmbiguousReferencePairsAsRows) {
  // A second reference vertex of one key at 1.9 units leaves the pair ambiguous beside one at 1.0; at 2.0 it
  // does not.
  for (const float second : {1.9f, 2.0f}) {
    Scene src = cloud(30, 6);
    Scene ref = src;
    // The offsets are distances from the source vertex: this reference vertex is 1.0 away along x,
    // and the one added below is 1.9 or 2.0 away along y.
    ref.pts[0] += 1.0f;  // key 1000 at distance 1.0
    ref.keys.push_back(1000);
    ref.pts.push_back(src.pts[0]);
    ref.pts.push_back(src.pts[1] + second);
    ref.pts.push_back(src.pts[2]);
    // Two filler points bring the count from 31 to 33, so log_of does not wrap round to points 0
    // and 1. Their keys do not occur in the source and add no pairs.
    ref.keys.push_back(9999);
    ref.pts.insert(ref.pts.end(), {0, 0, 900});
    ref.keys.push_back(9998);
    ref.pts.insert(ref.pts.end(), {10, 0, 900});
    ProjectionLog a = log_of(ref), b = log_of(src);
    const Solved s = solve(a, b);
    // At 1.9 the second candidate is less than twice as far as the first, so key 1000 is dropped
    // and 29 of 30 pairs remain.
    EXPECT_EQ(s.result.view[0].pairs, second < 2.0f ? 29u : 30u) << second;
    projection_log_free(&a);
    projection_log_free(&b);
  }
}

// One solve that yields each placement kind: camera, object, neighbour and unchanged. The small
// view fails on its own without failing the whole solve.
TEST(CameraSolve, SmallFailingViewAndObjectsWithNeighbours) {
  Scene ref = cloud(90, 8);
  const double axis[3] = {0, 1, 0}, t[3] = {5, 0, 0};
  Scene src = moved(ref, turn_about(axis, 0.05, t));
  src.pts[2] += 60.0f;        // vertex 0 (key 1000) moves on its own, within a quarter of its depth
  src.keys[1] = 5000;         // vertex 1 of the same triangle is new: no pair
  ProjectionLog a = log_of(ref), b = log_of(src);
  // A second, small view whose keys the reference never saw.
  Scene other = cloud(9, 9);
  // Without the shift these keys would start at 1000 too and pair with the reference.
  for (uint32_t& k : other.keys) k += 50000;
  ProjectionLog small = log_of(other, 99);
  // Appended after the 30 records of the main view, so the second view's records are 30 to 32, the
  // range the loop below checks.
  for (uint32_t i = 0; i < small.count; ++i) projection_log_append(&b, small.records[i]);
  const Solved s = solve(a, b);
  ASSERT_EQ(s.rc, 1) << why(s);
  EXPECT_EQ(s.result.views, 2u);
  EXPECT_EQ(s.result.view[1].ok, 0);
  EXPECT_STREQ(s.result.view[1].reason, "few pairs");
  // The vertex has a pair but does not follow the camera's pose, so it is placed by its own
  // reference position, checked on the next line.
  EXPECT_EQ(s.placements[0].kind, kPlaceObject);
  EXPECT_NEAR(s.placements[0].ref[2], ref.pts[2], 1e-3);
  EXPECT_EQ(s.placements[1].kind, kPlaceNeighbour);
  EXPECT_EQ(s.placements[2].kind, kPlaceCamera);
  for (uint32_t i = 30; i < b.count; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.placements[3 * i + k].kind, kPlaceUnchanged);
  }
  EXPECT_EQ(s.result.place_object, 1u);
  EXPECT_EQ(s.result.place_neighbour, 1u);
  // The 90 vertices of the main view less the object and the neighbour. With the 9 unchanged ones
  // the four counts add up to 99, three for each of the 33 records.
  EXPECT_EQ(s.result.place_camera, 88u);
  EXPECT_EQ(s.result.place_unchanged, 9u);
  projection_log_free(&a);
  projection_log_free(&b);
  projection_log_free(&small);
}

TEST(CameraSolve, ViewVerticesSortedAndDistinct) {
  ProjectionLog log;
  // Vertices 0 and 1 share key and position and count once; the vertex with key 4 comes last here
  // but first in the sorted result.
  const float p[9] = {1, 2, 3, 1, 2, 3, 0, 0, 5};
  const uint32_t k[3] = {9, 9, 4};
  projection_log_append(&log, record_of(p, k));
  // The same triangle in view 8, which the query for view 7 must leave out.
  projection_log_append(&log, record_of(p, k, 8));
  VertexEntry e[6];
  ASSERT_EQ(projection_log_view_vertices(log, 7, e), 2u);
  EXPECT_EQ(e[0].key, 4u);
  EXPECT_EQ(e[1].key, 9u);
  // Clearing drops the records but keeps the allocation for the next frame; only
  // projection_log_free gives it back.
  projection_log_clear(&log);
  EXPECT_EQ(log.count, 0u);
  EXPECT_EQ(log.capacity, 1024u);
  projection_log_free(&log);
  EXPECT_EQ(log.records, nullptr);
  EXPECT_EQ(log.capacity, 0u);
}

TEST(CameraSolve, LogBuildKeepsTrianglesOnTheDisplay) {
  TriangleCapture c[3] = {};
  // Areas are inclusive corners, while the display below is position and size. The first area
  // fills the display, the second starts right of it at 400, and the third overlaps it in one
  // corner.
  const int32_t areas[3][4] = {{0, 0, 319, 239}, {400, 0, 719, 239}, {-10, -10, 5, 5}};
  for (int i = 0; i < 3; ++i) {
    c[i].ordinal = i;
    c[i].keys[0] = 1;
    std::memcpy(c[i].area, areas[i], sizeof areas[i]);
    // All three captures have the same vertices, so their areas decide which are kept.
    c[i].x[0] = 20;
    c[i].y[0] = 30;
  }
  const int32_t display[4] = {0, 0, 320, 240};
  // Maps a capture to its record. The dropped capture 1 keeps its -1, and capture 2 becomes record
  // 1.
  int32_t map[3] = {-1, -1, -1};
  ProjectionLog log;
  ASSERT_EQ(projection_log_build(&log, c, 3, display, map, 3), 1);
  ASSERT_EQ(log.count, 2u);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], -1);
  EXPECT_EQ(map[2], 1);
  const uint32_t placed[4] = {0, 0, 319, 239};
  EXPECT_EQ(log.records[0].view_id, fnv1a_words(0x811C9DC5u, placed, 4));
  // Hashes the same four area words as view_id, but starts from the capture's shape hash (0 here).
  EXPECT_EQ(log.records[0].placed_hash, fnv1a_words(c[0].shape_hash, placed, 4));
  // The rectangle keeps the area's true corner and is not cut to the display.
  EXPECT_FLOAT_EQ(log.records[1].rect[0], -10.0f);
  projection_log_free(&log);
}

// Python's numpy fits the same noisy pairs by SVD; both rotations and translations agree to 1e-9.
TEST(CameraSolve, HornFitAgreesWithNumpySvd) {
  // The process id keeps test runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("cv_horn_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(21);
  std::normal_distribution<double> noise(0, 0.5);
  std::uniform_real_distribution<double> u(-200, 200);
  const int n = 40;
  std::vector<double> ref(3 * n), src(3 * n);
  std::vector<int32_t> idx(n);
  const double axis[3] = {0.3, -0.8, 0.5}, t[3] = {12, -7, 30};
  const Pose pose = turn_about(axis, 0.27, t);
  double m[9];
  quat_to_matrix(pose.q, m);
  {
    std::ofstream out(dir / "pairs.txt");
    // 17 significant digits carry a double through text unchanged, which the 1e-9 comparison
    // needs.
    out.precision(17);
    for (int i = 0; i < n; ++i) {
      // The fit takes its pairs through an index list; here it names all 40 in order.
      idx[i] = i;
      for (int c = 0; c < 3; ++c) ref[3 * i + c] = u(rng) + (c == 2 ? 800 : 0);
      for (int c = 0; c < 3; ++c) {
        // With noise on the source points neither fit returns the pose exactly, so the two fits
        // are compared with each other and not with pose.
        src[3 * i + c] = m[3 * c] * ref[3 * i] + m[3 * c + 1] * ref[3 * i + 1] + m[3 * c + 2] * ref[3 * i + 2] +
                         t[c] + noise(rng);
      }
      out << ref[3 * i] << ' ' << ref[3 * i + 1] << ' ' << ref[3 * i + 2] << ' ' << src[3 * i] << ' '
          << src[3 * i + 1] << ' ' << src[3 * i + 2] << '\n';
    }
  }
  {
    // The inner scopes close both files, and so flush them, before Python is started.
    std::ofstream py(dir / "fit.py");
    // D turns the last axis round when the determinant is negative, so the result is a rotation
    // and not a reflection. R takes reference to source, as in rigid_fit_horn, and is printed row
    // by row before t.
    py << "import numpy as np,sys\n"
          "d=np.loadtxt(sys.argv[1]);a=d[:,:3];b=d[:,3:]\n"
          "ca=a.mean(0);cb=b.mean(0)\n"
          "H=(a-ca).T@(b-cb)\n"
          "U,S,Vt=np.linalg.svd(H)\n"
          "D=np.diag([1,1,np.sign(np.linalg.det(Vt.T@U.T))])\n"
          "R=Vt.T@D@U.T;t=cb-R@ca\n"
          "print(' '.join(repr(float(x)) for x in list(R.ravel())+list(t)))\n";
  }
  const std::string cmd = "/usr/bin/python3 " + (dir / "fit.py").string() + " " + (dir / "pairs.txt").string() +
                          " > " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  double want[12];
  for (double& w : want) ASSERT_TRUE(static_cast<bool>(in >> w));
  fs::remove_all(dir);
  // Four quaternion components, then the translation.
  double got[7];
  ASSERT_EQ(rigid_fit_horn(ref.data(), src.data(), idx.data(), n, got), 1);
  double r[9];
  quat_to_matrix(got, r);
  // Compared as matrices, which do not depend on the quaternion's sign; the last check fixes that
  // sign separately.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], want[i], 1e-9) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[4 + i], want[9 + i], 1e-9) << i;
  EXPECT_GE(got[0], 0.0);
}

TEST(CameraSolve, KeylessMatchesMoveSmallTriangles) {
  ProjectionLog a, b;
  const float p[9] = {};
  const uint32_t none[3] = {0, 0, 0};
  ProjectionRecord r = record_of(p, none);
  // With no keys, the equal hash in both logs is what ties the two triangles together.
  r.placed_hash = 77;
  for (int k = 0; k < 3; ++k) {
    r.x[k] = 10.0f + 8 * k;
    r.y[k] = 20.0f;
  }
  projection_log_append(&a, r);
  // Runs after the append to a, so only b's triangle is 4 pixels further right.
  for (float& x : r.x) x += 4;
  projection_log_append(&b, r);
  uint8_t flags[1];
  EXPECT_EQ(keyless_motion_flags(a, b, 24, flags), 1);
  EXPECT_EQ(flags[0], 1);
  float xs[3] = {10, 18, 26}, ys[3] = {20, 20, 20};
  // The points start at a's positions and go a quarter of the 4 pixels: 10 becomes 11.
  keyless_match_interpolate(a, b, 0.25f, xs, ys, 24);
  EXPECT_FLOAT_EQ(xs[0], 11.0f);
  keyless_match_interpolate(a, b, 1.0f, xs, ys, 24);  // the ends do nothing
  EXPECT_FLOAT_EQ(xs[0], 11.0f);
  // The 4 pixels that passed under a threshold of 24 are over 3, so no triangle is flagged.
  EXPECT_EQ(keyless_motion_flags(a, b, 3, flags), 0);  // moved past the threshold
  projection_log_free(&a);
  projection_log_free(&b);
}

// --- the motion field ---

// A solve result with one identity view and a log whose placements are set by hand.
struct Field {
  ProjectionLog log;
  CameraSolveResult result{};
  std::vector<VertexPlacement> pl;
  Field() {
    result.ok = 1;
    result.views = 2;
    // The identity quaternion and the full rectangle go into each view entry, so a triangle can be
    // put in view 1 as well as view 0.
    for (auto& v : result.view) {
      v.q[0] = 1;
      v.rect[2] = 320;
      v.rect[3] = 240;
    }
  }
  ~Field() { projection_log_free(&log); }
  // A triangle of object vertices at depth 100 with H 100: at phase 0 each moves by (ref x - x, ref y - y).
  void tri(const float sx[3], const float sy[3], const float mx[3], const uint8_t kinds[3], int8_t view = 0) {
    ProjectionRecord r{};
    for (int k = 0; k < 3; ++k) {
      r.x[k] = sx[k];
      r.y[k] = sy[k];
      r.vertex_pos[3 * k] = sx[k];
      r.vertex_pos[3 * k + 1] = sy[k];
      // Depth equals H, so one view unit is one pixel: a vertex at 16 with a motion of 8 lands on
      // 24 at phase 0.
      r.vertex_pos[3 * k + 2] = 100;
      r.h[k] = 100;
      r.keys[k] = kinds[k] == kPlaceNeighbour ? 0 : 1;
      // Pushed in the same order as the record's vertices, because placements are found by 3 *
      // record + vertex. Only x moves; y keeps its source value.
      pl.push_back(VertexPlacement{kinds[k], view, 1, {sx[k] + mx[k], sy[k], 100}});
    }
    projection_log_append(&log, r);
  }
  std::vector<float> xs, ys;
  void build(double phase, ViewBorderGaps* gaps = nullptr) {
    // The outputs are sized to the log anew on each call, so build() can follow further tri()
    // calls or run again at another phase.
    xs.assign(3 * log.count, 0);
    ys.assign(3 * log.count, 0);
    motion_field_build(log, &result, pl.data(), phase, xs.data(), ys.data(), gaps);
  }
};

TEST(MotionField, NeighbourOnAnEdgeTakesTheEdgesMotion) {
  Field f;
  const uint8_t obj[3] = {kPlaceObject, kPlaceObject, kPlaceObject};
  const float ax[3] = {0, 16, 0}, ay[3] = {0, 0, 30}, am[3] = {4, 8, 4};
  f.tri(ax, ay, am, obj);
  const uint8_t mix[3] = {kPlaceNeighbour, kPlaceObject, kPlaceObject};
  // The neighbour at (4, 0) lies on the first triangle's edge from (0, 0) to (16, 0), a quarter
  // along: 4 + (8 - 4) / 4 = 5. Its own triangle moves by 20, so taking that motion would give 24
  // and not 9.
  const float bx[3] = {4, 40, 50}, by[3] = {0, 40, 60}, bm[3] = {0, 20, 20};
  f.tri(bx, by, bm, mix);
  f.build(0.0);
  EXPECT_NEAR(f.xs[0], 4.0f, 1e-4);   // moved by 4
  EXPECT_NEAR(f.xs[1], 24.0f, 1e-4);  // moved by 8
  EXPECT_NEAR(f.xs[3], 9.0f, 1e-4);   // a quarter along: 5
  EXPECT_EQ(f.result.clamped, 0u);
  // At phase 1 or past it, nothing moves.
  f.build(1.0);
  EXPECT_FLOAT_EQ(f.xs[3], 4.0f);
  EXPECT_FLOAT_EQ(f.xs[1], 16.0f);
}

TEST(MotionField, NeighbourAwayFromEdgesTakesItsTrianglesMean) {
  Field f;
  const uint8_t mix[3] = {kPlaceNeighbour, kPlaceObject, kPlaceObject};
  // The neighbour sits 0.75 pixels off the edge (16, 0)-(16, 32) of its own triangle... and off every other.
  const float sx[3] = {16.75f, 16, 16}, sy[3] = {16, 0, 32}, m[3] = {0, 2, 6};
  f.tri(sx, sy, m, mix);
  f.build(0.0);
  // The mean of the two placed vertices: (2 + 6) / 2 = 4.
  EXPECT_NEAR(f.xs[0] - 16.75f, 4.0f, 1e-4);
  EXPECT_EQ(f.result.guessed, 1u);  // the two placed vertices disagree by more than a pixel
}

TEST(MotionField, WeldWithinAViewNeverAcross) {
  for (const int8_t second_view : {0, 1}) {
    Field f;
    const uint8_t obj[3] = {kPlaceObject, kPlaceObject, kPlaceObject};
    const float ax[3] = {50, 80, 50}, ay[3] = {50, 50, 90}, am[3] = {2, 0, 0};
    const float bm[3] = {6, 0, 0};
    f.tri(ax, ay, am, obj);
    // Lies exactly on the first triangle; only the motion of its first vertex differs, 6 against
    // 2.
    f.tri(ax, ay, bm, obj, second_view);
    f.build(0.0);
    if (second_view == 0) {
      // In one view the shared corner takes the mean motion of 4 in both triangles, so no crack
      // opens. In two views each keeps its own: 52 and 56.
      EXPECT_NEAR(f.xs[0], 54.0f, 1e-4);
      EXPECT_NEAR(f.xs[3], 54.0f, 1e-4);
    } else {
      EXPECT_NEAR(f.xs[0], 52.0f, 1e-4);
      EXPECT_NEAR(f.xs[3], 56.0f, 1e-4);
    }
  }
}

TEST(MotionField, CloseToTheCameraIsClampedAndSmallViewsStayInReprojection) {
  Field f;
  const uint8_t obj[3] = {kPlaceObject, kPlaceObject, kPlaceObject};
  const float sx[3] = {10, 20, 10}, sy[3] = {10, 10, 20}, m[3] = {0, 0, 0};
  f.tri(sx, sy, m, obj);
  // Set after tri(), which places vertices at depth 100. Without the floor the vertex would
  // project to 10 x 100 / 10 = 100 and not 40.
  f.pl[0].ref[2] = 10;  // at phase 0 the depth is 10, under max(25, 16)
  f.build(0.0);
  EXPECT_EQ(f.result.clamped, 1u);
  // Its divisor is the floor: a motion of 10 x 100 / 25 - 10 = 30.
  EXPECT_NEAR(f.xs[0], 40.0f, 1e-4);

  Field g;
  g.result.method = 1;
  g.result.view[1].rect[2] = 100;  // 100 x 50: under 15% of the 320 x 240 view
  g.result.view[1].rect[3] = 50;
  const float big[3] = {2, 2, 2};
  g.tri(sx, sy, big, obj, 0);
  // The same triangle and motion in both views: view 0 moves from 10 to 12, while the small view 1
  // stays at 10.
  g.tri(sx, sy, big, obj, 1);
  g.build(0.0);
  EXPECT_NEAR(g.xs[0], 12.0f, 1e-4);
  EXPECT_NEAR(g.xs[3], 10.0f, 1e-4);
}

// Runs the solve and the motion field together: at phase 0 the newer frame's vertices have to land
// where the older frame projected them.
TEST(MotionField, PhaseZeroCameraVertexLandsOnTheReferenceProjection) {
  Scene ref = cloud(60, 12);
  const double axis[3] = {0.1, 1, 0}, t[3] = {10, 0, 0};
  Scene src = moved(ref, turn_about(axis, 0.1, t));
  ProjectionLog a = log_of(ref), b = log_of(src);
  Solved s = solve(a, b);
  ASSERT_EQ(s.rc, 1) << why(s);
  std::vector<float> xs(3 * b.count), ys(3 * b.count);
  ViewBorderGaps gaps;
  motion_field_build(b, &s.result, s.placements.data(), 0.0, xs.data(), ys.data(), &gaps);
  for (uint32_t i = 0; i < 3 * b.count; ++i) {
    // moved() keeps the point order, so vertex i of both logs is the same point and no lookup by
    // key is needed.
    EXPECT_NEAR(xs[i], a.records[i / 3].x[i % 3], 1e-2) << i;
    EXPECT_NEAR(ys[i], a.records[i / 3].y[i % 3], 1e-2) << i;
  }
  // gaps is reused from the call at phase 0, so a value left over from it would show in the check
  // for zeros.
  motion_field_build(b, &s.result, s.placements.data(), 1.5, xs.data(), ys.data(), &gaps);
  EXPECT_FLOAT_EQ(xs[0], b.records[0].x[0]);
  for (float g : gaps.side[0]) EXPECT_EQ(g, 0.0f);
  projection_log_free(&a);
  projection_log_free(&b);
}

}  // namespace
