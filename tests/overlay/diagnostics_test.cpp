// The JSON fragments of the overlay diagnostics, read back by Python's json module.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/guest_dispatch.h"
#include "overlay_fixture.h"

namespace {

// Runs `check` (Python, with the parsed text as `d`) over the text; Python's error text when it fails.
std::string python_check(const std::string& json, const std::string& check) {
#ifdef CV_PYTHON
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's files. Within one process each call reuses the same name, which works because the
  // calls run one after another and both files are deleted at the end.
  const std::string path = testing::TempDir() + "/cv_overlay_json_" + std::to_string(getpid()) + ".json";
  write_text(path, json);
  // The script loads the file into `d` and then runs the check as ordinary statements. A text that
  // is not valid JSON and a failed assert both raise, and an uncaught exception makes Python exit
  // with a non-zero status.
  const std::string script = "import json,sys\nd=json.load(open(sys.argv[1]))\n" + check + "\n";
  const std::string script_path = path + ".py";
  write_text(script_path, script);
  // popen hands back standard output only, and Python prints its traceback to standard error. The
  // redirection is what brings the reason of a failure into the returned text.
  const std::string cmd = std::string(CV_PYTHON) + " '" + script_path + "' '" + path + "' 2>&1";
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // Status 0 returns the empty string whatever was printed, so callers compare with "" for
    // success. A non-zero status with no output gets a fixed text, or that failure would read as a
    // pass.
    if (pclose(p) == 0) out.clear();
    else if (out.empty()) out = "python failed";
  }
  std::remove(path.c_str());
  std::remove(script_path.c_str());
  return out;
#else
  (void)json;
  (void)check;
  // Built without CV_PYTHON, the function returns its success value, so expectations made through
  // it hold without the JSON being parsed.
  return "";
#endif
}

// Calls a writer of the form (buffer, capacity) -> length with one MiB of room. The string is cut
// by the returned length, not by a terminating zero.
std::string text_of(size_t (*fn)(char*, size_t)) {
  std::vector<char> buf(1 << 20);
  const size_t n = fn(buf.data(), buf.size());
  return std::string(buf.data(), n);
}

TEST_F(NativeOverlay, EmptyListsBeforeAnyCall) {
  EXPECT_EQ(text_of(overlay_candidates_json), "[]");
  // The ring and the shadow detail are objects even when nothing has happened: the keys are there,
  // with zero counts and empty lists.
  EXPECT_EQ(python_check(text_of(overlay_native_ring_json), "assert d['recent'] == [] and d['calls_total'] == 0"), "");
  EXPECT_EQ(python_check(text_of(overlay_shadow_detail_json), "assert d['captured'] == 0 and d['regs'] == []"), "");
}

