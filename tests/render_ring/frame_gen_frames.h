// Guest frames for frame generation's tests: keyed triangles of a scene seen by a camera turning about the
// vertical axis, each with its hint (op 38) before its flat triangle (op 9), handed to a record sink (the
// bookkeeping alone without a renderer, or the executor that journals and draws), and the present records that
// flip between two display buffers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render_gl/framegen/frame_gen_state.h"

// Where a frame's records go; `area` is the drawing area the record is drawn under.
using FrameRecordSink = void (*)(int16_t op, const uint8_t* payload, uint32_t length, const int32_t area[4]);

inline void bookkeeping_sink(int16_t op, const uint8_t* payload, uint32_t length, const int32_t area[4]) {
  frame_gen_bookkeeping(op, 0, payload, length, area);
}

// One flat triangle of world points (x, y, z) with their keys, seen at `angle` (projection distance 256, the
// display's centre at 160, 120) and drawn into the display buffer at `origin_y`.
inline void keyed_triangle(FrameRecordSink sink, const int32_t area[4], const uint32_t keys[3],
                           const double world[3][3], double angle, int32_t origin_y, uint16_t colour) {
  FrameGenHint hint{};
  uint8_t payload[7 * 4] = {};
  for (int k = 0; k < 3; ++k) {
    const double x = world[k][0], y = world[k][1], z = world[k][2];
    const double rx = std::cos(angle) * x + std::sin(angle) * z, rz = -std::sin(angle) * x + std::cos(angle) * z;
    hint.keys[k] = keys[k];
    hint.view[3 * k] = static_cast<int32_t>(std::lround(rx));
    hint.view[3 * k + 1] = static_cast<int32_t>(std::lround(y));
    hint.view[3 * k + 2] = static_cast<int32_t>(std::lround(rz));
    hint.h[k] = 256;
    hint.screen[2 * k] = static_cast<int32_t>(std::lround(160 + rx * 256 / rz));
    hint.screen[2 * k + 1] = origin_y + static_cast<int32_t>(std::lround(120 + y * 256 / rz));
    std::memcpy(payload + 8 * k, &hint.screen[2 * k], 4);
    std::memcpy(payload + 8 * k + 4, &hint.screen[2 * k + 1], 4);
  }
  const int32_t word = colour;
  std::memcpy(payload + 24, &word, 4);
  sink(38, reinterpret_cast<const uint8_t*>(&hint), sizeof hint, area);
  sink(9, payload, sizeof payload, area);
}

// A keyed cloud drawn as flat triangles into the display buffer at `origin_y` (the drawing area's top-left decides
// which buffer a record draws into).
inline void draw_frame(double angle, int32_t origin_y, int32_t width, int triangles = 40,
                       FrameRecordSink sink = bookkeeping_sink, uint16_t colour = 0) {
  const int32_t area[4] = {0, origin_y, width - 1, origin_y + 239};
  for (int t = 0; t < triangles; ++t) {
    uint32_t keys[3];
    double world[3][3];
    for (int k = 0; k < 3; ++k) {
      const int i = 3 * t + k;
      keys[k] = static_cast<uint32_t>(100 + i);
      world[k][0] = ((i * 37) % 200) - 100.0;
      world[k][1] = ((i * 53) % 160) - 80.0;
      world[k][2] = 900.0 + (i * 29) % 300;
    }
    keyed_triangle(sink, area, keys, world, angle, origin_y, colour);
  }
}

// A present record (op 31) of the display at (0, y), `width` x 240.
inline void present_payload(int32_t y, int32_t width, uint8_t payload[80]) {
  std::memset(payload, 0, 80);
  const int32_t args[6] = {0, y, width, 240, 0, 1}, count = 6;
  std::memcpy(payload + 44, args, sizeof args);
  std::memcpy(payload + 76, &count, 4);
}

// The present record handed to the flip handling alone: true when it held the frame.
inline bool flip(int32_t y, int32_t width = 320) {
  uint8_t payload[80];
  present_payload(y, width, payload);
  return frame_gen_flip(31, payload, sizeof payload);
}

inline void cloud_frame(double angle, int32_t origin_y) { draw_frame(angle, origin_y, 320); }

// Double-buffered frames: drawn into one buffer while the other is shown, then flipped to. The first two flips
// only teach the display list; from the third on each flip finishes the frame drawn into the flipped buffer.
// `frame` draws one frame (the cloud by default), `present` hands each present record on (the flip handling alone
// by default).
inline void warm_up(double angle = 0.0, void (*frame)(double, int32_t) = cloud_frame,
                    bool (*present)(int32_t, int32_t) = flip) {
  for (const int32_t y : {0, 256, 0}) {
    frame(angle, y);
    present(y, 320);
  }
}
