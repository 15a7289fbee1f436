// The configuration identity: published FNV-1a vectors, an independent Python computation of the fold,
// and the invariances the cache name relies on.
#include <cstdio>

#include "config/config_fixture.h"
#include "base/fnv1a.h"

namespace cvtest {
namespace {

using ConfigIdentityTest = ConfigTest;

// Formats an identity the way the last line of the Python script prints it, with leading zeros
// kept, so the two can be compared as strings. The text takes ten characters and a terminator,
// which fits the buffer.
std::string gc_name(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "gc%08x", id);
  return buf;
}

// The fold written again from its description, in Python, over the same TOML file.
const char* const kPythonIdentity = R"PY(
import sys, tomllib
def fb(h, b): return ((h ^ b) * 0x01000193) & 0xFFFFFFFF
def fu(h, v):
    for i in range(4): h = fb(h, (v >> (8 * i)) & 0xFF)
    return h
def fn(h, name):
    for c in name.encode(): h = fb(h, c)
    return fb(h, 0)
def lst(h, name, l):
    h = fn(h, name); l = sorted(set(l)); h = fu(h, len(l))
    for v in l: h = fu(h, v)
    return h
def tbl(h, name, entries, key):
    h = fn(h, name); entries = sorted(entries, key=key); h = fu(h, len(entries))
    for e in entries:
        for w in e: h = fu(h, w & 0xFFFFFFFF)
    return h
X = lambda s: int(s, 16)
d = tomllib.load(open(sys.argv[1], 'rb'))
ws = d.get('widescreen', {}); cull = ws.get('cull', {}); rc = d['recompiler']; net = d.get('netplay', {})
bd = ws.get('backdrop', {}); cone = cull.get('aspect_cone', {})
L = lambda t, k: [X(s) for s in t.get(k, [])]
w_imms = L(cull, 'screen_w_imms') if 'screen_w_imms' in cull else [320, 321]
h_imms = L(cull, 'screen_h_imms') if 'screen_h_imms' in cull else [224, 241]
h = 0x8FA669A6
h = lst(h, 'sprite_tag_funcs', L(ws, 'sprite_tag_funcs'))
h = lst(h, 'mod_function_entry_funcs', L(rc, 'mod_function_entry_funcs'))
mr = [(X(e['address']) & 0x1FFFFFFF, X(e['expected']), X(e['reject_mask'])) for e in cull.get('masked_reject', [])]
if mr: h = tbl(h, 'cull_masked_reject', mr, lambda e: e[0])
if L(rc, 'mod_instruction_sites'): h = lst(h, 'mod_instruction_sites', L(rc, 'mod_instruction_sites'))
h = lst(h, 'cull_bias', L(cull, 'bias_sites'))
if L(cull, 'bias_lower_sites'): h = lst(h, 'cull_bias_lower', L(cull, 'bias_lower_sites'))
for name, key in [('cull_range', 'range_sites'), ('cull_a1', 'a1_sites'), ('cull_screen_x', 'screen_x_sites'),
                  ('cull_slti', 'slti_sites'), ('cull_slti_lower', 'slti_lower_sites'), ('cull_bltz', 'bltz_sites'),
                  ('cull_negsub', 'negsub_sites'), ('cull_vxrange', 'vxrange_sites'), ('cull_depth', 'depth_sites'),
                  ('cull_plane_nx', 'plane_nx_sites'), ('cull_xclip_load', 'xclip_load_sites'),
                  ('cull_nclip_keep', 'nclip_keep_sites'), ('cull_nclip_exact', 'nclip_exact_sites'),
                  ('cull_branch_keep', 'branch_keep_sites')]:
    h = lst(h, name, L(cull, key))
h = lst(h, 'cull_w_imms', w_imms); h = lst(h, 'cull_h_imms', h_imms)
h = lst(h, 'backdrop_x', L(bd, 'x_sites')); h = lst(h, 'backdrop_unsquash', L(bd, 'unsquash_funcs'))
if L(cull, 'bgez_sites'): h = lst(h, 'cull_bgez', L(cull, 'bgez_sites'))
if L(cull, 'clip_edge_x_load_sites'):
    h = lst(h, 'cull_clip_edge_x_load', L(cull, 'clip_edge_x_load_sites'))
    h = fu(h, cull.get('clip_edge_width', 0) or (w_imms[0] if w_imms else 320))
if L(net, 'local_viewport_width_sites'): h = lst(h, 'local_viewport_width', L(net, 'local_viewport_width_sites'))
h = fn(h, 'flags'); h = fu(h, int(cull.get('auto_screen_x', False))); h = fu(h, int(cull.get('auto_backdrop', False)))
h = fu(h, X(ws.get('bg2d', {}).get('init_func', '0')))
h = fu(h, cull.get('guard_pixels', 0)); h = fu(h, cull.get('activation_guard_pixels', 0))
h = tbl(h, 'signed_x_bounds', [(X(e['address']), X(e['expected'])) for e in ws.get('signed_x_bound', [])], lambda e: e)
h = tbl(h, 'cull_keep', [(X(e['address']), X(e['expected']), e['result']) for e in cull.get('keep', [])], lambda e: e)
sc = [(X(e['address']), X(e['expected']), 0 if e['operand'] == 'rs' else 1, e['half_extent']) for e in cull.get('scale', [])]
if sc: h = tbl(h, 'cull_scale', sc, lambda e: e[0])
h = tbl(h, 'cull_angle', [(X(e['address']), X(e['expected'])) for e in cull.get('angle', [])], lambda e: e)
h = tbl(h, 'aspect_cone', [(X(e['address']), X(e['expected']), e['cosine_threshold'], e['object_reg'], e['x_reg'],
                            e['z_reg'], e['y_reg'], int(e['queue_guard'])) for e in cone.get('sites', [])],
        lambda e: (e[0], e[1]))
words = [X(cone.get('forward_addr', '0'))] + [cone.get(k, 0) for k in
         ('object_type_offset', 'object_reg', 'x_reg', 'z_reg', 'y_reg', 'hysteresis_pixels', 'queue_reserve')]
words += [X(s) for s in cone.get('queue_count_addrs', ['0'] * 3)] + cone.get('queue_capacities', [0] * 3)
words += [X(s) for s in cone.get('queue_type_masks', ['0'] * 3)]
for w in words: h = fu(h, w)
h = tbl(h, 'instruction_patches', [(X(p['address']) & 0x1FFFFFFF, X(p['expected']), X(p['replacement']))
                                   for p in rc.get('patch', [])], lambda e: e[0])
h = fn(h, 'load_charge_batch'); lcb = rc.get('load_charge_batch', False); h = fu(h, int(lcb))
funcs = L(rc, 'load_charge_batch_funcs')
if lcb and not funcs: funcs = L(rc, 'hot_funcs')
funcs = sorted(funcs); h = fu(h, len(funcs))
for v in funcs: h = fu(h, v)
print('gc%08x' % h)
)PY";

