#!/usr/bin/env bash
# Sets up the machine, builds corvaline and runs the default title on our own BIOS.
# With no display the run is headless. Extra arguments go to corvaline.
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
exec build/release/corvaline "${args[@]}" "$@"
