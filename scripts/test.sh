#!/usr/bin/env bash
# Builds corvaline twice (release, and debug under AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# the whole test suite in both. The fuzz label is left out: fuzzers run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== include rules"
python3 scripts/check_includes.py --self-test
python3 scripts/check_includes.py

# The release leg also builds the benchmarks (the bench target; they are run by hand, not here).
legs=("release:-DCMAKE_BUILD_TYPE=Release -DCORVALINE_BENCH=ON"
      "asan:-DCMAKE_BUILD_TYPE=Debug -DCORVALINE_SANITIZE=ON -DCORVALINE_BENCH=OFF")
if [ "${CORVALINE_TEST_LEGS:-}" = "release" ]; then legs=("${legs[0]}"); fi

status=0
for leg in "${legs[@]}"; do
  name=${leg%%:*}
  flags=${leg#*:}
  echo "== ${name} build"
  # shellcheck disable=SC2086
  cmake -S . -B "build/${name}" -G Ninja ${flags} >/dev/null
  cmake --build "build/${name}" -j "${jobs}"
  if [[ " ${flags} " == *" -DCORVALINE_BENCH=ON "* ]]; then
    echo "== ${name} benchmarks (built, not run)"
    cmake --build "build/${name}" -j "${jobs}" --target bench
  fi
  echo "== ${name} tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if ! (cd "build/${name}" && ctest -LE fuzz -j "${jobs}" --output-on-failure --timeout 600); then
    status=1
  fi
done
exit ${status}
