// The catch-up clock and one sample of the mix: voices, CD input, capture areas, IRQ on an address.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

uint32_t irq_events() {
  static SpuEvent ev[256];
  const uint32_t n = spu_events_copy(ev, 256);
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) k += ev[i].kind == SPU_EV_IRQ;
  return k;
}

// A looping block of constant nibble `nib` (filter 0, shift 0) at `address`.
void constant_block(uint32_t address, uint8_t nib, uint8_t flags) {
  uint8_t n[28];
  for (uint8_t& x : n) x = nib;
  upload(address, block(0x00, flags, n));
}

TEST(SpuClock, CatchUpKeepsTheRemainder) {
  fresh();
  cycle_clock.cycle += 767;
  spu_tick();
  EXPECT_EQ(spu_output_available(), 0);
  cycle_clock.cycle += 768;  // 1535 in all: one sample, 767 carried
  spu_tick();
  EXPECT_EQ(spu_output_available(), 1);
  cycle_clock.cycle += 1;
  spu_tick();
  EXPECT_EQ(spu_output_available(), 2);
}

TEST(SpuClock, BackwardsClockRestartsWithoutBurst) {
  fresh();
  run(10);
  EXPECT_EQ(spu_output_available(), 10);
  cycle_clock.cycle -= 500000;
  spu_tick();
  EXPECT_EQ(spu_output_available(), 10);
  run(1);
  EXPECT_EQ(spu_output_available(), 11);
}

TEST(SpuMixer, DisabledSpuOutputsSilenceAndKeepsCdRing) {
  fresh();
  std::vector<int16_t> cd(200, 1000);
  spu_cd_audio_push(cd.data(), 100);
  write(0x1AA, 0x0001);  // CD enabled but SPU off
  run(50);
  const std::vector<int16_t> out = drain();
  ASSERT_EQ(out.size(), 100u);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  SpuStatusSnapshot st;
  spu_status_snapshot(&st);
  EXPECT_EQ(st.cd_frames, 100u);
}

TEST(SpuMixer, CdConsumedIntoCaptureEvenWhenNotHeard) {
  fresh();
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  write(0x1B0, 0x7FFF);
  write(0x1B2, 0x4000);
  const int16_t frames[6] = {1000, -1000, 2000, -2000, 3000, -3000};
  spu_cd_audio_push(frames, 3);
  write(0x1AA, 0x8000);  // CD not heard
  run(1);
  int16_t l = 0, r = 0;
  std::memcpy(&l, spu.ram + 0x000, 2);
  std::memcpy(&r, spu.ram + 0x400, 2);
  EXPECT_EQ(l, 1000);
  EXPECT_EQ(r, -1000);
  write(0x1AA, 0x8001);  // heard from now on
  run(1);
  std::vector<int16_t> out = drain();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], ((2000 * 0x7FFF >> 15) * 0x7FFE) >> 15);
  EXPECT_EQ(out[3], ((-2000 * 0x4000 >> 15) * 0x7FFE) >> 15);
  std::memcpy(&l, spu.ram + 0x002, 2);
  EXPECT_EQ(l, 2000);
  run(3);  // one frame left, then two underruns while CD audio is enabled
  SpuStatusSnapshot st;
  spu_status_snapshot(&st);
  EXPECT_EQ(st.cd_frames, 0u);
  EXPECT_EQ(st.cd_underflow_frames, 2u);
}

// Plays one voice through the whole path and checks each output sample against the formula.
TEST(SpuMixer, VoiceSampleMatchesFormula) {
  fresh();
  uint8_t n[28];
  for (int i = 0; i < 28; ++i) n[i] = static_cast<uint8_t>((i * 5) & 0xF);
  upload(0x1000, block(0x12, 0x04, n));
  upload(0x1010, block(0x21, 0x03, n));
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  write(0x1AA, 0x8000);
  voice_write(5, 0x0, 0x3FFF);
  voice_write(5, 0x2, 0x2000);
  voice_write(5, 0x4, 0x1234);
  voice_write(5, 0x6, 0x1000 / 8);
  voice_write(5, 0x8, 0x000F);  // fast linear attack
  voice_write(5, 0xA, 0x0000);
  write(0x188, 1u << 5);
  drain();
  SpuVoice shadow{};
  const int16_t* t = spu_interpolation_table;
  for (int s = 0; s < 120; ++s) {
    const SpuVoice before = spu.voices[5];
    run(1);
    SpuVoice v = before;
    if (v.sample_idx >= 28) {
      // the block the mixer fetched this sample
      uint32_t addr = v.flags & 1 ? v.repeat_addr : v.cur_addr;
      shadow = v;
      spu_decode_block(shadow, spu.ram + addr);
      v = shadow;
      v.sample_idx = 0;
    }
    const int i = (v.phase >> 4) & 0xFF;
    const int16_t* p = v.samples + v.sample_idx;
    const int32_t interp = static_cast<int16_t>((t[0xFF - i] * p[0] + t[0x1FF - i] * p[1] + t[0x100 + i] * p[2] +
                                                 t[i] * p[3]) >> 15);
    const int32_t out = (interp * before.env) >> 15;
    const int32_t want_l = (((0x7FFE * out) >> 15) * 0x7FFE) >> 15;
    const int32_t want_r = (((0x4000 * out) >> 15) * 0x7FFE) >> 15;
    const std::vector<int16_t> got = drain();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0], want_l) << "sample " << s;
    ASSERT_EQ(got[1], want_r) << "sample " << s;
  }
  EXPECT_EQ(read(0x5 * 16 + 0xE), 0x1000u / 8) << "loop start block sets the repeat register";
}

