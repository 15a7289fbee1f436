// What the execution core tells the devices at its own moments. The machine layer gives each its device
// (machine/device_notices.cpp).
#pragma once

// The interrupt delivery went back to idle (a state load, power-on): the GPU's deferred host frame starts anew.
void notice_delivery_reset();
// The game's entry was reached: the drive returns to the speed the title runs at after its boot loader.
void notice_game_entry_reached();
