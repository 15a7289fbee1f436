// Process-wide words that generated code keeps current for traces and fault reports.
#pragma once

#include <cstdint>

// Guest address (lookup key) of the guest function now running; written at every function entry.
extern uint32_t current_function;