TEST_F(NativeOverlay, FragmentsParseAndSayWhatHappened) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // Registers 29 and 31 are the stack pointer and the return address of the MIPS calling
  // convention.
  ctx_.gpr[29] = 0x801FFF00u;
  ctx_.gpr[31] = 0x80100500u;
  // Two identical native calls give the ring two entries, so the order of its list can be checked
  // below.
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100300u), 1);
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100300u), 1);
  // With the diff on, the next call is run both ways and compared. With a0 = 5 the library gives 5
  // * 3 + 1 = 16 and the guest code 5 + 1 = 6, which is the one divergence the fragments below
  // report.
  overlay_diff_set_enabled(true);
  ctx_.gpr[4] = 5;
  ctx_.gpr[31] = 0x80100500u;
  overlay_native_dispatch(&ctx_, 0x80100000u);  // v0 = 16 natively, 6 interpreted
  overlay_diff_set_enabled(false);
  // Candidates are listed by physical address, so 0x80100300 appears as 0x00100300. A stored CRC
  // equal to the live one means RAM still holds the bytes the manifest describes.
  EXPECT_EQ(python_check(text_of(overlay_candidates_json),
                         "assert len(d) == 4\n"
                         "c = [x for x in d if x['addr'] == '0x00100300'][0]\n"
                         "assert c['state'] == 0 and c['match'] == 1 and c['crc'] == c['live'] and c['nranges'] == 1"),
            "");
  // The total is 2 although three calls were dispatched: the one made under the shadow diff is not
  // in this ring. The newest entry comes first, hence the sequence 2, 1.
  EXPECT_EQ(python_check(text_of(overlay_native_ring_json),
                         "assert d['calls_total'] == 2 and d['native_exec'] == 1 and d['in_progress'] == '0x00000000'\n"
                         "assert [r['seq'] for r in d['recent']] == [2, 1]\n"
                         "assert all(r['returned'] == 1 and r['addr'] == '0x00100300' for r in d['recent'])"),
            "");
  // The diff was switched off before this dump, so diff_mode is 0 while the counts and the record
  // of the earlier comparison are still there.
  EXPECT_EQ(python_check(text_of(overlay_shadow_dump_json),
                         "assert d['diff_mode'] == 0 and d['shadow_calls'] == 1 and d['divergences'] == 1\n"
                         "r = d['records'][0]\n"
                         "assert r['addr'] == '0x00100000' and r['ram_off'] == -1 and r['kind'] in (1, 2)"),
            "");
  // The detail keeps both values of a differing register: 0x10 is the native 16, 0x06 the
  // interpreted 6.
  EXPECT_EQ(python_check(text_of(overlay_shadow_detail_json),
                         "assert d['captured'] == 1 and d['addr'] == '0x00100000'\n"
                         "v0 = [r for r in d['regs'] if r['name'] == 'v0'][0]\n"
                         "assert v0['native'] == '0x00000010' and v0['interp'] == '0x00000006'"),
            "");
  std::vector<char> buf(4096);
  // The index is asked by guest address and returns just that entry. One divergent call was enough
  // for it to show device_touch 1.
  const size_t n = overlay_candidates_index_json(0x80100000u, buf.data(), buf.size());
  EXPECT_EQ(python_check(std::string(buf.data(), n), "assert len(d) == 1 and d[0]['device_touch'] == 1"), "");
}

