// The geometry transformation engine (coprocessor 2): register moves, commands and the perspective
// enhancements. The registers live in the CpuContext (gte_data, gte_ctrl) in canonical form: 16-bit
// registers stored sign- or zero-extended, SXYP equal to SXY2, IRGB/ORGB packed from IR1-IR3, LZCR counted.
#pragma once

#include <cstdint>

#include "core/precision_hooks.h"

struct CpuContext;

// Register moves. Register numbers use their low 8 bits; 32..255 read 0 and ignore writes.
uint32_t gte_read_data(const CpuContext* ctx, uint32_t n);   // MFC2, SWC2
void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t value);  // MTC2, LWC2
uint32_t gte_read_ctrl(const CpuContext* ctx, uint32_t n);   // CFC2
void gte_write_ctrl(CpuContext* ctx, uint32_t n, uint32_t value);  // CTC2
void gte_normalize_regs(CpuContext* ctx);

// Runs the command in the instruction word, then charges its cycles; returns the charge's ready cycle.
// An undefined function code halts the run.
uint64_t gte_command(CpuContext* ctx, uint32_t instruction);
void gte_command_untimed(CpuContext* ctx, uint32_t instruction);

// After a save-state load restored the CpuContext: normalise and drop all precision data.
void gte_after_state_load(CpuContext* ctx);
void gte_invalidate_all();

// The GTE register file: 32 data words then 32 control words, laid out as gte_data and gte_ctrl are in
// the CpuContext.
struct GteRegisterFile {
  uint32_t data[32];
  uint32_t ctrl[32];
};
static_assert(sizeof(GteRegisterFile) == 256, "64 words");

// Stand-alone command routines on a register file outside any CpuContext: each clears FLAG, runs the
// command's arithmetic with the sf and lm bits of `instruction`, sets bit 31 and returns FLAG.
uint32_t gte_ws_rtps(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_rtpt(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_avsz3(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_avsz4(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_nccs(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_ncds(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_ncdt(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_ncs(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_nct(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_cc(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_op(GteRegisterFile* ws, uint32_t instruction);
uint32_t gte_ws_sqr(GteRegisterFile* ws, uint32_t instruction);
// Register access with the move semantics (MFC2/MTC2/CFC2/CTC2).
uint32_t gte_ws_read_data(const GteRegisterFile* ws, uint32_t n);
void gte_ws_write_data(GteRegisterFile* ws, uint32_t n, uint32_t value);
uint32_t gte_ws_read_ctrl(const GteRegisterFile* ws, uint32_t n);
void gte_ws_write_ctrl(GteRegisterFile* ws, uint32_t n, uint32_t value);

// Derived register values.
uint32_t gte_lzcr(uint32_t lzcs);
uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3);

// The hardware's reciprocal division of RTPS/RTPT: h / sz3 in 16.16, saturated to 0x1FFFF with FLAG bit 17
// ORed into *flag when h is not below twice sz3.
uint32_t gte_divide(uint32_t h, uint32_t sz3, uint32_t* flag);
extern const uint8_t gte_unr_table[257];

// Camera override exchanged with the render-pass and stereo views (76 bytes, little-endian i32 fields).
struct GteCameraOverride {
  int32_t size;
  int32_t rotation[9];
  int32_t translation_x, translation_y, translation_z;
  int32_t projection_mode;
  int32_t projection_distance;
  int32_t scale_x, scale_y;
  int32_t centre_x, centre_y;
};
static_assert(sizeof(GteCameraOverride) == 76, "the override block is 76 bytes");

void gte_set_camera_override(const GteCameraOverride* block);
void gte_get_camera_override(GteCameraOverride* out);
void gte_set_camera_translation(int32_t x, int32_t y, int32_t z);
void gte_get_camera_translation(int32_t out[3]);

void gte_set_squash_ratio(int num, int den);
void gte_set_fov_ratio(int a, int b);
void gte_set_dome(bool on, int num, int den);
void gte_set_far_threshold(uint32_t t);
uint32_t gte_far_threshold();
void gte_set_far_threshold_mode(bool on);
void gte_far_threshold_stats(uint32_t* min, uint32_t* max, uint32_t* n, uint32_t* far);
void gte_set_dome_call_sites(const uint32_t* addresses, int count);
void gte_dome_probe_arm(bool on, uint32_t threshold);
uint32_t gte_dome_probe_results(uint32_t* sites, uint32_t* counts, uint32_t* max_sz, uint32_t capacity);

// Projection distance after the field-of-view scale (h: H as u16).
uint32_t gte_effective_h(uint32_t h);

// Called before RTPS/RTPT with the context and the instruction word; a non-zero result restores control
// registers 0-7 after the command.
using GteProjectionHook = int (*)(CpuContext* ctx, uint32_t instruction);
extern GteProjectionHook gte_projection_hook;

