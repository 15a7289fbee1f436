// Libraries compiled at test time, loaded from the cache folder and run by the dispatcher while guest RAM holds
// the bytes they were built from.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/code_validity.h"
#include "core/guest_dispatch.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/precision_hooks.h"
#include "gpu/widescreen.h"
#include "gte/gte_screen_caches.h"
#include "overlay/host_table.h"
#include "overlay/native_internal.h"
#include "overlay_fixture.h"

namespace {

TEST_F(NativeOverlay, LazyLoadRunsTheFunctionNatively) {
  library("00100000_0badf00d.so", " -DZERO_EXPORT", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // The entry is known from the scan at start-up, before the library is loaded, and is asked for
  // by physical address.
  EXPECT_TRUE(overlay_native_has_entry(0x100000u));
  ctx_.gpr[4] = 5;
  // The first dispatch loads the library and then runs the function: 5 * 3 + 1 = 16. The guest
  // code in RAM would give 6, so v0 shows which side ran.
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << overlay_loader_last_message();
  EXPECT_EQ(ctx_.gpr[2], 16u);
  const OverlayLoaderCounters c = overlay_loader_counters();
  EXPECT_EQ(c.loads, 1u);
  EXPECT_EQ(c.dispatch_native, 1u);
  EXPECT_EQ(c.unregistered_funcs, 1u) << "func_80100200 is named by no manifest line; func_00000000 is ignored";
  EXPECT_EQ(overlay_native_registered_count(), 4);
  EXPECT_NE(std::string(overlay_loader_last_message()).find("-> 4 candidates (1 no-manifest)"), std::string::npos);
  // The same call again, with no store to RAM in between. The counter then stands at 2, so the
  // dispatch that loaded the library took the fast path as well.
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  EXPECT_EQ(overlay_loader_counters().gen_fastpath, 2u) << "unchanged pages need no CRC";
}

// Through the core: a guest call to the entry runs natively, and interpreted code that calls it hands off.
TEST_F(NativeOverlay, GuestCallsReachNativeCode) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  ctx_.gpr[29] = 0x801FFF00u;
  ctx_.gpr[4] = 5;
  // The arguments are the entry to call and the address it is to return to. The core finds the
  // native function by itself; the test does not call the overlay dispatcher here.
  ASSERT_TRUE(dispatch_guest_call(&ctx_, 0x80100000u, 0x80100600u));
  EXPECT_EQ(ctx_.gpr[2], 16u);
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 1u);
  // jal 0x80100000; addiu a0, zero, 7; jr ra; nop: the caller interpreted, the callee native.
  const uint32_t caller[4] = {0x0C040000u, 0x24040007u, kJrRa, 0};
  put_code(0x100700u, caller, 4);
  ctx_.gpr[31] = 0x80100800u;
  ASSERT_TRUE(dispatch_guest_call(&ctx_, 0x80100700u, 0x80100800u));
  EXPECT_EQ(ctx_.gpr[2], 22u) << "7 * 3 + 1, natively";
  // The count rises by one and not by two, because the caller has no native version and only the
  // callee is counted.
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 2u);
}

// The same library from the tcc tier, and from both tiers at once: the gcc build is tried first.
TEST_F(NativeOverlay, TccBuildRunsAndGccWinsOverIt) {
  // The last argument puts the library in the tcc tier. BIAS makes the two builds distinguishable:
  // this one gives 5 * 3 + 1 + 100 = 116, the gcc one 16.
  library("00100000_0badf00d.so", " -DBIAS=100", manifest(), true);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  ctx_.gpr[4] = 5;
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << overlay_loader_last_message();
  EXPECT_EQ(ctx_.gpr[2], 116u);
  library("00100000_0badf00e.so", "", manifest());
  // The gcc file was created after start-up, so it is loaded by its path.
  ASSERT_GT(overlay_library_load((dir_ + "/00100000_0badf00e.so").c_str(), nullptr), 0);
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  // The tcc candidate is still loaded and was there first, so the choice follows the tier and not
  // the order of loading.
  EXPECT_EQ(ctx_.gpr[2], 16u);
}

TEST_F(NativeOverlay, StoreIntoTheRunningFunctionBlacklistsIt) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  ctx_.gpr[31] = 0x80100500u;
  // The running call is still completed and reported as handled; the blacklisting takes effect
  // from the next dispatch on.
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100400u), 1);
  EXPECT_EQ(std::string(overlay_loader_last_message()), "blacklist self-mod entry 0x00100400 (write 0x00100408)");
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100400u), 0) << "never validated again";
  // Another store into the blacklisted function changes nothing more: the count stays at 3, the
  // four candidates less this one.
  bus_write32(0x80100408u, 0);
  EXPECT_EQ(overlay_native_registered_count(), 3);
  // A store into a candidate that is not running only invalidates it at its next dispatch.
  bus_write32(0x80100008u, 0);
  // The count is still 3 right after the store. Validity is checked at dispatch, so the candidate
  // leaves the count only with the next call to it.
  EXPECT_EQ(overlay_native_registered_count(), 3);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0);
  EXPECT_EQ(overlay_native_registered_count(), 2);
}

