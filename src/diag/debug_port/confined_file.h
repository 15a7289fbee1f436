// Files that debug commands write land beneath the working folder and nowhere else: a path must be relative,
// hold no ".." and follow no link at any step; folders it names are made inside. Each step is resolved with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) from a descriptor of the working folder taken at start, or,
// where the kernel refuses openat2 (ENOSYS, EPERM), by openat(O_NOFOLLOW) one component at a time.
#pragma once

#include <string>

// Takes a descriptor (and the path) of the current working folder as the root of every later write; the
// server's start calls it. False with a message when the folder cannot be opened.
bool dbg_confined_root_take(std::string* error);

// Creates (or truncates) `relative` for writing beneath the root: the open descriptor, and in *real_path the
// file's full path for the reply; -1 and a message in *error when the path is refused or cannot be opened.
int dbg_confined_create(const char* relative, std::string* real_path, std::string* error);

// For a path armed now and written later by another part of the program (render-pass and stereo dumps, present
// shots): the same checks, and its folders made, without creating the file; a name that exists must be a regular
// file (a link is refused). True with the full path, which the later writer opens.
bool dbg_confined_arm(const char* relative, std::string* real_path, std::string* error);

// Test seam: resolve by the openat walk even where openat2 works.
void dbg_confined_force_walk(bool on);
