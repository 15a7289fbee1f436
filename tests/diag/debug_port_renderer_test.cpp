// The renderer and display-control commands through the host's debug operations: without a host every setting
// reads 0 and the read-backs and window controls refuse; with a stand-in host the arguments reach it as the
// commands decide (switches only when given, a missing level kept, bloom's own number reader, clamped peek
// sizes, arguments checked before the host is asked), and the replies parse with Python's json.
#include <gtest/gtest.h>

#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port_host.h"
#include "python_judge.h"

namespace {

struct FakeRenderer {
  int32_t settings[HOST_RENDER_SETTING_COUNT] = {};
  // The tests send no -9, so finding 0.0 here later proves that the bloom operation ran and was
  // handed 0.
  float strength = -9.0f, threshold = -9.0f;
  int32_t peek_w = 0, peek_h = 0;
  int32_t aspect[3] = {};
  int32_t window[2] = {};
  int32_t scan_on = 0;
  float scan_strength = 0.5f;
};
FakeRenderer g_fake;

DebugPortHost fake_ops() {
  DebugPortHost ops;
  ops.renderer_setting = [](int32_t key, int32_t value) {
    // A negative value reads without writing. The request with mode -1 therefore reports the
    // stored 0, and texture_lod without a level still reports the 16 set by the row before it.
    if (value >= 0) g_fake.settings[key] = value;
    return g_fake.settings[key];
  };
  // The result encodes the key, so a reply shows which counter was asked for: 101 frames for
  // fmv_chroma means key 1, and the 110 and 103 of pgxp mean keys 10 and 3.
  ops.renderer_counter = [](int32_t key) { return static_cast<uint64_t>(100 + key); };
  ops.bloom = [](float strength, float threshold, HostBloomDebug* out) {
    g_fake.strength = strength;
    g_fake.threshold = threshold;
    *out = HostBloomDebug{1.25f, 0.5f, 3, 0, 0.0, 0, 0.0, 7};
  };
  ops.fbo_peek = [](int32_t, int32_t, int32_t w, int32_t h, uint16_t* out) {
    g_fake.peek_w = w;
    g_fake.peek_h = h;
    // Pixels count up from 0xAB00, which makes order and digits visible: a 2 by 1 peek gives
    // ab00ab01. The loop writes w * h values with no bound of its own, so it relies on the command
    // to limit the size to its buffer.
    for (int32_t i = 0; i < w * h; ++i) out[i] = static_cast<uint16_t>(0xAB00 + i);
    return 1;
  };
  ops.vram_diff = [](uint32_t* mismatches, int32_t bbox[4], int32_t positions[16], uint16_t pairs[16]) {
    *mismatches = 978;
    // Both arrays are flat, with elements 2i and 2i+1 belonging to sample i. Position 3,4 thus
    // goes with 0x1234 and 0x4321, and 900,500 with 0x7FFF and 0x0000. Only the first four of the
    // sixteen elements are written, and the reply lists just these two samples.
    const int32_t box[4] = {3, 4, 900, 500};
    for (int i = 0; i < 4; ++i) bbox[i] = box[i];
    const int32_t xy[4] = {3, 4, 900, 500};
    const uint16_t values[4] = {0x1234, 0x4321, 0x7FFF, 0x0000};
    for (int i = 0; i < 4; ++i) {
      positions[i] = xy[i];
      pairs[i] = values[i];
    }
    return 3;
  };
  ops.surface_diag = [](int32_t* dirty, int32_t pending[5], int32_t readback[5]) {
    *dirty = 1;
    for (int i = 0; i < 5; ++i) pending[i] = readback[i] = i;
  };
  ops.batch_sites = [](int32_t table, int32_t* sites, uint64_t* counts, int32_t max) {
    for (int32_t i = 0; i < max; ++i) {
      sites[i] = -2000000000 + 1000 * table - i;  // the longest rows: the lists cannot take them all
      // This start value has 20 digits, as many as a uint64_t can take, and lies above the signed
      // 64-bit range, so it has to be printed as unsigned. With an 11-character site a row is as
      // wide as it can get.
      counts[i] = 10000000000000000000ull + static_cast<uint64_t>(i);
    }
    return max;
  };
  ops.perf_aggregate = [](int32_t selector, double out[18]) {
    // Every slot holds the selector plus 2, so a number in the reply points back to its selector:
    // 3 fits selector 1 and 2 fits selector 0. Only selector -1 reports samples, nine of them.
    for (int i = 0; i < 18; ++i) out[i] = selector + 2.0;
    return selector == -1 ? 9 : 0;
  };
  ops.display_aspect = [](int32_t num, int32_t den, int32_t adaptive) {
    g_fake.aspect[0] = num;
    g_fake.aspect[1] = den;
    // Stored as received, so the later check for 1 shows that the command itself turned the
    // request's adaptive 3 into 1.
    g_fake.aspect[2] = adaptive;
    return 1;
  };
  ops.window_size = [](int32_t w, int32_t h) {
    g_fake.window[0] = w;
    g_fake.window[1] = h;
    return 1;
  };
  ops.scanlines = [](int32_t on, float strength, float* out) {
    // Negative arguments keep the stored values, while a strength of exactly 0 is accepted. The on
    // value is not normalised here, so the reply's 1 for a request with on 5 is the command's
    // doing.
    if (on >= 0) g_fake.scan_on = on;
    if (strength >= 0.0f) g_fake.scan_strength = strength;
    *out = g_fake.scan_strength;
    return g_fake.scan_on;
  };
  return ops;
}

class RendererCommands : public Machine {
 protected:
  void SetUp() override {
    // The override hides the base version, so the machine is set up only because of this call.
    Machine::SetUp();
    g_fake = FakeRenderer{};
  }
  void TearDown() override { debug_port_host = DebugPortHost{}; }
};

// Two kinds of answer are told apart: settings reply ok with 0 even when the request asked for 2,
// while commands that need a pipeline, samples or a window reply with an error. The synth_recurse
// request yields no text at all.
TEST_F(RendererCommands, WithoutAHost) {
  debug_port_host = DebugPortHost{};
  const CommandRow rows[] = {
      {R"({"cmd":"post_aa","id":1,"mode":2})", "{\"id\":1,\"ok\":true,\"mode\":0,\"passes\":0,\"gpu_us\":0.0}\n"},
      {R"({"cmd":"gl_fbo_peek","id":2})",
       "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n"},
      {R"({"cmd":"gl_vram_diff","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n"},
      {R"({"cmd":"frame_perf","id":4})",
       "{\"id\":4,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
       "yet)\"}\n"},
      {R"({"cmd":"window_size","id":5,"w":640,"h":480})",
       "{\"id\":5,\"ok\":false,\"error\":\"need a window and 64<=w,h<=16384\"}\n"},
      {R"({"cmd":"scanline","id":6,"on":1,"pct":40})", "{\"id\":6,\"ok\":true,\"scanlines\":0,\"strength_pct\":0}\n"},
      {R"({"cmd":"synth_recurse","id":7})", ""},
      {R"({"cmd":"batch_sites","id":8})", "{\"id\":8,\"ok\":true,\"tex\":[],\"flat\":[]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(RendererCommands, ArgumentsReachTheHost) {
  debug_port_host = fake_ops();
  // Starting from a level other than 16 shows that the first row wrote the setting. The rows share
  // g_fake and must stay in this order, since the second one reads what the first one stored.
  g_fake.settings[HOST_RENDER_ANISOTROPY] = 4;
  const CommandRow rows[] = {
      {R"({"cmd":"texture_lod","id":1,"aniso":16})", "{\"id\":1,\"ok\":true,\"mode\":0,\"aniso\":16}\n"},
      {R"({"cmd":"texture_lod","id":2})", "{\"id\":2,\"ok\":true,\"mode\":0,\"aniso\":16}\n"},
      {R"({"cmd":"dithering","id":3,"mode":2})", "{\"id\":3,\"ok\":true,\"mode\":2}\n"},
      {R"({"cmd":"gl_ws_ablate","id":4,"mode":-1})", "{\"id\":4,\"ok\":true,\"mode\":0}\n"},
      {R"({"cmd":"fmv_chroma","id":5,"on":1})", "{\"id\":5,\"ok\":true,\"on\":1,\"frames\":101}\n"},
      {R"({"cmd":"bloom","id":6,"strength":"1.5","threshold":0})",
       "{\"id\":6,\"ok\":true,\"strength\":1.250,\"threshold\":0.500,\"passes\":3,\"timed\":0,\"us_mean\":0.0,"
       "\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":7}\n"},
      {R"({"cmd":"gl_fbo_peek","id":7,"x":5,"y":6,"w":2,"h":0})",
       "{\"id\":7,\"ok\":true,\"x\":5,\"y\":6,\"w\":2,\"h\":1,\"gpu_dirty\":1,\"pending\":[0,1,2,3,4],"
       "\"pack\":[0,1,2,3,4],\"hex\":\"ab00ab01\"}\n"},
      {R"({"cmd":"gl_vram_diff","id":8})",
       "{\"id\":8,\"ok\":true,\"mismatches\":978,\"bbox\":[3,4,900,500],\"gpu_dirty\":1,"
       "\"samples_xy_fbo_cpu\":[[3,4,\"0x1234\",\"0x4321\"],[900,500,\"0x7FFF\",\"0x0000\"]]}\n"},
      {R"({"cmd":"display_aspect","id":9,"num":16,"den":9,"adaptive":3})",
       "{\"id\":9,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":1}\n"},
      {R"({"cmd":"display_aspect","id":10,"num":3,"den":4})",
       "{\"id\":10,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n"},
      {R"({"cmd":"window_size","id":11,"w":63,"h":480})",
       "{\"id\":11,\"ok\":false,\"error\":\"need a window and 64<=w,h<=16384\"}\n"},
      {R"({"cmd":"window_size","id":12,"w":800,"h":600})", "{\"id\":12,\"ok\":true,\"w\":800,\"h\":600}\n"},
      {R"({"cmd":"scanline","id":13,"pct":150})", "{\"id\":13,\"ok\":true,\"scanlines\":0,\"strength_pct\":50}\n"},
      {R"({"cmd":"scanline","id":14,"on":5,"pct":0})", "{\"id\":14,\"ok\":true,\"scanlines\":1,\"strength_pct\":0}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  EXPECT_EQ(g_fake.strength, 0.0f);  // a quoted value reads as 0, a valid strength
  EXPECT_EQ(g_fake.threshold, 0.0f);
  EXPECT_EQ(g_fake.window[0], 800);
  EXPECT_EQ(g_fake.aspect[2], 1);
  // The upper limit: 1000 is cut to 128 on each side, or 16384 pixels. The row with h 0 covers the
  // lower one, where the height becomes 1.
  run(R"({"cmd":"gl_fbo_peek","id":15,"w":1000,"h":1000})");
  EXPECT_EQ(g_fake.peek_w, 128);
  EXPECT_EQ(g_fake.peek_h, 128);
}

TEST_F(RendererCommands, RepliesParse) {
  debug_port_host = fake_ops();
  // The joined text keeps the written order whichever call runs first, and each run returns its
  // own copy of the shared reply buffer. The script prints line by line, so its output follows
  // this order.
  const std::string replies = run(R"({"cmd":"batch_sites","id":1})") + run(R"({"cmd":"frame_perf","id":2})") +
                              run(R"({"cmd":"gl_interp","id":3})") + run(R"({"cmd":"pgxp","id":4})") +
                              run(R"({"cmd":"ws_nw","id":5})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  if o['id'] == 1: print(len(o['tex']) > 100, len(o['tex']) + len(o['flat']) < 256, len(l) < 8192)\n"
      "  if o['id'] == 2: print(o['samples'], o['wide_frames'], o['frames_4_3'], o['wide_16_9']['canon_gpu_ms_avg'])\n"
      "  if o['id'] == 3: print(o['source'])\n"
      "  if o['id'] == 4: print(o['depth_clear_reasons']['present'], o['depth_tris'])\n"
      "  if o['id'] == 5: print(o['oversize_triangles'])\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  // In the first line, more than 100 textured sites are listed, both lists together stay below
  // 256, and the whole reply stays below 8192 characters although the host filled every row it was
  // offered.
  EXPECT_EQ(seen.out, "True True True\n9 3 2 0.0\nvblank\n110 103\n102");
}

}  // namespace
