// The capture store: Python reads every snapshot file, recomputes its history name and checks the addendum.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/fnv1a.h"
#include "capture_test_util.h"

namespace {

// Checks a snapshot against the RAM image saved at the write: argv = snapshot, ram file, history dir,
// addendum (or "-"), expected addendum schema version.
const char* kSnapshotCheck = R"PY(
import base64, json, os, sys
snap, ram_file, hist_dir, addendum, version = sys.argv[1:6]
data = open(snap, 'rb').read()
ram = open(ram_file, 'rb').read()
doc = json.loads(data)
assert isinstance(doc, list) and doc, 'non-empty array'
order = ["schema", "load_addr", "size", "guard_bytes", "bytes_b64", "executed_pcs", "dispatch_entry_pcs",
         "dispatch_entry_segments", "function_entry_pcs", "seeds"]
for o in doc:
    assert list(o.keys()) == order, list(o.keys())
    assert o["schema"] == "corvaline overlay capture v3"
    start = int(o["load_addr"], 16) & 0x1FFFFF
    raw = base64.b64decode(o["bytes_b64"], validate=True)
    assert len(raw) == o["size"], (len(raw), o["size"])
    assert raw == ram[start:start + o["size"]], 'bytes equal RAM at the write'
    end = start + o["size"] - o["guard_bytes"]
    assert o["guard_bytes"] == (4 if end < len(ram) else 0)
    assert (o["size"] - o["guard_bytes"]) % 4096 == 0
    assert o["seeds"] == o["dispatch_entry_pcs"]
    assert o["function_entry_pcs"] == []
    seg = o["dispatch_entry_segments"]
    assert list(seg.keys()) == ["kuseg", "kseg0", "kseg1"]
    for pc in o["executed_pcs"] + o["dispatch_entry_pcs"]:
        assert int(pc, 16) & 0xE0000000 == 0x80000000 and start <= int(pc, 16) & 0x1FFFFF < start + o["size"]
    for pc in seg["kuseg"]: assert int(pc, 16) < 0x20000000
    for pc in seg["kseg0"]: assert 0x80000000 <= int(pc, 16) < 0xA0000000
    for pc in seg["kseg1"]: assert 0xA0000000 <= int(pc, 16) < 0xC0000000
    for pc in seg["kuseg"] + seg["kseg0"] + seg["kseg1"]:
        assert "0x%08X" % ((int(pc, 16) & 0x1FFFFFFF) | 0x80000000) in o["dispatch_entry_pcs"], 'kseg0 form listed'
h = 0x14650FB0739D0383
for b in data:
    h ^= b
    h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
name = os.path.join(hist_dir, "%016X.json" % h)
assert open(name, 'rb').read() == data, 'history file named by its FNV-1a-64'
if addendum != '-':
    lines = open(addendum, 'rb').read().decode().splitlines()
    rec = json.loads(lines[-1])
    assert rec["fnv64"] == "%016X" % h
    assert rec["schema"] == "corvaline overlay capture addendum v" + version
    keys = ["schema", "game", "session", "sequence", "reason", "fnv64"]
    if version == "2":
        assert list(rec.keys()) == keys + ["snapshot"]
        assert open(rec["snapshot"], 'rb').read() == data
    else:
        assert list(rec.keys()) == keys + ["captures"]
        assert rec["captures"] == doc
)PY";

// A folder that can't be opened gives an empty list, the same as one without files. Names come in
// the order readdir hands them out, so callers count or search them and compare no positions.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // The "." and ".." entries fall out here along with hidden files, so a size of 1 means one
      // visible file.
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// Code run and dispatched in the kernel area, the main program and the overlay region, over a kseg1 and a
// kuseg dispatch and one beyond every segment.
void leave_evidence() {
  for (uint32_t i = 0; i < bus_ram_size(); i += 4) {
    // The multiplier is odd, so with 32-bit wraparound every word of RAM gets a different value. A
    // capture copied from the wrong offset then fails the script's byte comparison.
    const uint32_t v = i * 2654435761u;
    std::memcpy(bus_ram_base() + i, &v, 4);
  }
  code_exec_mark_interp(0x2000u, 8);
  // The length counts words: 1100 words are 4400 bytes, 304 more than a 4096-byte page holds.
  code_exec_mark_interp(0x30000u, 1100);  // spans two pages
  // A region ending at the top of RAM has nothing behind it, so the script expects guard_bytes 0
  // here and 4 for the others.
  code_exec_mark_interp(0x1FF000u, 4);    // the last page of RAM
  note_dispatch(0x80030000u);
  note_dispatch(0xA0030010u);
  // This lands in the entry plane at offset 0x30020 and in the kuseg plane. The script wants the
  // address under "kuseg" as 0x00030020 and its kseg0 form 0x80030020 among the dispatch entries.
  note_dispatch(0x00030020u);
  note_dispatch(0x1FF004u | 0x80000000u);
  code_exec_set(CODE_EXEC_ENTRY, 0x30040u);  // a target at 0x40000000 or above: no plane
}

