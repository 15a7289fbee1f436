// The statistics JSON at every buffer size (Python's json must parse it in braces, or it is empty), the Vulkan
// performance reply, and the executor's present records: a render thread two frames behind drops every second
// present, never two in a row; the statistics read on another thread while the render thread presents.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "diag/debug_port_run.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_ring.h"
#include "render_ring/ring_fakes.h"
#include "render_gl/threads/render_thread_state.h"

namespace fs = std::filesystem;

namespace {


// Every output on its own line; the judge prints "ok" when each line parses in braces (or is empty) and its
// length is the one returned.
bool python_accepts(const std::vector<std::string>& texts, const std::vector<int32_t>& lengths, std::string* why) {
  const fs::path dir = fs::temp_directory_path() / ("cv_json_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "texts.txt");
    for (size_t i = 0; i < texts.size(); ++i) out << lengths[i] << '\t' << texts[i] << '\n';
  }
  const std::string script =
      "import json,sys\n"
      "for n,line in enumerate(open(sys.argv[1])):\n"
      "  length,text=line.rstrip('\\n').split('\\t',1)\n"
      "  assert int(length)==len(text),(n,length,len(text))\n"
      "  if text: json.loads('{'+text+'}')\n"
      "print('ok')\n";
  {
    std::ofstream py(dir / "judge.py");
    py << script;
  }
  const std::string cmd = std::string(CV_PYTHON) + " " + (dir / "judge.py").string() + " " +
                          (dir / "texts.txt").string() + " > " + (dir / "verdict.txt").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(dir / "verdict.txt");
  std::string verdict((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  *why = verdict;
  return rc == 0 && verdict == "ok\n";
}

TEST(RenderStatsJson, EveryBufferSizeGivesValidJsonOrNothing) {
  RenderThreadConfig c = fake_ring_config();
  ASSERT_EQ(render_ring_start(&c), 1);
  for (int i = 0; i < 20; ++i) {
    render_thread_acquire(i % 2 == 0 ? "vram_read" : "a \"quoted\" reason");
    render_ring_frame_end();
    render_thread_release();
  }
  char full[8192];
  const int32_t whole = render_thread_stats_json(full, sizeof full);
  ASSERT_GT(whole, 200);
  ASSERT_EQ(static_cast<size_t>(whole), std::strlen(full));
  std::vector<std::string> texts;
  std::vector<int32_t> lengths;
  for (int32_t size = 1; size <= whole + 2; ++size) {
    std::vector<char> b(static_cast<size_t>(size) + 8, '#');
    const int32_t n = render_thread_stats_json(b.data(), size);
    ASSERT_LT(n, size);
    ASSERT_EQ(b[static_cast<size_t>(n)], '\0');
    ASSERT_EQ(b[static_cast<size_t>(size)], '#') << "written past the buffer at size " << size;
    texts.emplace_back(b.data());
    lengths.push_back(n);
  }
  char present[512];
  const int32_t pn = present_thread_stats_json(present, sizeof present);
  for (int32_t size = 1; size <= pn + 1; ++size) {
    std::vector<char> b(static_cast<size_t>(size));
    lengths.push_back(present_thread_stats_json(b.data(), size));
    texts.emplace_back(b.data());
  }
  render_ring_stop();
  char none[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(render_thread_stats_json(none, 0), 0);
  EXPECT_EQ(none[0], '#');
  std::string why;
  EXPECT_TRUE(python_accepts(texts, lengths, &why)) << why;
}

TEST(VulkanEntryPoints, PerfJsonNeedsThreeBytes) {
  char b[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(vk_perf_json(b, 2), 0);
  EXPECT_EQ(b[0], '#');
  EXPECT_EQ(vk_perf_json(b, 3), 2);
  EXPECT_STREQ(b, "[]");
  EXPECT_EQ(vk_backend_ops(), nullptr);
  EXPECT_EQ(vk_renderer_init(nullptr), 0);
  EXPECT_EQ(vk_present_oversize(0, 0, 240, 0), 0);
}

// The executor behind a gate: the first record holds the render thread until the producer has queued the rest.
std::atomic<int> g_gate{0};
void gated_execute(uint64_t context, const RenderRecordHeader* h, const uint8_t* p) {
  if (h->op == 35) {
    while (g_gate.load() == 0) std::this_thread::yield();
  }
  render_thread_execute(context, h, p);
}

TEST(RenderExecutor, PresentsBehindAreDroppedNeverTwoInARow) {
  // Without a context a present record runs nothing but the executor's own bookkeeping.
  gl_renderer_reset();
  render_thread_state_reset(gl_rt);
  g_gate = 0;
  RenderThreadConfig c = fake_ring_config(kRenderRingMinSize, 8, gated_execute);
  ASSERT_EQ(render_ring_start(&c), 1);
  ASSERT_NE(render_ring_alloc(35, 0, 4), nullptr);
  render_ring_commit();
  const int32_t args[6] = {0, 0, 320, 240, 0, 0};
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(queue_present(31, 6, args), 1);
    render_ring_frame_end();
  }
  // Six frames produced, none consumed: presents 1 and 3 find more than one frame behind them; 2 runs although
  // still behind, because the one before it was dropped; 4, 5 and 6 are in time.
  g_gate = 1;
  render_ring_drain();
  render_ring_stop();
  EXPECT_EQ(gl_rt.presents.load(), 6u);
  EXPECT_EQ(gl_rt.presents_stale.load(), 2u);
  EXPECT_EQ(gl_rt.skip_next, 0);
}

// The count after `key` in the statistics text; -1 when it is missing.
long long json_count(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  return at != nullptr ? std::strtoll(at + std::strlen(key), nullptr, 10) : -1;
}

// The producer (the debug port's requests are served on the emulation thread) reads the statistics all the while
// the render thread runs the present records, dropping the ones behind, in turn from the renderer and through the
// debug port's "render_thread" command with the renderer's services installed: every read sees counts that only
// grow, and the last one sees them all.
TEST(RenderExecutor, StatisticsAreReadWhileTheRenderThreadPresents) {
  gl_renderer_reset();
  render_thread_state_reset(gl_rt);
  gl_install_renderer_services();
  g_gate = 0;
  RenderThreadConfig c = fake_ring_config(kRenderRingMinSize, 8, gated_execute);
  ASSERT_EQ(render_ring_start(&c), 1);
  const int32_t args[6] = {0, 0, 320, 240, 0, 0};
  constexpr int kRounds = 40;
  long long presents = 0, stale = 0;
  int bad = 0;
  uint64_t reads = 0;
  char text[8192];
  for (int round = 0; round < kRounds; ++round) {
    // As in the row above: six frames queued behind a held record, two of their presents dropped.
    g_gate = 0;
    ASSERT_NE(render_ring_alloc(35, 0, 4), nullptr);
    render_ring_commit();
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(queue_present(31, 6, args), 1);
      render_ring_frame_end();
    }
    g_gate = 1;
    do {
      if (reads % 2 == 0) {
        if (render_thread_stats_json(text, sizeof text) <= 0) ++bad;
      } else {
        const std::string reply = run(R"({"cmd":"render_thread","id":1})");
        if (reply.rfind("{\"id\":1,\"ok\":true,\"active\":", 0) != 0) ++bad;
        std::snprintf(text, sizeof text, "%s", reply.c_str());
      }
      const long long p = json_count(text, "\"presents\":"), s = json_count(text, "\"presents_stale\":");
      if (p < presents || s < stale) ++bad;
      presents = p;
      stale = s;
      ++reads;
    } while (render_ring_frames_in_flight() > 0);
    render_ring_drain();
  }
  render_ring_stop();
  EXPECT_EQ(bad, 0) << reads << " reads";
  ASSERT_GT(render_thread_stats_json(text, sizeof text), 0);
  EXPECT_EQ(json_count(text, "\"presents\":"), 6 * kRounds);
  EXPECT_EQ(json_count(text, "\"presents_stale\":"), 2 * kRounds);
  const std::string last = run(R"({"cmd":"render_thread","id":2})");
  EXPECT_EQ(json_count(last.c_str(), "\"presents\":"), 6 * kRounds) << last;
  renderer_services_install(nullptr);
  render_thread_state_reset(gl_rt);
}

TEST(RenderExecutor, PresentRecordWithoutLayersIs80Bytes) {
  render_thread_state_reset(gl_rt);
  RenderThreadConfig c = fake_ring_config();
  ASSERT_EQ(render_ring_start(&c), 1);
  const int32_t args[4] = {256, 0, 240, 1};
  ASSERT_EQ(queue_present(32, 4, args), 1);
  render_ring_drain();
  RenderThreadStats s{};
  render_thread_stats(&s);
  EXPECT_EQ(s.bytes, 96u) << "16-byte header and the 80-byte head";
  render_ring_stop();
  EXPECT_EQ(queue_present(31, 6, args), 0) << "no ring";
}

}  // namespace
