#!/usr/bin/env bash
# Builds the disc-boot test discs: an ISO holding SYSTEM.CNF and a small PS-X EXE in a subfolder, wrapped into
# raw Mode 2 sectors with a cue sheet and compressed into a CHD; and a disc without SYSTEM.CNF.
# usage: make_boot_disc.sh <out dir> <wrap_sectors tool> <exe>
set -euo pipefail
out=$1
wrap=$2
exe=$3
rm -rf "$out"
mkdir -p "$out/boot/BIN" "$out/nocnf"
cd "$out"
cp "$exe" boot/BIN/PROBE.EXE
printf 'BOOT = cdrom:\\BIN\\PROBE.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n' > boot/SYSTEM.CNF
cp "$exe" nocnf/PROBE.EXE
for d in boot nocnf; do
  genisoimage -quiet -V "CORV BOOT" -sysid PLAYSTATION -o "$d.iso" "$d"
  "$wrap" mode2 "$d.iso" "$d.bin" 0
  printf 'FILE "%s.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' "$d" > "$d.cue"
done
chdman createcd -f -i boot.cue -o boot.chd >/dev/null
touch stamp
