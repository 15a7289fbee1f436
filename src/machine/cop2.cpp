// The interpreter's coprocessor 2 is the GTE.
#include "core/cop2.h"

#include "gte/gte.h"

// Passes each coprocessor 2 register access and command straight to the matching GTE function,
// with register numbers, values and the instruction word unchanged and no state kept here.
uint32_t cop2_read_data(const CpuContext* ctx, uint32_t n) { return gte_read_data(ctx, n); }
void cop2_write_data(CpuContext* ctx, uint32_t n, uint32_t value) { gte_write_data(ctx, n, value); }
uint32_t cop2_read_ctrl(const CpuContext* ctx, uint32_t n) { return gte_read_ctrl(ctx, n); }
void cop2_write_ctrl(CpuContext* ctx, uint32_t n, uint32_t value) { gte_write_ctrl(ctx, n, value); }
void cop2_command(CpuContext* ctx, uint32_t instruction) { gte_command(ctx, instruction); }
