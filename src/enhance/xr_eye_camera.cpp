// An eye pose from a VR runtime as a GTE camera. The runtime's axes are y up and z backward, the GTE's y down and
// z forward: S = diag(1, -1, -1) turns one into the other on both sides of every product.
#include <cmath>

#include "enhance/vr_runtime.h"

namespace {

using Mat = double[3][3];

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// a^T b
void mul_transposed(const Mat a, const Mat b, Mat out) {
  // Entry (i, j) is column i of a dotted with column j of b. For a rotation the transpose is the
  // inverse, so the product applies b and then undoes a. The result must not share storage with a
  // or b, which are still being read while it is written.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = a[0][i] * b[0][j] + a[1][i] * b[1][j] + a[2][i] * b[2][j];
  }
}

// S m S flips the signs of the entries whose row or column (not both) is y or z.
void flip_axes(Mat m) {
  static constexpr double kS[3] = {1.0, -1.0, -1.0};
  for (int i = 0; i < 3; ++i) {
    // Entry (0, 1) is multiplied by -1, while (1, 2) gets -1 * -1 and keeps its sign.
    for (int j = 0; j < 3; ++j) m[i][j] *= kS[i] * kS[j];
  }
}

// u S a^T v
bool translate(const Mat a, const double v[3], double units, double out[3]) {
  static constexpr double kS[3] = {1.0, -1.0, -1.0};
  for (int i = 0; i < 3; ++i) {
    // With an identity matrix, 100 units per metre and v = (0, 0, -2), z becomes 100 * -1 * -2 =
    // 200: a point in front, negative in the runtime's axes, gets a positive GTE depth.
    out[i] = units * kS[i] * (a[0][i] * v[0] + a[1][i] * v[1] + a[2][i] * v[2]);
    // The limit keeps the later rounding to int32_t in range. Components already written stay
    // behind on failure, so both callers pass a local array.
    if (!std::isfinite(out[i]) || std::fabs(out[i]) > 65536.0) return false;
  }
  return true;
}

bool valid_units(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

bool fixed_16_16(double v, int32_t* out) {
  // 32767 * 65536 is 2147418112, just under the int32_t maximum, so the conversion cannot
  // overflow. As an example, 1.5 becomes 98304.
  if (!std::isfinite(v) || std::fabs(v) > 32767.0) return false;
  *out = static_cast<int32_t>(std::lround(v * 65536.0));
  return true;
}

}  // namespace

bool xr_quat_to_matrix(double x, double y, double z, double w, double out[3][3]) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return false;
  const double length2 = x * x + y * y + z * z + w * w;
  // Tolerates a moderately unnormalised quaternion but turns away a zero one before the division
  // by its length. The matrix formulas below hold only for unit length.
  if (length2 < 0.5 || length2 > 1.5) return false;
  const double n = std::sqrt(length2);
  x /= n;
  y /= n;
  z /= n;
  w /= n;
  out[0][0] = 1 - 2 * (y * y + z * z);
  out[0][1] = 2 * (x * y - z * w);
  out[0][2] = 2 * (x * z + y * w);
  out[1][0] = 2 * (x * y + z * w);
  out[1][1] = 1 - 2 * (x * x + z * z);
  out[1][2] = 2 * (y * z - x * w);
  out[2][0] = 2 * (x * z - y * w);
  out[2][1] = 2 * (y * z + x * w);
  out[2][2] = 1 - 2 * (x * x + y * y);
  return true;
}

namespace {

// The second conversion is skipped when the first fails, leaving o unset, so callers must stop on
// false.
bool rotations(const double eye[4], const double origin[4], Mat e, Mat o) {
  return xr_quat_to_matrix(eye[0], eye[1], eye[2], eye[3], e) &&
         xr_quat_to_matrix(origin[0], origin[1], origin[2], origin[3], o);
}

}  // namespace

