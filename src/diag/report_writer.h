// The reports' text: built as a FixedText with text_put (base/text_builder.h), whose formatter is safe in signal
// handlers; here the escapes and the UTC stamp. Nothing here allocates, locks or touches stdio. The files
// themselves are written whole through core's one writer of crash and report files (core/report_files.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text_builder.h"
#include "core/report_files.h"

// Escapes `in` into `out` (at most `limit` bytes of output, always terminated): backslash and double quote get a
// backslash; control characters are dropped, or become spaces with `controls_as_spaces`.
void diag_escape(char* out, size_t limit, const char* in, bool controls_as_spaces);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ" from the seconds since 1970, computed without the C library's
// time conversions (they lock); false for a time before 1970.
bool diag_utc_text(char* out, size_t size, int64_t seconds);
// Seconds since 1970 (CLOCK_REALTIME).
int64_t diag_wall_seconds();
