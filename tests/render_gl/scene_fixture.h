// A frame of the default title as the renderer saw it: the VRAM at the frame's start, the drawing state in
// force, every renderer call of the frame and the SHA-256 of VRAM after it. Recorded from a software run by a
// table that logs each call and passes it on to the software rasteriser; replayed into any renderer table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer_backend.h"

enum class SceneOp : uint8_t {
  blend, mask, window, tint, dither, area, offset, filter, fill, copy, flat_triangle, shaded_triangle,
  textured_triangle, textured_shaded_triangle, flat_rect, textured_rect, scaled_rect, line, shaded_line, poke, upload
};

struct SceneCall {
  SceneOp op;
  int32_t a[19];
  std::vector<uint16_t> pixels;  // uploads only
};

struct SceneFixture {
  int scene = -1;
  std::vector<uint16_t> start;    // 1024 x 512 words
  std::vector<SceneCall> state;   // the latest call of each state kind before the frame
  std::vector<SceneCall> calls;   // the frame's calls
  std::string end_sha256;         // of VRAM after the frame
};

// The logging table over the software rasteriser (its state is tracked from installation on).
const RendererBackend* scene_recorder_table();
// Starts a fixture: the start VRAM and the state in force; later calls are logged into it until the end.
void scene_recorder_begin(SceneFixture* fixture, const uint16_t* vram);
void scene_recorder_end();

// Replays the fixture into `table` bound to `vram` (the start words, with the state's draw area filled with
// `sentinel` unless it is negative); with `no_dither` the GPU's dither flag stays off.
void scene_replay(const RendererBackend& table, const SceneFixture& fixture, Vram* vram, int32_t sentinel,
                  bool no_dither);

std::string scene_vram_sha256(const uint16_t* vram);

// The default title's still drawing checkpoints, recorded once per test program from a software run.
const std::vector<SceneFixture>& still_scenes();
