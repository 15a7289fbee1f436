// Small helpers shared by the unit writers: printf-style formatting into a string, C string literals, and
// replacing a generated file through a temporary name.
#pragma once

#include <string>

std::string emit_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string emit_c_string(const std::string& s);
bool emit_write_file(const std::string& path, const std::string& text, std::string& message);
