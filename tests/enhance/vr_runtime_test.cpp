// The null VR runtime's records (sizes, sequences, the refused enable) and the eye-pose camera, judged by numpy
// from the same formulas over arbitrary poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "diag/python_judge.h"
#include "enhance/gl_pass_ops.h"
#include "enhance/vr_runtime.h"

namespace {

// The VR entry points are called with the null runtime in place, checking which calls are refused,
// what the records hold afterwards and how the sequence numbers move. Those numbers and the
// xr_runtime table are global, so tests compare with values read just before and put the table
// back after changing it. The camera tests turn eye and origin poses into fixed-point numbers,
// first for simple and refused input, then against numpy for a general pose.
TEST(NullVrRuntime, InputPollsNeedTheirSizeAndCountUp) {
  XrInputState in{};
  in.struct_size = 95;
  in.stick[0][0] = 0.5f;
  XrInputState before{};
  xr_input_snapshot(&before);
  EXPECT_EQ(xr_poll_input(&in), 0);
  EXPECT_EQ(in.struct_size, 95u);
  EXPECT_EQ(in.stick[0][0], 0.5f) << "a refused poll changes nothing";
  XrInputState after{};
  xr_input_snapshot(&after);
  EXPECT_EQ(after.sequence, before.sequence);
  in.struct_size = XR_INPUT_STATE_SIZE;
  ASSERT_EQ(xr_poll_input(&in), 1);
  EXPECT_EQ(in.sequence, before.sequence + 1);
  EXPECT_EQ(in.stick[0][0], 0.0f);
  ASSERT_EQ(xr_poll_input(&in), 1);
  EXPECT_EQ(in.sequence, before.sequence + 2);
  EXPECT_EQ(xr_poll_input(nullptr), 0);
}

TEST(NullVrRuntime, HandsNeverHaveAnAge) {
  XrHandsState hands{};
  hands.struct_size = 239;
  EXPECT_EQ(xr_get_hands(&hands), 0);
  // The caller states the record's size before the call. The second successful call below reuses
  // the record without setting it again, so an accepted call must leave a valid size behind.
  hands.struct_size = XR_HANDS_STATE_SIZE;
  ASSERT_EQ(xr_get_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, -1);
  const uint64_t sequence = hands.sequence;
  // Recentring returns the new tracking value, and the next read reports that same number: reading
  // the hands does not advance it, while a shutdown does.
  const uint64_t recentred = xr_recenter_space();
  EXPECT_GT(recentred, sequence);
  ASSERT_EQ(xr_get_hands(&hands), 1);
  EXPECT_EQ(hands.sequence, recentred) << "every reset of the snapshot takes the next tracking value";
  EXPECT_EQ(hands.age_ms, -1);
  EXPECT_GT(xr_shutdown(), recentred);
}

TEST(NullVrRuntime, EnableIsRefusedAndTheStageReadsNotCompiled) {
  EXPECT_EQ(xr_set_enabled(1), 0);
  XrStatus status{};
  // The record starts full of 0xFF so that a field the call fails to write shows up in the
  // comparison.
  std::memset(&status, 0xFF, sizeof status);
  xr_get_status(&status);
  ASSERT_NE(status.stage, nullptr);
  EXPECT_STREQ(status.stage, "not_compiled");
  XrStatus zero{};
  // The stage pointer is the one field that is not 0, so it is copied across before all the bytes
  // are compared.
  zero.stage = status.stage;
  EXPECT_EQ(std::memcmp(&status, &zero, sizeof status), 0) << "every other field is 0";
  EXPECT_EQ(xr_session_running(), 0);
  // Switching off succeeds even though switching on is refused.
  EXPECT_EQ(xr_set_enabled(0), 1);
  EXPECT_EQ(gl_pass_ops.openxr_enable(1), 0) << "no renderer: straight to the runtime";
  EXPECT_EQ(gl_pass_ops.openxr_enable(0), 1);
  EXPECT_EQ(xr_locate_views(), 0);
  EXPECT_EQ(xr_begin_frame(1024, 512, 1000.0), 0);
  EXPECT_EQ(xr_acquire_quad(), 0);
  EXPECT_EQ(xr_end_frame(nullptr, nullptr), 0);
  EXPECT_EQ(xr_flags_all_set(1, 1, 1, 1), 1);
  EXPECT_EQ(xr_flags_all_set(1, 1, 0, 1), 0);
}

TEST(NullVrRuntime, ATestMayStandInForTheRuntime) {
  // The table is shared by the whole process. Without the restore below, later tests would see a
  // running session.
  const XrRuntimeOps saved = xr_runtime;
  xr_runtime.session_running = [] { return int32_t{1}; };
  EXPECT_EQ(xr_session_running(), 1);
  xr_runtime = saved;
  EXPECT_EQ(xr_session_running(), 0);
  EXPECT_EQ(xr_null_runtime().session_running, saved.session_running);
}

// Quaternions are ordered x, y, z, w, so the identity has its 1 last.
constexpr double kIdentity[4] = {0, 0, 0, 1};
constexpr double kZero[3] = {0, 0, 0};

TEST(EyeCamera, TheIdentityEye) {
  // Left, right, up and down angles in radians, with left and down negative.
  const double fov[4] = {-0.7, 0.7, 0.7, -0.7};
  GteCameraOverride c{};
  ASSERT_TRUE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, fov, 1000.0, 512, 240, &c));
  EXPECT_EQ(c.size, 76);
  // Indices 0, 4 and 8 are the diagonal of the 3 by 3 matrix, and 4096 stands for 1.0.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.rotation[i], i % 4 == 0 ? 4096 : 0) << i;
  EXPECT_EQ(c.translation_x, 0);
  EXPECT_EQ(c.translation_y, 0);
  EXPECT_EQ(c.translation_z, 0);
  EXPECT_EQ(c.projection_mode, 1);
  EXPECT_EQ(c.projection_distance, 0);
  // The width over the sum of the tangents, in 16.16 fixed point: 512 / (2 * 0.8423) is about
  // 303.93 before the factor 65536. Equal angles left and right put the centre at 0.
  EXPECT_EQ(c.scale_x, std::lround(512.0 / (2 * std::tan(0.7)) * 65536.0));
  EXPECT_EQ(c.centre_x, 0);
}

