// The GPU's registers and command state as a fixed 288-byte little-endian blob (the save state's GPU chunk), a
// checkpoint pair and a state hash for render passes, and a text dump of the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"

constexpr size_t GPU_STATE_BLOB_SIZE = 288;

// gpu_state_size, gpu_state_save, gpu_state_valid and the plain gpu_state_load are the GPU's ports
// (gpu/gpu_ports.h).
size_t gpu_state_size_alt();
// Writes the blob when it fits in length bytes; false (nothing promised about buffer) when it does not.
bool gpu_state_save_sized(uint8_t* buffer, size_t length);
// gpu_state_load that says why a blob was refused: `error`, when not null, receives the reason.
int gpu_state_load(const uint8_t* buffer, size_t size, std::string* error);

// The field list behind them. The writer with a null target only counts (288); otherwise it returns the bytes
// written, 0 when a field would not fit. The reader fills `out` and fails on a short or malformed blob.
size_t gpu_state_write_blob(const GpuState& s, uint8_t* target, size_t length);
bool gpu_state_read_blob(const uint8_t* data, size_t length, GpuState* out, std::string* error);

// gpu_checkpoint_save, gpu_checkpoint_restore and gpu_state_hash are the render passes' (gpu/gpu_ports.h).
// " name value" (hex) for each field in blob order, then "\n"; stops at an item that does not fit.
void gpu_state_dump_text(char* buffer, size_t length);
