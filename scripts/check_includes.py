#!/usr/bin/env python3
"""Checks the include rules between the folders of src/, of tools/, bench/ and tests/, and of the generated units
(when a build tree is given).

The folders of src/ stand in layers, lowest first:

    platform < base < core < config < spu, input, gte, mdec < cdrom < gpu < machine, guest
             < hdtex, enhance, overlay, host_input < mods < diag < render_gl < savestate < menus < app

A folder may include any header of a strictly lower layer. An include against that order, or between two folders
of one layer, is allowed only when LISTED_EDGES below names that folder and that exact header. Fails on:
  - an unlisted edge against the order, and any edge from platform (it includes nothing of ours) or from a device
    (gpu, cdrom, spu, input, gte, mdec) to app;
  - a pair of folders that include each other (each direction may be allowed on its own: the pair is refused);
  - more than MAX_LISTED_EDGES listed edges;
  - an include of another folder's internal header: one in a sub-folder of that folder (core/dispatch/x.h) or one
    named *_internal.h. tests/<x>/ may include src/<x>/'s internals; other exceptions are in LISTED_INTERNALS;
  - any "../" include;
  - a tool (tools/<name>/) including a folder of src/ that TOOL_FOLDERS does not give it;
  - an include by a generated unit of anything outside src/guest/ (its own declarations header aside).
Includes in angle brackets (<core/bus.h>) are checked like quoted ones. A listed edge or internal that the tree no
longer has is reported as a stale entry (a warning, not a fault), to be pruned.

A change that needs a new edge adds it to these lists in the same change, with its one line of why. A later
subsystem that lower layers call gets a face below them instead (README, "Layout"): the cap keeps the list short.

Usage: check_includes.py [--root DIR] [--generated BUILD_DIR] [--self-test]
"""
import argparse
import os
import re
import sys

LAYERS = [
    ("platform",),
    ("base",),
    ("core",),
    ("config",),
    ("spu", "input", "gte", "mdec"),
    ("cdrom",),
    ("gpu",),
    ("machine", "guest"),
    ("hdtex", "enhance", "overlay", "host_input"),
    ("mods",),
    ("diag",),
    ("render_gl",),
    ("savestate",),
    ("menus",),
    ("app",),
]
DEVICES = {"gpu", "cdrom", "spu", "input", "gte", "mdec"}

# Includes that the design forces against the layer order (or within one layer): (folder, exact header, why).
# Empty: every call a lower layer makes of a later subsystem goes through a face below it.
LISTED_EDGES = [
]

# The most edges against the order the list may hold: past it, a face below the caller is due instead.
MAX_LISTED_EDGES = 15

# The folders of src/ that each tool may include (its own code and system headers aside).
TOOL_FOLDERS = {
    "translate": {"base", "core", "config"},
    "assetkit": {"base", "config"},
    "discbuild": {"cdrom"},
    "demoassets": set(),
    "mdecenc": set(),
    "psxexe": {"core"},  # the PS-X EXE header constants, core/psx_exe.h
    "texconv": set(),
}

