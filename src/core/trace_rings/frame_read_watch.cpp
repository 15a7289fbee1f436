// The bus's report of a watched RAM read, handed to whatever keeps the frame read log.
#include "core/trace_rings.h"

void record_frame_read(uint32_t address, uint32_t value) { frame_read_watch_slots.read(address, value); }
