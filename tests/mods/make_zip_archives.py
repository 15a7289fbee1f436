#!/usr/bin/env python3
# Writes package archives with zipfile for the installer tests, with the trees zipfile extracts from the good
# ones ('\' taken as '/') and the message each bad one must give.
#   usage: make_zip_archives.py <out dir>
# <out dir>/cases.txt: one line per archive, "<name>.zip<TAB><expected>", where <expected> is "OK", an exact
# message, or a message prefix ending in '*'. A good archive's tree is <out dir>/<name>.tree.
import io
import os
import random
import struct
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(28)
cases = []

MANIFEST = b'format_version = 6\nid = "zip-test"\nversion = "1.2.3"\nname = "Zip test"\n\n[[target]]\ngame_id = "SLUS-01234"\n\n[[feature]]\nid = "main"\nname = "Main"\n'
DEV_MANIFEST = MANIFEST.replace(b'name = "Main"\n', b'name = "Main"\nchannel = "developer"\n')
text = b"".join(b"texture %d overlay patch line\n" % i for i in range(3000))
noise = rng.randbytes(20000)


def files(method=zipfile.ZIP_DEFLATED, level=None):
    return [("manifest.toml", MANIFEST), ("data/", None), ("data/a.txt", text), ("data/sub/noise.bin", noise),
            ("data/empty.bin", b""), ("zeros.bin", bytes(70000)), ("readme.txt", b"hello\r\n")]


def build(entries, method=zipfile.ZIP_DEFLATED, level=None, comment=b""):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method, compresslevel=level) as z:
        for name, data in entries:
            if isinstance(name, zipfile.ZipInfo):
                z.writestr(name, data)
            elif data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(zipfile.ZipInfo(name), data, compress_type=method, compresslevel=level)
        z.comment = comment
    return bytearray(b.getvalue())


