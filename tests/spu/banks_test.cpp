// Replacement sample banks: registration and binding rules, bank voices heard exactly as hardware voices playing
// the same blocks, the bank state format, and the reset that frees the banks.
#include <gtest/gtest.h>

#include <random>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// `count` blocks of random nibbles with varied shift and filter; the first marks the loop start and the last
// loops back to it.
std::vector<uint8_t> looping_blocks(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  for (int k = 0; k < count; ++k) {
    uint8_t n[28];
    for (uint8_t& x : n) x = static_cast<uint8_t>(random() & 0xF);
    const uint8_t header = static_cast<uint8_t>(((k % 5) << 4) | (4 + k % 6));
    const uint8_t flags = k == 0 ? 0x04 : (k == count - 1 ? 0x03 : 0x00);
    const std::vector<uint8_t> b = block(header, flags, n);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<uint8_t> filled(uint32_t length, uint8_t value) { return std::vector<uint8_t>(length, value); }

SpuBankVoiceParams params(uint16_t start) {
  return SpuBankVoiceParams{0x3000, 0x1800, 0x0D34, start, 0x48F3, 0x5FC4, 0, 0};
}

struct RefusedRow {
  const char* name;
  int (*call)();
};

TEST(SpuBanks, RefusedArguments) {
  fresh();
  const std::vector<uint8_t> data = filled(64, 0x11);
  ASSERT_EQ(spu_register_sample_bank(2, data.data(), 64), 1);
  static const std::vector<uint8_t> big = filled(0x80010, 0);
  static const SpuBankVoiceParams p = params(0);
  const RefusedRow rows[] = {
      {"register index 0", [] { return spu_register_sample_bank(0, big.data(), 16); }},
      {"register index 32", [] { return spu_register_sample_bank(32, big.data(), 16); }},
      {"register negative index", [] { return spu_register_sample_bank(-1, big.data(), 16); }},
      {"register null data", [] { return spu_register_sample_bank(3, nullptr, 16); }},
      {"register length 0", [] { return spu_register_sample_bank(3, big.data(), 0); }},
      {"register length not a block multiple", [] { return spu_register_sample_bank(3, big.data(), 24); }},
      {"register length past SPU RAM", [] { return spu_register_sample_bank(3, big.data(), 0x80010); }},
      {"bind voice 24", [] { return spu_set_voice_bank(24, 2); }},
      {"bind negative voice", [] { return spu_set_voice_bank(-1, 2); }},
      {"bind bank 32", [] { return spu_set_voice_bank(0, 32); }},
      {"bind negative bank", [] { return spu_set_voice_bank(0, -1); }},
      {"bind empty bank", [] { return spu_set_voice_bank(0, 4); }},
      {"play voice 24", [] { return spu_voice_play_bank(24, 2, &p, 0); }},
      {"play negative voice", [] { return spu_voice_play_bank(-1, 2, &p, 0); }},
      {"play bank 0", [] { return spu_voice_play_bank(0, 0, &p, 0); }},
      {"play bank 32", [] { return spu_voice_play_bank(0, 32, &p, 0); }},
      {"play empty bank", [] { return spu_voice_play_bank(0, 4, &p, 0); }},
      {"play mode 4", [] { return spu_voice_play_bank(0, 2, &p, 4); }},
      {"play negative mode", [] { return spu_voice_play_bank(0, 2, &p, -1); }},
      {"play null parameters", [] { return spu_voice_play_bank(0, 2, nullptr, 0); }},
      {"volume override voice 24", [] { return spu_voice_set_volume_override(24, 1, 1); }},
      {"volume override negative voice", [] { return spu_voice_set_volume_override(-1, 1, 1); }},
  };
  for (const RefusedRow& r : rows) EXPECT_EQ(r.call(), 0) << r.name;
  // Nothing refused left a trace: no bank voice, no bank use, bank 3 still empty.
  EXPECT_EQ(spu_voice_bank_active_mask(), 0u);
  EXPECT_EQ(spu_state_size(), 3316u);
  EXPECT_EQ(spu_set_voice_bank(0, 3), 0);
}

// The edge cases as rows: each starts from a fresh SPU with bank 1 holding two silent blocks that loop.
struct EdgeRow {
  const char* name;
  void (*act)();
};

TEST(SpuBanks, EdgeCases) {
  const EdgeRow rows[] = {
      {"identical re-registration succeeds",
       [] {
         const std::vector<uint8_t> a = filled(32, 7);
         EXPECT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
         EXPECT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
       }},
      {"different data is refused and the first kept",
       [] {
         const std::vector<uint8_t> a = looping_blocks(3, 1), b = looping_blocks(3, 2);
         EXPECT_EQ(spu_register_sample_bank(3, a.data(), 48), 1);
         EXPECT_EQ(spu_register_sample_bank(3, b.data(), 48), 0);
         EXPECT_EQ(spu_register_sample_bank(3, a.data(), 32), 0);  // same bytes, other length
         EXPECT_EQ(spu_register_sample_bank(3, a.data(), 48), 1);  // still the first data
       }},
      {"a start past the bank's end is silent and stops at the next block",
       [] {
         const std::vector<uint8_t> a = looping_blocks(4, 3);
         ASSERT_EQ(spu_register_sample_bank(3, a.data(), 64), 1);
         SpuBankVoiceParams p = params(64 / 8);  // one block past the end
         p.adsr_lo = 0x00FF;                     // fastest attack
         p.pitch = 0x1000;                       // one sample of the block per output sample
         ASSERT_EQ(spu_voice_play_bank(0, 3, &p, 0), 1);
         run(1);  // the first fetch reads the empty block
         EXPECT_EQ(spu_voice_bank_active_mask(), 1u);
         run(28);  // the next fetch follows its end flag: the voice stops
         EXPECT_EQ(spu_voice_bank_active_mask(), 0u);
         for (int16_t s : drain()) ASSERT_EQ(s, 0);
       }},
      {"bank 0 makes the next key-on read SPU RAM again",
       [] {
         const std::vector<uint8_t> a = looping_blocks(2, 4);
         ASSERT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
         ASSERT_EQ(spu_set_voice_bank(2, 3), 1);
         voice_write(2, 0x6, 0x1000 / 8);
         write(0x188, 1u << 2);
         EXPECT_EQ(spu.voices[2].bank, 3);
         ASSERT_EQ(spu_set_voice_bank(2, 0), 1);
         write(0x188, 1u << 2);
         EXPECT_EQ(spu.voices[2].bank, 0);
       }},
  };
  for (const EdgeRow& r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    write(0x1AA, 0x8000);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
    r.act();
  }
}

// How the reference hardware voice (voice 0, blocks in SPU RAM at 0x2000) is set up, and how the bank voice
// (bank voice 0, the same blocks at offset 0 of bank 1) or a hardware voice bound to bank 1 is started.
enum class Player { kRam, kBankVoice, kBoundHardware };

struct Playback {
  std::vector<int16_t> out;
  uint32_t endx;
  uint32_t irq_events;
  uint32_t bank_voices;
  std::vector<uint16_t> regs_before, regs_after;
};

Playback play(Player who, int mode, uint32_t samples) {
  fresh();
  const std::vector<uint8_t> data = looping_blocks(24, 99);
  const SpuBankVoiceParams p = params(0);
  // Enabled with IRQs on; the noise row clocks the noise at every sample, the reverb row writes its work area.
  const uint32_t ctrl = 0x8040 | (mode & 1 ? 0x3C00 : 0) | (mode & 2 ? 0x0080 : 0);
  write(0x1AA, ctrl & ~0x0040u);  // IRQs go on once the set-up is done
  write(0x1A2, 0xF000);           // reverb work area far from the blocks
  write(0x1A4, 0x2000 / 8);       // the IRQ address: the blocks' first unit in RAM
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  write(0x184, 0x2000);
  write(0x186, 0x2000);
  if (who == Player::kRam) {
    upload(0x2000, data);
  } else {
    EXPECT_EQ(spu_register_sample_bank(1, data.data(), static_cast<uint32_t>(data.size())), 1);
  }
  const int hw = who == Player::kBankVoice ? 5 : 0;  // the bank voice row keeps voice 0 idle
  if (who != Player::kBankVoice) {
    voice_write(hw, 0x0, static_cast<uint16_t>(p.volume_left));
    voice_write(hw, 0x2, static_cast<uint16_t>(p.volume_right));
    voice_write(hw, 0x4, p.pitch);
    voice_write(hw, 0x6, who == Player::kRam ? 0x2000 / 8 : 0);
    voice_write(hw, 0x8, p.adsr_lo);
    voice_write(hw, 0xA, p.adsr_hi);
    write(0x194, mode & 1 ? 1u << hw : 0);
    write(0x198, mode & 2 ? 1u << hw : 0);
  }
  Playback r{};
  write(0x1AA, ctrl);
  run(3);
  if (who == Player::kBoundHardware) {
    EXPECT_EQ(spu_set_voice_bank(hw, 1), 1);
  }
  r.regs_before.assign(spu.regs, spu.regs + 256);
  if (who == Player::kBankVoice) {
    spu_tick();
    EXPECT_EQ(spu_voice_play_bank(0, 1, &p, mode), 1);
  } else {
    write(0x188, 1u << hw);
  }
  if (who == Player::kBankVoice) r.regs_before.assign(spu.regs, spu.regs + 256);
  for (uint32_t done = 0; done < samples; done += 1000) {
    run(1000);
    const std::vector<int16_t> part = drain();
    r.out.insert(r.out.end(), part.begin(), part.end());
  }
  r.regs_after.assign(spu.regs, spu.regs + 256);
  r.endx = spu.endx;
  static SpuEvent events[4096];
  const uint32_t n = spu_events_copy(events, 4096);
  for (uint32_t i = 0; i < n; ++i) r.irq_events += events[i].kind == SPU_EV_IRQ;
  r.bank_voices = spu_voice_bank_active_mask();
  return r;
}

TEST(SpuBanks, BankVoicesSoundLikeHardwareVoices) {
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    const Playback ram = play(Player::kRam, mode, 12000);
    const Playback bank = play(Player::kBankVoice, mode, 12000);
    const Playback bound = play(Player::kBoundHardware, mode, 12000);
    ASSERT_EQ(ram.out.size(), bank.out.size());
    size_t loud = 0;
    for (size_t i = 0; i < ram.out.size(); ++i) {
      ASSERT_EQ(ram.out[i], bank.out[i]) << "bank voice, frame " << i / 2;
      ASSERT_EQ(ram.out[i], bound.out[i]) << "bound hardware voice, frame " << i / 2;
      loud += ram.out[i] != 0;
    }
    EXPECT_GT(loud, ram.out.size() / 2);
    EXPECT_EQ(ram.irq_events, 1u);  // the RAM voice read its first unit: IRQ 9
    EXPECT_NE(ram.endx, 0u);
    // The bank voice touches neither ENDX, the register image nor the IRQ.
    EXPECT_EQ(bank.endx, 0u);
    EXPECT_EQ(bank.irq_events, 0u);
    EXPECT_EQ(bank.regs_before, bank.regs_after);
    EXPECT_EQ(bank.bank_voices, 1u);
    EXPECT_EQ(bound.irq_events, 0u);  // bank reads are not watched
    EXPECT_NE(bound.endx, 0u);        // a hardware voice still reports its end flags
  }
}

TEST(SpuBanks, StateFormatAndReset) {
  fresh();
  write(0x1AA, 0x8000);
  const std::vector<uint8_t> data = looping_blocks(8, 5);
  ASSERT_EQ(spu_register_sample_bank(7, data.data(), 128), 1);
  const SpuBankVoiceParams p = params(0);
  ASSERT_EQ(spu_voice_play_bank(3, 7, &p, 2), 1);
  run(500);
  EXPECT_EQ(spu_state_size(), 6460u);
  std::vector<uint8_t> blob(spu_state_size());
  spu_state_save(blob.data());

  // The reset frees every bank: the index takes other data, and the state's bank voice finds nothing there.
  spu_reset();
  spu_tick();
  EXPECT_EQ(spu_state_size(), 3316u);
  ASSERT_EQ(spu_state_load(blob.data(), static_cast<uint32_t>(blob.size())), 1);
  EXPECT_EQ(spu_voice_bank_active_mask(), 1u << 3);
  run(28 * 9);  // at most one block to finish, then the empty block's end flag stops it
  EXPECT_EQ(spu_voice_bank_active_mask(), 0u);

  const std::vector<uint8_t> other = looping_blocks(8, 6);
  EXPECT_EQ(spu_register_sample_bank(7, other.data(), 128), 1);
  spu_reset();  // the sanitizer leg's leak check sees this bank freed
}

TEST(SpuBanks, StopAndVolumeOverride) {
  fresh();
  write(0x1AA, 0x8000);
  const std::vector<uint8_t> data = looping_blocks(4, 8);
  ASSERT_EQ(spu_register_sample_bank(1, data.data(), 64), 1);
  const SpuBankVoiceParams p = params(0);
  for (int v : {0, 9, 23}) ASSERT_EQ(spu_voice_play_bank(v, 1, &p, 0), 1);
  EXPECT_EQ(spu_voice_bank_active_mask(), (1u << 0) | (1u << 9) | (1u << 23));
  EXPECT_EQ(spu_voice_set_volume_override(9, 0x1000, static_cast<int16_t>(0x8000 | 0x7F)), 1);
  EXPECT_EQ(spu.sweep_l[24 + 9].current, 0x2000);
  EXPECT_EQ(spu.sweep_r[24 + 9].current, 0x3000);  // a sweep word keeps the level it had
  spu_voice_stop_banks(1u << 9);
  EXPECT_EQ(spu.voices[24 + 9].env_phase, 3);
  EXPECT_EQ(spu.voices[24 + 0].env_phase, 0);
  spu_reset();
}

}  // namespace
