#!/usr/bin/env bash
# Builds corvaline three times and runs in each build the tests whose faults it finds (docs/ci.md): release
# (every test but the fuzz label, the default title's whole runs included), debug under
# AddressSanitizer + UndefinedBehaviorSanitizer (every test but the fuzz label and the title's whole runs, which
# it runs once cut short), and the programs whose tests start threads under ThreadSanitizer (with the same short
# run of the title). Each leg's build and test times go to build/ci_times.txt (scripts/ci_budget.py reads them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# CORVALINE_TEST_JOBS: the number of tests run at once (default: every core); builds always use every core. Set
# it above the cores a run has to overload the machine on purpose.
build_jobs=$(nproc)
jobs=${CORVALINE_TEST_JOBS:-${build_jobs}}
if ! [[ "${jobs}" =~ ^[1-9][0-9]*$ ]]; then
  echo "CORVALINE_TEST_JOBS: a number of parallel tests, 1 or more" >&2
  exit 2
fi
mkdir -p build
times_file=build/ci_times.txt
: > "${times_file}"

# Runs a command and has scripts/ci_budget.py append a line for it to the times file: leg, phase, wall seconds,
# processor seconds of the command and its children, the cores the run may use and the load average at its end.
# Returns the command's status.
timed() {
  local leg=$1 phase=$2
  shift 2
  local start_wall start_cpu end_cpu status=0
  start_wall=$(date +%s.%N)
  start_cpu=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  "$@" || status=$?
  end_cpu=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  python3 scripts/ci_budget.py --record "${times_file}" "${leg}" "${phase}" "${start_wall}" "${start_cpu}" \
    "${end_cpu}" "${build_jobs}"
  return ${status}
}

echo "== include rules"
timed rules self-test python3 scripts/check_includes.py --self-test
timed rules check python3 scripts/check_includes.py
timed rules verdict python3 scripts/title_verdict.py --self-test

# The default title's runs (the DemoEndToEnd rows, the save-state and self-check rows, the 16:9 rows, the run with
# native overlays, the OpenGL runs under Xvfb, frame generation's windowed run, the texture-pack dump run, the signal
# rows under Xvfb and the mesh at 4x); the sanitizer legs run the DemoShortRun row
# instead.
title_runs='^(DemoEndToEnd|DemoSaveStates|Runs/DemoSelfCheck|At16By9/DemoWidescreen|DemoOverlays|DemoOpenGl|Tables/DemoOpenGlWide|DemoPrecisionMesh|Methods/DemoFrameGeneration|DemoTexturePacks|Xvfb/Rows)\.'
# The thread leg runs frame generation's windowed run all the same: its render thread, deadline callback and held
# frames are threads of our own (Mesa's software driver is left out by scripts/tsan.supp).
tsan_title_runs=${title_runs/"|Methods/DemoFrameGeneration"/}
# The release leg also builds the benchmarks (the bench target; they are run by hand, not here). The
# ThreadSanitizer leg builds only the test programs whose tests start threads (the watchdog, the signal thread and
# the child programs of the crash and signal rows, the render ring and present threads over fake contexts, the keyed
# texture engine's worker) and the title's end-to-end program.
# The sanitizer legs run each GoogleTest suite (or shard of a long one) in one process
# (-DCORVALINE_TEST_GROUPING=suite): an instrumented program's start and its leak check at exit cost 0.5-1.3 s of
# processor time, more than most tests; the release leg keeps a process per test.
# Every leg names CORVALINE_TESTS=ON: the main command configures build/release without the tests, and the cached OFF
# would otherwise leave the previous build's test programs in place, run as if they were this tree's.
legs=("release:-DCMAKE_BUILD_TYPE=Release -DCORVALINE_TESTS=ON -DCORVALINE_BENCH=ON"
      "asan:-DCMAKE_BUILD_TYPE=Debug -DCORVALINE_TESTS=ON -DCORVALINE_SANITIZE=ON -DCORVALINE_BENCH=OFF -DCORVALINE_TEST_GROUPING=suite"
      "tsan:-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALINE_TESTS=ON -DCORVALINE_TSAN=ON -DCORVALINE_BENCH=OFF -DCORVALINE_TEST_GROUPING=suite")
case "${CORVALINE_TEST_LEGS:-}" in
  "") ;;
  release) legs=("${legs[0]}") ;;
  asan) legs=("${legs[1]}") ;;
  tsan) legs=("${legs[2]}") ;;
  *) echo "CORVALINE_TEST_LEGS: release, asan or tsan" >&2; exit 2 ;;
esac

status=0
for leg in "${legs[@]}"; do
  name=${leg%%:*}
  flags=${leg#*:}
  echo "== ${name} build"
  build=(cmake --build "build/${name}" -j "${build_jobs}")
  select=(-LE fuzz)
  case "${name}" in
    asan) select=(-LE fuzz -E "${title_runs}") ;;
    tsan)
      build+=(--target test_diag diag_child test_demo test_overlay test_render_ring test_hdtex)
      select=(-L '^(diag|demo|overlay|render_ring|hdtex)$' -E "${tsan_title_runs}")
      ;;
  esac
  # shellcheck disable=SC2086
  timed "${name}" configure cmake -S . -B "build/${name}" -G Ninja ${flags} >/dev/null
  timed "${name}" build "${build[@]}"
  if [[ " ${flags} " == *" -DCORVALINE_BENCH=ON "* ]]; then
    echo "== ${name} benchmarks (built, not run)"
    timed "${name}" bench cmake --build "build/${name}" -j "${build_jobs}" --target bench
  fi
  echo "== ${name} tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=${PWD}/scripts/tsan.supp"
  # A failed test fails the leg; nothing is run again.
  if ! timed "${name}" test ctest --test-dir "build/${name}" "${select[@]}" -j "${jobs}" --output-on-failure \
       --timeout 600; then
    status=1
  fi
done
echo "== time"
python3 scripts/ci_budget.py "${times_file}" || true
python3 scripts/ci_slowest.py --count 5 || true
exit ${status}