// Both rows leave the same evidence and so write the same snapshot bytes; the script still needs
// the last addendum line to carry the version of the row that just ran. Without CV_PYTHON,
// run_python returns an empty string and only the C++ checks count.
TEST_F(CaptureStoreTest, PythonReadsEverySnapshotAndItsHistory) {
  struct Row {
    const char* what;
    // Selects whether init gets a folder. With one, the addendum record names a snapshot file;
    // without, it embeds the captures themselves.
    bool immutable;
    const char* version;
  };
  for (const Row& row : {Row{"addendum v1", false, "1"}, Row{"addendum v2", true, "2"}}) {
    SCOPED_TRACE(row.what);
    const std::string imm = dir_ + "/imm";
    std::system(("mkdir -p '" + imm + "'").c_str());
    overlay_capture_history_init(true, row.immutable ? imm.c_str() : nullptr, "SLUS-012.34");
    EXPECT_EQ(overlay_capture_game_name(), "SLUS-012_34");
    leave_evidence();
    const uint64_t h = overlay_capture_write_range("snapshot", 0, bus_ram_size(), false);
    ASSERT_NE(h, 0u);
    // Saved straight after the write with no guest code run in between, so the image still matches
    // what the snapshot encoded.
    write_file(dir_ + "/ram.bin", std::string(reinterpret_cast<const char*>(bus_ram_base()), bus_ram_size()));
    const std::string latest = dir_ + "/overlay_captures.json";
    const std::string text = read_file(latest);
    EXPECT_EQ(fnv1a64(text.data(), text.size(), FNV1A64_STATE_BASIS), h);
    // Only the region at 0x30000 is matched. The dispatch at 0x801FF004 belongs to the array
    // element for the last page, so it does not appear in this kseg0 list.
    EXPECT_NE(text.find("\"dispatch_entry_segments\": {\"kuseg\": [\"0x00030020\"], \"kseg0\": [\"0x80030000\"], "
                        "\"kseg1\": [\"0xA0030010\"]}"),
              std::string::npos);
    EXPECT_NE(text.find("\"0x80030040\""), std::string::npos) << "an entry beyond every segment is listed";
    write_file(dir_ + "/check.py", kSnapshotCheck);
    EXPECT_EQ(run_python(dir_ + "/check.py", "'" + latest + "' '" + dir_ + "/ram.bin' '" + latest + ".d' '" +
                                                 overlay_capture_addendum_path() + "' " + row.version),
              "");
  }
}

