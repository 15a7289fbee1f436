#!/usr/bin/env bash
# Builds the cdrom test discs: an ISO from genisoimage, wrapped into raw sectors with cue sheets (data plus
# CD-DA tracks with INDEX 00/01, PREGAP and POSTGAP), and CHDs from them by chdman in every codec it offers.
# usage: make_fixtures.sh <out dir> <wrap_sectors tool>
set -euo pipefail
out=$1
wrap=$2
rm -rf "$out"
mkdir -p "$out/src/DATA"
cd "$out"

printf 'BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n' > src/SYSTEM.CNF
head -c 300000 /dev/urandom > src/SLUS_012.34
head -c 70000 /dev/urandom > src/DATA/MOVIE.STR
for i in $(seq 1 80); do printf 'file %d\n' "$i" > "src/DATA/F$i.TXT"; done
genisoimage -quiet -V "CORV TEST" -sysid PLAYSTATION -o game.iso src

"$wrap" mode2 game.iso game.bin 12
"$wrap" mode1 game.iso mode1.bin
"$wrap" audio "game (track 2).bin" 150 7
"$wrap" audio "game (track 3).bin" 120 11

cat > game.cue <<CUE
FILE "game.bin" BINARY
  TRACK 01 MODE2/2352
    INDEX 01 00:00:00
FILE "game (track 2).bin" BINARY
  TRACK 02 AUDIO
    PREGAP 00:02:00
    INDEX 01 00:00:00
FILE "game (track 3).bin" BINARY
  TRACK 03 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:30
CUE

cat > post.cue <<CUE
FILE "game.bin" BINARY
  TRACK 01 MODE2/2352
    INDEX 01 00:00:00
    POSTGAP 00:01:00
FILE "game (track 2).bin" BINARY
  TRACK 02 AUDIO
    INDEX 01 00:00:00
CUE

cat > mode1.cue <<CUE
FILE "mode1.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
CUE

for c in cdzl cdlz cdfl none; do
  chdman createcd -f -i game.cue -o "game_$c.chd" -c "$c" >/dev/null
done
chdman createcd -f -i game.cue -o game_small.chd -hs 4896 -c cdlz,cdzl,cdfl >/dev/null
# Hunks of 64 KiB and more carry a 3-byte compressed length.
chdman createcd -f -i game.cue -o game_big.chd -hs 73440 -c cdlz,cdzl,cdfl >/dev/null
chdman createcd -f -i game.cue -o game_default.chd >/dev/null
# The data track as 2336-byte sectors (sync and header dropped), which chdman stores as TYPE MODE2.
python3 -c "
import sys
d = open('game.bin', 'rb').read()
open('game2336.bin', 'wb').write(b''.join(d[i + 16:i + 2352] for i in range(0, len(d), 2352)))
"
printf 'FILE "game2336.bin" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n' > game2336.cue
chdman createcd -f -i game2336.cue -o game2336.chd >/dev/null
chdman info -v -i game2336.chd > game2336_info.txt
for c in cdzl cdlz; do
  chdman createcd -f -i mode1.cue -o "mode1_$c.chd" -c "$c" >/dev/null
done
chdman createcd -f -i game.iso -o iso.chd >/dev/null
chdman info -v -i iso.chd > iso_info.txt
chdman help createcd > createcd_help.txt 2>&1 || true
touch stamp
