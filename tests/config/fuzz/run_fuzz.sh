#!/usr/bin/env bash
# Builds one libFuzzer target of the configuration readers with clang (address and undefined-behaviour
# sanitizers), seeds its corpus from the project's own files and runs it.
# usage: run_fuzz.sh <source dir> <work dir> <target> <seconds> [build dir]
source "$(dirname "$0")/../../fuzz_common.sh"
build=${5:-}
# The configuration module and the services below it that its readers use.
# (less the options' guest accessors, which reach the memory bus).
sources=($(ls "$src"/src/config/*.cpp | grep -v game_options_guest) "$src/src/base/file_read.cpp"
         "$src/src/base/atomic_file.cpp" "$src/src/base/path_resolve.cpp" "$src/src/core/bios/psx_exe.cpp")
case $target in
  fuzz_game_config)
    cp "$src/firmware/demo/game.toml" "$corpus/seed_demo.toml"
    if [ -n "$build" ] && [ -f "$build/game.toml" ]; then cp "$build/game.toml" "$corpus/seed_build.toml"; fi
    cp "$src/firmware/bios/OpenBIOS.toml" "$corpus/seed_bios_profile.toml" 2>/dev/null || true ;;
  fuzz_settings)
    printf '[video]\nrenderer = "opengl"\nwindow_width = 1280\nfov_scale = 1.25\n[audio]\nvolume = 80\n[controller]\nrumble = true\nmode = "analog"\n[paths]\nbios = "bios/OpenBIOS.BIN"\n' \
      > "$corpus/seed_settings.toml" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build -I "$src/tests" "$src/tests/config/fuzz/$target.cc" "${sources[@]}" -lfmt
fuzz_run 65536 -timeout=20
