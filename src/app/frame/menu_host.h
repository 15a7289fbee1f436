// What the in-game menus and the on-screen display reach of the host: its window, presenters, switches and
// the overlay layers for the OpenGL presenter, as entries of base's record of host operations.
#pragma once

struct HostOps;

// Fills the menu entries and the overlay entries of `ops`.
void menu_host_ops_fill(HostOps* ops);
