// The projection log of a frame and the camera solve between two frames: triangles captured with the view-space
// data of their GTE vertices, paired by vertex key across two frames, and the rigid camera motion that explains
// the pairs. Pure arithmetic on the render thread's frame slots; no OpenGL.
#pragma once

#include <cstdint>

// The 84-byte payload of a frame-generation hint record (a ring message: the layout is fixed).
struct FrameGenHint {
  uint32_t keys[3];
  int32_t screen[6];  // x0, y0, x1, y1, x2, y2 in drawing coordinates
  int32_t view[9];    // x, y, z of vertex 0, then 1, then 2
  int32_t h[3];       // projection distance of each vertex
};
static_assert(sizeof(FrameGenHint) == 84, "hint payload is a fixed ring layout");

// One triangle record of a frame with the hint that matched it (keys 0 when none did).
struct TriangleCapture {
  int32_t ordinal;
  uint32_t shape_hash;
  uint32_t keys[3];
  float x[3], y[3];
  float view_pos[9];
  float h[3];
  int32_t area[4];  // drawing area left, top, right, bottom
};

// A captured triangle that touches the display, placed relative to the display origin.
struct ProjectionRecord {
  int32_t ordinal;
  uint32_t placed_hash;
  uint32_t view_id;
  float rect[4];
  uint32_t keys[3];
  float x[3], y[3];
  float vertex_pos[9];
  float h[3];
};

struct ProjectionLog {
  ProjectionRecord* records = nullptr;
  uint32_t count = 0, capacity = 0;
};

struct VertexEntry {
  uint32_t key;
  float x, y, z, h;
};

struct CameraSolveParams {
  int32_t iterations;
  float tolerance;
  float min_inlier_ratio;
  uint32_t min_pairs;
  float max_turn;
  float max_move;
  float object_tolerance;
  int32_t partial_accept;
  int32_t method;
};

constexpr int32_t kSolveMaxViews = 4;

struct SolvedView {
  uint32_t id, entries, pairs, inliers;
  int32_t ok;
  float rect[4];  // left, top, right, bottom relative to the display
  double q[4];    // w, x, y, z: source = R(q) * reference + t
  double t[3];
  const char* reason;
};

struct CameraSolveResult {
  int32_t ok;
  int32_t method;
  const char* reason;
  uint32_t views, prims;
  uint32_t place_camera, place_object, place_neighbour, place_unchanged;
  uint32_t clamped, guessed;
  SolvedView view[kSolveMaxViews];
};

enum VertexPlacementKind : uint8_t { kPlaceUnchanged = 0, kPlaceCamera = 1, kPlaceObject = 2, kPlaceNeighbour = 3 };

struct VertexPlacement {
  uint8_t kind;
  int8_t view;
  uint8_t matched;
  float ref[3];
};

// The width and height of a record's screen bounding box.
void projection_record_extent(const ProjectionRecord& r, float* width, float* height);

void projection_log_clear(ProjectionLog* log);
void projection_log_free(ProjectionLog* log);
// 1, or 0 when the storage cannot grow (the log unchanged).
int32_t projection_log_append(ProjectionLog* log, const ProjectionRecord& record);
// FNV-1a over whole 32-bit words, each folded from its lowest byte.
uint32_t fnv1a_words(uint32_t seed, const uint32_t* words, uint32_t n);

// The frame-end build: captures whose drawing area meets the display rectangle (x, y, width, height) become
// records; `ordinal_map` (indexed by journal ordinal, `map_size` entries, may be null) gets each one's log index.
// 0 when the log cannot grow (the build stops there).
int32_t projection_log_build(ProjectionLog* log, const TriangleCapture* captures, uint32_t count,
                             const int32_t display[4], int32_t* ordinal_map, uint32_t map_size);

// The distinct keyed vertices of one view, sorted; `entries` holds 3 x count.
uint32_t projection_log_view_vertices(const ProjectionLog& log, uint32_t view_id, VertexEntry* entries);

void camera_solve_defaults(CameraSolveParams* params);
// 1 when usable; `placements` holds 3 x source count entries.
int32_t camera_solve(const ProjectionLog& reference, const ProjectionLog& source, const CameraSolveParams& params,
                     CameraSolveResult* result, VertexPlacement* placements);
// Closed-form absolute orientation by unit quaternion. Points are xyz triples; `indices` picks n pairs.
// pose: w, x, y, z, tx, ty, tz. 1 or 0.
int32_t rigid_fit_horn(const double* reference, const double* source, const int32_t* indices, int32_t n,
                       double pose[7]);
// Row-major rotation of a unit quaternion (w, x, y, z).
void quat_to_matrix(const double q[4], double m[9]);
// The turn by `phase` of the solved rotation about its own axis (identity for a negligible one).
void quat_partial_matrix(const double q[4], double phase, double m[9]);
// The transform that carries a source-frame point to its place at `phase` (0 reference, 1 source).
int32_t view_pose_at_phase(const CameraSolveResult& result, int32_t view, double phase, float matrix[9],
                           float vector[3]);

void keyless_match_interpolate(const ProjectionLog& log, const ProjectionLog& other, float fraction, float* xs,
                               float* ys, float threshold);
// One flag per record: small keyless triangles that moved between the two logs. The number flagged.
int32_t keyless_motion_flags(const ProjectionLog& log, const ProjectionLog& other, float threshold, uint8_t* flags);
