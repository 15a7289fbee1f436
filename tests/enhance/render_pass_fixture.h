// A powered-on machine with every device, the pass runner reset, and a counting record of the renderer's pass
// operations in place of the OpenGL renderer's: every kind available, each open and close counted with its
// arguments, and VRAM backed up at the open and put back at a close that does not keep a local view, as the
// renderer's backups do. The original record is put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/host_state.h"
#include "enhance/gl_pass_ops.h"
#include "enhance/render_pass.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer_backend.h"
#include "savestate/state_fixture.h"

// Holds both sides of the exchange with the replaced operations. Tests set the answers
// (unavailable, verified, stereo_end_ok, publish_ok, plan_times) before a pass and read the counts
// and recorded arguments after it.
struct CountingGl {
  int32_t unavailable = 0;  // the availability every kind answers
  int opens = 0, closes = 0, plans = 0, presents_serviced = 0, publishes = 0;
  std::vector<bool> reuse;  // the reuse argument of each open
  bool open_gen = false;
  uint32_t frames = 0;
  uint32_t end_alpha = 0;
  bool end_keep = false;
  // A running total that the operations report but do not raise; a test's pass body adds to it to
  // act out a refused VRAM write.
  uint64_t leaks = 0;
  uint64_t cost_ticks = 0;
  std::vector<uint32_t> plan_times = {16384, 49152};
  std::vector<uint16_t> vram_backup;
  bool verified = true;
  bool stereo_end_ok = true;
  bool publish_ok = true;
  // One bit for each eye that was kept, so 3 means both.
  int32_t staged = 0;
};
// One global object, because the operations are lambdas without captures, turned into plain
// function pointers that have nowhere to carry state.
inline CountingGl counting_gl;

inline void counting_backup() {
  const Vram* v = gpu_vram();
  counting_gl.vram_backup.assign(v->pixels, v->pixels + kVramWidth * kVramHeight);
}
inline void counting_restore() {
  // Before the first open there is no backup, and a close then leaves VRAM alone.
  if (counting_gl.vram_backup.empty()) return;
  std::memcpy(gpu_vram()->pixels, counting_gl.vram_backup.data(), counting_gl.vram_backup.size() * 2);
}

inline void install_counting_gl() {
  counting_gl = CountingGl{};
  // Starts from the unfilled record so that an operation not replaced below keeps that record's
  // entry. The finished record is assigned in one go at the end.
  GlPassOps ops = gl_pass_ops_unfilled;
  ops.filled = 1;
  ops.pass_unavailable = [] { return counting_gl.unavailable; };
  ops.stereo_unavailable = [] { return counting_gl.unavailable; };
  ops.local_view_unavailable = [] { return counting_gl.unavailable; };
  // found reports the whole plan even when capacity cuts short what is written, as the real
  // planner separates the two.
  ops.pass_plan = [](uint32_t, uint32_t, uint32_t* times, uint32_t capacity, uint32_t* found) -> uint32_t {
    ++counting_gl.plans;
    *found = static_cast<uint32_t>(counting_gl.plan_times.size());
    uint32_t n = 0;
    for (uint32_t t : counting_gl.plan_times)
      if (n < capacity) times[n++] = t;
    return n;
  };
  ops.pass_note_cost = [](uint64_t ticks) { counting_gl.cost_ticks += ticks; };
  // The backup is taken afresh even when reuse is true: the flag is recorded for the tests and
  // does not change what a close puts back.
  ops.pass_begin = [](int32_t, int32_t, int32_t, int32_t, bool open_gen, uint32_t frames, bool reuse) {
    ++counting_gl.opens;
    counting_gl.reuse.push_back(reuse);
    counting_gl.open_gen = open_gen;
    counting_gl.frames = frames;
    counting_backup();
    return true;
  };
  // A local view has no reuse argument, but false is recorded so that reuse keeps one element per
  // open and tests can index it by pass.
  ops.local_view_begin = [](int32_t, int32_t, int32_t, int32_t) {
    ++counting_gl.opens;
    counting_gl.reuse.push_back(false);
    counting_backup();
    return true;
  };
  ops.stereo_begin = [](int32_t, int32_t, int32_t, int32_t, bool reuse) {
    ++counting_gl.opens;
    counting_gl.reuse.push_back(reuse);
    counting_backup();
    return true;
  };
  // VRAM goes back whatever keep says, unlike a local view's close, where a kept drawing stays.
  ops.pass_end = [](uint32_t alpha, bool keep) {
    ++counting_gl.closes;
    counting_gl.end_alpha = alpha;
    counting_gl.end_keep = keep;
    counting_restore();
  };
  ops.local_view_end = [](bool keep) {
    ++counting_gl.closes;
    counting_gl.end_keep = keep;
    if (!keep) counting_restore();
    return true;
  };
  // An eye counts as staged when it is kept and the close succeeds. Discarding one answers true
  // even with stereo_end_ok cleared, as there was nothing to keep.
  ops.stereo_end = [](int32_t eye, bool keep) {
    ++counting_gl.closes;
    counting_restore();
    if (keep && counting_gl.stereo_end_ok) counting_gl.staged |= 1 << eye;
    return !keep || counting_gl.stereo_end_ok;
  };
  ops.stereo_stage_reset = [] { counting_gl.staged = 0; };
  ops.stereo_publish = [](uint64_t, uint64_t, const int32_t[2][3]) {
    ++counting_gl.publishes;
    return counting_gl.publish_ok && counting_gl.staged == 3;
  };
  ops.pass_service_presents = [] { ++counting_gl.presents_serviced; };
  ops.pass_leaks = [] { return counting_gl.leaks; };
  ops.pass_verify_vram = [] { return counting_gl.verified; };
  gl_pass_ops = ops;
}

class PassMachine : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    // Both globals must be saved before install_counting_gl overwrites the first and a test
    // changes the second.
    saved_ops_ = gl_pass_ops;
    saved_host_ = render_pass_host;
    host_state_push(HostState{});
    install_counting_gl();
    // Settings and records are reset after the operations are in place, so a test starts without
    // the last one's counts or environment.
    render_pass_reread_env();
    pass_system_reset();
  }
  void TearDown() override {
    gl_pass_ops = saved_ops_;
    render_pass_host = saved_host_;
    host_state_push(HostState{});
    pass_dual_allow(0);
  }
  // A copy taken at the time of the call: after another pass it must be fetched again.
  RenderPassStats stats() const {
    RenderPassStats s{};
    pass_stats_snapshot(&s);
    return s;
  }

 private:
  GlPassOps saved_ops_{};
  RenderPassHost saved_host_{};
};

// struct_size is 16, the size the runner asks for; a request that says 15 is refused.
inline RenderPassRequest pass_request(uint32_t alpha_q16, uint16_t x = 0, uint16_t y = 0, uint16_t w = 320,
                                      uint16_t h = 240) {
  return RenderPassRequest{.struct_size = 16, .alpha_q16 = alpha_q16, .x = x, .y = y, .w = w, .h = h};
}