TEST_F(NativeOverlay, SecondCopyOfACompiledPairIsADuplicate) {
  // The P line is hexadecimal and has to equal the PAIR_ID built into the library, or the load is
  // refused as a pair mismatch.
  const std::string m = "P 77\n# corvaline overlay provenance hosted-v1\n" + manifest();
  const std::string first = library("00100000_00000001.so", " -DPAIR_ID=0x77", m);
  const std::string second = library("00100000_00000002.so", " -DPAIR_ID=0x77", m);
  EXPECT_EQ(overlay_library_load(first.c_str(), nullptr), 4);
  // A duplicate returns -1, apart from the 0 of a refused library and the positive number of
  // candidates of a loaded one. The four candidates of the first file remain in use.
  EXPECT_EQ(overlay_library_load(second.c_str(), nullptr), -1);
  EXPECT_EQ(std::string(overlay_loader_last_message()),
            "validated duplicate overlay pair in " + second + " -- reusing canonical candidate bundle");
  EXPECT_EQ(overlay_loader_counters().pair_aliases, 1u);
  EXPECT_EQ(overlay_native_registered_count(), 4);
}

// The three interrupt switches of native code each leave their line as the loader's last message (what the
// loader status reports); a value beginning with "0" leaves the switch off and says nothing.
TEST_F(NativeOverlay, InterruptSwitchesAtStartLeaveTheirMessage) {
  struct Row {
    const char* name;
    const char* message;
  };
  const Row rows[] = {
      {"PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
      {"PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
      {"PSX_OVERLAY_IRQ_POST_PUMP",
       "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Start-up reads the variable, so it has to be set before the call. The message is compared
    // whole, and it must be the last one start-up leaves.
    setenv(r.name, "1", 1);
    overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
    EXPECT_EQ(std::string(overlay_loader_last_message()), r.message);
    setenv(r.name, "0", 1);
    // A marker is planted as the last message. If it survives the start with the value "0", that
    // start said nothing.
    overlay_loader_message("before");
    overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
    EXPECT_EQ(std::string(overlay_loader_last_message()), "before");
    unsetenv(r.name);
  }
  // A last start with none of the three variables set leaves the loader with the switches off.
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
}

TEST_F(NativeOverlay, ResidentLibraryLoadsAtStartAndHotEntriesAreCounted) {
  const std::string path = library("00100000_0badf00d.so", "", manifest());
  // The marker file sits beside the library under the same name, with the three characters ".so"
  // replaced by ".resident".
  write_text(path.substr(0, path.size() - 3) + ".resident", "# corvaline bios resident shard v1\n");
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  EXPECT_EQ(std::string(overlay_loader_last_message()),
            "preloaded 1 exact-guarded BIOS resident shard(s), 4 candidates");
  // The library is already loaded although nothing has been dispatched; the other libraries in
  // these tests wait for their first call.
  EXPECT_EQ(overlay_loader_counters().loads, 1u);
  // Three calls to one entry against one to another leave a single clear winner.
  for (int i = 0; i < 3; ++i) overlay_native_dispatch(&ctx_, 0x80100000u);
  ctx_.gpr[31] = 0x80100500u;
  overlay_native_dispatch(&ctx_, 0x80100300u);
  uint32_t hottest = 0;
  uint64_t count = 0;
  // Returns the most called entry by physical address with its count, and clears the counts in the
  // same step. The second call below therefore reports 0.
  overlay_native_take_hottest(&hottest, &count);
  EXPECT_EQ(hottest, 0x100000u);
  EXPECT_EQ(count, 3u);
  overlay_native_take_hottest(&hottest, &count);
  EXPECT_EQ(count, 0u) << "taking resets the counts";
}

// Eight libraries of 4095 two-word functions fill the candidate table to 8 free slots; an indexed library of 9
// functions is then refused whole and suppressed.
TEST_F(NativeOverlay, CandidateShortfallSuppressesTheLibrary) {
  // The table has 32768 slots, and 8 * 4095 = 32760 leaves 8 of them. The library of nine
  // functions is one too many.
  constexpr uint32_t kBase = 0x200000u, kFunctions = 4095;
  const uint32_t ret[2] = {kJrRa, 0};
  // Each function is a return and its delay slot, 8 bytes, so they fill guest RAM from 0x200000 up
  // to 0x207FF8. They must be written before ram_crc reads them for the manifest.
  for (uint32_t i = 0; i < kFunctions; ++i) put_code(kBase + 8 * i, ret, 2);
  // The generated source carries the exports the loader demands of a library: the ABI tag, the
  // init function and the cycle flush. The functions are appended in the loop below.
  std::string c =
      "#include \"guest/overlay_abi.h\"\n"
      "uint32_t overlay_abi(void) { return OVERLAY_ABI_TAG; }\n"
      "int overlay_init(const OverlayHostTable* t) { (void)t; return 0; }\n"
      "void overlay_flush_cycles(void) {}\n";
  std::string ranges;
  char line[96];
  for (uint32_t i = 0; i < kFunctions; ++i) {
    const uint32_t a = 0x80000000u + kBase + 8 * i;
    std::snprintf(line, sizeof line, "void func_%08X(CpuContext* c) { c->pc = c->gpr[31]; }\n", a);
    c += line;
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X 8\n", a, ram_crc(kBase, 8), a);
    ranges += line;
  }
  const std::string big = dir_ + "/big.c";
  write_text(big, c);
  // The eight files have the same code and the same manifest and differ only in the key part of
  // their names. Neither carries a pair id, so they are not taken for duplicates and each one
  // fills its own 4095 slots.
  for (int k = 0; k < 8; ++k) {
    char name[40];
    std::snprintf(name, sizeof name, "/00200000_%08x", k);
    const std::string stem = dir_ + name;
#ifdef CV_TCC
    const std::string cmd = std::string(CV_TCC) + " -shared -I" CV_SOURCE_DIR "/src -o '" + stem + ".so' '" + big + "'";
#else
    const std::string cmd =
        std::string(CV_CC) + " -O0 -shared -fPIC -I" CV_SOURCE_DIR "/src -o '" + stem + ".so' '" + big + "'";
#endif
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    write_text(stem + ".ranges", ranges);
  }
  // The fixture's manifest names four functions and this adds five more. The added ones have no
  // export in the library, which would be a refusal of its own, so the message expected below also
  // shows that the room in the table is checked first.
  const std::string nine = library("00100000_0badf00d.so", "",
                                   manifest() +
                                       "F 80100500 0\nR 80100500 4\nF 80100600 0\nR 80100600 4\n"
                                       "F 80100700 0\nR 80100700 4\nF 80100800 0\nR 80100800 4\n"
                                       "F 80100900 0\nR 80100900 4\n");
  // Start-up runs once all nine files exist, so the last one is indexed too. That makes the final
  // dispatch meaningful: the entry is known, yet its library is not tried again.
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  for (int k = 0; k < 8; ++k) {
    char name[40];
    std::snprintf(name, sizeof name, "/00200000_%08x.so", k);
    ASSERT_EQ(overlay_library_load((dir_ + name).c_str(), nullptr), static_cast<int>(kFunctions));
  }
  // Eight of the nine functions would fit, but a library is taken whole or not at all, so the
  // result is 0.
  EXPECT_EQ(overlay_library_load(nine.c_str(), nullptr), 0);
  // The path makes the message longer than the loader keeps, so the expected text is cut to the
  // same 255 characters.
  EXPECT_EQ(std::string(overlay_loader_last_message()),
            ("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + nine +
             " (9 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter")
                .substr(0, 255));
  // All nine functions of the refused library are counted, not just the one that did not fit.
  EXPECT_EQ(overlay_candidate_overflow(), 9u);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0) << "suppressed: never loaded";
}

TEST_F(NativeOverlay, StaleLibraryKeepsTheAbiMarkerAway) {
  library("00100000_0badf00d.so", "", manifest());
  const std::string stale = library("00100000_00000bad.so", " -DBAD_ABI", manifest());
  // The marker's name holds the ABI tag of the runtime, 0x2001E. The stale library reports
  // 0x2001D, as its refusal message in RefusedLibrariesSayWhy shows.
  const std::string marker = dir_ + "/.abi_0002001e.ok";
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // rfind with position 0 can match only at the start, so this tests a prefix. The folder name
  // that follows in the message is left open.
  EXPECT_EQ(std::string(overlay_loader_last_message()).rfind("abi preflight: rejected 1 stale DLL(s), kept 1 in ", 0),
            0u);
  EXPECT_FALSE(std::ifstream(marker).good());
  // With the stale file gone, the next start finds only matching libraries and writes the marker.
  std::remove(stale.c_str());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  EXPECT_TRUE(std::ifstream(marker).good());
}

TEST_F(NativeOverlay, DeclinedCallGoesBackToTheInterpreter) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // The function at this entry is entered but declines the call. The dispatcher then returns 0, as
  // for an address without native code, and does not count a native dispatch.
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100100u), 0);
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 0u);
  EXPECT_EQ(overlay_host_decline_info().count, 1u);
  // The value is kept beside the count, so that one can see afterwards what the last call was
  // declined over.
  EXPECT_EQ(overlay_host_decline_info().value, 7u);
}

