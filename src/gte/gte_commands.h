// The command routines that gte_execute dispatches to, by function code.
#pragma once

#include "gte/gte_work.h"

void gte_nclip(GteWork& w);     // 0x06
void gte_op(GteWork& w);        // 0x0C
void gte_dpcs(GteWork& w);      // 0x10
void gte_intpl(GteWork& w);     // 0x11
void gte_mvmva(GteWork& w);     // 0x12
void gte_ncds(GteWork& w);      // 0x13
void gte_cdp(GteWork& w);       // 0x14
void gte_ncdt(GteWork& w);      // 0x16
void gte_nccs(GteWork& w);      // 0x1B
void gte_cc(GteWork& w);        // 0x1C
void gte_ncs(GteWork& w);       // 0x1E
void gte_nct(GteWork& w);       // 0x20
void gte_sqr(GteWork& w);       // 0x28
void gte_dcpl(GteWork& w);      // 0x29
void gte_dpct(GteWork& w);      // 0x2A
void gte_avsz3(GteWork& w);     // 0x2D
void gte_avsz4(GteWork& w);     // 0x2E
void gte_gpf(GteWork& w);       // 0x3D
void gte_gpl(GteWork& w);       // 0x3E
void gte_ncct(GteWork& w);      // 0x3F