// Code that reads a device register is run by the interpreter alone, counted as skipped, and stays eligible. Only
// the first divergence is captured: here one whose general registers agree (v0 = 1 both ways for a0 = 0), so the
// detail lists none; a later one with a register apart is recorded, not captured.
TEST_F(NativeOverlay, ShadowDiffSkipsDeviceCodeAndCapturesTheFirstDivergenceOnly) {
  // The load address is 0x1F800000 + 0x1070 = 0x1F801070, the console's interrupt status register,
  // so a run of this function touches a device.
  const uint32_t reads_i_stat[8] = {0x3C081F80u, 0x8D021070u, kJrRa, 0, 0, 0, 0, 0};  // lui t0; lw v0, 0x1070(t0)
  // Each addiu reads a0 and writes v0, so six of them still give a0 + 2 and not a0 + 12. The last
  // word fills the delay slot of the return.
  const uint32_t adds_two[8] = {0x24820002u, 0x24820002u, 0x24820002u, 0x24820002u,
                                0x24820002u, 0x24820002u, kJrRa,       0};  // v0 = a0 + 2; natively a0 + 1
  // The code must be in RAM before manifest() is called. A function is accepted only while RAM
  // matches the CRC of its manifest, and the two rewritten functions have to pass that test to
  // reach the diff.
  put_code(0x100100u, reads_i_stat, 8);
  put_code(0x100300u, adds_two, 8);
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  overlay_diff_set_enabled(true);
  ctx_.gpr[29] = 0x801FFF00u;
  ctx_.gpr[4] = 0;
  ctx_.gpr[31] = 0x80100500u;
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  ASSERT_EQ(overlay_shadow_record_count(), 1);
  // For a0 = 0 both sides give v0 = 1 (0 * 3 + 1 and 0 + 1), so what differs is something other
  // than a general register.
  EXPECT_NE(overlay_shadow_record(0)->kind, DIVERGE_GPR);
  // Both calls report 1, handled, though no comparison was made; each adds one to skipped_device.
  for (int call = 0; call < 2; ++call) {
    ctx_.gpr[31] = 0x80100500u;
    ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100100u), 1) << call;
  }
  // The outputs start at 1, so the zeros expected below must have been written by the query.
  uint32_t passes = 1, touched = 1, state = 1;
  ASSERT_TRUE(overlay_candidate_diff_state(0x100100u, &passes, &touched, &state));
  EXPECT_EQ(passes, 0u);
  EXPECT_EQ(touched, 0u) << "still eligible";
  EXPECT_EQ(state, 0u);
  ctx_.gpr[4] = 5;
  ctx_.gpr[31] = 0x80100500u;
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100300u), 1);
  EXPECT_EQ(ctx_.gpr[2], 7u) << "the interpreter's result";
  overlay_diff_set_enabled(false);
  // The statistics and records are read after the diff is switched off, which does not clear them.
  const OverlayShadowStats st = overlay_shadow_stats();
  EXPECT_EQ(st.skipped_device, 2u);
  EXPECT_EQ(st.divergences, 2u);
  // The later divergence at 0x100300 gets its own record below, but the captured address remains
  // that of the first.
  EXPECT_EQ(st.captured_address, 0x100000u);
  ASSERT_EQ(overlay_shadow_record_count(), 2);
  EXPECT_EQ(overlay_shadow_record(1)->addr, 0x100300u);
  EXPECT_EQ(overlay_shadow_record(1)->kind, DIVERGE_GPR);
  // Register 2 is v0: 7 from the interpreter against 6 from the library.
  EXPECT_EQ(overlay_shadow_record(1)->reg, 2);
  EXPECT_EQ(python_check(text_of(overlay_shadow_detail_json),
                         "assert d['captured'] == 1 and d['addr'] == '0x00100000' and d['regs'] == []"),
            "");
}

TEST_F(NativeOverlay, RegionEntriesOfAnUnloadedLibrary) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  std::vector<char> buf(4096);
  // Nothing has been loaded yet, so this entry comes from the scan at start-up. Unlike the
  // candidate list, it prints the address with its segment bits.
  size_t n = overlay_region_entries_json(0x80100100u, buf.data(), buf.size());
  EXPECT_EQ(python_check(
                std::string(buf.data(), n),
                "e = d['entries']\n"
                "assert len(e) == 1 and e[0]['entry'] == '0x80100100' and e[0]['file'] == '00100000_0badf00d.so'\n"
                "assert e[0]['loaded'] == 0 and e[0]['match'] == 1 and e[0]['contains'] == 1 and e[0]['funcs'] == 4"),
            "");
  uint32_t bases[4] = {};
  // Start-up alone makes the loader active but checks no region and tries no lazy load.
  OverlayLoaderInfo info = overlay_loader_info(bases, 4);
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.regions, 0);
  EXPECT_FALSE(info.lazy_attempted);
  EXPECT_EQ(std::string(info.cache_root), root_);
  EXPECT_STREQ(info.game_id, "DEMO-00001");
  // This dispatch is the first to need the library and so triggers the lazy load that the rest of
  // the test observes.
  overlay_native_dispatch(&ctx_, 0x80100000u);
  n = overlay_region_entries_json(0x80100100u, buf.data(), buf.size());
  EXPECT_EQ(python_check(std::string(buf.data(), n), "assert d['entries'][0]['loaded'] == 1"), "");
  // The lazy load checked the region and loaded its library.
  info = overlay_loader_info(bases, 0);
  // The full count is returned even for a capacity of 0, so a caller can learn the size it needs.
  // The array was zeroed above, which makes an unwanted copy visible.
  EXPECT_EQ(info.regions, 1);
  EXPECT_EQ(bases[0], 0u) << "nothing copied past the capacity";
  info = overlay_loader_info(bases, 4);
  EXPECT_EQ(bases[0], 0x100000u);
  EXPECT_TRUE(info.lazy_attempted);
  EXPECT_EQ(info.registered, overlay_native_registered_count());
  EXPECT_GT(info.registered, 0);
}