TEST_F(NativeOverlay, RewrittenCodeIsRefusedUntilItsBytesReturn) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // The arguments are the region and key of the file name. The second query differs only in the
  // key, which belongs to no library here.
  EXPECT_TRUE(overlay_library_matches_ram(0x00100000u, 0x0BADF00Du));
  EXPECT_FALSE(overlay_library_matches_ram(0x00100000u, 0x0BADF00Eu));
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  // The store marks the page as written, so the CRC is computed again. It still matches, and the
  // candidate stays valid without an invalidation being counted.
  bus_write32(0x80100004u, kAddiu);  // the same bytes again
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  EXPECT_EQ(overlay_loader_counters().invalidations, 0u);
  // Now the word really differs. The library no longer matches at once, while the candidate is
  // dropped at the next dispatch, which counts the invalidation.
  bus_write32(0x80100004u, 0);
  EXPECT_FALSE(overlay_library_matches_ram(0x00100000u, 0x0BADF00Du));
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0);
  EXPECT_EQ(overlay_loader_counters().invalidations, 1u);
  EXPECT_EQ(overlay_native_registered_count(), 3);
  // A snapshot for the comparison of attempts below. The candidate is still in the table, 4 of
  // them, but only 3 are registered as valid.
  const OverlayRevalidationCounters stale = overlay_loader_revalidation_counters();
  EXPECT_EQ(stale.crc_misses, 1u);
  EXPECT_EQ(stale.candidates, 4);
  EXPECT_EQ(stale.registered, 3);
  overlay_note_code_write();  // a store elsewhere: the miss cache forgets, the candidate's pages stay as they were
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0);
  EXPECT_EQ(overlay_loader_revalidation_counters().attempts, stale.attempts) << "pages unwritten: no CRC again";
  // Restoring the word makes the CRC match again, so the candidate returns to service without the
  // library being loaded a second time.
  bus_write32(0x80100004u, kAddiu);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  EXPECT_EQ(overlay_loader_counters().revalidations, 1u);
  EXPECT_EQ(overlay_native_registered_count(), 4);
}

