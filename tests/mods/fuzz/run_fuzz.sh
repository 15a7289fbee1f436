#!/usr/bin/env bash
# Builds one libFuzzer target of the package code with clang (address and undefined-behaviour sanitizers),
# seeds its corpus and runs it.  usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
set -euo pipefail
src=$1
work=$2
target=$3
seconds=$4
mkdir -p "$work/corpus_$target"
cd "$work"
mods="$src/src/mods"
case $target in
  fuzz_inflate)
    sources=("$mods/mod_inflate.cpp") ;;
  fuzz_zip_install)
    sources=("$mods/mod_inflate.cpp" "$mods/mod_zip_archive.cpp" "$mods/mod_zip_install.cpp" "$mods/mod_paths.cpp"
             "$mods"/mod_manifest*.cpp "$mods/mod_versions.cpp" "$mods/mod_options.cpp" "$mods/mod_constraints.cpp"
             "$mods/mod_encodings.cpp" "$src/src/config/toml_guard.cpp" "$src/src/config/config_values.cpp"
             "$src/src/cdrom/hash.cpp") ;;
esac
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$src/src" "$src/tests/mods/fuzz/$target.cc" "${sources[@]}" -lz -lfmt -o "$target"
case $target in
  fuzz_inflate)
    /usr/bin/python3 "$src/tests/mods/fuzz/make_seeds.py" inflate "corpus_$target" ;;
  fuzz_zip_install)
    /usr/bin/python3 "$src/tests/mods/fuzz/make_seeds.py" zip "corpus_$target" ;;
esac
ASAN_OPTIONS=detect_leaks=1 ./"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "corpus_$target"
