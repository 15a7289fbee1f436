// What the in-game menus and the on-screen display reach of the host: its window, presenters, switches and
// the overlay layers for the OpenGL presenter.
#pragma once

#include <cstdint>

// Fills the menus' host record (menus/menu_run.h).
void menu_host_install();
// The overlay layers as the OpenGL presenter asks for them (render_gl/gl_host.h): only the save-state menu
// (layer 3) has a picture.
int menu_host_layer_image(int layer, const uint32_t** pixels, int32_t* width, int32_t* height);
