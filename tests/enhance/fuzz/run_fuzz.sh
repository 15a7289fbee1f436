#!/usr/bin/env bash
# Builds the translation loader's libFuzzer target with clang (address and undefined-behaviour sanitizers), seeds
# its corpus with a file of every table and runs it.
# usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
# The loader and the configuration readers below it that it uses (less the options' guest accessors, which reach
# the memory bus).
sources=("$src/src/enhance/translation_tables.cpp" $(ls "$src"/src/config/*.cpp | grep -v game_options_guest)
         "$src/src/base/file_read.cpp" "$src/src/base/atomic_file.cpp" "$src/src/base/path_resolve.cpp"
         "$src/src/core/bios/psx_exe.cpp")
case $target in
  fuzz_translation_file)
    printf '[[entry]]\nsrc_hex = "82a082a282a4"\nen = "Hello"\nterm = "ffff"\nram_addr = 0x80010000\n[[glyph_label]]\naddr = 0x80020000\nsrc_hex = "8250"\nen = "Go"\nwidth = 6\n[[vram_patch]]\nsrc_hex = "01000200"\nen_hex = "03000400"\nx = 10\ny = 20\nw = 2\nh = 1\n[[msg_sep]]\naddr = 0x80030000\n' \
      > "$corpus/seed_tables.toml" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build -I "$src/tests" "$src/tests/enhance/fuzz/$target.cc" "${sources[@]}" -lfmt
fuzz_run 65536 -timeout=20
