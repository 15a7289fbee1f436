// SPU mixer throughput: 24 looping voices at several pitches, reverb on, the CD-audio ring fed and the SPU
// IRQ enabled (watching an address nothing touches, so every access is checked); and the same with 24 bank
// voices playing a replacement bank and the float shadow mixer on. Reports seconds of audio mixed per second of
// host time ("realtime_x").
#include <benchmark/benchmark.h>

#include <vector>

#include "core/timing.h"
#include "spu/spu_ports.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
void w(uint32_t off, uint32_t v) { spu_write_register(kBase + off, v); }

void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
  w(0x1A6, address / 8);
  for (size_t i = 0; i < bytes.size(); i += 2) w(0x1A8, bytes[i] | (bytes[i + 1] << 8));
}

// A 64-block looping sample with varied filters and shifts.
std::vector<uint8_t> looping_sample() {
  std::vector<uint8_t> sample(64 * 16);
  for (int b = 0; b < 64; ++b) {
    uint8_t* p = &sample[b * 16];
    p[0] = static_cast<uint8_t>(((b % 5) << 4) | (2 + b % 9));
    p[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
    for (int i = 2; i < 16; ++i) p[i] = static_cast<uint8_t>(b * 31 + i * 17);
  }
  return sample;
}

void setup(const uint16_t* pitches) {
  timing_reset();
  cycle_clock.cycle = 1000000;
  spu_reset();
  spu_tick();
  upload(0x2000, looping_sample());
  for (int v = 0; v < 24; ++v) {
    w(v * 16 + 0x0, v & 1 ? 0xC010 : 0x1800);
    w(v * 16 + 0x2, 0x1800);
    w(v * 16 + 0x4, pitches[v % 6]);
    w(v * 16 + 0x6, 0x2000 / 8);
    w(v * 16 + 0x8, 0x0A4F);
    w(v * 16 + 0xA, 0x1FC0);
  }
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x198, 0xFFFF);
  w(0x19A, 0x00FF);
  // A hall-like reverb at the top of RAM.
  const uint16_t rv[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                           0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
                           0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
                           0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) w(0x1C0 + 2 * i, rv[i]);
  w(0x1A2, 0xF000);
  w(0x184, 0x3000);
  w(0x186, 0x3000);
  w(0x1B0, 0x4000);
  w(0x1B2, 0x4000);
  w(0x1A4, 0x7FFF0 / 8);
  w(0x1AA, 0x8000 | 0x0080 | 0x0040 | 0x0004 | 0x0001);
  w(0x188, 0xFFFF);
  w(0x18A, 0x00FF);
}

// Six pitches spread over the voices: from 11 kHz up to 88 kHz, and a set that reaches the 176 kHz ceiling
// (four voices then fetch and decode a block every seventh sample).
constexpr uint16_t kTypicalPitches[6] = {0x0400, 0x0800, 0x1000, 0x1555, 0x1800, 0x2000};
constexpr uint16_t kHighPitches[6] = {0x0400, 0x0800, 0x1000, 0x1555, 0x2000, 0x3FFF};

void mix(benchmark::State& state, const uint16_t* pitches, bool banks) {
  spu_set_shadow_default(banks);
  setup(pitches);
  if (banks) {
    const std::vector<uint8_t> sample = looping_sample();
    spu_register_sample_bank(1, sample.data(), static_cast<uint32_t>(sample.size()));
    for (int v = 0; v < 24; ++v) {
      const SpuBankVoiceParams p{0x1400, 0x1400, pitches[(v + 3) % 6], 0, 0x0A4F, 0x1FC0, 0, 0};
      spu_voice_play_bank(v, 1, &p, v & 2);
    }
  }
  constexpr int kFrames = 2048;
  std::vector<int16_t> cd(2 * kFrames);
  for (int i = 0; i < 2 * kFrames; ++i) cd[i] = static_cast<int16_t>(i * 97);
  for (auto _ : state) {
    spu_cd_audio_push(cd.data(), kFrames);
    cycle_clock.cycle += 768ull * kFrames;
    spu_tick();
    spu_output_drop(kFrames);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
}
void BM_SpuMix24VoicesReverbCd(benchmark::State& state) { mix(state, kTypicalPitches, false); }
void BM_SpuMix24VoicesReverbCdHighPitch(benchmark::State& state) { mix(state, kHighPitches, false); }
// The shadow mixer's switch is the start-up default here; PSX_AUDIO_SHADOW, when set, still decides.
void BM_SpuMix48VoicesBanksShadow(benchmark::State& state) {
  mix(state, kTypicalPitches, true);
  spu_set_shadow_default(false);
  spu_reset();
}
BENCHMARK(BM_SpuMix24VoicesReverbCd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpuMix24VoicesReverbCdHighPitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpuMix48VoicesBanksShadow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