// Runs the script on one TOML file and returns the name it prints. The script reads the file
// itself, so it shares neither the parsed record nor the hash code with the loader. It folds a
// name as its bytes plus a zero byte, and a list as its count followed by the values, four bytes
// each, low byte first. If Python cannot start or raises an error before printing, the result is
// empty and the caller's comparison fails.
std::string python_identity(const fs::path& toml) {
  // The script travels in an environment variable because it contains quotes of its own. The shell
  // expands the variable inside double quotes and does not parse the result again, so the text
  // reaches Python unchanged. The variable must be set before popen, since the child process
  // inherits it at that moment.
  const std::string cmd = "/usr/bin/python3 -c \"$CV_PY\" '" + toml.string() + "'";
  ::setenv("CV_PY", kPythonIdentity, 1);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[128];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  ::unsetenv("CV_PY");
  // Python's print ends the line with a newline that gc_name does not produce.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A configuration that fills the optional parts and upsets their order. Lists hold repeats, table
// entries stand in descending address order, and some addresses use the KSEG1 form: patch
// 0xA0012344 folds as 0x00012344 and sorts after 0x00012340. No clip_edge_width is given, so the
// clip width comes from the first width immediate as written, 0x180 or 384, not from the smallest.
// No load_charge_batch_funcs are given either, so hot_funcs stand in. The text has to begin with
// the [recompiler] header, because game_and looks for it there.
const std::string kRich =
    "[recompiler]\nmod_function_entry_funcs = [\"0x80020000\", \"0x80010000\", \"0x80020000\"]\n"
    "mod_instruction_sites = [\"0x80030000\"]\nhot_funcs = [\"0x80040000\"]\nload_charge_batch = true\n"
    "[[recompiler.patch]]\nid = \"p2\"\naddress = \"0xA0012344\"\nexpected = \"1\"\nreplacement = \"2\"\n"
    "[[recompiler.patch]]\nid = \"p1\"\naddress = \"0x80012340\"\nexpected = \"3\"\nreplacement = \"4\"\n"
    "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
    "local_viewport_width_sites = [\"0x80045000\"]\n"
    "[widescreen]\nsprite_tag_funcs = [\"0x80050000\"]\nsprite_anchor_addr = \"0x800B0000\"\n"
    "[[widescreen.signed_x_bound]]\naddress = \"0x80060004\"\nexpected = \"0x3C02FF60\"\n"
    "[[widescreen.signed_x_bound]]\naddress = \"0x80060000\"\nexpected = \"0x2402FF60\"\n"
    "[widescreen.cull]\nbias_sites = [\"0x80070008\", \"0x80070000\", \"0x80070008\"]\nbias_lower_sites = [\"1\"]\n"
    "range_sites = [\"2\"]\nbgez_sites = [\"3\"]\nclip_edge_x_load_sites = [\"4\"]\nguard_pixels = 7\n"
    "activation_guard_pixels = 9\nscreen_w_imms = [\"0x180\", \"0x140\"]\nauto_backdrop = true\n"
    "[[widescreen.cull.masked_reject]]\naddress = \"0xA0080004\"\nexpected = \"0x14A00003\"\nreject_mask = \"1\"\n"
    "[[widescreen.cull.masked_reject]]\naddress = \"0x80080000\"\nexpected = \"0x14A00003\"\nreject_mask = \"2\"\n"
    "[[widescreen.cull.keep]]\naddress = \"0x80090000\"\nexpected = \"0x2A\"\nresult = 1\n"
    "[[widescreen.cull.scale]]\naddress = \"0x80090010\"\nexpected = \"0x2B\"\noperand = \"rt\"\nhalf_extent = 160\n"
    "[[widescreen.cull.angle]]\naddress = \"0x80090020\"\nexpected = \"0x24040200\"\n"
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 12\nobject_reg = 16\n"
    "x_reg = 8\nz_reg = 9\ny_reg = 10\nhysteresis_pixels = 4\nqueue_reserve = 2\n"
    "queue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\nqueue_capacities = [9, 16, 16]\n"
    "queue_type_masks = [\"0x3\", \"0xC\", \"0x30\"]\n"
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x800C0004\"\nexpected = \"0x28620200\"\n"
    "cosine_threshold = 512\nobject_reg = 16\nx_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_guard = true\n"
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x800C0000\"\nexpected = \"0x0062102A\"\n"
    "cosine_threshold = 100\nobject_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nqueue_guard = false\n"
    "[widescreen.backdrop]\nx_sites = [\"5\"]\nunsquash_funcs = [\"6\", \"6\"]\n"
    "[widescreen.bg2d]\ninit_func = \"0x800D0000\"\n";

// Completes a partial text into a loadable file. TOML forbids defining the same table twice, so
// the [recompiler] part of kBase can only stay when `rest` does not open that table itself.
std::string game_and(const std::string& rest) {
  // [recompiler] comes from `rest` when it has one.
  const std::string game = kBase.substr(0, kBase.find("[recompiler]"));
  // A search limited to position 0, that is, a prefix test. A [recompiler] header further down in
  // `rest` is not noticed and would clash with the one in kBase, so callers put it first.
  if (rest.rfind("[recompiler]", 0) == 0) {
    // Writes the header again with a seeds entry below it, then appends `rest` without its own
    // header line, so the remaining keys still land in [recompiler].
    return game + "[recompiler]\nseeds = \"s\"\n" + rest.substr(std::string("[recompiler]\n").size());
  }
  // An empty `rest` gives kBase itself, which is the reference text for the comparisons with
  // `base` below.
  return kBase + rest;
}

TEST(Fnv1a, PublishedVectors) {
  // With no bytes to fold, the result is the starting state itself.
  EXPECT_EQ(fnv1a32("", 0), 0x811C9DC5u);
  // One step by hand: 0x811C9DC5 xor 0x61 is 0x811C9DA4, and multiplying that by the prime
  // 0x01000193 modulo 2^32 gives the expected value. Multiplying before the xor would be the other
  // FNV variant and fail here.
  EXPECT_EQ(fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xBF9CF968u);
  // A fold continues from any state: the basis is the starting state.
  EXPECT_EQ(fnv1a32("bar", 3, fnv1a32("foo", 3)), 0xBF9CF968u);
}

TEST_F(ConfigIdentityTest, MatchesAnIndependentFold) {
  // kBase covers the defaults and the parts left out when their lists are empty; the rich text
  // covers the parts that are folded only when present. A fold that skipped or added a part in
  // just one of these cases would pass the other.
  for (const std::string& text : {kBase, game_and(kRich)}) {
    const fs::path p = write("identity.toml", text);
    GameConfig gc;
    // A rejected file would leave the record at its defaults, and comparing their identity with
    // Python's would say nothing about this text.
    ASSERT_EQ(load_message(p, &gc), "");
    const std::string ours = gc_name(gc.canonicalize());
    EXPECT_EQ(ours, python_identity(p));
    // Prints the name so that a changed identity can be read from the test output.
    std::printf("identity %s\n", ours.c_str());
  }
}

TEST_F(ConfigIdentityTest, Invariances) {
  // Loads one variant and returns its name. Calls share the file inv.toml, which works inside a
  // single EXPECT because a call has written and loaded its text before it returns. The load is
  // checked with EXPECT instead of ASSERT, since ASSERT can only be used in functions returning
  // void; after a failed load the name is still computed, but the test is already marked as
  // failed.
  auto id = [this](const std::string& rest) {
    GameConfig gc;
    const std::string msg = load_message(write("inv.toml", game_and(rest)), &gc);
    EXPECT_EQ(msg, "") << rest;
    const std::string name = gc_name(gc.canonicalize());
    std::printf("%s  %s\n", name.c_str(), rest.substr(0, 60).c_str());
    return name;
  };
  const std::string base = id("");
  // Order and repetition of list entries.
  EXPECT_EQ(id("[widescreen.cull]\nbias_sites = [\"1\", \"2\"]\nrange_sites = [\"3\", \"4\"]\n"),
            id("[widescreen.cull]\nbias_sites = [\"2\", \"1\", \"2\"]\nrange_sites = [\"4\", \"3\", \"3\"]\n"));
  // Table entry order.
  EXPECT_EQ(id("[[widescreen.cull.keep]]\naddress = \"8\"\nexpected = \"0x2A\"\nresult = 1\n"
               "[[widescreen.cull.keep]]\naddress = \"4\"\nexpected = \"0x2A\"\nresult = 0\n"),
            id("[[widescreen.cull.keep]]\naddress = \"4\"\nexpected = \"0x2A\"\nresult = 0\n"
               "[[widescreen.cull.keep]]\naddress = \"8\"\nexpected = \"0x2A\"\nresult = 1\n"));
  // Optional lists written empty are the same as absent; cull_range always folds.
  EXPECT_EQ(base, id("[netplay]\nlocal_viewport_width_sites = []\n[widescreen.cull]\nbias_lower_sites = []\n"
                     "bgez_sites = []\nclip_edge_x_load_sites = []\nmasked_reject = []\nscale = []\n"
                     "range_sites = []\n"));
  // One entry changes both the folded count, from 0 to 1, and the values after it.
  EXPECT_NE(base, id("[widescreen.cull]\nrange_sites = [\"1\"]\n"));
  // An absent screen_w_imms is not an empty one.
  EXPECT_NE(base, id("[widescreen.cull]\nscreen_w_imms = []\n"));
  // The defaults are 320 and 321. Here 0x141 and 0x140 are the same two numbers in reverse, and
  // sorting removes the difference. With clip sites present the order would matter, because the
  // first entry can become the clip width.
  EXPECT_EQ(base, id("[widescreen.cull]\nscreen_w_imms = [\"0x141\", \"0x140\"]\n"));
  // Patch id and note do not count; the KSEG1 form of a patch is the same site.
  const std::string patch =
      "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80012340\"\nexpected = \"1\"\nreplacement = \"2\"\n";
  // Masking with 0x1FFFFFFF turns both 0x80012340 and 0xA0012340 into 0x00012340, the value that
  // is folded.
  const std::string patch_k1 =
      "[[recompiler.patch]]\nid = \"b\"\nnote = \"n\"\naddress = \"0xA0012340\"\nexpected = \"1\"\n"
      "replacement = \"2\"\n";
  EXPECT_EQ(id("[recompiler]\n" + patch), id("[recompiler]\n" + patch_k1));
  // These two texts also differ in their seeds entry, which the Python fold does not read, so the
  // difference has to come from the patch.
  EXPECT_NE(base, id("[recompiler]\n" + patch));
  // A bias site in KSEG1 form is folded as written.
  EXPECT_NE(id("[widescreen.cull]\nbias_sites = [\"0x80012340\"]\n"),
            id("[widescreen.cull]\nbias_sites = [\"0xA0012340\"]\n"));
  // The clip width: 320 when the first width immediate is 320; no part without clip sites.
  EXPECT_EQ(
      id("[widescreen.cull]\nclip_edge_x_load_sites = [\"4\"]\nscreen_w_imms = [\"0x140\"]\n"),
      id("[widescreen.cull]\nclip_edge_x_load_sites = [\"4\"]\nscreen_w_imms = [\"0x140\"]\nclip_edge_width = 320\n"));
  // Without screen_w_imms the first default, 320, is the clip width, so an explicit 321 must show.
  EXPECT_NE(id("[widescreen.cull]\nclip_edge_x_load_sites = [\"4\"]\n"),
            id("[widescreen.cull]\nclip_edge_x_load_sites = [\"4\"]\nclip_edge_width = 321\n"));
  // The width is folded only together with a non-empty clip site list; alone it has no effect.
  EXPECT_EQ(base, id("[widescreen.cull]\nclip_edge_width = 100\n"));
  // Repeats count in load_charge_batch_funcs only.
  EXPECT_NE(id("[recompiler]\nload_charge_batch_funcs = [\"1\"]\n"),
            id("[recompiler]\nload_charge_batch_funcs = [\"1\", \"1\"]\n"));
  // With the batch switch on and no funcs of its own, hot_funcs decide.
  EXPECT_NE(id("[recompiler]\nload_charge_batch = true\nhot_funcs = [\"1\"]\n"),
            id("[recompiler]\nload_charge_batch = true\nhot_funcs = [\"2\"]\n"));
  // With the batch switch off, hot_funcs is not consulted and the folded function list stays empty
  // in both texts.
  EXPECT_EQ(id("[recompiler]\nhot_funcs = [\"1\"]\n"), id("[recompiler]\nhot_funcs = [\"2\"]\n"));
  // Values outside the identity leave it alone.
  EXPECT_EQ(base, id("[widescreen.dome]\ncall_sites = [\"1\"]\n[runtime]\nidle_skip = true\n"));
}

// Guards against sorting and removing repeats in the record itself: the identity needs ordered
// lists, but they have to be made on copies.
TEST_F(ConfigIdentityTest, RecordIsOnlyRead) {
  GameConfig gc;
  ASSERT_EQ(load_message(write("ro.toml", game_and("[widescreen.cull]\nbias_sites = [\"2\", \"1\", \"2\"]\n")), &gc),
            "");
  const uint32_t first = gc.canonicalize();
  // Sorting in place would leave 1 in front, and dropping repeats would leave two entries instead
  // of three.
  EXPECT_EQ(gc.bias_sites, (std::vector<uint32_t>{2, 1, 2}));
  EXPECT_EQ(gc.canonicalize(), first);
}

}  // namespace
}  // namespace cvtest
