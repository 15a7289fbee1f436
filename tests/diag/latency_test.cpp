// Frame latency probes (statistics recomputed by Python from the same stamps) and the present-image ring
// (the scaled copy checked against numpy's integer block means).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/trace_rings.h"
#include "diag/present_images.h"
#include "python_judge.h"

namespace {

// Writes one line per record in the order input, paced, swap_begin, swap_end, which the Python
// scripts index as r[0] to r[3]. The line's position is the record's sequence number, and the
// caller removes the file.
std::string stamps_file(const std::vector<LatencyRecord>& recs) {
  const std::string path = diag_temp_path("stamps.txt");
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (const LatencyRecord& r : recs) {
    std::fprintf(f, "%llu %llu %llu %llu\n", static_cast<unsigned long long>(r.input),
                 static_cast<unsigned long long>(r.paced), static_cast<unsigned long long>(r.swap_begin),
                 static_cast<unsigned long long>(r.swap_end));
  }
  std::fclose(f);
  return path;
}

TEST(Latency, StampsOnlyTheNewestRecordAndOnlyStagesOneToThree) {
  latency_reset();
  latency_stamp(1);  // no record yet
  EXPECT_EQ(latency_total(), 0u);
  latency_frame_begin();
  LatencyRecord before{};
  ASSERT_TRUE(latency_get(0, &before));
  EXPECT_NE(before.input, 0u);
  // 0 and 4 lie just outside the accepted stages, so the three later stamps must still read 0
  // afterwards.
  latency_stamp(0);
  latency_stamp(4);
  LatencyRecord r{};
  latency_get(0, &r);
  EXPECT_EQ(r.paced, 0u);
  EXPECT_EQ(r.swap_begin, 0u);
  EXPECT_EQ(r.swap_end, 0u);
  latency_stamp(1);
  latency_stamp(2);
  latency_stamp(3);
  // Restamping moves only the input time forward. The stages were stamped before it, so paced is
  // compared with the first input time and not with the new one.
  latency_restamp_begin();
  latency_get(0, &r);
  EXPECT_GE(r.input, before.input);
  EXPECT_GE(r.paced, before.input);
  EXPECT_GE(r.swap_end, r.swap_begin);
}

TEST(Latency, OneRecordWindowGivesNoPeriodAndSingleValues) {
  latency_reset();
  latency_set_backend("gl\"x");
  latency_set_present_mode(1);
  // Stamps are in nanoseconds and the summary in microseconds: 5000000 - 1000000 gives 4000.0 for
  // input_to_swap, 9000000 - 5000000 gives 4000.0 for swap_block, and 3000000 - 1000000 gives
  // 2000.0 for input_to_paced.
  latency_record_stamps(1000000, 3000000, 5000000, 9000000);
  char text[2048];
  latency_summary_json(text, sizeof text, 0);
  const std::string s = text;
  EXPECT_NE(s.find("\"backend\":\"gl\\\"x\",\"present_mode\":1,\"frames\":1,"), std::string::npos) << s;
  // A period needs two records, so with one the count is 0 and the values print as 0.0, which
  // keeps the text valid JSON.
  EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
            std::string::npos);
  EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":4000.0,\"min_us\":4000.0,\"max_us\":4000.0,\"p50_us\":4000.0,"
                   "\"p95_us\":4000.0,\"n\":1}"),
            std::string::npos);
  EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":4000.0"), std::string::npos);
  EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":2000.0"), std::string::npos);
  latency_set_backend(nullptr);  // unchanged
  // The 24 characters are cut to the first 15.
  latency_set_backend("a-very-long-backend-name");
  latency_summary_json(text, sizeof text, 0);
  EXPECT_NE(std::string(text).find("\"backend\":\"a-very-long-bac\""), std::string::npos);
}

