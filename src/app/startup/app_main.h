// The program's entry as a library call: the whole start-up, the guest run and the shutdown. `main` only
// forwards to it; end-to-end tests call it in-process (from a folder of their own, with
// paths_set_executable_dir) and watch each host frame through `observer` (may be null).
#pragma once

#include "app/frame/host_frame.h"

struct CpuContext;

int app_main(int argc, char** argv, const AppFrameObserver* observer);

// Test seam: called with the context right before it is handed to the top-level dispatch. Null (the default)
// calls nothing; the program never sets it.
using AppDispatchProbe = void (*)(void* user, const CpuContext* ctx);
void app_set_dispatch_probe(AppDispatchProbe probe, void* user);
