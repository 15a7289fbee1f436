// A launch stage of the mod runtime timed through the host's launch-timing entries (base/host_ops.h): opened on
// construction, published on destruction with the success set before. Without those entries nothing is recorded.
#pragma once

#include <cstdint>

#include "base/host_ops.h"
#include "base/launch_stage.h"

class ModLaunchScope {
 public:
  explicit ModLaunchScope(uint32_t stage, const char* package = nullptr, const char* feature = nullptr) {
    const HostOps& ops = host_ops();
    if (ops.launch_scope_open != nullptr && ops.launch_scope_close != nullptr) {
      handle_ = ops.launch_scope_open(stage, package, feature);
    }
  }
  ~ModLaunchScope() {
    if (handle_ != nullptr) host_ops().launch_scope_close(handle_, ok_);
  }
  ModLaunchScope(const ModLaunchScope&) = delete;
  ModLaunchScope& operator=(const ModLaunchScope&) = delete;
  void set_ok(bool ok) { ok_ = ok; }

 private:
  void* handle_ = nullptr;
  bool ok_ = false;
};
