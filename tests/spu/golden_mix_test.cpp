// A long deterministic mix whose every output bit is pinned: 24 voices at varied pitches (up to the ceiling and
// past it), noise, every envelope phase, loops and stops, reverb, CD audio, IRQ address hits and key on/off
// between odd sample counts. The SHA-256 covers the output, SPU RAM (captures, reverb work area), the event
// ring, ENDX, the current volumes and the IRQ line. Any change to the mixer's arithmetic or ordering shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/hash.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

struct Rng {
  uint32_t s = 0x12345678u;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

std::string hex(const uint8_t d[32]) {
  std::string s;
  char b[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// Several sample streams: looping ones, one that stops, reserved shift and filter values.
void upload_samples(Rng& rng) {
  for (int s = 0; s < 6; ++s) {
    const int blocks = 8 + s * 7;
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 16);
    for (int b = 0; b < blocks; ++b) {
      uint8_t* p = &data[static_cast<size_t>(b) * 16];
      const uint32_t r = rng.next();
      p[0] = static_cast<uint8_t>(r & 0xFF);  // any shift 0..15, filter 0..15
      if (s < 3) p[0] = static_cast<uint8_t>(((r >> 8) % 5) << 4 | ((r >> 12) % 13));
      uint8_t flags = 0;
      if (b == 1) flags |= 0x04;  // loop start
      if (b == blocks - 1) flags |= (s == 4) ? 0x01 : 0x03;  // stream 4 stops at its end
      if (s == 5 && b == blocks / 2) flags |= 0x04;  // a second loop start midway
      p[1] = flags;
      for (int i = 2; i < 16; ++i) p[i] = static_cast<uint8_t>(rng.next() >> 24);
    }
    upload(0x1000 + static_cast<uint32_t>(s) * 0x1000, data);
  }
}

constexpr uint16_t kPitches[24] = {0x0400, 0x0800, 0x1000, 0x1555, 0x1800, 0x2000, 0x3FFF, 0x0001,
                                   0x0123, 0x4000, 0xFFFF, 0x0FFF, 0x2ABC, 0x3000, 0x0080, 0x1001,
                                   0x3FFE, 0x0C00, 0x0000, 0x1234, 0x2FFF, 0x0999, 0x1F00, 0x3800};
constexpr uint16_t kAdsrLo[8] = {0x0A4F, 0x80FF, 0x7F00, 0x0000, 0xFF8A, 0x3C33, 0x8F0F, 0x1240};
constexpr uint16_t kAdsrHi[8] = {0x1FC0, 0xDFC5, 0x9F85, 0x5FE2, 0x0023, 0xC140, 0x4A9F, 0x8FDF};
constexpr uint16_t kVol[8] = {0x1800, 0xC010, 0x3FFF, 0x8840, 0x4000, 0xF07F, 0xA87C, 0x9000};

void configure_voice(int v, Rng& rng) {
  voice_write(v, 0x0, kVol[(v + rng.next()) & 7]);
  voice_write(v, 0x2, kVol[(v * 3 + rng.next()) & 7]);
  voice_write(v, 0x4, kPitches[(v + rng.next() % 5) % 24]);
  voice_write(v, 0x6, (0x1000 + (rng.next() % 6) * 0x1000) / 8);
  voice_write(v, 0x8, kAdsrLo[rng.next() & 7]);
  voice_write(v, 0xA, kAdsrHi[rng.next() & 7]);
}

void fold(Sha256Context& h, const void* p, size_t n) { sha256_update(h, p, n); }

void fold_step(Sha256Context& h) {
  const std::vector<int16_t> out = drain();
  fold(h, out.data(), out.size() * sizeof(int16_t));
  for (uint32_t off = 0x19C; off <= 0x19E; off += 2) {
    const uint32_t v = read(off);
    fold(h, &v, sizeof v);
  }
  for (uint32_t off = 0x200; off < 0x260; off += 2) {
    const uint32_t v = read(off);
    fold(h, &v, sizeof v);
  }
  const uint32_t irq = irq_ctl.i_stat;
  fold(h, &irq, sizeof irq);
}

struct Coverage {
  uint32_t irq = 0, end_stop = 0, end_loop = 0, key_off = 0;
  uint64_t nonzero = 0;
};

// `readers`: some voices play straight out of the capture areas and the reverb work area while they are being
// written, so the order of writes and block fetches within a sample shows in the output.
std::string run_scenario(Coverage* cov, bool readers) {
  fresh();
  spu_event_ring_clear();
  Rng rng;
  Sha256Context h;
  sha256_init(h);
  upload_samples(rng);
  for (int v = 0; v < 24; ++v) configure_voice(v, rng);
  if (readers) {
    voice_write(1, 0x6, 0x0000);
    voice_write(5, 0x6, 0x0800 / 8);
    voice_write(7, 0x6, 0x0C00 / 8);
    voice_write(7, 0xE, 0x0400 / 8);
    voice_write(11, 0x6, 0x78100 / 8);
    voice_write(12, 0x6, 0x7FF00 / 8);  // runs off the top of RAM
  }
  write(0x180, 0x3FFF);
  write(0x182, 0xC030);  // main right sweeps
  write(0x190, 0x5A5A);  // pitch modulation on a few voices
  write(0x192, 0x00A5);
  write(0x194, 0x0210);  // noise on voices 4 and 9
  write(0x196, 0x0040);  // and 22
  write(0x198, 0xF0F3);
  write(0x19A, 0x00CF);
  const uint16_t rv[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                           0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
                           0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
                           0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) write(0x1C0 + 2 * i, rv[i]);
  write(0x1A2, 0xF000);
  write(0x184, 0x3000);
  write(0x186, 0xD000);
  write(0x1B0, 0x4000);
  write(0x1B2, 0xC123);
  write(0x1A4, 0x3010 / 8);  // a block of stream 2
  write(0x1AA, 0x8000 | 0x0080 | 0x0040 | 0x0004 | 0x0001 | 0x0300 | 0x2000);
  write(0x188, 0xFFFF);
  write(0x18A, 0x00FF);

  std::vector<int16_t> cd(2 * 4096);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>(rng.next() >> 16);

  for (int step = 0; step < 400; ++step) {
    const uint32_t r = rng.next();
    if (step % 3 == 0) spu_cd_audio_push(cd.data() + (r % 1000) * 2, 300 + static_cast<int32_t>(r % 900));
    run(1 + (r >> 8) % 700);
    fold_step(h);
    switch ((r >> 20) % 12) {
      case 0: write(0x188, rng.next() & 0xFFFF); break;  // key on a random set
      case 1: write(0x18A, rng.next() & 0xFF); break;
      case 2: write(0x18C, rng.next() & 0xFFFF); break;  // key off a random set
      case 3: write(0x18E, rng.next() & 0xFF); break;
      case 4: configure_voice(static_cast<int>(rng.next() % 24), rng); break;
      case 5: {  // acknowledge the IRQ and move the watched address
        static const uint32_t targets[6] = {0x3010, 0x0200, 0x0C40, 0x7FF00, 0x1800, 0x6040};
        write(0x1AA, 0x8000 | 0x0080 | 0x0004 | 0x0001 | 0x0300);
        irq_ctl.i_stat = 0;
        write(0x1A4, targets[rng.next() % 6] / 8);
        write(0x1AA, 0x8000 | 0x0080 | 0x0040 | 0x0004 | 0x0001 | (rng.next() & 0x3F00));
        break;
      }
      case 6: write(0x194, rng.next() & 0xFFFF); break;  // noise set changes
      case 7: write(0x198, rng.next() & 0xFFFF); break;  // reverb set changes
      case 8: write(0x182, (r & 1) ? 0xC030 : 0x9F7F); break;
      case 9: write(0x1AA, 0x8000 | 0x0040 | 0x0001 | (rng.next() & 0x3F00)); break;  // reverb writes off
      case 10: voice_write(static_cast<int>(rng.next() % 24), 0x4, rng.next() & 0xFFFF); break;
      default: write(0x1AA, 0x8000 | 0x0080 | 0x0040 | 0x0004 | 0x0001 | (rng.next() & 0x3F00)); break;
    }
  }
  fold(h, spu.ram, SPU_RAM_SIZE);
  static SpuEvent ev[4096];
  const uint32_t n = spu_events_copy(ev, 4096);
  for (uint32_t i = 0; i < n; ++i) {
    cov->irq += ev[i].kind == SPU_EV_IRQ;
    cov->end_stop += ev[i].kind == SPU_EV_END_STOP;
    cov->end_loop += ev[i].kind == SPU_EV_END_LOOP;
    cov->key_off += ev[i].kind == SPU_EV_KEYOFF;
    fold(h, &ev[i].kind, 1);
    fold(h, &ev[i].voice, 1);
    fold(h, &ev[i].address, 4);
  }
  cov->nonzero = spu.stats.nonzero_frames;
  uint8_t d[32];
  sha256_final(h, d);
  return hex(d);
}

TEST(SpuGolden, LongScenarioOutputIsBitExact) {
  Coverage a, b;
  const std::string first = run_scenario(&a, false);
  EXPECT_EQ(first, run_scenario(&b, false)) << "the scenario is not repeatable";
  // The scenario reaches what it is meant to pin.
  EXPECT_GT(a.irq, 3u);
  EXPECT_GT(a.end_stop, 0u);
  EXPECT_GT(a.end_loop, 0u);
  EXPECT_GT(a.key_off, 0u);
  EXPECT_GT(a.nonzero, 100000u);
  EXPECT_EQ(first, "2dcda45d2b9ad22bed7a47c388ef727be24b43d825f6317277a94df0c3fd5710");
}

TEST(SpuGolden, VoicesReadingWrittenAreasAreBitExact) {
  Coverage a;
  EXPECT_EQ(run_scenario(&a, true), "2dfe7dd0c953453ae5fd1cf87d6bf17ee4efb260c4a885b4e1623261e080f02b");
}

}  // namespace

namespace {

// A loaded state may carry an enormous phase: the voice then fetches a block nearly every sample until it has
// drained. Pinned like the scenarios above.
TEST(SpuGolden, EnormousCarriedPhaseIsBitExact) {
  fresh();
  spu_event_ring_clear();
  uint8_t nib[28];
  for (int i = 0; i < 28; ++i) nib[i] = static_cast<uint8_t>(i * 5);
  std::vector<uint8_t> data = block(0x12, 0x04, nib);
  const std::vector<uint8_t> second = block(0x23, 0x03, nib);
  data.insert(data.end(), second.begin(), second.end());
  upload(0x2000, data);
  for (int v = 0; v < 4; ++v) {
    voice_write(v, 0x0, 0x3FFF);
    voice_write(v, 0x2, 0x2000);
    voice_write(v, 0x4, v == 1 ? 0x0100 : 0x1000);
    voice_write(v, 0x6, 0x2000 / 8);
    voice_write(v, 0x8, 0x00FF);
    voice_write(v, 0xA, 0x1FC0);
  }
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  write(0x1AA, 0x8000);
  write(0x188, 0x000F);
  run(5);
  spu.voices[1].phase = 0xFFFFF000u;
  run(3000);
  Sha256Context h;
  sha256_init(h);
  const std::vector<int16_t> out = drain();
  sha256_update(h, out.data(), out.size() * sizeof(int16_t));
  static SpuEvent ev[4096];
  const uint32_t n = spu_events_copy(ev, 4096);
  for (uint32_t i = 0; i < n; ++i) {
    sha256_update(h, &ev[i].kind, 1);
    sha256_update(h, &ev[i].voice, 1);
    sha256_update(h, &ev[i].address, 4);
  }
  for (int v = 0; v < 4; ++v) sha256_update(h, &spu.voices[v].phase, 4);
  uint8_t d[32];
  sha256_final(h, d);
  EXPECT_EQ(hex(d), "13ae29b937336fc308c861639feb01a2321e79bcb08b3a626a8d040bbd9ca94c");
}

}  // namespace
