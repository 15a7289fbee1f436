/*
 * Answers both session queries with a constant false, holding no state.
 */
#include "app/netplay.h"

bool netplay_active() { return false; }
bool netplay_is_host() { return false; }