// The steps build on each other: each file and line count includes what the earlier writes left
// behind, so reordering them changes the expected numbers.
TEST_F(CaptureStoreTest, HistoryAddendumAndLatestFileRules) {
  overlay_capture_history_init(true, nullptr, "");
  EXPECT_EQ(overlay_capture_game_name(), "UNKNOWN");
  const std::string latest = dir_ + "/overlay_captures.json";
  const std::string hist = latest + ".d";
  const std::string addendum = overlay_capture_addendum_path();
  // Reads the file again on each call; every addendum record ends in one newline.
  auto lines = [&] {
    const std::string t = read_file(addendum);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  };
  // Nothing executed: an empty array that still gets a history file.
  const uint64_t empty = overlay_capture_write_range("snapshot", 0, bus_ram_size(), false);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(read_file(latest), "[\n\n]\n");
  EXPECT_EQ(list_dir(hist).size(), 1u);
  // The same bytes again: one history file, one addendum line.
  EXPECT_EQ(overlay_capture_write_range("snapshot", 0, bus_ram_size(), false), empty);
  EXPECT_EQ(list_dir(hist).size(), 1u);
  EXPECT_EQ(lines(), 1u);
  // Another snapshot, then the first bytes again: a new line but no new history file.
  code_exec_mark_interp(0x40000u, 4);
  const uint64_t other = overlay_capture_write_range("snapshot", 0, bus_ram_size(), false);
  EXPECT_NE(other, empty);
  EXPECT_EQ(list_dir(hist).size(), 2u);
  // With every page cleared the snapshot is the empty array again, which brings back the first
  // hash. The reason "autocap" goes into the addendum only and does not alter the hashed text.
  code_exec_clear_pages(0, 2047);
  EXPECT_EQ(overlay_capture_write_range("autocap", 0, bus_ram_size(), false), empty);
  EXPECT_EQ(list_dir(hist).size(), 2u);
  // Empty, other, empty: a repeat is dropped only when it directly follows the same bytes.
  EXPECT_EQ(lines(), 3u);
  // A history name taken by other content moves on to "-1".
  code_exec_mark_interp(0x50000u, 4);
  const std::string would = overlay_capture_snapshot_text(overlay_capture_map_words(), [] {
    // Static because the lambda returns a pointer to it; a plain local would be gone before the
    // text is built. 64 words hold 2048 page bits, matching pages 0 to 2047.
    static uint32_t map[64];
    overlay_capture_page_map(map, overlay_capture_map_words(), code_exec_bits(CODE_EXEC_INTERP), 0, bus_ram_size(),
                             false);
    return map;
  }(), code_exec_bits(CODE_EXEC_ENTRY), code_exec_bits(CODE_EXEC_KUSEG), code_exec_bits(CODE_EXEC_INTERP),
                                                           bus_ram_base());
  char name[32];
  // Padded to 16 digits so a hash with leading zeros still gives the store's file name. The cast
  // matches %llX where uint64_t is unsigned long.
  std::snprintf(name, sizeof name, "%016llX",
                static_cast<unsigned long long>(fnv1a64(would.data(), would.size(), FNV1A64_STATE_BASIS)));
  write_file(hist + "/" + name + ".json", "other content");
  ASSERT_NE(overlay_capture_write_range("snapshot", 0, bus_ram_size(), false), 0u);
  EXPECT_EQ(read_file(hist + "/" + name + "-1.json"), would);
  // Sequence 7 finishing after 8: the latest file keeps 8, 7 still gets its history file.
  uint32_t map[64] = {};
  const uint32_t words = overlay_capture_map_words();
  overlay_capture_page_map(map, words, code_exec_bits(CODE_EXEC_INTERP), 0, bus_ram_size(), false);
  // Taking the sequence as an argument lets one thread stage writes that finish out of order. The
  // map is captured by reference, so it must be refilled after each new mark.
  const auto persist = [&](uint64_t seq) {
    return overlay_capture_persist(words, map, code_exec_bits(CODE_EXEC_ENTRY), code_exec_bits(CODE_EXEC_KUSEG),
                                   code_exec_bits(CODE_EXEC_INTERP), bus_ram_base(), "snapshot", seq);
  };
  code_exec_mark_interp(0x60000u, 4);
  overlay_capture_page_map(map, words, code_exec_bits(CODE_EXEC_INTERP), 0, bus_ram_size(), false);
  ASSERT_NE(persist(1008), 0u);
  const std::string eight = read_file(latest);
  // Gives 1007 different bytes from 1008. With equal bytes the latest file would look untouched
  // even if overwritten, and no new history file would appear.
  code_exec_mark_interp(0x70000u, 4);
  overlay_capture_page_map(map, words, code_exec_bits(CODE_EXEC_INTERP), 0, bus_ram_size(), false);
  // Counted after 1008 was stored, so the one extra file can only come from 1007.
  const size_t before = list_dir(hist).size();
  ASSERT_NE(persist(1007), 0u);
  EXPECT_EQ(read_file(latest), eight);
  EXPECT_EQ(list_dir(hist).size(), before + 1);
  for (const std::string& n : list_dir(dir_)) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(CaptureStoreTest, PathLimitsAndPageMap) {
  EXPECT_FALSE(overlay_capture_set_path(std::string(OVERLAY_CAPTURE_PATH_LIMIT, 'a').c_str()));
  // The longest accepted path is one character below the limit.
  EXPECT_TRUE(overlay_capture_set_path(std::string(OVERLAY_CAPTURE_PATH_LIMIT - 1, 'a').c_str()));
  EXPECT_TRUE(overlay_capture_set_path(nullptr));
  EXPECT_EQ(overlay_capture_path(), "overlay_captures.json");
  // A long folder is kept whole in the addendum path.
  const std::string deep = "/" + std::string(600, 'd') + "/overlay_captures.json";
  // No such folder is created; only the path texts are checked.
  ASSERT_TRUE(overlay_capture_set_path(deep.c_str()));
  overlay_capture_history_init(false, nullptr, "x");
  EXPECT_EQ(overlay_capture_addendum_path(), "/" + std::string(600, 'd') + "/overlay_captures.addendum.jsonl");
  // Starts uninitialised, so the exact comparisons below also require the page map call to clear
  // the words it fills.
  uint32_t map[64];
  code_exec_mark_interp(0x10000u, 1);
  overlay_capture_page_map(map, overlay_capture_map_words(), code_exec_bits(CODE_EXEC_INTERP), 0x10000u, 0x11000u,
                           true);
  // 0x10000 / 4096 is page 16, hence bit 16 of word 0. The widened range also reaches page 17, but
  // that page has not executed yet and stays out.
  EXPECT_EQ(map[0], 1u << 16);
  code_exec_mark_interp(0x11000u, 1);
  overlay_capture_page_map(map, overlay_capture_map_words(), code_exec_bits(CODE_EXEC_INTERP), 0x10000u, 0x11000u,
                           true);
  // Page 17 has now executed, so bits 16 and 17 are set although the requested range still ends at
  // 0x11000.
  EXPECT_EQ(map[0], 3u << 16) << "widened by one page";
}

}  // namespace