TEST(Latency, SummaryAndFramesAgreeWithPython) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  latency_reset();
  latency_set_backend("software");
  // The fixed seed gives the same stamps on each run.
  std::mt19937 rng(7);
  std::vector<LatencyRecord> recs;
  uint64_t t = 1000000000ull;
  // 5000 records overrun the 4096 that are held, so records 0 to 903 must have dropped out of the
  // results.
  for (int i = 0; i < 5000; ++i) {
    t += 16000000 + rng() % 1000000;
    // paced is at most 2999999 ns after input and swap_begin at least 3000000, so the stages stay
    // in order except where the lines below break it on purpose.
    LatencyRecord r{t, t + rng() % 3000000, t + 3000000 + rng() % 2000000, 0, 0};
    r.swap_end = r.swap_begin + rng() % 4000000;
    if (i % 97 == 0) r.paced = 0;  // an unstamped stage
    if (i % 101 == 0) r.swap_end = r.swap_begin - 5;  // a later stamp smaller: skipped
    latency_record_stamps(r.input, r.paced, r.swap_begin, r.swap_end);
    recs.push_back(r);
  }
  const std::string stamps = stamps_file(recs);
  // 240 starts at record 4760, 10000 is limited to the held 4096 and starts at 904, and 1 leaves
  // no pair for a period.
  for (int window : {240, 10000, 1}) {
    SCOPED_TRACE(window);
    std::vector<char> text(8192);
    latency_summary_json(text.data(), text.size(), window);
    const std::string json_path = diag_temp_path("summary.json");
    std::FILE* f = std::fopen(json_path.c_str(), "w");
    std::fputs(text.data(), f);
    std::fclose(f);
    // The script applies the summary's rules independently. A period counts only if both records
    // lie in the window, so 240 records give 239 periods. Pairs with a zero or backward stamp are
    // left out of n. Percentiles are plain picks from the sorted values: for n = 240, p50 is index
    // 120 and p95 index 228. 'frames' is the total recorded, not the window. The 0.05 tolerance is
    // half of the last printed decimal.
    const PythonResult p = python_run(
        "import json, sys, math\n"
        "recs = [tuple(map(int, l.split())) for l in open(sys.argv[1])]\n"
        "d = json.load(open(sys.argv[2]))\n"
        "W = int(sys.argv[3]); total = len(recs)\n"
        "first = max(0, total - W, total - 4096)\n"
        "def vals(m):\n"
        "  out = []\n"
        "  for s in range(first, total):\n"
        "    r = recs[s]\n"
        "    if m == 0:\n"
        "      if s == 0 or s - 1 < first: continue\n"
        "      a, b = recs[s-1][0], r[0]\n"
        "    elif m == 1: a, b = r[0], r[2]\n"
        "    elif m == 2: a, b = r[2], r[3]\n"
        "    else: a, b = r[0], r[1]\n"
        "    if a == 0 or b == 0 or b < a: continue\n"
        "    out.append((b - a) * 1e6 / 1e9)\n"
        "  return sorted(out)\n"
        "assert d['backend'] == 'software' and d['frames'] == total\n"
        "for m, name in enumerate(['frame_period', 'input_to_swap', 'swap_block', 'input_to_paced']):\n"
        "  v = vals(m); n = len(v); got = d[name]\n"
        "  assert got['n'] == n, (name, got['n'], n)\n"
        "  if n == 0: continue\n"
        "  want = {'mean_us': sum(v) / n, 'min_us': v[0], 'max_us': v[-1], 'p50_us': v[n // 2],\n"
        "          'p95_us': v[min(n - 1, int(math.floor(n * 0.95)))]}\n"
        "  for k, x in want.items():\n"
        "    assert abs(got[k] - x) <= 0.05 + 1e-9, (name, k, got[k], x)\n"
        "print('ok')\n",
        stamps + " " + json_path + " " + std::to_string(window));
    EXPECT_TRUE(p.ok) << p.out;
    EXPECT_EQ(p.out, "ok");
    std::remove(json_path.c_str());
  }
  // The frame list: 5000 asked, 4096 held, the oldest held first with input 0.0.
  std::vector<char> frames(1 << 20);
  latency_frames_json(frames.data(), frames.size(), 5000);
  const std::string fpath = diag_temp_path("frames.json");
  std::FILE* f = std::fopen(fpath.c_str(), "w");
  std::fputs(frames.data(), f);
  std::fclose(f);
  // Times are microseconds from the input of the oldest held record, number 904. An unstamped
  // stage reads -1.0, while a swap_end before swap_begin is still listed as it is, unlike in the
  // summary.
  const PythonResult p = python_run(
      "import json, sys\n"
      "recs = [tuple(map(int, l.split())) for l in open(sys.argv[1])]\n"
      "d = json.load(open(sys.argv[2]))\n"
      "assert len(d) == 4096, len(d)\n"
      "assert d[0]['f'] == len(recs) - 4096 and d[0]['input'] == 0.0\n"
      "base = recs[d[0]['f']][0]\n"
      "for e in d:\n"
      "  r = recs[e['f']]\n"
      "  for k, i in (('input', 0), ('paced', 1), ('swap_begin', 2), ('swap_end', 3)):\n"
      "    want = -1.0 if r[i] == 0 else (r[i] - base) / 1000.0\n"
      "    assert abs(e[k] - want) <= 0.05 + 1e-9, (e, k, want)\n"
      "print('ok')\n",
      stamps + " " + fpath);
  EXPECT_TRUE(p.ok) << p.out;
  // A small buffer stops early and still closes the list.
  char small[300];
  // The returned length leaves out the terminator, so the last character of the text is at n - 1.
  const size_t n = latency_frames_json(small, sizeof small, 0);
  EXPECT_EQ(n, std::string(small).size());
  EXPECT_EQ(small[n - 1], ']');
  std::remove(fpath.c_str());
  std::remove(stamps.c_str());
}