TEST(EyeCamera, BadInputIsRefused) {
  const double fov[4] = {-0.7, 0.7, 0.7, -0.7};
  GteCameraOverride c{};
  // A successful call writes 76 here, so a surviving 5 shows that no refusal touched the output.
  c.size = 5;
  const double wide[4] = {-1.56, 0.7, 0.7, -0.7};
  const double narrow[4] = {0.1, 0.12, 0.7, -0.7};
  const double nan_pos[3] = {NAN, 0, 0};
  const double short_q[4] = {0, 0, 0, 0.5};
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, wide, 1000.0, 512, 240, &c)) << "1.56 rad";
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, narrow, 1000.0, 512, 240, &c));
  EXPECT_FALSE(xr_eye_camera(kIdentity, nan_pos, kIdentity, kZero, fov, 1000.0, 512, 240, &c));
  EXPECT_FALSE(xr_eye_camera(short_q, kZero, kIdentity, kZero, fov, 1000.0, 512, 240, &c));
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, fov, 0.5, 512, 240, &c));
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, fov, 1000.0, 1025, 240, &c));
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, fov, 1000.0, 512, 513, &c));
  // 70 at 1000 units each is 70000, beyond the limit of 65536.
  const double far[3] = {0, 0, 70.0};
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, far, fov, 1000.0, 512, 240, &c)) << "past 65536 units";
  EXPECT_FALSE(xr_eye_camera(kIdentity, kZero, kIdentity, kZero, fov, 1000.0, 512, 240, nullptr));
  EXPECT_EQ(c.size, 5) << "a refusal leaves the output";
  double m[3][3];
  // A length slightly off 1 is scaled back to 1, as 1.2 is below, but 1.3 is too far off and is
  // refused.
  EXPECT_FALSE(xr_quat_to_matrix(0, 0, 0, 1.3, m));
  EXPECT_TRUE(xr_quat_to_matrix(0, 0, 0, 1.2, m)) << "normalised";
  EXPECT_DOUBLE_EQ(m[0][0], 1.0);
  EXPECT_FALSE(xr_quat_to_matrix(INFINITY, 0, 0, 1, m));
}

