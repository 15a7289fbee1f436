/*
 * Defines the shared word, zero until a function entry writes it.
 */
#include "core/guest_trace_words.h"

uint32_t current_function = 0;