TEST_F(NativeOverlay, BranchLikelyCodeNeverRuns) {
  // The function holds a branch-likely instruction as its second word. It is placed before
  // manifest() is called, so its CRC is right and the refusal can only come from the check of the
  // code itself.
  const uint32_t body[8] = {kAddiu, kBeql, 0, kAddiu, kAddiu, kAddiu, kJrRa, 0};
  put_code(0x100000u, body, 8);
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0);
  EXPECT_EQ(overlay_loader_counters().loads, 0u) << "no plausible entry names the address";
  overlay_native_dispatch(&ctx_, 0x80100100u);
  EXPECT_EQ(overlay_loader_counters().loads, 1u) << "its neighbour's entry loads the library";
  // All four functions of the library are loaded, but the one with the branch-likely word is not
  // counted as valid.
  EXPECT_EQ(overlay_native_registered_count(), 3);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0) << "registered, but not valid";
}

#if defined(CV_MIPS_AS) && defined(CV_MIPS_OBJCOPY)
// Assembles `source` (MIPS II, so that the words the R3000 lacks assemble too; noreorder) into guest RAM at
// 0x100000 through `dir`; the number of words, 0 on failure.
uint32_t assemble_at_0x100000(const std::string& dir, const std::string& source) {
  const std::string s = dir + "/code.s", o = dir + "/code.o", bin = dir + "/code.bin";
  // noreorder keeps the assembler from moving or adding instructions around branches, and noat
  // from using $at for its own expansions. The words in RAM are then exactly those written in the
  // row.
  if (!write_text(s, ".set noreorder\n.set noat\n" + source + "\n")) return 0;
  // The assembler makes a little-endian object, and objcopy reduces it to the bare bytes of its
  // text section, with no headers in front of the first word.
  const std::string cmd = std::string(CV_MIPS_AS) + " -mips2 -EL -o '" + o + "' '" + s + "' && " CV_MIPS_OBJCOPY +
                          " -O binary -j .text '" + o + "' '" + bin + "'";
  if (std::system(cmd.c_str()) != 0) return 0;
  std::ifstream in(bin, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Anything but a whole number of words, or more than 0x100 bytes (64 words), counts as a
  // failure, so nothing is written past that room in guest RAM.
  if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > 0x100) return 0;
  std::memcpy(bus_ram_base() + 0x100000u, bytes.data(), bytes.size());
  return static_cast<uint32_t>(bytes.size() / 4);
}

// The code check every validation passes: words the console's R3000 cannot run as compiled code (branch-likely,
// coprocessor branches, REGIMM encodings other than the four branches), a transfer whose delay slot lies outside
// the ranges or is itself a transfer, refuse the ranges; plain code, the four REGIMM branches and coprocessor
// moves pass.
TEST_F(NativeOverlay, CodeCheckOfAssembledWords) {
  struct Row {
    const char* code;  // the range is the assembled words (the assembler pads the section to 16 bytes)
    bool plausible;
  } rows[] = {
      {"addiu $v0, $a0, 1\njr $ra\nnop", true},
      {"bltz $a0, 1f\nnop\nbgez $a0, 1f\nnop\nbltzal $a0, 1f\nnop\nbgezal $a0, 1f\nnop\n1: jr $ra\nnop", true},
      {"mtc0 $a0, $12\nmfc2 $v0, $1\ncfc2 $v1, $31\njr $ra\nnop", true},
      {"beql $a0, $a1, 1f\nnop\n1: jr $ra\nnop", false},
      {"bnel $a0, $a1, 1f\nnop\n1: jr $ra\nnop", false},
      {"blezl $a0, 1f\nnop\n1: jr $ra\nnop", false},
      {"bgtzl $a0, 1f\nnop\n1: jr $ra\nnop", false},
      {"bc0f 1f\nnop\n1: jr $ra\nnop", false},
      {"bc2t 1f\nnop\n1: jr $ra\nnop", false},
      {"bltzl $a0, 1f\nnop\n1: jr $ra\nnop", false},
      {"bgezall $a0, 1f\nnop\n1: jr $ra\nnop", false},
      {"tgei $a0, 5\njr $ra\nnop", false},
      {"nop\nnop\naddiu $v0, $a0, 1\njr $ra", false},  // the return's slot lies past the range
      {"j 1f\njr $ra\n1: nop\nnop", false},
  };
  for (const Row& r : rows) {
    const uint32_t words = assemble_at_0x100000(root_, r.code);
    // A row that does not assemble stops the test here. Otherwise the missing code could pass for
    // code that the check refused.
    ASSERT_GT(words, 0u) << r.code;
    // One range covers the words and their padding: three instructions become 4 words, so the
    // length is 16. The row that ends in its jr has exactly four words and gets no padding, which
    // is why its delay slot falls outside.
    const uint32_t start = 0x100000u, length = words * 4;
    EXPECT_EQ(overlay_ranges_plausible(&start, &length, 1), r.plausible) << r.code;
  }
}
#endif

