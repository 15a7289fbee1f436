// The checkpoint a render pass rolls back to: everything of the machine that guest code running under the pass
// flag can change (the CPU record, RAM, the scratchpad, the instruction cache, the interrupt controller, the
// frame-cycle counter, the root counters, DMA, the bus's counters and attribution words, the GPU's and the GTE's own
// checkpoints) and the host-side nesting that a pass left by a long jump would not unwind (call depths, the DMA
// engine's and host stores' depths, the precise slice, the interpreter's pending load, the current mod, the run
// range, the camera override). Devices behind the guard (CD-ROM, SPU, pads, MDEC) are never touched inside a pass
// and are not copied. One instance; its buffers are kept between passes.
#pragma once

#include <cstdint>

struct CpuContext;

// False with a failure detail ("checkpoint_ram", "checkpoint_dma", "checkpoint_gpu") when a buffer could not be
// had; nothing of the machine changes either way.
bool pass_checkpoint_save(const CpuContext* context);
// Puts the machine back as it was at the save (each save is restored once).
void pass_checkpoint_restore(CpuContext* context);
// The failure detail of the last save (null: none).
const char* pass_checkpoint_failure();

// 64-bit state hash of the machine (CPU record without pc and callbacks, RAM, scratchpad, mod RAM, instruction
// cache, interrupt controller, frame cycles, the guest clock, cycle scale, root counters, DMA, the GPU and the
// save-state blobs of the CD-ROM, the SPU, the controller port and the MDEC); compared only with itself.
uint64_t pass_state_hash(const CpuContext* context);

// Host nesting against the checkpoint. The report joins the differing items into `out` (at most `capacity`
// characters with its terminator) and returns how many differ; `saved_code_depth` is the cycle deferral the
// budgeted run saved. The balance test after a normal return compares the items a body must leave as it found.
uint32_t pass_host_nesting_report(int32_t saved_code_depth, char* out, uint32_t capacity);
bool pass_host_nesting_balanced();
