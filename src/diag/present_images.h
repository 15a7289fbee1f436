// The present-image ring: small pictures of the last presented frames that the debug port's captures push and
// its timing commands read back by frame or by sequence number.
#pragma once

#include <cstdint>

constexpr uint32_t PRESENT_IMAGE_SLOTS = 600;
constexpr uint32_t PRESENT_IMAGE_LINES = 120;
constexpr uint32_t PRESENT_IMAGE_MAX_WIDTH = 720;
void present_image_push(int32_t frame, const uint8_t* rgba, int width, int stride, bool flip);
void present_image_push_scaled(int32_t frame, const uint8_t* bgra, int width, int height, int stride_pixels);
bool present_image_ring_init();
int present_image_width(int width, int height);
void present_image_set_frozen(bool frozen);
bool present_image_frozen();
int present_image_frame_range(int32_t* min_frame, int32_t* max_frame, int* count);
int32_t present_image_seq_range(int32_t* min_seq, int32_t* max_seq);
// New buffer of width x 120 x 3 RGB bytes (free with std::free).
bool present_image_by_frame(int32_t frame, uint8_t** pixels, int* width, int* height);
bool present_image_by_seq(int32_t seq, uint8_t** pixels, int* width, int* height, int32_t* frame);
void present_image_reread_env();
// Tests: an empty ring (nothing pushed, not frozen); the pixel block stays.
void present_image_reset();
