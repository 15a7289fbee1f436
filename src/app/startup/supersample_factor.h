// The supersampling factor the environment gives ("PSX_SUPERSAMPLE"), as a text.
#pragma once

#include <cstdint>

// A factor 1.0..4.0 with at most three fraction digits counted and an optional trailing "x", in
// thousandths; 0 when the text is rejected.
int32_t parse_supersample(const char* text);
