// Build outputs of the asset tools: written whole, to "<path>.part" first and renamed into place, so an
// interrupted build never leaves a half-written output under the final name. (Reads use the one helper in
// base/file_read.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

bool tool_write_file(const std::string& path, const uint8_t* data, size_t size, std::string& error);
bool tool_read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// A C source file defining `const unsigned char <name>[]` with the bytes (aligned to 4) and
// `const unsigned int <name>_size`, for guest programs that carry assets in their data.
bool tool_write_c_array(const std::string& path, const std::string& name, const std::vector<uint8_t>& bytes,
                        std::string& error);
