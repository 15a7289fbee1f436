#!/usr/bin/env bash
# Installs every Debian package that building, running and testing corvaline needs.
# Safe to run again: packages already present are skipped, and apt stays quiet.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # the linker the build prefers (CMakeLists.txt): several times faster on the large test programs
  lld
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libsdl2-dev libtoml11-dev libfmt-dev zlib1g-dev liblzma-dev libzstd-dev libflac-dev
  libwebp-dev libstb-dev libxxhash-dev libgl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # guest side: cross toolchain for the BIOS, the demo title and the test programs
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross
  # the second compiler of native overlay libraries
  tcc
  # oracles that the tests compare against
  qemu-user genisoimage mame-tools ffmpeg xdelta3 python3 python3-numpy python3-pil
  # xxhsum, the outside judge of the texture keys' XXH3 hashes
  xxhash
  # a display server for the windowed tests, xwd to capture the window, and Xlib for the tests that find
  # the program's windows and type into them
  xvfb x11-apps libx11-dev
  # the fonts the X message boxes of SDL draw with (without them no box can be shown)
  xfonts-base
  # fuzz targets (ctest label fuzz): libFuzzer comes with clang
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
