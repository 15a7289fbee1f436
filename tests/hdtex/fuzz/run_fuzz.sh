#!/usr/bin/env bash
# Builds one libFuzzer target of the texture packs with clang (address and undefined-behaviour sanitizers),
# seeds its corpus (names, a settings file, a residency blob), and runs it.
# usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
# Both engines and the services below them that opening a pack uses.
sources=("$src"/src/hdtex/keyed/*.cpp "$src"/src/hdtex/hashlist/*.cpp "$src/src/hdtex/image_decode.cpp"
         "$src/src/hdtex/replacement_image.cpp" "$src/src/base/hash.cpp" "$src/src/base/file_read.cpp"
         "$src/src/base/atomic_file.cpp" "$src/src/base/png_writer.cpp" "$src/src/platform/host_clock.cpp")
case $target in
  fuzz_keyed_config)
    printf 'texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png' > "$corpus/seed_name"
    printf 'texpage-STC16-0123456789abcdef-256x256-4-8-16x16.webp' > "$corpus/seed_page"
    printf 'MaxVRAMWriteSplits: 3 # three\nDumpC16Textures: "yes"\nMaxHashCacheEntries: 99999\nAliases:\n  texupload-C16-0123456789ABCDEF-32x16-0-0-32x16: |\n      img/a.png\n  # note\nReducePaletteRange: off\n' \
      > "$corpus/seed_config" ;;
  fuzz_hashlist_residency)
    # One record of two pieces: "HDT1", version 1, next id 3, one record, reserved 0; id 1, CRC, 16 x 16, 2 pieces.
    printf 'HDT1\x01\0\0\0\x03\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x78\x56\x34\x12\x10\0\x10\0\x02\0\0\0\0\0\0\0\x08\0\x10\0\0\0\0\0\x08\0\0\0\x08\0\x10\0\x08\0\0\0' \
      > "$corpus/seed_blob" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build -I "$src/tests" -I /usr/include/stb "$src/tests/hdtex/fuzz/$target.cc" "${sources[@]}" \
  -lxxhash -lstb -lwebp -lz -lpthread
fuzz_run 8192 -timeout=20
