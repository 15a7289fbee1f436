#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>

void fatal_halt(const char* text) {
  (void)text;
  std::fflush(nullptr);
  std::_Exit(1);
}
