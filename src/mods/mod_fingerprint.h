// Image fingerprint: the SHA-256 of a file's content as 64 lower-case hexadecimal digits, of the decoded raw
// sectors for a CHD disc image. The one identity of executables, discs, patch files and derived discs.
#pragma once

#include <string>

// True with `fingerprint` set (empty for an empty path); false with it empty and the reason in `error` (when
// given). A cue sheet, or a data image with a cue sheet beside it, is fingerprinted by its data file.
bool image_fingerprint(const std::string& path, std::string& fingerprint, std::string* error = nullptr);