# Internal headers that a file or folder outside their owner may include: (file or folder, exact header, why).
LISTED_INTERNALS = [
    ("bench/bench_raster.cpp", "gpu/soft/raster_state.h", "measures the rasteriser's inner loops directly"),
    ("bench/bench_raster.cpp", "gpu/soft/rect_raster.h", "measures the rasteriser's inner loops directly"),
    ("bench/bench_raster.cpp", "gpu/soft/triangle_raster.h", "measures the rasteriser's inner loops directly"),
    ("bench/bench_raster.cpp", "gpu/soft/wide_cache.h", "measures the rasteriser's inner loops directly"),
     ("bench/bench_widescreen.cpp", "gpu/core/gpu_state.h", "sets the command being drawn for the tag lookup"),
    ("bench/bench_cdrom_drive.cpp", "cdrom/controller/controller_state.h", "times the drive's event step alone"),
    ("bench/bench_debug_port.cpp", "diag/debug_port/reply.h", "measures the reply writers into a large reply"),
    ("bench/bench_system.cpp", "app/frame/host_frame.h", "runs the whole title through the host frame"),
    ("bench/bench_system.cpp", "app/startup/app_main.h", "starts the program as main does"),
    ("bench/bench_frame_smoothing.cpp", "app/frame/frame_smoothing.h", "times the smoothing blend and check"),
    ("bench/bench_frame_smoothing.cpp", "app/frame/frame_diagnostics.h", "times the diagnostics with all off"),
    ("bench/bench_frame_smoothing.cpp", "app/frame/host_control.h", "switches smoothing on as its setter does"),
    ("bench/bench_savestate.cpp", "app/frame/host_frame.h", "times save states inside a host frame of the title"),
    ("bench/bench_savestate.cpp", "app/startup/app_main.h", "starts the program as main does"),
    ("tests/demo", "app/frame/frame_input.h", "the end-to-end run feeds the title's pad input"),
    ("tests/demo", "app/frame/host_frame.h", "the end-to-end run steps the host frame"),
    ("tests/demo", "app/frame/frame_state.h", "the widescreen runs set the display aspect as its setters do"),
    ("tests/demo", "app/frame/host_control.h", "the widescreen runs apply the display layout"),
    ("tests/demo", "app/startup/app_main.h", "the end-to-end run starts the program as main does"),
    ("tests/demo/demo_e2e_test.cpp", "app/startup/launch_timing.h", "the plugin run reads the activation pass's timing"),
    ("tests/diag/ring_capacity_test.cpp", "app/startup/launch_timing.h", "the launch-timing ring start-up fills"),
    ("tests/mods/mod_media_prepare_test.cpp", "app/startup/launch_timing.h", "media preparation's launch timing"),
    ("tests/mods/mod_activation_test.cpp", "app/startup/launch_timing.h", "the activation pass's launch timing"),
    ("tests/spu/handoff_test.cpp", "app/frame/audio_handoff.h", "the SPU output's hand-off to the audio device"),
    ("bench/bench_render_ring.cpp", "render_gl/threads/render_ring.h", "times the ring's writes and executes alone"),
    ("tests/render_ring/queued_records_test.cpp", "render_gl/gl_renderer_internal.h",
     "the wide predictions and the log readers set the renderer's state without a context"),
    ("tests/render_ring", "render_gl/threads/render_ring.h", "the render threads' suite drives the ring with fakes"),
    ("tests/demo/demo_frame_gen_test.cpp", "render_gl/threads/render_ring.h",
     "the frame-generation run asks its shot once the render thread has finished a still frame"),
    ("tests/render_ring", "render_gl/threads/render_thread_state.h", "the hand-off and statistics read the mode state"),
    ("tests/render_ring", "render_gl/threads/present_thread.h", "the present thread's slots with fake callbacks"),
    ("tests/render_ring", "render_gl/framegen/frame_gen_state.h", "frame generation's switches and capture without GL"),
    ("bench/bench_frame_gen.cpp", "render_gl/framegen/camera_solve.h", "times the camera solve alone"),
    ("bench/bench_frame_gen.cpp", "render_gl/framegen/motion_field.h", "times the motion field alone"),
    ("bench/bench_frame_gen.cpp", "render_gl/framegen/frame_gen_passes.h", "times one redrawn generated frame"),
    ("bench/bench_frame_gen.cpp", "render_gl/threads/render_thread_state.h", "draws the source frame from its journal"),
]

# A generated unit starts with this line.
GENERATED_MARK = "// Generated by corvaline_translate"

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")
LAYER_OF = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) or m.group(2), m.group(1) is not None


def sources_under(top):
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, name)


def is_internal(header):
    parts = header.split("/")
    return len(parts) > 2 or parts[-1].endswith("_internal.h")


def listed_for(rel, entries):
    """The entries of (file or folder, header, why) whose first field names rel or a folder above it."""
    return {(where, header) for where, header, _ in entries if rel == where or rel.startswith(where + "/")}


