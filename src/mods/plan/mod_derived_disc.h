// Derived discs: the stock disc with a package's VCDIFF delta applied by the trusted external decoder xdelta3,
// checked by size and SHA-256 and published into the mods folder's "cache" under the plan's name. A stock cue
// sheet gets a derived sheet beside the cached image, so the disc's other tracks stay in the mount.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_plan.h"

// The data file behind the runtime's stock image: for a ".cue" sheet the file of its first usable FILE line,
// else the image itself. Empty with the reason in the runtime's last error.
void mod_disc_cue_resolve(std::filesystem::path& out);

// True when `path` is a regular file of exactly the expected output size.
bool derived_disc_output_size_ok(const std::filesystem::path& path, const CorvalineV4::ModPlanDerivedDisc& disc);

// Runs `decoder` -f -n -d -s source patch output as a child (no shell, no PATH search, nothing inherited beyond
// the standard streams) and waits for it. True when it exits with 0; else false with the reason in the runtime's
// last error (death by signal s reads as exit code 128 + s).
bool xdelta3_run(const std::filesystem::path& decoder, const std::filesystem::path& source,
                 const std::filesystem::path& patch, const std::filesystem::path& output);

// The decoder a derived disc is built with: "CORVALINE_XDELTA3" when set and not empty, else "xdelta3" in the
// folder that holds the mods folder when that is a regular file, else /usr/bin/xdelta3.
std::filesystem::path mod_xdelta3_path(const std::filesystem::path& mods_folder);

// The derived-disc step of the plan build: builds (or reuses from the cache) the first derived disc of the plan
// named `plan_name` against the runtime's stock image. `out` is the derived image, empty when the plan has none.
// False with the reason in the runtime's last error.
bool mod_derived_disc_build(const std::string& plan_name, const std::vector<CorvalineV4::ModPlanDerivedDisc>& discs,
                            std::filesystem::path& out);

// The derived cue sheet's text for a stock sheet `cue_text` in folder `stock_folder`: the first usable FILE line
// names `image_name`, every other FILE line the absolute path of its file in the stock folder. False (no sheet)
// when such a path holds a double quote, with the reason in `error`.
bool derived_cue_text(const std::string& cue_text, const std::filesystem::path& stock_folder,
                      const std::string& image_name, std::string& out, std::string& error);
