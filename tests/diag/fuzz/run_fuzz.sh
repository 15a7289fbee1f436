#!/usr/bin/env bash
# Builds the debug port's argument-reader fuzzer with clang (address and undefined-behaviour sanitizers), seeds
# its corpus and runs it.  usage: run_fuzz.sh <source dir> <work dir> <seconds>
set -euo pipefail
src=$1
work=$2
seconds=$3
mkdir -p "$work/corpus"
cd "$work"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$src/src" \
  "$src/tests/diag/fuzz/fuzz_debug_port_args.cc" "$src/src/diag/debug_port/json_args.cpp" -o fuzz_debug_port_args
printf '{"cmd":"read_ram","id":"12","addr":8001A000,"count":99999}' > corpus/seed_request
printf '0x100,0x200; 0x300 , 0x400' > corpus/seed_ranges
printf '{"x":"id","id":0x0C,"seq_lo":18446744073709551615}' > corpus/seed_ids
./fuzz_debug_port_args -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=16384 \
  -print_final_stats=1 corpus
