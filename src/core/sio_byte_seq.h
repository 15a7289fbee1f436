// The controller port's running count of bytes exchanged, which the port bumps once per byte and the vertical
// blank's pacer watches on every pace (a memory-card transfer holds the VBlank while bytes keep moving). Kept as
// data below the port so that the pacer's test stays inline.
#pragma once

#include <cstdint>

extern uint32_t sio_byte_seq_count;
inline uint32_t sio_byte_seq() { return sio_byte_seq_count; }