// numpy builds the same camera from its own quaternion algebra for a turned, offset eye and origin.
TEST(EyeCamera, ATurnedEyeAgainstNumpy) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  const double eye_q[4] = {0.1, 0.2, -0.05, 0.97};
  const double eye_p[3] = {0.03, 1.6, -0.2};
  const double origin_q[4] = {0.0, 0.3826834, 0.0, 0.9238795};
  const double origin_p[3] = {0.5, 1.5, 0.4};
  const double fov[4] = {-0.8, 0.7, 0.75, -0.6};
  GteCameraOverride c{};
  ASSERT_TRUE(xr_eye_camera(eye_q, eye_p, origin_q, origin_p, fov, 1200.0, 640, 480, &c));
  double rel_r[3][3], rel_t[3];
  // This pose runs the other way from the camera: it places the eye in the origin's space, while
  // the camera takes the origin's space into the eye's. The script therefore has E.T @ O for one
  // and O.T @ E for the other, with S flipping y and z in both.
  ASSERT_TRUE(xr_eye_pose_relative(eye_q, eye_p, origin_q, origin_p, 1200.0, rel_r, rel_t));
  // The script repeats the poses, angles, scale and size as literals, so a change to the values
  // above must be made here too. The uneven angles give a centre that is not 0: sx is about
  // 341.89, and 1.0296 * 341.89 - 320 is about 32.03 pixels.
  const PythonResult judged = python_run(
      "import numpy as np\n"
      "def rot(q):\n"
      "  x, y, z, w = np.array(q) / np.linalg.norm(q)\n"
      "  return np.array([[1-2*(y*y+z*z), 2*(x*y-z*w), 2*(x*z+y*w)], [2*(x*y+z*w), 1-2*(x*x+z*z), 2*(y*z-x*w)],"
      " [2*(x*z-y*w), 2*(y*z+x*w), 1-2*(x*x+y*y)]])\n"
      "S = np.diag([1.0, -1.0, -1.0])\n"
      "E, O = rot([0.1, 0.2, -0.05, 0.97]), rot([0.0, 0.3826834, 0.0, 0.9238795])\n"
      "ep, op = np.array([0.03, 1.6, -0.2]), np.array([0.5, 1.5, 0.4])\n"
      "R = np.rint(S @ E.T @ O @ S * 4096).astype(int)\n"
      "t = np.rint(1200 * S @ E.T @ (op - ep)).astype(int)\n"
      "tl, tr, tu, td = np.tan([-0.8, 0.7, 0.75, -0.6])\n"
      "sx, sy = 640 / (tr - tl), 480 / (tu - td)\n"
      "p = np.rint(np.array([sx, sy, -tl * sx - 320, tu * sy - 240]) * 65536).astype(np.int64)\n"
      "rr = S @ O.T @ E @ S\n"
      "rt = 1200 * S @ O.T @ (ep - op)\n"
      "print(' '.join(str(v) for v in list(R.flatten()) + list(t) + list(p)))\n"
      "print(' '.join('%.9f' % v for v in list(rr.flatten()) + list(rt)))\n",
      "");
  ASSERT_TRUE(judged.ok) << judged.out;
  std::string mine;
  // The order must follow the script's first line: rotation, translation, scales, centres. The
  // texts are compared as a whole, so a rounding difference of one unit fails.
  for (int v : c.rotation) mine += std::to_string(v) + " ";
  for (int v : {c.translation_x, c.translation_y, c.translation_z, c.scale_x, c.scale_y, c.centre_x, c.centre_y}) {
    mine += std::to_string(v) + " ";
  }
  mine.pop_back();
  mine += "\n";
  char text[64];
  for (int i = 0; i < 12; ++i) {
    // The first nine values are the matrix row by row, so i = 5 is row 1, column 2; the last three
    // are the translation.
    std::snprintf(text, sizeof text, "%.9f ", i < 9 ? rel_r[i / 3][i % 3] : rel_t[i - 9]);
    mine += text;
  }
  mine.pop_back();
  EXPECT_EQ(mine, judged.out);
}

}  // namespace