// The function-pointer log: on from the environment at start-up, one record per native call by pointer with the
// registers before and after, written as JSON Python reads; off, nothing is recorded.
TEST_F(NativeOverlay, FunctionPointerLogRecordsEachNativeCall) {
  library("00100000_0badf00d.so", "", manifest());
  ::setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  // The variable is read during start-up, so removing it directly afterwards leaves the log on.
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  ::unsetenv("PSX_OVERLAY_FP_LOG");
  ASSERT_TRUE(overlay_fp_log_enabled());
  ctx_.gpr[29] = 0x801FFF00u;
  for (uint32_t i = 0; i < 3; ++i) {
    // A different a0 for each call lets the check below tell the three records apart by
    // in_regs[4].
    ctx_.gpr[4] = i;
    ctx_.gpr[31] = 0x80100500u;
    ASSERT_EQ(overlay_native_try_indirect(&ctx_, 0x80100300u), 1) << i;
  }
  // Through the core: a call to the entry natively, then with native code off, interpreted.
  ctx_.gpr[4] = 5;
  ASSERT_TRUE(dispatch_guest_call(&ctx_, 0x80100000u, 0x80100600u));
  // The log also covers calls that end in the interpreter: the same call is recorded with native 0
  // and v0 = 6 instead of 16. That makes 3 + 1 + 1 = 5 records.
  overlay_native_set_enabled(false);
  ctx_.gpr[4] = 5;
  ASSERT_TRUE(dispatch_guest_call(&ctx_, 0x80100000u, 0x80100600u));
  overlay_native_set_enabled(true);
  EXPECT_EQ(overlay_fp_log_count(), 5u);
  const std::string path = root_ + "/overlay_fp.json";
  std::string message;
  ASSERT_EQ(overlay_fp_log_write(path.c_str(), &message), 5) << message;
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The lists are indexed by register number, 4 being a0 and 2 being v0. The checksum leaves out
  // index 0: it covers the other 33 of the 34 values, packed as little-endian words.
  EXPECT_EQ(python_check(text,
                         "assert [r['seq'] for r in d] == [0, 1, 2, 3, 4]\n"
                         "assert all(r['addr'] == '0x00100300' and r['native'] == 1 for r in d[:3])\n"
                         "assert [r['in_regs'][4] for r in d[:3]] == ['0x00000000', '0x00000001', '0x00000002']\n"
                         "assert [(r['addr'], r['native'], r['out_regs'][2]) for r in d[3:]] == "
                         "[('0x00100000', 1, '0x00000010'), ('0x00100000', 0, '0x00000006')]\n"
                         "assert all(len(r['in_regs']) == 34 and len(r['out_regs']) == 34 for r in d)\n"
                         "import binascii, struct\n"
                         "crc = lambda regs: '0x%08X' % binascii.crc32(struct.pack('<33I', *[int(x, 16) for x in regs[1:]]))\n"
                         "assert all(r['in'] == crc(r['in_regs']) and r['out'] == crc(r['out_regs']) for r in d)"),
            "");
  // The folder does not exist, so the file cannot be opened. The result is -1, distinct from any
  // record count, and the message is filled in.
  EXPECT_EQ(overlay_fp_log_write((root_ + "/missing/overlay_fp.json").c_str(), &message), -1);
  EXPECT_FALSE(message.empty());
  // A new start without the variable turns the log off and drops the five old records. The call
  // that follows still runs but adds none.
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  EXPECT_FALSE(overlay_fp_log_enabled());
  EXPECT_EQ(overlay_native_try_indirect(&ctx_, 0x80100300u), 1);
  EXPECT_EQ(overlay_fp_log_count(), 0u);
}

}  // namespace