// Each refusal keeps its message, and the interpreter runs the function instead.
TEST_F(NativeOverlay, RefusedLibrariesSayWhy) {
  const std::string kMatching = "*";
  // %r stands for the path of the row's manifest and %s for that of its library. Both are filled
  // in inside the loop, once the file names are known.
  const std::string kNoManifest = "no/empty manifest %r — DLL left to interpreter";
  struct Row {
    const char* defines;
    std::string ranges;  // "*": the matching manifest; "": none; a line beginning "#": it, then the matching one
    std::string message;
  } rows[] = {
      {" -DNO_INIT", kMatching, "no overlay_init in %s"},
      {" -DNO_FLUSH", kMatching, "no ABI-v11 cycle flush export in %s"},
      {" -DBAD_ABI", kMatching,
       "ABI/flavor mismatch in %s: dll=0x2001D runtime=0x2001E — rejecting without pathname "
       "deletion"},
      {" -DPAIR_ID=5", kMatching,
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be "
       "in progress)"},
      {"", "", kNoManifest},
      {"", "F 80100500 0\nR 80100500 4\n",
       "manifest/export mismatch in %s: missing func_80100500 -- rejecting whole "
       "DLL"},
      {"", "S A0000000\nF A0100000 0\nR 80100000 4\n",
       "manifest %r names segment 0xA0000000, not its directory's "
       "0x80000000 -- DLL left to interpreter"},
      // Manifests the grammar refuses whole: a byte 0x00, a byte 0x80 or above, a line of 129 characters, a
      // function without a range.
      {"", std::string("# a\0b\n", 6), kNoManifest},
      {"", "# caf\xC3\xA9\n", kNoManifest},
      {"", "#" + std::string(128, 'x') + "\n", kNoManifest},
      {"", "F 80100000 0\n", kNoManifest},
  };
  int n = 0;
  for (const Row& r : rows) {
    char name[32];
    // Each row gets a file name of its own, 00100000_00000001.so onwards, so what the loader
    // remembers of one refused path cannot affect the next row.
    std::snprintf(name, sizeof name, "00100000_%08x.so", ++n);
    std::string text = r.ranges == kMatching ? manifest() : r.ranges;
    // For the rows with a bad comment line the matching manifest follows it. The text would be
    // accepted without that line, so the line alone is the reason for the refusal.
    if (!text.empty() && text[0] == '#') text += manifest();
    const std::string path = library(name, r.defines, text);
    std::string want = r.message;
    const std::string ranges = path.substr(0, path.size() - 3) + ".ranges";
    // Each placeholder occurs at most once in a message, so a single replacement is enough.
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    if (size_t at = want.find("%r"); at != std::string::npos) want.replace(at, 2, ranges);
    // A refused library returns 0, not the -1 of a duplicate, and its message is read before
    // anything else can replace it.
    EXPECT_EQ(overlay_library_load(path.c_str(), nullptr), 0) << want;
    EXPECT_EQ(std::string(overlay_loader_last_message()), want);
    // The interpreter's v0 = a0 + 1, not the library's a0 * 3 + 1.
    ctx_.gpr[4] = 5;
    ctx_.gpr[29] = 0x801FFF00u;
    // The guest call still succeeds, as the interpreter runs the code in RAM.
    ASSERT_TRUE(dispatch_guest_call(&ctx_, 0x80100000u, 0x80100600u)) << want;
    EXPECT_EQ(ctx_.gpr[2], 6u) << want;
    // Each library is deleted before the next row, so only one of them is in the folder at a time.
    std::remove(path.c_str());
  }
  EXPECT_EQ(overlay_loader_counters().loads, 0u);
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 0u);
}

