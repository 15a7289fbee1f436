#!/usr/bin/env bash
# Builds one libFuzzer target of the bindings-file readers with clang (address and undefined-behaviour
# sanitizers), seeds its corpus and runs it.  usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
input="$src/src/host_input"
# The readers' text entries and the mappings and key table they fill.
sources=("$input/input_ini.cpp" "$input/input_mapping.cpp" "$input/keybinds.cpp" "$src/src/config/port_settings.cpp"
         "$src/tests/host_input/fuzz/gamepads_absent.cc"
         "$src/src/base/atomic_file.cpp" "$src/src/base/file_read.cpp")
case $target in
  fuzz_input_ini)
    printf '[controller]\nenabled = true\ndeadzone = 4000\n[mapping]\ncross = a, button:1\ncircle = b ; comment\nl2 = axis:4+\nup = dpup, hat:0.1\n[mapping.030000005e0400008e02000010010000]\nsquare = x\n' \
      > "$corpus/seed_input.ini" ;;
  fuzz_keybinds)
    printf '# comment\n[player1]\ncross = X, Mouse1\nstart = enter\nl1 = lctrl\n[player2]\nup = Up\nls_left = Left\n[player5]\nr1 = Mouse4\n' \
      > "$corpus/seed_keybinds.ini" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build $(sdl2-config --cflags) "$src/tests/host_input/fuzz/$target.cc" "${sources[@]}" $(sdl2-config --libs) -lfmt
fuzz_run 65536 -timeout=20