TEST(SpuMixer, PitchLimitsAndEndStop) {
  fresh();
  constant_block(0x2000, 1, 0x01);  // end without repeat: the voice stops after this block
  write(0x1AA, 0x8000);
  voice_write(0, 0x6, 0x2000 / 8);
  voice_write(0, 0x4, 0x4000);  // only the low 14 bits count: advances nothing
  voice_write(0, 0x8, 0x000F);
  voice_write(1, 0x6, 0x2000 / 8);
  voice_write(1, 0x4, 0x3FFF);
  voice_write(1, 0x8, 0x000F);
  voice_write(1, 0xE, 0x3000 / 8);
  write(0x188, 0x3);
  run(1);
  EXPECT_EQ(spu.voices[0].sample_idx, 0);
  EXPECT_EQ(spu.voices[0].phase, 0u);
  EXPECT_EQ(spu.voices[1].sample_idx, 3);
  EXPECT_EQ(spu.voices[1].phase, 0xFFFu);
  EXPECT_EQ(read(0x19C) & 0x3, 0x3u) << "both fetched a block with the end flag";
  run(7);  // voice 1 reaches the end of its block in its eighth sample
  EXPECT_EQ(spu.voices[1].sample_idx, 28);
  run(1);  // next fetch: END_STOP silences and stops in this sample
  EXPECT_EQ(spu.voices[1].active, 0);
  EXPECT_EQ(spu.voices[1].env, 0);
  EXPECT_EQ(spu.voices[1].cur_addr, 0x3010u);
  EXPECT_EQ(spu.voices[0].active, 1);
  write(0x188, 0x2);
  EXPECT_EQ(read(0x19C) & 0x2, 0u) << "key-on clears ENDX";
}

TEST(SpuIrq, CaptureAreaRaisesOncePerAcknowledge) {
  fresh();
  write(0x1A4, 0x80 / 8);  // the unit of capture offset 0x80 in the CD-left area
  write(0x1AA, 0x8040);
  run(100);
  EXPECT_TRUE(irq_ctl.i_stat & 0x200);
  EXPECT_EQ(irq_events(), 1u);
  EXPECT_TRUE(read(0x1AE) & 0x40);
  run(600);
  EXPECT_EQ(irq_events(), 1u) << "the flag holds further raises";
  write(0x1AA, 0x8000);
  EXPECT_FALSE(read(0x1AE) & 0x40);
  write(0x1AA, 0x8040);
  run(512);  // the capture position comes round again
  EXPECT_EQ(irq_events(), 2u);
}

// Each capture area's store raises the IRQ at the sample whose position enters the address's unit.
TEST(SpuIrq, CaptureAreasRaiseAtTheirUnitsSample) {
  for (const uint32_t area : {0x400u, 0x800u, 0xC00u}) {
    for (const uint32_t unit : {0x00u, 0x21u, 0x7Fu}) {
      fresh();
      write(0x1A4, (area >> 3) + unit);
      write(0x1AA, 0x8040);
      uint32_t samples = 0;
      while (!(irq_ctl.i_stat & 0x200) && samples < 600) {
        run(1);
        ++samples;
      }
      EXPECT_EQ(samples, 4 * unit + 1) << std::hex << area << " unit " << unit;
    }
  }
}

TEST(SpuIrq, VoiceBlockFetchAndTransferAddress) {
  fresh();
  constant_block(0x4000, 2, 0x03);
  write(0x1A4, 0x4008 / 8);  // second unit of the block
  write(0x1AA, 0x8040);
  EXPECT_EQ(irq_events(), 0u);
  voice_write(2, 0x6, 0x4000 / 8);
  voice_write(2, 0x4, 0x1000);
  write(0x188, 1u << 2);
  run(1);
  EXPECT_EQ(irq_events(), 1u);
  SpuEvent ev[8];
  const uint32_t n = spu_events_copy(ev, 8);
  EXPECT_EQ(ev[n - 1].address, 0x4008u);
  EXPECT_EQ(ev[n - 1].voice, 0xFF);
  // Writing the transfer address equal to the IRQ address raises at once after an acknowledge.
  write(0x1AA, 0x8000);
  write(0x1AA, 0x8040);
  irq_ctl.i_stat = 0;
  write(0x1A6, 0x4008 / 8);
  EXPECT_TRUE(irq_ctl.i_stat & 0x200);
}

TEST(SpuNoise, LfsrFeedsNoiseVoice) {
  fresh();
  constant_block(0x5000, 0, 0x03);
  write(0x1AA, 0x8000 | (15 << 10) | (3 << 8));  // fastest noise clock
  write(0x194, 1u << 4);
  voice_write(4, 0x6, 0x5000 / 8);
  voice_write(4, 0x8, 0x000F);
  voice_write(4, 0x0, 0x3FFF);
  write(0x180, 0x3FFF);
  write(0x188, 1u << 4);
  run(64);
  EXPECT_NE(spu.noise_lfsr, 0);
  const std::vector<int16_t> out = drain();
  int nonzero = 0;
  for (size_t i = 0; i < out.size(); i += 2) nonzero += out[i] != 0;
  EXPECT_GT(nonzero, 50);
}

}  // namespace
