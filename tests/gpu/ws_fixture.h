// A GPU on the recording backend with the widescreen engine at its defaults, a 320 x 240 display and the frame
// counter under the test's control.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "mdec/mdec.h"
#include "core/trace_rings.h"
#include "gpu/widescreen.h"
#include "gte/frame_widening.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"
#include "gpu_recording_backend.h"

namespace gpu_test {

// Runs a Python script and returns what it prints (empty when Python cannot run).
inline std::string run_python(const std::string& script) {
  const std::string path = testing::TempDir() + "/cv_ws_judge_" + std::to_string(::getpid()) + ".py";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return {};
  std::fputs(script.c_str(), f);
  std::fclose(f);
  std::string out;
  std::FILE* p = ::popen(("/usr/bin/python3 " + path).c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path.c_str());
  return out;
}

class WsGpu : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    saved_frame_ = dbg_frame_counter;
    dbg_frame_counter = 1000;
    ws_handover_reset();
    ws_engine = WS_ENGINE_DEFAULTS;
    frame_widening.precise_nclip = 0;  // the engine's switch lives beside the GTE's face
    mdec_reset();  // no movie decoded
    gpu_gp1_write(0x08000001u);                        // 320 dots
    gpu_gp1_write(0x06000000u | (0xC60u << 12) | 0x260u);  // 2560 clocks: 320 pixels
    gpu_gp1_write(0x07000000u | (256u << 10) | 16u);   // 240 lines
    gpu_gp1_write(0x03000000u);                        // display on
    ws_reset_trackers();
    ws_clear_tag_tables();
    calls.clear();
  }
  void TearDown() override {
    ws_handover_reset();
    ws_engine = WS_ENGINE_DEFAULTS;
    ws_set_margin_override(-1);
    frame_widening.precise_nclip = 0;
    ws_reset_trackers();
    dbg_frame_counter = saved_frame_;
    Gpu::TearDown();
  }
  static void set_frame(uint64_t f) { dbg_frame_counter = f; }
  static void words(std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) gpu_gp0_write(w);
  }
  // 16:9 in the given mode.
  static void wide(int32_t mode) { ws_configure(16, 9, 0, 0, mode); }
  uint64_t saved_frame_ = 0;
};

}  // namespace gpu_test
