// The process's memory regions, read from /proc/self/maps with open and read only (safe in a signal handler),
// and the program image's executable segment, found once at install.
#pragma once

#include <cstddef>
#include <cstdint>

struct MapRegion {
  uint64_t lo, hi;     // [lo, hi)
  uint64_t offset;     // file offset of lo
  uint8_t readable, writable, executable;
  uint16_t path_at;    // index into the path pool, 0xFFFF for none
};

// Rereads the table (static storage; one reader at a time: callers hold the report writer's claim or run on
// the watchdog thread before any crash). Returns the number of regions.
size_t process_maps_read();
size_t process_maps_count();
const MapRegion* process_maps_find(uint64_t address);
const MapRegion& process_maps_at(size_t index);
// The region's file path ("" for none).
const char* process_maps_path(const MapRegion& region);
// Base of the module that holds `region`: the lowest start of the regions with the same path.
uint64_t process_maps_module_base(const MapRegion& region);
// True when [address, address + 8) lies in readable regions.
bool process_maps_readable(uint64_t address);

// The program image: load base and its executable segment as offsets from the base (0 before the capture).
struct ProgramImage {
  uint64_t base, text_lo, text_hi;
};
void program_image_capture();
ProgramImage program_image();
