/*
 * Runs the overlay set-up on a worker thread, waits for it and turns a failure on either thread
 * into a false result with its text.
 */
#include "app/startup/overlay_step.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "app/startup/launch_timing.h"
#include "diag/crash_handlers.h"

bool overlay_setup_step(const OverlaySetupRequest& request, std::string* error) {
  std::exception_ptr failure;
  try {
    LaunchTimingScope join_scope(LAUNCH_STAGE_OVERLAY_JOIN);
    std::thread worker([&failure, &request] {
      crashdiag_thread_begin();
      try {
        LaunchTimingScope stage(LAUNCH_STAGE_OVERLAY_WORKER);
        overlay_compile_setup(request);
        stage.set_ok(true);
      } catch (...) {
        // An exception leaving the thread function would end the process, so it is stored and
        // rethrown after the join.
        failure = std::current_exception();
      }
      crashdiag_thread_end();
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    join_scope.set_ok(true);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  return true;
}