class Check:
    def __init__(self, root, listed_edges=None):
        self.root = root
        self.listed_edges = LISTED_EDGES if listed_edges is None else listed_edges
        self.src = os.path.join(root, "src")
        self.folders = {d for d in os.listdir(self.src) if os.path.isdir(os.path.join(self.src, d))}
        self.faults = []
        self.warnings = []
        self.edges_used = set()      # (folder, header) of LISTED_EDGES met in the tree
        self.internals_used = set()  # (where, header) of LISTED_INTERNALS met in the tree
        self.folder_edges = set()    # (folder, folder) of every include between two folders of src/

    def ours(self, header):
        """The src/ folder a header belongs to, or None (system headers, the tests' and tools' own headers)."""
        parts = header.split("/")
        if len(parts) < 2 or parts[0] not in self.folders:
            return None
        return parts[0]

    def common(self, rel, number, header, quoted):
        """The rules every scanned file keeps; the folder the header belongs to, or None."""
        where = f"{rel}:{number}: " + (f'"{header}"' if quoted else f"<{header}>")
        if header.startswith("../") or "/../" in header:
            self.faults.append(f"{where}: \"../\" includes are refused; include from the folder's root")
            return where, None
        return where, self.ours(header)

    def internal_refused(self, rel, where, header, target, owner):
        if target == owner or not is_internal(header):
            return False
        allowed = listed_for(rel, LISTED_INTERNALS)
        for entry in allowed:
            if entry[1] == header:
                self.internals_used.add(entry)
                return False
        self.faults.append(f"{where}: internal header of src/{target}/")
        return True

    def check_src(self):
        listed = {(folder, header) for folder, header, _ in self.listed_edges}
        if len(self.listed_edges) > MAX_LISTED_EDGES:
            self.faults.append(f"{len(self.listed_edges)} listed edges against the order, more than "
                               f"{MAX_LISTED_EDGES}: give the later subsystem a face below its callers")
        for folder in sorted(self.folders):
            if folder not in LAYER_OF:
                self.faults.append(f"src/{folder}: folder missing from the layer table")
                continue
            for path in sources_under(os.path.join(self.src, folder)):
                rel = os.path.relpath(path, self.root)
                for number, header, quoted in includes_of(path):
                    where, target = self.common(rel, number, header, quoted)
                    if target is None or target == folder:
                        continue
                    self.folder_edges.add((folder, target))
                    if self.internal_refused(rel, where, header, target, folder):
                        continue
                    if folder == "platform":
                        self.faults.append(f"{where}: platform includes nothing of ours")
                    elif folder in DEVICES and target == "app":
                        self.faults.append(f"{where}: a device never includes app")
                    elif LAYER_OF.get(target, -1) < LAYER_OF[folder]:
                        continue
                    elif (folder, header) in listed:
                        self.edges_used.add((folder, header))
                    else:
                        kind = "within one layer" if LAYER_OF.get(target) == LAYER_OF[folder] else "upward"
                        self.faults.append(f"{where}: edge {folder} -> {header} ({kind}) is not listed")

    def check_pairs(self):
        seen = set()
        for a, b in sorted(self.folder_edges):
            pair = frozenset((a, b))
            if (b, a) in self.folder_edges and pair not in seen:
                seen.add(pair)
                self.faults.append(f"src/{a} and src/{b} include each other: one of the two calls the other's face "
                                   f"instead (a face below both, filled by the upper one)")

    def check_others(self):
        """tools/, bench/ and tests/: no "../", no other folder's internals, and each tool only its folders."""
        for top in ("tools", "bench", "tests"):
            for path in sources_under(os.path.join(self.root, top)):
                rel = os.path.relpath(path, self.root)
                parts = rel.split(os.sep)
                owner = parts[1] if len(parts) > 2 else None
                for number, header, quoted in includes_of(path):
                    where, target = self.common(rel, number, header, quoted)
                    if target is None:
                        continue
                    # A header of the tests' own tree (tests/core/machine_fixture.h) is not one of src/.
                    if top == "tests" and not os.path.exists(os.path.join(self.src, header)) and \
                            os.path.exists(os.path.join(self.root, "tests", header)):
                        continue
                    if self.internal_refused(rel, where, header, target, owner if top == "tests" else None):
                        continue
                    if top == "tools" and target not in TOOL_FOLDERS.get(owner, set()):
                        self.faults.append(f"{where}: tools/{owner} may not include src/{target}/")

    def stale_lists(self):
        for folder, header, _ in self.listed_edges:
            if (folder, header) not in self.edges_used:
                self.warnings.append(f"stale entry: {folder} -> {header} is listed but no longer included")
        for where, header, _ in LISTED_INTERNALS:
            if (where, header) not in self.internals_used:
                self.warnings.append(f"stale entry: {where} -> {header} is listed but no longer included")

    def run(self):
        self.check_src()
        self.check_pairs()
        self.check_others()
        self.stale_lists()
        return self.faults


