// The software presenter: the SDL renderer, texture and present buffer made on demand, the test whether driver
// vsync may pace presents, 24-bit (movie) rows into the present buffer with movie-start blanking and a
// right-edge mask, drawing the texture with rectangles, and the netplay raster entry points (inert here).
#pragma once

#include <cstdint>

struct DisplayInfo;
struct SDL_Renderer;
struct SDL_Texture;

struct PresentRect {
  int32_t x, y, w, h;
};

// 0 when the SDL renderer, the present texture and the present buffer exist, -1 when one cannot be made.
int sw_present_setup();
bool present_vsync_matches_guest();
void display_rows_to_argb(const DisplayInfo* display, uint32_t* buffer, uint32_t stride);
void movie_start_blank_update(bool is_24bit);
// Movie-start blanking state, reset by save-state loads.
void movie_start_blank_reset();
// After a state load: the countdown cleared; disarmed with whether a movie shows now (the blanking then waits
// for the next movie start).
void movie_start_blank_clear_countdown();
void movie_start_blank_note_showing(bool showing);
void sw_present_render_texture(SDL_Renderer* renderer, SDL_Texture* texture, const PresentRect* source,
                               const PresentRect* destination);
// Pixels of the right edge masked in 24-bit rows (no configuration key holds it: 0, no mask).
extern int32_t g_right_edge_mask;

// Netplay raster modes: the netplay library is absent, so these keep their resting answers.
bool netplay_dual_raster_gl_present();
bool netplay_present_override_check(const DisplayInfo* display);
int netplay_local_view_seat();
bool netplay_local_view_crop(uint32_t* pixels, int32_t* width, int32_t rows);
void netplay_present_hold();
bool rollback_catchup_report(uint32_t frontier_remaining);
void netplay_raster_switch();
