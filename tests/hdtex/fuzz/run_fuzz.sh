#!/usr/bin/env bash
# Builds one libFuzzer target of the keyed texture packs with clang (address and undefined-behaviour sanitizers),
# seeds its corpus with names and a settings file, and runs it.
# usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
# The keyed engine and the services below it that opening a pack uses.
sources=("$src"/src/hdtex/keyed/*.cpp "$src/src/hdtex/image_decode.cpp" "$src/src/base/file_read.cpp"
         "$src/src/base/atomic_file.cpp" "$src/src/base/png_writer.cpp" "$src/src/platform/host_clock.cpp")
case $target in
  fuzz_keyed_config)
    printf 'texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png' > "$corpus/seed_name"
    printf 'texpage-STC16-0123456789abcdef-256x256-4-8-16x16.webp' > "$corpus/seed_page"
    printf 'MaxVRAMWriteSplits: 3 # three\nDumpC16Textures: "yes"\nMaxHashCacheEntries: 99999\nAliases:\n  texupload-C16-0123456789ABCDEF-32x16-0-0-32x16: |\n      img/a.png\n  # note\nReducePaletteRange: off\n' \
      > "$corpus/seed_config" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build -I "$src/tests" -I /usr/include/stb "$src/tests/hdtex/fuzz/$target.cc" "${sources[@]}" \
  -lxxhash -lstb -lwebp -lz -lpthread
fuzz_run 8192 -timeout=20