def check_generated(build):
    faults = []
    for path in sources_under(build):
        with open(path, encoding="utf-8", errors="replace") as f:
            if not f.readline().startswith(GENERATED_MARK):
                continue
        for number, header, _ in includes_of(path):
            if header.startswith("guest/") or ("/" not in header and header.endswith("_decls.h")):
                continue
            faults.append(f"{path}:{number}: \"{header}\": generated units include only src/guest/")
    return faults


# Self-test: a tree of the given (file, include line) rows, whether the check must refuse it, and the listed
# edges it runs with (none when the row names none; the real internals list always).
# A second include line makes a pair.
ONE_LISTED = [("core", "gpu/gpu_ports.h", "an edge the self-test lists")]
CAP_LISTED = [("core", f"gpu/listed_{n}.h", "an edge the self-test lists") for n in range(MAX_LISTED_EDGES + 1)]
SELF_TEST_ROWS = [
    ("allowed downward edge", [("src/app/a.cpp", '"core/bus.h"')], False),
    ("device to core, downward", [("src/gpu/a.cpp", '"core/irq.h"')], False),
    ("its own internals", [("src/core/a.cpp", '"core/dma_internal.h"')], False),
    ("listed upward edge", [("src/core/a.cpp", '"gpu/gpu_ports.h"')], False, ONE_LISTED),
    ("unlisted header of a listed edge's folder", [("src/core/a.cpp", '"gpu/renderer.h"')], True, ONE_LISTED),
    ("unlisted upward edge", [("src/spu/a.cpp", '"gpu/gpu_ports.h"')], True),
    ("a lower device, downward", [("src/cdrom/a.cpp", '"spu/spu_ports.h"')], False),
    ("unlisted same-layer edge", [("src/input/a.cpp", '"gte/gte.h"')], True),
    ("unlisted same-layer edge, later layer", [("src/hdtex/a.cpp", '"enhance/translation.h"')], True),
    ("two-way pair, the upward direction listed",
     [("src/core/a.cpp", '"gpu/gpu_ports.h"'), ("src/gpu/a.cpp", '"core/bus.h"')], True, ONE_LISTED),
    ("a face including its body", [("src/core/mod_hooks.h", '"mods/mod_runtime.h"')], True),
    ("a face filled from above", [("src/core/mod_hooks.h", "<cstdint>"),
                                  ("src/mods/mods_faces.cpp", '"core/mod_hooks.h"')], False),
    ("listed edges at the cap", [], False, CAP_LISTED[:-1]),
    ("listed edges past the cap", [], True, CAP_LISTED),
    ("two-way pair between later layers, the upward direction listed",
     [("src/spu/a.cpp", '"savestate/state_fields.h"'), ("src/savestate/a.cpp", '"spu/spu_ports.h"')], True,
     [("spu", "savestate/state_fields.h", "an edge the self-test lists")]),
    ("platform includes nothing of ours", [("src/platform/a.h", '"base/fnv1a.h"')], True),
    ("a device never includes app", [("src/gpu/a.cpp", '"app/paths.h"')], True),
    ("nothing below app includes it", [("src/config/a.cpp", '"app/paths.h"')], True),
    ("the rest of app from config", [("src/config/a.cpp", '"app/host_services.h"')], True),
    ("diagnostics never read app", [("src/diag/a.cpp", '"app/frame/host_frame.h"')], True),
    ("another folder's sub-folder", [("src/app/a.cpp", '"gpu/core/gpu_state.h"')], True),
    ("another folder's *_internal.h", [("src/app/a.cpp", '"spu/spu_internal.h"')], True),
    ("angle brackets to a core internal", [("src/gpu/a.cpp", "<core/dispatch/x.h>")], True),
    ("angle brackets, unlisted upward", [("src/core/a.cpp", "<app/paths.h>")], True),
    ("system header in angle brackets", [("src/core/a.cpp", "<cstdint>")], False),
    ("\"../\" in src", [("src/core/a.cpp", '"../gpu/gpu_ports.h"')], True),
    ("\"../\" in tests", [("tests/core/a.cpp", '"../param_case_name.h"')], True),
    ("translator includes core", [("tools/translate/a.cpp", '"core/mips_decoder.h"')], False),
    ("translator includes gpu", [("tools/translate/a.cpp", '"gpu/gpu_ports.h"')], True),
    ("a packer includes nothing of ours", [("tools/psxexe/a.cpp", '"cdrom/sector.h"')], True),
    ("a tool includes a core internal", [("tools/translate/a.cpp", '"core/dispatch/x.h"')], True),
    ("a test of its own folder's internals", [("tests/gpu/a.cpp", '"gpu/widescreen/ot_prescan.h"')], False),
    ("a test of another folder's internals", [("tests/app/a.cpp", '"gpu/widescreen/ws_engine.h"')], True),
    ("a listed test internal", [("tests/demo/a.cpp", '"app/startup/app_main.h"')], False),
    ("a bench of an unlisted internal", [("bench/a.cpp", '"core/dma/dma_internal.h"')], True),
    ("a tests-tree helper", [("tests/gpu/a.cpp", '"core/fixture.h"'), ("tests/core/fixture.h", "<cstdint>")], False),
    ("generated unit includes guest", [("build/g.cpp", '"guest/runtime_interface.h"')], False),
    ("generated unit includes its declarations", [("build/g.cpp", '"g_decls.h"')], False),
    ("generated unit includes core", [("build/g.cpp", '"core/bus.h"')], True),
]


