#!/usr/bin/env bash
# Builds one libFuzzer target of the package code with clang (address and undefined-behaviour sanitizers),
# seeds its corpus and runs it.  usage: run_fuzz.sh <source dir> <work dir> <target> <seconds>
source "$(dirname "$0")/../../fuzz_common.sh"
mods="$src/src/mods"
# The manifest reader and what it uses.
reader=("$mods"/manifest/*.cpp "$src/src/config/config_values.cpp"
        "$src/src/config/toml_guard.cpp" "$src/src/config/toml_file.cpp" "$src/src/base/file_read.cpp"
        "$src/src/base/hash.cpp")
case $target in
  fuzz_manifest) sources=("${reader[@]}") ;;
  fuzz_inflate) sources=("$mods/install/mod_inflate.cpp") ;;
  fuzz_zip_install)
    sources=("$mods"/install/mod_{inflate,zip_archive,zip_install}.cpp "${reader[@]}") ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_build -I "$src/tests" "$src/tests/mods/fuzz/$target.cc" "${sources[@]}" -lz -lfmt
case $target in
  fuzz_manifest)
    # Seeds: a legacy package and a feature-style package touching every section.
    sha=$(printf 'overlay payload bytes\n' | sha256sum | cut -c1-64)
    z=$(printf '%064d' 0)
    cat > "$corpus/seed_legacy.toml" <<TOML
format_version = 3
id = "seed.legacy"
version = "1.0.0-rc1"
name = "Seed"
author_link = [{name = "a", url = "https://a"}]
[[target]]
game_id = "SLUS-00001"
[[option]]
id = "n"
label = "N"
type = "integer"
min = 0
max = 255
step = 5
default = 10
[[patch]]
target = "main_exe"
address = 2147549184
expected = "3412083c78560835"
replace_from = {option = "n", encoding = "mips_lui_ori_u32"}
[[patch]]
target = "disc"
offset = 2350
expected = "0000"
replace = "0101"
when = {n = "5"}
[[derived_disc]]
patch = "delta.vcdiff"
patch_sha256 = "$z"
output_size = 10
output_sha256 = "$z"
TOML
    cat > "$corpus/seed_features.toml" <<TOML
format_version = 9
id = "seed.features"
version = "2.0.0"
name = "Seed"
prepare = "tool"
[[target]]
game_id = "SLUS-00001"
disc_sha256 = "$z"
[[feature]]
id = "f"
name = "F"
channel = "experimental"
[[feature]]
id = "g"
name = "G"
[[option]]
feature = "f"
id = "a"
label = "A"
type = "integer"
min = 0
max = 9
default = 1
[[option]]
feature = "f"
id = "b"
label = "B"
type = "integer"
min = 0
max = 9
default = 2
[[option]]
feature = "f"
id = "c"
label = "C"
type = "choice"
default = "x"
choice = [{value = "x", label = "X"}]
[[option]]
feature = "f"
id = "t"
label = "T"
type = "boolean"
disabled_by = "u"
[[option]]
feature = "f"
id = "u"
label = "U"
type = "boolean"
[[constraint]]
feature = "f"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["a", "b"]
[[constraint]]
feature = "f"
kind = "requires_feature"
requires_feature = "g"
[[requirement]]
feature = "f"
package = "other"
requires_feature = "x"
when = {c = "x"}
[[resource]]
feature = "f"
id = "r"
label = "R"
format = "psx-disc"
size = 1000
sha256 = "$z"
[[resource]]
feature = "f"
id = "s"
label = "S"
input_only = true
shared_source = "disc"
[[patch]]
feature = "f"
target = "main_exe"
address = 0
expected = "0000000000000000"
fields = [{replace = "ff"}, {offset = 2, option = "a", encoding = "u16le"}]
when_integer = {option = "a", op = "ge", value = 3}
[[overlay]]
feature = "f"
target = "disc_raw"
offset = 16
file = "payload.bin"
sha256 = "$sha"
when_feature = {package = "p", feature = "q", enabled = true}
[[plugin]]
feature = "g"
id = "p.x"
netplay = "input"
TOML
    ;;
  fuzz_inflate)
    /usr/bin/python3 "$src/tests/mods/fuzz/make_seeds.py" inflate "$corpus" ;;
  fuzz_zip_install)
    /usr/bin/python3 "$src/tests/mods/fuzz/make_seeds.py" zip "$corpus" ;;
esac
fuzz_run 65536 -timeout=20