TEST(PresentImages, WidthRule) {
  struct Case {
    int w, h, want;
  };
  // The width keeps the aspect ratio at 120 lines: 320 * 120 / 240 = 160. It is held between 1 and
  // 720, as 1x1000 and 10000x10 show, and a zero or negative size gives 0.
  const Case cases[] = {{320, 240, 160}, {1, 1000, 1}, {10000, 10, 720}, {0, 10, 0}, {10, 0, 0}, {-5, 10, 0},
                        {640, 480, 160}, {256, 240, 128}};
  for (const Case& c : cases) EXPECT_EQ(present_image_width(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PresentImages, ScaledImageEqualsNumpyBlockMeans) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  struct Case {
    int w, h, stride;
  };
  // 320x240 shrinks by whole 2x2 blocks, 97x61 has to be enlarged, and 1000x100 hits the width
  // limit of 720. Strides are in pixels: 704 and 100 leave padding at the end of each row.
  const Case cases[] = {{320, 240, 320}, {700, 130, 704}, {97, 61, 100}, {1000, 100, 1000}};
  int32_t frame = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::mt19937 rng(static_cast<uint32_t>(c.w * 7 + c.h));
    std::vector<uint8_t> bgra(static_cast<size_t>(c.stride) * c.h * 4);
    // The padding gets random bytes too, so a copy that read past the row's width would differ
    // from numpy's means.
    for (uint8_t& b : bgra) b = static_cast<uint8_t>(rng());
    present_image_push_scaled(++frame, bgra.data(), c.w, c.h, c.stride);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(present_image_by_frame(frame, &pixels, &w, &h));
    EXPECT_EQ(w, present_image_width(c.w, c.h));
    EXPECT_EQ(h, 120);
    const std::string in = diag_temp_path("bgra.bin"), out = diag_temp_path("rgb.bin");
    std::FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(bgra.data(), 1, bgra.size(), f);
    std::fclose(f);
    f = std::fopen(out.c_str(), "wb");
    std::fwrite(pixels, 1, static_cast<size_t>(w) * h * 3, f);
    std::fclose(f);
    std::free(pixels);
    const PythonResult p = python_run(
        "import sys, numpy as np\n"
        "w, h, stride, w2 = map(int, sys.argv[3:7])\n"
        "src = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(h, stride, 4)[:, :w, :].astype(np.int64)\n"
        "got = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(120, w2, 3)\n"
        "want = np.zeros((120, w2, 3), dtype=np.int64)\n"
        "for i in range(120):\n"
        "  y0 = h * i // 120; y1 = min(h, max(y0 + 1, h * (i + 1) // 120))\n"
        "  for j in range(w2):\n"
        "    x0 = w * j // w2; x1 = min(w, max(x0 + 1, w * (j + 1) // w2))\n"
        "    block = src[y0:y1, x0:x1, :]\n"
        "    s = block.reshape(-1, 4).sum(axis=0) // (block.shape[0] * block.shape[1])\n"
        "    r, g, b = int(s[2]), int(s[1]), int(s[0])\n"
        "    p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)\n"
        "    want[i, j] = ((p >> 8) & 0xF8, (p >> 3) & 0xFC, (p << 3) & 0xFF)\n"
        "bad = np.argwhere(want != got)\n"
        "assert len(bad) == 0, bad[:5]\n"
        "print('ok')\n",
        in + " " + out + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.stride) + " " +
            std::to_string(w));
    EXPECT_TRUE(p.ok) << p.out;
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

TEST(PresentImages, PlainPushFlipFreezeAndRanges) {
  // The ring is shared between tests, and frames pushed by an earlier one would change the range
  // checked below.
  present_image_reset();
  std::vector<uint8_t> rgba(4 * 3 * 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &rgba[4 * (3 * y + x)];
      // Red encodes the line and green the column, so a flipped or shifted copy shows in a single
      // byte.
      p[0] = static_cast<uint8_t>(y * 2);
      p[1] = static_cast<uint8_t>(x * 80);
      p[2] = 0xFF;
      p[3] = 0;
    }
  }
  // The 12 is the row length in bytes, 3 pixels of 4 bytes, whereas present_image_push_scaled
  // takes its stride in pixels.
  present_image_push(7, rgba.data(), 3, 12, false);
  present_image_push(8, rgba.data(), 3, 12, true);
  present_image_push(9, rgba.data(), 0, 12, false);    // bad width: ignored
  present_image_push(9, rgba.data(), 721, 12, false);  // bad width: ignored
  present_image_push(9, nullptr, 3, 12, false);
  present_image_set_frozen(true);
  EXPECT_TRUE(present_image_frozen());
  // A push while frozen is dropped, not delayed: frame 10 is still absent after the ring is
  // released.
  present_image_push(10, rgba.data(), 3, 12, false);
  present_image_set_frozen(false);
  int32_t lo = 0, hi = 0;
  int count = 0;
  EXPECT_EQ(present_image_frame_range(&lo, &hi, &count), 2);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(hi, 8);
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(present_image_by_frame(7, &a, &w, &h));
  ASSERT_TRUE(present_image_by_frame(8, &b, nullptr, nullptr));
  EXPECT_EQ(w, 3);
  // Line 0 of the flipped copy is source line 119.
  EXPECT_EQ(a[0], (0 * 2) & 0xF8);
  // 119 * 2 = 238, which keeps 232 once the low three bits are cleared.
  EXPECT_EQ(b[0], (119 * 2) & 0xF8);
  EXPECT_EQ(a[3 * 2 + 1], 160 & 0xFC);
  EXPECT_EQ(a[2], 0xF8);
  // Each successful lookup hands out a buffer of its own that the caller must free.
  std::free(a);
  std::free(b);
  EXPECT_FALSE(present_image_by_frame(10, nullptr, nullptr, nullptr));
}

}  // namespace