// In continuation-passing code a call may land inside a function; the probe at such an address records each
// dispatch there that looked for an owner: the owner, whether it validated, and what became of the call.
TEST_F(NativeOverlay, CpsProbeRecordsTheOwnerAndTheOutcome) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // The mode is a global that outlives the test, so it is set back to 0 at the end. The checks in
  // between are EXPECTs, which do not leave the function early.
  cps_mode = 1;
  // The address lies two words into the function that starts at 0x80100300. Until a dispatch there
  // has looked for an owner, the candidate reads -2; a search that found none gives -1.
  overlay_cps_probe_arm(0x80100308u);
  EXPECT_EQ(overlay_cps_probe_result().candidate, -2);
  struct Row {
    const char* what;
    bool native_on, diff_on;
    int handled, outcome;
  } rows[] = {{"runs natively", true, false, 1, 2},
              {"native code off", false, false, 0, 4},
              {"the shadow diff would compare it", true, true, 0, 5}};
  uint32_t count = 0;
  // In each row the owner is found and its CRC matches; only the two switches differ, and they
  // alone decide between running natively and returning 0.
  for (const Row& r : rows) {
    overlay_native_set_enabled(r.native_on);
    overlay_diff_set_enabled(r.diff_on);
    ctx_.gpr[31] = 0x80100500u;
    EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100308u), r.handled) << r.what;
    const OverlayCpsProbe p = overlay_cps_probe_result();
    // The counter goes up by one per dispatch, also for the rows in which the call is not run
    // natively.
    EXPECT_EQ(p.count, ++count) << r.what;
    EXPECT_EQ(p.outcome, r.outcome) << r.what;
    // The probe names the function's entry, 0x100300, not the address in its middle that was
    // called.
    EXPECT_EQ(p.chosen_addr, 0x100300u) << r.what;
    EXPECT_EQ(p.chosen_ranges, 1) << r.what;
    EXPECT_EQ(p.crc_matched, 1) << r.what;
    EXPECT_EQ(p.in_range, 1) << r.what;
  }
  overlay_native_set_enabled(true);
  overlay_diff_set_enabled(false);
  EXPECT_EQ(overlay_shadow_stats().shadow_calls, 0u) << "the probe makes no shadow run";
  // This word belongs to the owner's range, though not to the part from the called address on. The
  // CRC covers the whole range, so the owner is still found but fails to validate: outcome 1.
  bus_write32(0x80100304u, 0);  // the owner's code changes
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100308u), 0);
  OverlayCpsProbe p = overlay_cps_probe_result();
  EXPECT_EQ(p.outcome, 1);
  EXPECT_EQ(p.chosen_addr, 0x100300u);
  EXPECT_EQ(p.crc_matched, 0);
  // Arming a new address starts the count again, so the next dispatch reads as 1.
  overlay_cps_probe_arm(0x80100600u);  // inside no function
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100600u), 0);
  p = overlay_cps_probe_result();
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(p.outcome, 0);
  EXPECT_EQ(p.candidate, -1);
  // -1 means that there was no candidate whose CRC could be compared; a comparison that failed
  // gives 0, as above.
  EXPECT_EQ(p.crc_matched, -1);
  EXPECT_EQ(p.in_range, 0);
  cps_mode = 0;
}

TEST_F(NativeOverlay, OtherSegmentsAndKseg2FallBack) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0xC0100000u), 0);
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0xA0100000u), 0) << "the KSEG0 function does not serve KSEG1";
  // Both refused addresses are counted as falling back, although 0x100000 is the physical address
  // of a known entry in each case.
  EXPECT_EQ(overlay_loader_counters().dispatch_interp_fallback, 2u);
  EXPECT_EQ(overlay_native_try_indirect(&ctx_, 0x80100040u), 0) << "no entry there";
}

// A miss outside compiled code is remembered; an address of the compiled executable is looked up every time and
// never stored into the miss cache.
TEST_F(NativeOverlay, StaticAddressesSkipTheMissCache) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // The floor is a global shared with the other tests, so its old value is kept and put back at
  // the end.
  const uint32_t floor = overlay_region_floor;
  // Physical 0x20000 now lies below the floor and counts as the compiled executable, while
  // 0x180000 lies above it in the overlay region.
  overlay_region_floor = 0x100000u;
  // The second pass repeats both misses once the first has left its trace: the static address must
  // still be absent from the cache and the overlay one still present.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80020000u), 0) << pass;
    EXPECT_FALSE(overlay_miss_cached(0x80020000u)) << "static, pass " << pass;
    EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80180000u), 0) << pass;
    EXPECT_TRUE(overlay_miss_cached(0x80180000u)) << "overlay region, pass " << pass;
  }
  overlay_region_floor = floor;
}

TEST_F(NativeOverlay, BlockListHoldsSixtyFour) {
  // Adding an address returns the new size of the list, so the results run from 1 to 64.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(overlay_native_block_add(0x80100000u + 4 * i), static_cast<int>(i + 1));
  // An address already in the list returns the size even when the list is full; only a new one is
  // turned away with -1.
  EXPECT_EQ(overlay_native_block_add(0x80100000u), 64) << "already present";
  EXPECT_EQ(overlay_native_block_add(0x80200000u), -1);
  library("00100000_0badf00d.so", "", manifest());
  // The library was written without a start-up, so the rescan is what makes it known.
  overlay_cache_rescan();
  // The library matches RAM and would run, but its entry is the first address of the block list,
  // and the refusal is counted as one hit.
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0);
  EXPECT_EQ(overlay_native_block_hits(), 1u);
}

TEST_F(NativeOverlay, InventoryLinesAndHashMismatch) {
  library("00100000_0badf00d.so", "", manifest());
  // Capturing has to begin before start-up, since the inventory is printed during the scan.
  testing::internal::CaptureStderr();
  setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
            "  [0] 00100000_0badf00d.so (region=0x00100000, functions=4)\n");
  // The last argument is part of the cache folder's name, gc55555555 here against the gc1234abcd
  // of the files. The scan finds libraries only under the other hash and says so.
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x55555555u);
  // The loader keeps 255 characters of a message.
  EXPECT_EQ(std::string(overlay_loader_last_message()),
            ("*** OVERLAY CACHE HASH MISMATCH: this build reads " + root_ +
             "/DEMO-00001/gcc/linux-x64/cg18_0bea7895_gc55555555_f2 but shards exist under " + root_ +
             "/DEMO-00001/gcc/linux-x64/cg18_0bea7895_gc1234abcd_f2. The autocompile is writing to a DIFFERENT "
             "codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
             "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.")
                .substr(0, 255));
}

