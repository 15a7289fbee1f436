// The command routines and register accessors on a free-standing register file.
#include "gte/gte.h"
#include "gte/gte_commands.h"
#include "gte/gte_work.h"

namespace {

using Command = void (*)(GteWork&);

// Wraps the caller's arrays in a GteWork without copying, so the command changes the register file
// in place. FLAG starts at 0 for each command; instruction bit 19 selects a shift of 12 and bit 10
// sets lm.
uint32_t run_on(GteRegisterFile* ws, uint32_t instruction, Command command) {
  GteWork w{ws->data, ws->ctrl, 0, instruction, (instruction >> 19 & 1) ? 12 : 0, (instruction >> 10 & 1) != 0};
  command(w);
  // Bit 31 summarises the mask's bits 30 to 23 and 18 to 13. A lone IR0 saturation (bit 12) or
  // colour saturation (bit 21) therefore leaves it clear.
  if (w.flag & GTE_FLAG_ERROR_MASK) w.flag |= 0x80000000u;
  // Stored before the normalisation, which takes the whole file, FLAG word included.
  ws->ctrl[GTE_FLAG] = w.flag;
  gte_normalize_file(ws->data, ws->ctrl);
  return w.flag;
}

void rtps(GteWork& w) { gte_rtps_vertex(w, 0, true); }
// All three vertices share one GteWork, so FLAG gathers the overflows of each. Only vertex 2 runs
// the depth cue.
void rtpt(GteWork& w) {
  gte_rtps_vertex(w, 0, false);
  gte_rtps_vertex(w, 1, false);
  gte_rtps_vertex(w, 2, true);
}

}  // namespace

uint32_t gte_ws_rtps(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, rtps); }
uint32_t gte_ws_rtpt(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, rtpt); }
uint32_t gte_ws_avsz3(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_avsz3); }
uint32_t gte_ws_avsz4(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_avsz4); }
uint32_t gte_ws_nccs(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_nccs); }
uint32_t gte_ws_ncds(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_ncds); }
uint32_t gte_ws_ncdt(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_ncdt); }
uint32_t gte_ws_ncs(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_ncs); }
uint32_t gte_ws_nct(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_nct); }
uint32_t gte_ws_cc(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_cc); }
uint32_t gte_ws_op(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_op); }
uint32_t gte_ws_sqr(GteRegisterFile* ws, uint32_t instruction) { return run_on(ws, instruction, gte_sqr); }

uint32_t gte_ws_read_data(const GteRegisterFile* ws, uint32_t n) { return gte_file_read_data(ws->data, n); }
// Passes the control words along with the data words, since the shared accessor takes both halves;
// control writes do the same.
void gte_ws_write_data(GteRegisterFile* ws, uint32_t n, uint32_t value) {
  gte_file_write_data(ws->data, ws->ctrl, n, value);
}
uint32_t gte_ws_read_ctrl(const GteRegisterFile* ws, uint32_t n) { return gte_file_read_ctrl(ws->ctrl, n); }
void gte_ws_write_ctrl(GteRegisterFile* ws, uint32_t n, uint32_t value) {
  gte_file_write_ctrl(ws->data, ws->ctrl, n, value);
}
