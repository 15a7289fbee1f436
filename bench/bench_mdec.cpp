// MDEC macroblocks per second: a quantised natural picture (320x240, 300 macroblocks) and a dense worst
// case where every block carries all 63 AC coefficients. A 320x240 movie at 30 frames/s needs 9,000/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "mdec/mdec.h"
#include "mdec/mdec_stream.h"

namespace {

// Measures MDEC speed by sending prebuilt compressed streams to the decoder and draining the
// pixels. decode_frames resets the unit and loads the quantisation and scale tables once, before
// the first decode, because every block is decoded with them.
constexpr uint32_t kData = 0x1F801820;

void send_tables() {
  uint8_t lq[64], cq[64];
  mdec_stream::luma_table(lq);
  mdec_stream::chroma_table(cq);
  // Bit 0 announces a chroma table after the luma one, so 32 words must follow.
  mdec_write(kData, 0x40000001);
  for (int i = 0; i < 64; i += 4) mdec_write(kData, lq[i] | lq[i + 1] << 8 | lq[i + 2] << 16 | static_cast<uint32_t>(lq[i + 3]) << 24);
  for (int i = 0; i < 64; i += 4) mdec_write(kData, cq[i] | cq[i + 1] << 8 | cq[i + 2] << 16 | static_cast<uint32_t>(cq[i + 3]) << 24);
  mdec_write(kData, 0x60000000);
  // The cast to uint16_t stops a negative low entry from filling the upper half with ones.
  for (int i = 0; i < 64; i += 2)
    mdec_write(kData, static_cast<uint16_t>(mdec_stream::kStandardScale[i]) |
                          static_cast<uint32_t>(static_cast<uint16_t>(mdec_stream::kStandardScale[i + 1])) << 16);
}

std::vector<uint32_t> words_of(const std::vector<uint16_t>& h) {
  std::vector<uint32_t> w;
  // An odd count is padded with the end-of-block code 0xFE00: 1, 2, 3 becomes 0x00020001,
  // 0xFE000003.
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | static_cast<uint32_t>(i + 1 < h.size() ? h[i + 1] : 0xFE00) << 16);
  return w;
}

void decode_frames(benchmark::State& state, const std::vector<uint32_t>& words, uint32_t depth, int macroblocks) {
  mdec_reset();
  send_tables();
  // A 24-bit macroblock is 16 x 16 x 3 = 768 bytes, or 192 words; a 15-bit one needs only 128, so
  // this size serves both depths.
  std::vector<uint32_t> sink(macroblocks * 192 + 4);
  for (auto _ : state) {
    // Depth 2 selects 24-bit output and 3 selects 15-bit. The word count has only the low 16 bits,
    // so a stream must stay below 65,536 words.
    mdec_write(kData, 0x20000000u | depth << 27 | static_cast<uint32_t>(words.size()));
    mdec_dma_write_block(words.data(), static_cast<uint32_t>(words.size()));
    const uint32_t n = mdec_read_words(sink.data(), static_cast<uint32_t>(sink.size()));
    benchmark::DoNotOptimize(n);
  }
  state.counters["macroblocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * macroblocks, benchmark::Counter::kIsRate);
}

void BM_NaturalImage24(benchmark::State& s) {
  // Static, so the picture is encoded once however often the benchmark is called; 20 x 15
  // macroblocks make the 300 passed below.
  static const std::vector<uint32_t> w = words_of(mdec_stream::natural_image(20, 15, 2));
  decode_frames(s, w, 2, 300);
}
void BM_NaturalImage15(benchmark::State& s) {
  static const std::vector<uint32_t> w = words_of(mdec_stream::natural_image(20, 15, 2));
  decode_frames(s, w, 3, 300);
}
void BM_Dense24(benchmark::State& s) {
  // Six blocks make one colour macroblock, hence 6 * 300.
  static const std::vector<uint32_t> w = words_of(mdec_stream::dense_blocks(6 * 300, 3));
  decode_frames(s, w, 2, 300);
}

BENCHMARK(BM_NaturalImage24);
BENCHMARK(BM_NaturalImage15);
BENCHMARK(BM_Dense24);

}  // namespace

BENCHMARK_MAIN();
