#!/usr/bin/env bash
# Builds corvaline twice (release, and debug under AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# the whole test suite in both, then the threaded test programs under ThreadSanitizer. The fuzz label is left
# out: fuzzers run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== include rules"
python3 scripts/check_includes.py --self-test
python3 scripts/check_includes.py

# The release leg also builds the benchmarks (the bench target; they are run by hand, not here).
legs=("release:-DCMAKE_BUILD_TYPE=Release -DCORVALINE_BENCH=ON"
      "asan:-DCMAKE_BUILD_TYPE=Debug -DCORVALINE_SANITIZE=ON -DCORVALINE_BENCH=OFF"
      "tsan:-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALINE_TSAN=ON -DCORVALINE_BENCH=OFF")
if [ "${CORVALINE_TEST_LEGS:-}" = "release" ]; then legs=("${legs[0]}"); fi
# The ThreadSanitizer leg builds and runs only the test programs whose tests start threads (the watchdog, the
# signal thread and the child programs of the crash and signal rows).
tsan_targets=(test_diag diag_child)
tsan_labels="^diag$"

status=0
for leg in "${legs[@]}"; do
  name=${leg%%:*}
  flags=${leg#*:}
  echo "== ${name} build"
  # shellcheck disable=SC2086
  cmake -S . -B "build/${name}" -G Ninja ${flags} >/dev/null
  select=(-LE fuzz)
  if [ "${name}" = "tsan" ]; then
    cmake --build "build/${name}" -j "${jobs}" --target "${tsan_targets[@]}"
    select=(-L "${tsan_labels}")
  else
    cmake --build "build/${name}" -j "${jobs}"
  fi
  if [[ " ${flags} " == *" -DCORVALINE_BENCH=ON "* ]]; then
    echo "== ${name} benchmarks (built, not run)"
    cmake --build "build/${name}" -j "${jobs}" --target bench
  fi
  echo "== ${name} tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  if ! (cd "build/${name}" && ctest "${select[@]}" -j "${jobs}" --output-on-failure --timeout 600); then
    status=1
  fi
done
exit ${status}