def tree(name, data):
    root = os.path.join(out, name + ".tree")
    os.makedirs(root, exist_ok=True)
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        for info in z.infolist():
            rel = info.filename.replace("\\", "/")
            target = os.path.join(root, rel)
            if rel.endswith("/"):
                os.makedirs(target, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                open(target, "wb").write(z.read(info))


def case(name, data, expected="OK"):
    open(os.path.join(out, name + ".zip"), "wb").write(bytes(data))
    if expected == "OK":
        tree(name, data)
    cases.append(f"{name}.zip\t{expected}")


def central(data):
    """Offsets of the central directory entries and of the end record."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    entries, at = [], offset
    for _ in range(count):
        entries.append(at)
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + e + c
    return entries, end


def entry_named(data, name):
    entries, _ = central(data)
    for at in entries:
        n = struct.unpack_from("<H", data, at + 28)[0]
        if bytes(data[at + 46:at + 46 + n]) == name.encode():
            return at
    raise KeyError(name)


# Archives that install.
case("stored", build(files(), zipfile.ZIP_STORED))
for level in range(10):
    case(f"deflate_level{level}", build(files(), zipfile.ZIP_DEFLATED, level))
for n in (0, 100, 65535):
    case(f"comment_{n}", build(files(), comment=bytes(rng.getrandbits(8) | 1 for _ in range(n))))
case("folders", build([("manifest.toml", MANIFEST), ("a/", None), ("a/b/", None), ("a/b/c/", None),
                       ("a/b/c/deep.txt", b"deep"), ("empty/", None)]))
case("backslash", build([("manifest.toml", MANIFEST), ("sub\\file.bin", noise[:500]), ("sub\\dir\\x.txt", b"x")]))
link = zipfile.ZipInfo("data/link")
link.external_attr = (0o120777 << 16)
link.create_system = 3
case("link", build([("manifest.toml", MANIFEST), ("data/a.txt", text), (link, b"a.txt")]))
b = io.BytesIO()
with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in [("manifest.toml", MANIFEST), ("data/a.txt", text), ("data/noise.bin", noise)]:
        with z.open(zipfile.ZipInfo(name), "w", force_zip64=True) as f:
            f.write(data)
case("zip64", b.getvalue())
case("double_slash", build([("manifest.toml", MANIFEST), ("a//b", b"ab")]))
case("duplicate", build([("manifest.toml", MANIFEST), ("x.txt", b"first"), ("x.txt", b"second, longer")]))
case("many", build([("manifest.toml", MANIFEST)] + [(f"f/{i:04d}.txt", b"%d\n" % i * (i % 50)) for i in range(150)]))

# Archives that are refused.
case("bzip2", build([("manifest.toml", MANIFEST), ("data/a.txt", text)], zipfile.ZIP_BZIP2),
     "ZIP compression method is not supported")
case("lzma", build([("manifest.toml", MANIFEST), ("data/a.txt", text)], zipfile.ZIP_LZMA),
     "ZIP compression method is not supported")
case("short21", build(files())[-21:], "not a ZIP archive")
case("random", rng.randbytes(5000), "ZIP end record is missing")
good = build(files(), comment=bytes(65535))
case("comment_65535_plus1", good + b"\x00", "ZIP end record is missing")
case("far_end", build(files()) + bytes(65536), "ZIP end record is missing")
case("no_entries", build([]), "archive root does not contain manifest.toml")
case("manifest_in_folder", build([("pkg/manifest.toml", MANIFEST)]), "archive root does not contain manifest.toml")
case("manifest_is_folder", build([("manifest.toml/", None), ("x", b"x")]), "archive root does not contain manifest.toml")
for tag, name in [("up", "../up.txt"), ("abs", "/abs.txt"), ("drive", "C:/x.txt"), ("dotdot_end", "a/.."),
                  ("empty_name", ""), ("dotdot_mid", "a/../b"), ("back_dotdot", "a\\..\\b"), ("dot", "./x"),
                  ("root_dir", "/"), ("back_abs", "\\abs.txt"), ("trailing_two", "a//")]:
    shown = name.replace("\\", "/")
    case(f"unsafe_{tag}", build([("manifest.toml", MANIFEST), (name, b"x" if not name.endswith("/") else None)]),
         "unsafe ZIP path: " + shown)
nul = build([("manifest.toml", MANIFEST), ("aXb.txt", b"x")])
at = entry_named(nul, "aXb.txt")
nul[at + 47] = 0
case("unsafe_nul", nul, "unsafe ZIP path: a\0b.txt".replace("\0", "\\0"))

data = build(files())
struct.pack_into("<H", data, entry_named(data, "data/a.txt") + 8, 1)
case("encrypted", data, "encrypted ZIP entries are not supported")
data = build([("manifest.toml", MANIFEST), ("big1", b"1"), ("big2", b"2")])
struct.pack_into("<I", data, entry_named(data, "big1") + 24, 0x08000000)
struct.pack_into("<I", data, entry_named(data, "big2") + 24, 0x08000001 - len(MANIFEST))
case("expanded_limit", data, "expanded archive exceeds the size limit")
data = build([("manifest.toml", MANIFEST), ("big1", b"1"), ("big2", b"2")], zipfile.ZIP_STORED)
struct.pack_into("<I", data, entry_named(data, "big1") + 24, 0x08000000)
struct.pack_into("<I", data, entry_named(data, "big2") + 24, 0x08000000 - len(MANIFEST))
case("expanded_at_limit", data, "stored ZIP entry has inconsistent size")
data = build(files(), zipfile.ZIP_STORED)
struct.pack_into("<I", data, entry_named(data, "data/a.txt") + 20, len(text) - 1)
case("stored_size", data, "stored ZIP entry has inconsistent size")
data = build(files(), zipfile.ZIP_STORED)
at = struct.unpack_from("<I", data, entry_named(data, "data/a.txt") + 42)[0]
data[at + 30 + len("data/a.txt") + 100] ^= 0x01
case("stored_flip", data, "ZIP entry checksum failed: data/a.txt")
data = build(files())
struct.pack_into("<I", data, entry_named(data, "data/a.txt") + 24, len(text) - 1)
case("inflated_above_declared", data, "cannot inflate ZIP entry: data/a.txt")
data = build(files())
struct.pack_into("<I", data, entry_named(data, "data/a.txt") + 24, len(text) + 1)
case("inflated_below_declared", data, "cannot inflate ZIP entry: data/a.txt")
data = build(files())
_, end = central(data)
struct.pack_into("<H", data, end + 10, 4097)
case("too_many_entries", data, "ZIP central directory is invalid")
data = build(files())
_, end = central(data)
struct.pack_into("<I", data, end + 16, len(data))
case("directory_past_end", data, "ZIP central directory is invalid")
data = build(files())
_, end = central(data)
struct.pack_into("<II", data, end + 12, 0xFFFFFFFF, 0xFFFFFFFF)
case("directory_wraps", data, "ZIP central directory is invalid")
data = build(files())
_, end = central(data)
struct.pack_into("<H", data, end + 10, struct.unpack_from("<H", data, end + 10)[0] + 1)
case("count_past_directory", data, "ZIP entry record is invalid")
data = build(files())
entries, end = central(data)
struct.pack_into("<H", data, entries[-1] + 32, 0xFFFF)
case("name_truncated", data, "ZIP entry name is truncated")
data = build(files())
struct.pack_into("<I", data, entry_named(data, "data/a.txt") + 42, 0xFFFFFFF0)
case("local_outside", data, "ZIP local entry is invalid")
data = build(files())
struct.pack_into("<I", data, entry_named(data, "data/a.txt") + 42, 1)
case("local_signature", data, "ZIP local entry is invalid")
data = build(files())
local = struct.unpack_from("<I", data, entry_named(data, "readme.txt") + 42)[0]
struct.pack_into("<H", data, local + 28, 0xFFFF)
case("payload_outside", data, "ZIP entry payload is invalid")
data = build(files())
struct.pack_into("<I", data, entry_named(data, "readme.txt") + 20, 0x7FFFFFFF)
case("payload_size_outside", data, "ZIP entry payload is invalid")
case("bad_manifest", build([("manifest.toml", b'format_version = 6\nid = "zip-test"\n'), ("x", b"x")]),
     "MANIFEST*")
case("file_then_folder", build([("manifest.toml", MANIFEST), ("x", b"x"), ("x/y", b"y")]),
     "cannot create archive parent directory: *")
case("folder_then_file", build([("manifest.toml", MANIFEST), ("d/", None), ("d", b"d")]),
     "cannot extract archive entry: d")
case("file_then_dir_entry", build([("manifest.toml", MANIFEST), ("d", b"d"), ("d/", None)]),
     "cannot create archive directory: *")
case("developer_only", build([("manifest.toml", DEV_MANIFEST), ("x", b"x")]), "DEVELOPER")

open(os.path.join(out, "cases.txt"), "w").write("\n".join(cases) + "\n")
