// The one writer of crash and report files. It runs inside signal handlers, so it only opens, writes and
// renames through a working-directory descriptor taken once at install (before that, the current folder);
// nothing here allocates, locks or touches stdio. A file is first written whole under a temporary name and then
// renamed over the old one, so a reader (or a crash in the middle) never sees half a file. It lives with the
// core, whose unrecoverable exceptions leave their note through it, and the diagnostics' reports use it too.
#pragma once

#include <cstddef>

// Takes the working-directory descriptor (O_DIRECTORY | O_CLOEXEC) once; later calls keep the first one.
void diag_workdir_capture();
// The descriptor, or AT_FDCWD before the capture.
int diag_workdir_fd();

// Writes `length` bytes to "<name>.<pid>.tmp" and renames it over `name`. With `sync` the data is flushed to
// disk before the rename. False (and the old file left alone) when any step fails.
bool diag_file_replace(const char* name, const void* data, size_t length, bool sync);
// The same with a fixed temporary name ("<name>.tmp"), for files whose temporary name is fixed.
bool diag_file_replace_via(const char* name, const char* temporary, const void* data, size_t length, bool sync);

// Test seam: called after the temporary file is written and before the rename; false stops the writer there
// (the temporary file is removed). Null (the default) always renames.
using DiagBeforeRenameHook = bool (*)(const char* name);
void diag_set_before_rename_hook(DiagBeforeRenameHook hook);
