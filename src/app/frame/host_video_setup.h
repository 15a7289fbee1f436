// Bringing up host presentation at start-up: the headless front end, or SDL with the audio stream, the window
// and its icon, the display mode and refresh probe, the software renderer, the present buffers and the
// present-cadence line. Start-up fills the options from its configuration.
#pragma once

#include <cstdint>

#include "app/frame/audio_handoff.h"
#include "base/renderer_kind.h"

struct HostVideoOptions {
  bool headless = false;
  bool hidden_opengl = false;
  bool hidden_window = false;
  RendererKind renderer = RendererKind::software;  // effective renderer after the start-up choice
  int fullscreen_mode = 0;  // 0 windowed, 1 borderless desktop, 2 exclusive
  int scale = 1;
  bool antialiasing = false;
  bool texture_filter = false;
  int window_width = 0;     // configured window width, 0 when not set
  int aspect_num = 4;
  int aspect_den = 3;
  int vsync_mode = 1;
  // The OpenGL renderer's start: the internal-resolution target (lines, -1 the display, 0 none), its reference
  // lines and supersample factor (thousandths), dynamic resolution, antialiasing mode, bloom, post shader and
  // temporal blending (switch and presents per second).
  int internal_resolution = 0;
  int reference_lines = 0;
  int supersample = 1000;
  bool dynamic_resolution = false;
  int aa_mode = 0;
  float bloom = 0.0f;
  const char* post_shader = "";
  bool interpolation = false;
  int interpolation_rate = 0;
  const char* window_title = "corvaline";
  const char* argv0 = nullptr;
  int audio_frequency = 44100;
  double audio_buffer_ms = 60.0;
  int audio_output_mode = 0;  // 0 normal, 1 muted, 2 loading boost
  // The host's audio clock and output-suppress predicate (CoreHost in core/vblank.h, SpuHost in
  // spu/spu_ports.h): by default the per-frame audio hand-off's.
  void (*spu_clock_hook)() = audio_handoff_clock_callback;
  int (*spu_suppress_hook)() = audio_handoff_suppress_output;
};

// 0 on success; 1 when start-up must exit with that code (the message is printed).
int host_presentation_setup(const HostVideoOptions& options);
// Closes the audio stream, gamepads, the presenter objects and the window, and quits SDL.
void host_presentation_teardown();
// The window's size the start-up gave it: the default size for the aspect, or the environment's pair.
void host_window_size(const HostVideoOptions& options, int* width, int* height);
// The SDL window flags for the options: an OpenGL window (high pixel density when this process decides the
// presented resolution and the scale is 2 or more or follows the display) or a plain resizable one; hidden
// when asked.
uint32_t host_window_flags(const HostVideoOptions& options, bool present_authority);
// Bezel artwork for the OpenGL presenter: the path against the executable's folder, decoded to 4-channel
// pixels and handed over; prints the outcome and returns whether it was loaded.
bool bezel_artwork_load(const char* path, const char* argv0);
