// Every test program runs without a display or a sound device unless the caller's environment names one:
// SDL's dummy drivers are chosen before main, while the process still has one thread.
#include <cstdlib>

namespace {
struct HeadlessEnvironment {
  HeadlessEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
};
const HeadlessEnvironment kHeadless;
}  // namespace
