// Processor time of the whole process, every thread included (the driver's worker threads too): unlike the wall
// clock it does not count the time other programs on a shared machine take, so runs on a loaded machine compare.
#pragma once

#include <sys/resource.h>

inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