TEST_F(NativeOverlay, ShadowDiffComparesThirtyTwoCallsThenTrusts) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  overlay_diff_set_enabled(true);
  ctx_.gpr[29] = 0x801FFF00u;
  // 32 calls are compared, and the 33rd is the one past the limit. This function gives a0 + 1 both
  // ways, so no record may appear and v0 cannot show which side ran.
  for (int call = 1; call <= 33; ++call) {
    ctx_.gpr[4] = static_cast<uint32_t>(call);
    ctx_.gpr[31] = 0x80100400u;
    ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100300u), 1) << call;
    ASSERT_EQ(overlay_shadow_record_count(), 0) << call << ": kind " << overlay_shadow_record(0)->kind;
    EXPECT_EQ(ctx_.gpr[2], static_cast<uint32_t>(call) + 1) << call;
  }
  uint32_t passes = 0, touched = 0, state = 0;
  ASSERT_TRUE(overlay_candidate_diff_state(0x100300u, &passes, &touched, &state));
  // The count stops at 32 although 33 calls were made: the last was no longer compared.
  EXPECT_EQ(passes, 32u);
  EXPECT_EQ(touched, 0u);
  expect_compared_then_trusted();
}

TEST_F(NativeOverlay, ShadowDiffStopsADivergentFunction) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  overlay_diff_set_enabled(true);
  ctx_.gpr[29] = 0x801FFF00u;
  // The first call is compared, 16 against 6, and sets the touched mark. The other 19 are not
  // compared but still give 6, so once marked the function is left to the interpreter while the
  // diff is on.
  for (int call = 0; call < 20; ++call) {
    ctx_.gpr[4] = 5;
    ctx_.gpr[31] = 0x80100400u;
    overlay_native_dispatch(&ctx_, 0x80100000u);
    EXPECT_EQ(ctx_.gpr[2], 6u) << "the guest keeps the interpreter's result";
  }
  uint32_t passes = 0, touched = 0, state = 0;
  ASSERT_TRUE(overlay_candidate_diff_state(0x100000u, &passes, &touched, &state));
  EXPECT_EQ(touched, 1u);
  // State 0 is the same as for a function without any difference; the mark alone keeps it from
  // being compared.
  EXPECT_EQ(state, 0u) << "a difference does not blacklist";
  const OverlayShadowStats st = overlay_shadow_stats();
  EXPECT_EQ(st.divergences, 1u) << "never compared again";
  EXPECT_EQ(st.captured_address, 0x100000u);
  ASSERT_EQ(overlay_shadow_record_count(), 1);
  EXPECT_EQ(overlay_shadow_record(0)->addr, 0x100000u);
  overlay_diff_set_enabled(false);
}

TEST(OverlayHostTable, SlotsHoldTheirServices) {
  const OverlayHostTable* t = overlay_host_table_init();
  // This slot is empty on purpose, so the loop below leaves it out and requires each of the others
  // to be filled.
  EXPECT_EQ(t->slot[OVERLAY_SLOT_NULL], nullptr);
  EXPECT_EQ(t->slot[OVERLAY_SLOT_READ32], reinterpret_cast<void*>(&bus_read32_delayed));
  // This slot holds the address of a variable, not of a function, so a library reads its current
  // value through the pointer.
  EXPECT_EQ(t->slot[OVERLAY_SLOT_LAST_STORE_PC], static_cast<void*>(&last_store_pc));
  EXPECT_EQ(t->slot[OVERLAY_SLOT_DECLINE], reinterpret_cast<void*>(&overlay_host_decline));
  EXPECT_EQ(t->slot[OVERLAY_SLOT_GTE_NCLIP_SIGN], reinterpret_cast<void*>(&gte_nclip_sign_hook));
  EXPECT_EQ(t->slot[OVERLAY_SLOT_WS_SPRITE_TAG], reinterpret_cast<void*>(&ws_sprite_tag_hook));
  EXPECT_EQ(t->slot[OVERLAY_SLOT_WS_ASPECT_CONE], reinterpret_cast<void*>(&ws_aspect_cone_decide));
  for (int i = 0; i < OVERLAY_HOST_SLOTS; ++i) {
    if (i != OVERLAY_SLOT_NULL) {
      EXPECT_NE(t->slot[i], nullptr) << "slot " << i;
    }
  }
  // Every slot the host fills is filled: the precision hooks' table among them.
  const auto* hooks = static_cast<const PgxpHookTable*>(t->slot[OVERLAY_SLOT_PGXP_HOOKS]);
  ASSERT_NE(hooks, nullptr);
  // The table points at the switch instead of copying it, so turning the hooks on or off later is
  // seen through the same pointer.
  EXPECT_EQ(hooks->active, &pgxp_cpu_hooks_on);
  EXPECT_EQ(hooks->alu, &pgxp_alu_hook);
  EXPECT_EQ(hooks->cop2, &pgxp_cop2_hook);
}

