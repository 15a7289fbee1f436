# Sourced by the fuzz scripts (tests/<label>/fuzz/run_fuzz.sh <source dir> <work dir> <target> <seconds> ...):
# takes their common arguments, enters the work folder with the target's corpus folder made, and offers the
# clang build and the run.
set -euo pipefail
src=$1
work=$2
target=$3
seconds=$4
corpus="corpus_$target"
mkdir -p "$work/$corpus"
cd "$work"

# fuzz_build <sources and flags...>: the target, with the address and undefined-behaviour sanitizers.
fuzz_build() {
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$src/src" \
    "$@" -o "$target"
}

# fuzz_run <max input length> [libFuzzer options...]: the target over its corpus for the given seconds.
fuzz_run() {
  local max_len=$1
  shift
  ASAN_OPTIONS=detect_leaks=1 ./"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 "$@" "$corpus"
}
