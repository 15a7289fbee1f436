// State that start-up sets and the host frame reads: the front-end flags and SDL handles, the presentation
// settings, and the pacing values. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Front-end flags and presenter objects.
struct FrontendState {
  bool headless = false;
  bool hidden_opengl = false;
  bool hidden_window = false;
  bool gl_active = false;      // the OpenGL backend presents; never set until the OpenGL renderer exists
  bool vulkan_active = false;  // never set in this build
  bool cpu_present = true;     // frames are assembled on the CPU
  bool present_authority = true;
  bool high_pixel_density = false;
  int fullscreen_mode = 0;
  // CPU-side raster modes (netplay software GPU, dual raster, CPU-authoritative switch); never set without netplay.
  bool netplay_software_gpu = false;
  bool dual_raster = false;
  bool cpu_auth_switched = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* present_texture = nullptr;
  int present_texture_w = 0;
  int present_texture_h = 0;
  uint32_t* present_pixels = nullptr;
  uint64_t present_capacity = 0;
  int logical_width = 0;  // software path logical presentation width
};

// Presentation settings from start-up (the front-end configuration) and the host control interface.
struct PresentSettings {
  int scale = 1;               // configured internal resolution scale, 1..
  bool texture_filter = false; // linear filtering of the presented texture
  bool antialiasing = false;
  int aspect_num = 4;          // current display aspect
  int aspect_den = 3;
  bool follow_window_aspect = false;
  int widest_aspect_num = 0;   // widest aspect the window may ask for; 0 = none
  int widest_aspect_den = 0;
  bool boot_43_lock = false;
  bool frame_interpolation = false;
  bool native_widescreen = false;
  int local_players = 1;
  int audio_output_mode = 0;   // 0 normal, 1 muted, 2 loading boost
};

// Pacing values shared by the host frame, the refresh probe and the presenters.
struct PacingValues {
  double guest_frame_interval_ms = 16.683350016683352;
  double pacer_interval_ms = 16.683350016683352;
  int vsync_mode = 1;  // 0 off, 1 on, -1 adaptive, 2 variable refresh
  double host_refresh_hz = 0.0;
  double host_refresh_max_hz = 0.0;
  bool vsync_stall_fallback = false;
  bool netplay_lockstep = false;
};

extern FrontendState g_frontend;
extern PresentSettings g_present;
extern PacingValues g_pacing;

// True in the CPU-side raster modes, where the presenter works at scale 1.
bool cpu_side_raster_mode();
