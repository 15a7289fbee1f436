// Where corvaline finds its files: the executable's folder, paths relative to a base, data files searched
// upwards from the executable, and BIOS images under their other usual endings.
#pragma once

#include <filesystem>
#include <string>

// Folder of the running executable. `argv0` is used only when the system cannot name the running module.
std::filesystem::path executable_dir(const char* argv0);

// `path` itself when absolute, else `base` joined with `path`, made absolute.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);

// Absolute path of the first existing candidate: `name` as given (against the working directory), then the
// executable's folder joined with `name`, then each parent folder of it in turn. Empty when nothing exists
// (an absolute `name` that does not exist gives empty too).
std::filesystem::path data_file_find(const std::string& name, const char* argv0);

// `path` when the file exists, else a file of the same stem with another image ending (".bin" or ".rom")
// in the path's folder or in a "bios" folder there; `path` unchanged when nothing is found.
std::filesystem::path bios_resolve_image_path(const std::filesystem::path& path);