// A nested guest call hands native code the function's v0, as the crossing note after the call carries it:
// called by the host directly (the interpreter runs the function) and by a library's native code.
TEST_F(NativeOverlay, NestedGuestCallReturnsTheFunctionsResult) {
  ctx_.gpr[4] = 5;
  ctx_.gpr[29] = 0x801FFF00u;
  ctx_.gpr[31] = 0x80100600u;
  // No library has been started here, so the interpreter runs the function: 5 + 1 = 6, both as the
  // result and in v0.
  EXPECT_EQ(overlay_host_call_guest(&ctx_, 0x80100000u, 0x80100600u), 6u);
  EXPECT_EQ(ctx_.gpr[2], 6u);
  library("00100000_0badf00d.so", " -DNESTED", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  // v0 is cleared so that the 12 expected below cannot be left over from the call above.
  ctx_.gpr[2] = 0;
  ctx_.gpr[31] = 0x80100700u;
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << overlay_loader_last_message();
  EXPECT_EQ(ctx_.gpr[2], 12u);
  // The nested call uses a return address of its own, and the outer one must be back afterwards
  // for the function to return to its caller.
  EXPECT_EQ(ctx_.gpr[31], 0x80100700u);
}

TEST_F(NativeOverlay, InterruptRateLimitPassesOneCheckInN) {
  ctx_.cop0[COP0_SR] = 0;  // masked: an admitted check ends there, nothing is delivered
  // The same bit pending and enabled gives each admitted check something to look at, so it gets as
  // far as the SR mask and is counted there.
  irq_ctl.i_stat = irq_ctl.i_mask = 1;
  struct Row {
    // Rate 3 lets 3 of 9 checks through and suppresses 6, rate 0 suppresses all of them, and rate
    // 1 none.
    uint32_t rate, checks, suppressed;
  } rows[] = {{3, 9, 6}, {0, 5, 5}, {1, 4, 0}};
  for (const Row& r : rows) {
    // The reset makes each row start from zero counters.
    overlay_irq_reset();
    overlay_irq_configure(true, r.rate);
    for (uint32_t i = 0; i < r.checks; ++i) overlay_host_irq_poll(&ctx_);
    uint64_t out[6];
    overlay_irq_check_counters(out);
    EXPECT_EQ(overlay_irq_settings().suppressed, r.suppressed) << r.rate;
    // The admitted checks are the rest, 9 - 6 = 3 for rate 3. They must show up as masked by SR,
    // which proves that they were really carried out.
    EXPECT_EQ(out[3], r.checks - r.suppressed) << "masked by SR, rate " << r.rate;
  }
  overlay_irq_reset();
  // The budget demands 1000 cycles between admitted checks. The first poll is admitted and starts
  // the interval, the one at 999 cycles is suppressed, and the one at 1000 is let through, so the
  // count stays at 1.
  overlay_irq_set_budget(1000);
  overlay_host_irq_poll(&ctx_);
  overlay_host_flush_cycles(999);
  overlay_host_irq_poll(&ctx_);
  EXPECT_EQ(overlay_irq_settings().suppressed, 1u) << "999 cycles after the last admitted check";
  overlay_host_flush_cycles(1);
  overlay_host_irq_poll(&ctx_);
  EXPECT_EQ(overlay_irq_settings().suppressed, 1u) << "1000 cycles after it";
  overlay_irq_reset();
  overlay_irq_set_flags(true, false, false);
  // Bit 2, value 4, is the CD-ROM's interrupt. With it alone pending and the first flag on, the
  // check is suppressed.
  irq_ctl.i_stat = irq_ctl.i_mask = 4;
  overlay_host_irq_poll(&ctx_);
  EXPECT_EQ(overlay_irq_settings().suppressed, 1u) << "only the CD-ROM pending";
  // The flags are global, so they are cleared again for the tests that follow.
  overlay_irq_reset();
}

// With CD-ROM deferral on, an admitted check delivers with the CD-ROM bit out of I_MASK: with only the CD-ROM
// pending there is then nothing to deliver, and I_MASK holds the bit again afterwards.
TEST_F(NativeOverlay, CdromDeferralMasksTheCdromBitForTheDelivery) {
  // Interrupts are enabled in SR this time, so nothing but the removed CD-ROM bit can hold the
  // delivery back.
  ctx_.cop0[COP0_SR] = 0x401u;  // IEc and IM2
  irq_ctl.i_stat = irq_ctl.i_mask = 4;
  overlay_irq_reset();
  overlay_irq_set_flags(false, true, false);
  // The delivery count runs on across tests, so it is compared with its value before the poll and
  // not with 0.
  const uint64_t deliveries = irq_delivery_count();
  overlay_host_irq_poll(&ctx_);
  uint64_t out[6];
  overlay_irq_check_counters(out);
  EXPECT_EQ(out[5], 1u) << "admitted and delivered";
  EXPECT_EQ(irq_delivery_count(), deliveries) << "no handler ran: the CD-ROM bit was masked";
  EXPECT_EQ(irq_ctl.i_mask, 4u);
  // A delivery would have moved the program counter to the exception handler; it is still 0.
  EXPECT_EQ(ctx_.pc, 0u);
  overlay_irq_reset();
  // The interrupt registers are global too. Clearing them leaves no CD-ROM interrupt pending for
  // later tests.
  irq_ctl.i_stat = irq_ctl.i_mask = 0;
}

// The cycles native code reports are added to the guest clock one for one, and a flush of 0 must
// not move it.
TEST_F(NativeOverlay, FlushOfNothingChangesNothing) {
  const uint64_t before = timing_now();
  overlay_host_flush_cycles(0);
  EXPECT_EQ(timing_now(), before);
  overlay_host_flush_cycles(100);
  EXPECT_EQ(timing_now(), before + 100);
}

}  // namespace
