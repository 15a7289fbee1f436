// The coprocessor-2 operations the interpreter runs: register moves (MFC2, CFC2, MTC2, CTC2, LWC2, SWC2) and
// commands. Their bodies are the GTE's, reached through the machine layer (machine/cop2.cpp).
#pragma once

#include <cstdint>

struct CpuContext;

uint32_t cop2_read_data(const CpuContext* ctx, uint32_t n);
void cop2_write_data(CpuContext* ctx, uint32_t n, uint32_t value);
uint32_t cop2_read_ctrl(const CpuContext* ctx, uint32_t n);
void cop2_write_ctrl(CpuContext* ctx, uint32_t n, uint32_t value);
// Runs the command in the instruction's low 25 bits and charges its cycles.
void cop2_command(CpuContext* ctx, uint32_t instruction);