def self_test():
    import tempfile
    failures = 0
    for name, files, refused, *listed in SELF_TEST_ROWS:
        with tempfile.TemporaryDirectory() as root:
            for layer in LAYERS:
                for folder in layer:
                    os.makedirs(os.path.join(root, "src", folder))
            for top in ("tools", "bench", "tests", "build"):
                os.makedirs(os.path.join(root, top))
            for path, line in files:
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "a") as f:
                    if path.startswith("build/"):
                        f.write(GENERATED_MARK + ". Do not edit.\n")
                    f.write(f"#include {line}\n")
            faults = Check(root, listed[0] if listed else []).run() + check_generated(os.path.join(root, "build"))
            if bool(faults) != refused:
                failures += 1
                print(f"self-test: {name}: expected {'a fault' if refused else 'none'}, got {faults}")
    print(f"check_includes self-test: {len(SELF_TEST_ROWS) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--generated", help="a build tree whose generated units are checked too")
    parser.add_argument("--self-test", action="store_true", help="run the check over a table of small trees")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    check = Check(os.path.abspath(args.root))
    faults = check.run()
    if args.generated:
        faults += check_generated(args.generated)
    for warning in check.warnings:
        print(f"warning: {warning}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)")
        return 1
    print("check_includes: include rules hold" + (f" ({len(check.warnings)} warning(s))" if check.warnings else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
