// Cooperative fibers: separate stacks that one thread switches between explicitly. They carry the guest
// threads of the legacy scheduler. A fiber belongs to the thread that made it; a fiber never deletes itself.
#pragma once

#include <cstddef>

struct PsxFiberRecord;
using PsxFiber = PsxFiberRecord*;
using PsxFiberStart = void (*)(void* parameter);

// Turns the calling thread into a fiber; on a thread that already is one, returns its current fiber.
PsxFiber psx_fiber_convert_thread();

// The fiber running on the calling thread (null before the thread was converted).
PsxFiber psx_fiber_current();

// A fiber that runs start(parameter) when first switched to; null on failure. The start routine must not
// return: it ends by switching to another fiber. The stack gets a guard page below it.
PsxFiber psx_fiber_create(size_t stack_size, PsxFiberStart start, void* parameter);

// Saves the current fiber and continues `fiber`.
void psx_fiber_switch(PsxFiber fiber);

// Frees a fiber and its stack; null, and the fiber now running, are ignored.
void psx_fiber_delete(PsxFiber fiber);