bool xr_eye_camera(const double eye_orientation[4], const double eye_position[3], const double origin_orientation[4],
                   const double origin_position[3], const double fov_lrud[4], double units_per_meter, int32_t width,
                   int32_t height, GteCameraOverride* out) {
  if (out == nullptr || eye_orientation == nullptr || eye_position == nullptr || origin_orientation == nullptr ||
      origin_position == nullptr || fov_lrud == nullptr) {
    return false;
  }
  Mat e, o;
  if (!rotations(eye_orientation, origin_orientation, e, o)) return false;
  if (width < 1 || width > 1024 || height < 1 || height > 512 || !valid_units(units_per_meter)) return false;
  if (!finite3(eye_position) || !finite3(origin_position)) return false;
  double tangent[4];
  for (int i = 0; i < 4; ++i) {
    // The tangent grows without bound towards a quarter turn, about 1.5708; at 1.56 it is still
    // only about 92.6.
    if (!std::isfinite(fov_lrud[i]) || std::fabs(fov_lrud[i]) >= 1.56) return false;
    tangent[i] = std::tan(fov_lrud[i]);
  }
  const double tl = tangent[0], tr = tangent[1], tu = tangent[2], td = tangent[3];
  // Right must exceed left and up must exceed down, which also keeps the divisors used for the
  // scales above 0.05.
  if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return false;

  Mat r;
  // Takes directions from the origin's axes into the eye's, which is the way a camera transforms a
  // scene.
  mul_transposed(e, o, r);
  flip_axes(r);
  // Runs from the eye to the origin. Once turned into eye axes it is where the origin lies as seen
  // from the eye, the translation that goes with r.
  const double d[3] = {origin_position[0] - eye_position[0], origin_position[1] - eye_position[1],
                       origin_position[2] - eye_position[2]};
  double t[3];
  if (!translate(e, d, units_per_meter, t)) return false;

  // Pixels per unit of tangent. With a width of 320, tl = -1 and tr = 0.6, sx is 320 / 1.6 = 200.
  const double sx = width / (tr - tl), sy = height / (tu - td);
  // Offset of the optical axis from the middle of the target: continuing that example, 200 - 160 =
  // 40 pixels. A symmetric view gives 0.
  const double cx = -tl * sx - width / 2.0, cy = tu * sy - height / 2.0;
  // Filled locally and copied out at the very end, so a conversion that fails halfway leaves the
  // caller's camera as it was.
  GteCameraOverride camera{};
  if (!fixed_16_16(sx, &camera.scale_x) || !fixed_16_16(sy, &camera.scale_y) || !fixed_16_16(cx, &camera.centre_x) ||
      !fixed_16_16(cy, &camera.centre_y)) {
    return false;
  }
  camera.size = static_cast<int32_t>(sizeof(GteCameraOverride));
  for (int i = 0; i < 3; ++i) {
    // Rotation entries are in units of 1/4096, so 1.0 is stored as 4096.
    for (int j = 0; j < 3; ++j) camera.rotation[i * 3 + j] = static_cast<int32_t>(std::lround(r[i][j] * 4096.0));
  }
  camera.translation_x = static_cast<int32_t>(std::lround(t[0]));
  camera.translation_y = static_cast<int32_t>(std::lround(t[1]));
  camera.translation_z = static_cast<int32_t>(std::lround(t[2]));
  camera.projection_mode = 1;
  camera.projection_distance = 0;
  *out = camera;
  return true;
}

// The opposite direction to xr_eye_camera: the matrices trade places and the offset runs from
// origin to eye. For the same poses the rotation is the transpose of the camera's, before that one
// is rounded to fixed point.
bool xr_eye_pose_relative(const double eye_orientation[4], const double eye_position[3],
                          const double origin_orientation[4], const double origin_position[3], double units_per_meter,
                          double rotation[3][3], double translation[3]) {
  if (eye_orientation == nullptr || eye_position == nullptr || origin_orientation == nullptr ||
      origin_position == nullptr || rotation == nullptr || translation == nullptr) {
    return false;
  }
  Mat e, o;
  if (!rotations(eye_orientation, origin_orientation, e, o)) return false;
  if (!valid_units(units_per_meter) || !finite3(eye_position) || !finite3(origin_position)) return false;
  Mat r;
  mul_transposed(o, e, r);
  flip_axes(r);
  const double d[3] = {eye_position[0] - origin_position[0], eye_position[1] - origin_position[1],
                       eye_position[2] - origin_position[2]};
  double t[3];
  if (!translate(o, d, units_per_meter, t)) return false;
  // Reached only after the last check, so a false result leaves both output arrays unwritten.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rotation[i][j] = r[i][j];
    translation[i] = t[i];
  }
  return true;
}
