#!/usr/bin/env bash
# Builds one libFuzzer target with clang (address and undefined-behaviour sanitizers) and runs it.
# usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
cdrom="$src/src/cdrom"
fuzz_build "$src/tests/cdrom/fuzz/$target.cc" \
  "$cdrom"/hash.cpp "$cdrom"/sector.cpp "$cdrom"/cue_sheet.cpp "$cdrom"/disc_image.cpp "$cdrom"/chd_file.cpp \
  "$cdrom"/chd_map.cpp "$cdrom"/chd_codecs.cpp "$cdrom"/chd_reader.cpp "$cdrom"/iso9660.cpp \
  "$cdrom"/disc_mount.cpp "$cdrom"/disc_identity.cpp "$src/src/base/file_read.cpp" \
  -lz -llzma -lzstd -lFLAC
seeds=()
case $target in
  fuzz_chd)
    # Small seed discs in each codec, a few frames per hunk so the map has some length.
    head -c $((2352 * 24)) /dev/urandom > seed.bin
    printf 'FILE "seed.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n' > seed.cue
    for c in cdzl cdlz cdfl none; do
      chdman createcd -f -i seed.cue -o "corpus_$target/seed_$c.chd" -hs 4896 -c $c > /dev/null 2>&1 || true
    done ;;
  fuzz_cue_sheet)
    printf 'FILE "a.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:00:02\nFILE "b.iso" BINARY\n TRACK 02 MODE1/2048\n  PREGAP 00:00:03\n  INDEX 00 00:00:00\n  INDEX 01 00:00:01\n' > "corpus_$target/seed.cue" ;;
  fuzz_iso9660)
    if [ -n "${CV_CDROM_FIXTURES:-}" ] && [ -f "$CV_CDROM_FIXTURES/game.iso" ]; then
      head -c $((2048 * 24)) "$CV_CDROM_FIXTURES/game.iso" > "corpus_$target/seed.iso"
    fi ;;
esac
fuzz_run 200000
