// Guest transforms between two frames. An extra frame drawn between two guest frames only looks right when the
// moving things are moved to that time: the guest's own transform values in RAM (MATRIX, VECTOR, SVECTOR, angles,
// single words) are recorded per frame at their addresses, matched between the previous and the current frame,
// and interpolated values are written back (or handed out). Rotations of 4.12 fixed-point matrices go through
// quaternions (slerp), with a plausibility check and a linear fallback, so a pass never draws a transform beyond
// the current frame's.
#pragma once

#include <cstddef>
#include <cstdint>

// A guest MATRIX: rotation in 4.12 fixed point (4096 = 1.0) at offsets 0..17, translation words at 20, 24, 28.
struct GuestMatrix {
  int16_t m[3][3];
  int32_t t[3];
};

struct Quaternion {
  double x, y, z, w;
};

// How the guest's values are read and written: the mod runtime's reads and stores (which keep an own-view observer
// hook from changing memory), filled by mods_install_faces; until then the bus's.
struct GuestValueSlots {
  uint32_t (*read16)(uint32_t address);
  uint32_t (*read32)(uint32_t address);
  void (*write16)(uint32_t address, uint32_t value);
  void (*write32)(uint32_t address, uint32_t value);
};
extern GuestValueSlots guest_value_slots;

void guest_matrix_read(uint32_t address, GuestMatrix* out);
// The translation words always; the rotation only `with_rotation`.
void guest_matrix_write(uint32_t address, const GuestMatrix& m, bool with_rotation);

// Every row's length within 4% of 4096, every pair of rows within 4% of 4096 squared of orthogonal.
bool matrix_is_rotation(const GuestMatrix& m);
// Copies both; a copy whose determinant is negative gets its third row negated. How many were (0..2).
int matrix_fix_reflection(const GuestMatrix& a, const GuestMatrix& b, GuestMatrix* a_out, GuestMatrix* b_out);
// The unit quaternion of a rotation (elements / 4096, the trace method).
Quaternion matrix_to_quaternion(const GuestMatrix& m);
// The rotation at `alpha` from `from` (0) to `to` (1); false (and `to` in *out) when the two are not plausibly
// one turn apart within `max_angle` radians (pi when <= 0). Only the rotation of *out is written.
bool rotation_interpolate(const GuestMatrix& from, const GuestMatrix& to, double alpha, double max_angle,
                          GuestMatrix* out);
// The same with the translation: interpolated on success, the target's on failure.
bool matrix_interpolate(const GuestMatrix& from, const GuestMatrix& to, double alpha, double max_angle,
                        GuestMatrix* out);

// Kinds of captured value.
enum XformType : uint8_t {
  XFORM_MATRIX = 1,           // rotation and translation
  XFORM_MATRIX_TRANSLATE = 2, // a MATRIX whose rotation is not interpolated
  XFORM_VECTOR = 3,           // three words
  XFORM_SVECTOR = 4,          // three halves
  XFORM_ANGLES = 5,           // three 12-bit angles, wrapping
  XFORM_WORD = 6,             // one word
  XFORM_ROTATION = 7,         // nine halves
};

// A value as captured: the nine rotation elements then the translation for matrices, else the components first.
struct XformValue {
  int32_t v[12];
};

struct XformEntry {
  uint32_t address;
  uint32_t tag;       // the caller's value, which must match too
  uint32_t sequence;  // order of capture within the frame
  uint8_t type;
  uint8_t padding[3];
  XformValue value;
};
static_assert(sizeof(XformEntry) == 64, "an entry is 64 bytes");

struct XformPair {
  uint32_t previous;
  uint32_t current;
};

// Two halves (the current and the previous frame) of entries, and the pairs matched between them.
struct XformCaptureList {
  uint32_t capacity;
  XformEntry* entries[2];
  int32_t count[2];
  int32_t frame[2];
  int32_t valid[2];
  int32_t sorted[2];
  int32_t current;
  int32_t previous_valid;
  XformPair* pairs;
  uint32_t pair_count;
  uint32_t frame_delta;  // frames between the halves; 0 when they could not be matched
};
static_assert(sizeof(XformCaptureList) == 80, "the list record is 80 bytes");

struct XformMatchLimits {
  double max_distance_per_frame;  // <= 0: no limit
  double max_angle;               // radians; <= 0: pi
};

struct XformMatchStats {
  uint32_t entries;
  uint32_t pairs;
  uint32_t rejected;
  uint32_t unmatched;
  uint32_t frame_delta;
};

XformCaptureList* xform_list_create(uint32_t capacity);
void xform_list_destroy(XformCaptureList* list);
void xform_list_reset(XformCaptureList* list);
void xform_list_flip(XformCaptureList* list, int32_t frame);
bool xform_capture(XformCaptureList* list, uint8_t type, uint32_t address, uint32_t tag);
uint32_t xform_match(XformCaptureList* list, const XformMatchLimits& limits, XformMatchStats* stats);
void xform_apply(XformCaptureList* list, double alpha);
// 1 interpolated, 0 the current value only, -1 not captured.
int xform_lookup(XformCaptureList* list, uint8_t type, uint32_t address, double alpha, XformValue* out);
// Sort order: address, then type, then sequence.
bool xform_entry_compare(const XformEntry& a, const XformEntry& b);
uint32_t xform_key_hash(uint32_t a, uint32_t b, uint32_t c);
