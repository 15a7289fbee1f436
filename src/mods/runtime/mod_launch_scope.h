// A launch stage of the mod runtime timed through the host's launch-timing entries (mods/mod_host.h): opened on
// construction, published on destruction with the success set before. Without those entries nothing is recorded.
#pragma once

#include <cstdint>

#include "base/launch_stage.h"
#include "mods/mod_host.h"

class ModLaunchScope {
 public:
  explicit ModLaunchScope(uint32_t stage, const char* package = nullptr, const char* feature = nullptr) {
    handle_ = mod_host.launch_scope_open(stage, package, feature);
  }
  ~ModLaunchScope() {
    if (handle_ != nullptr) mod_host.launch_scope_close(handle_, ok_);
  }
  ModLaunchScope(const ModLaunchScope&) = delete;
  ModLaunchScope& operator=(const ModLaunchScope&) = delete;
  void set_ok(bool ok) { ok_ = ok; }

 private:
  void* handle_ = nullptr;
  bool ok_ = false;
};
