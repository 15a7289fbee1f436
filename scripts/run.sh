#!/usr/bin/env bash
# Sets up the machine, builds corvaline and runs the default title on our own BIOS.
# With no display the run is headless. Extra arguments go to corvaline.
# The last line is the title's own verdict (scripts/title_verdict.py), and the exit status is not 0 when the
# program failed or the title reported a failure. With extra arguments a run that shows none of the default
# title's lines (another disc) is not judged: the status is the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALINE_TESTS=OFF -DCORVALINE_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
args=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args+=(--headless)
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
fi
judge=()
if [ $# -gt 0 ]; then judge+=(--any); fi
# Standard error (where the title's "tty: " lines come out) is shown as it comes and kept for the verdict; tee
# ignores the terminal's interrupt, so the program's own closing lines after a Ctrl-C still reach it.
log=$(mktemp "${TMPDIR:-/tmp}/corvaline-run.XXXXXX")
trap 'rm -f "${log}"' EXIT
set +e
{
  build/release/corvaline "${args[@]}" "$@" 2>&1 1>&3 3>&- | (trap '' INT TERM HUP; exec tee "${log}") >&2
  status=${PIPESTATUS[0]}
} 3>&1
python3 scripts/title_verdict.py "${judge[@]}" "${log}"
verdict_status=$?
set -e
if [ "${status}" -ne 0 ]; then exit "${status}"; fi
exit "${verdict_status}"
