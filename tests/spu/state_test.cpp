// The SPU state blob: layout sizes, round trip through a running mix, refused fields, bank format, digest.
#include <gtest/gtest.h>

#include "base/hash.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Checks that the SPU's saved state can be stored, refused and loaded without altering the sound
// that follows. busy_spu() begins with fresh(), plays a mix through the register port and stops
// partway through a sample; several tests save that state, and two of them patch the blob, with
// put32() writing little-endian words, before loading it. The offsets follow one packed layout:
// 512 bytes of registers, 24 voice records of 114 bytes, then 68 bytes of globals, 3316 in all.
// The tests share the global `spu` and `cycle_clock`, so a test that skipped fresh() would inherit
// the previous one's state.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A busy SPU: looping voices with reverb, sweeps, noise and CD audio.
void busy_spu() {
  fresh();
  uint8_t n[28];
  for (int i = 0; i < 28; ++i) n[i] = static_cast<uint8_t>((i * 7 + 3) & 0xF);
  // Flags 0x06 mark the loop start and 0x03 the loop end with repeat, so a voice that finishes the
  // second block goes back to 0x1000 and keeps sounding.
  upload(0x1000, block(0x24, 0x06, n));
  upload(0x1010, block(0x13, 0x03, n));
  for (int v = 0; v < 6; ++v) {
    // Bit 15 of a volume register selects a sweep: odd voices sweep and even ones hold a fixed
    // level, so the saved state has both kinds.
    voice_write(v, 0x0, v & 1 ? 0xC005 : 0x3000);
    voice_write(v, 0x2, 0x2800);
    voice_write(v, 0x4, 0x0800 + v * 0x300);
    // The port takes addresses in units of 8 bytes, so 0x1000 is written as 0x200.
    voice_write(v, 0x6, 0x1000 / 8);
    voice_write(v, 0x8, 0x3F4A);
    voice_write(v, 0xA, 0x8A45);
  }
  write(0x180, 0x3FFF);
  write(0x182, 0x9010);
  // Bits 0, 2 and 4 send those voices to the reverb; the next write turns voice 5 into noise.
  write(0x198, 0x0015);
  write(0x194, 0x0020);
  write(0x1A2, 0xF000);
  for (uint32_t r = 0x1C0; r < 0x200; r += 2) write(r, 0x0100 + (r & 0x3F) * 3);
  write(0x184, 0x3000);
  write(0x186, 0x3000);
  write(0x1B0, 0x4000);
  write(0x1B2, 0x4000);
  write(0x1AA, 0xC0C5);
  // Key-on for voices 0 to 5 comes after their set-up, because a voice begins at the start address
  // it has when it is keyed on.
  write(0x188, 0x3F);
  std::vector<int16_t> cd(4000);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>(i * 37);
  spu_cd_audio_push(cd.data(), 2000);
  run(300);
  cycle_clock.cycle += 500;  // not on a sample boundary
  // Throws away the samples mixed so far, so that whatever a test pops later was made after this
  // point.
  drain();
}

TEST(SpuState, SizesAndValidity) {
  fresh();
  EXPECT_EQ(spu_state_size(), 3316u);
  // 3312 is the plain blob without its last 4 bytes. 24 bank records of 131 bytes bring that to
  // 6456, and 4 trailing bytes to 6460.
  for (uint32_t s : {3312u, 3316u, 6456u, 6460u}) EXPECT_EQ(spu_state_size_valid(s), 1) << s;
  for (uint32_t s : {0u, 3311u, 3313u, 3315u, 3317u, 6459u, 6461u}) EXPECT_EQ(spu_state_size_valid(s), 0) << s;
}

TEST(SpuState, RoundTripReplaysTheSameSound) {
  busy_spu();
  const uint64_t cycle = cycle_clock.cycle;
  std::vector<uint8_t> blob(spu_state_size());
  // The result is the part of a sample already elapsed: busy_spu() stopped 500 cycles into the 768
  // of the next one.
  EXPECT_EQ(spu_state_save(blob.data()), 500u);
  // Sound RAM and queued CD audio are copied apart from the blob and must be put back with it, or
  // the replay would read what the first run left there.
  std::vector<uint8_t> ram(spu_ram_pointer(), spu_ram_pointer() + spu_ram_size());
  std::vector<uint8_t> cd(spu_cd_audio_state_size());
  spu_cd_audio_state_save(cd.data());
  run(3000);
  const std::vector<int16_t> first = drain();

  // Both runs have to cover the same span of guest cycles to give the same number of samples.
  cycle_clock.cycle = cycle;
  std::copy(ram.begin(), ram.end(), spu_ram_pointer());
  ASSERT_EQ(spu_cd_audio_state_load(cd.data(), static_cast<uint32_t>(cd.size())), 1);
  ASSERT_EQ(spu_state_load(blob.data(), static_cast<uint32_t>(blob.size())), 1);
  EXPECT_EQ(spu_output_available(), 0) << "a load empties the output ring";
  std::vector<uint8_t> again(spu_state_size());
  spu_state_save(again.data());
  EXPECT_EQ(again, blob);
  run(3000);
  const std::vector<int16_t> second = drain();
  ASSERT_EQ(first.size(), second.size());
  EXPECT_TRUE(first == second);
  // Two silent runs would also compare equal, so the mix must be shown to contain sound.
  int nonzero = 0;
  for (int16_t s : first) nonzero += s != 0;
  EXPECT_GT(nonzero, 1000);
}

TEST(SpuState, ShortLayoutRestartsClockAtCurrentCycle) {
  busy_spu();
  std::vector<uint8_t> blob(spu_state_size());
  spu_state_save(blob.data());
  blob.resize(3312);
  // A load that kept the old clock would now owe (500 + 100000) / 768, or 130 whole samples, and
  // the first check below would find them in the ring.
  cycle_clock.cycle += 100000;
  ASSERT_EQ(spu_state_load(blob.data(), 3312), 1);
  // One cycle short of a sample counted from the load. Had the saved 500 cycles survived, a sample
  // would be due after 268.
  cycle_clock.cycle += 767;
  spu_tick();
  EXPECT_EQ(spu_output_available(), 0);
  cycle_clock.cycle += 1;
  spu_tick();
  EXPECT_EQ(spu_output_available(), 1);
}

TEST(SpuState, BadFieldsAreRefusedBeforeAnythingChanges) {
  busy_spu();
  std::vector<uint8_t> good(spu_state_size());
  spu_state_save(good.data());
  struct Row {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  };
  // Voice 23 is the last record, so its rows show that checking goes beyond the first voice; the
  // globals start at 512 + 24 * 114 = 3248.
  const size_t v0 = 512, v23 = 512 + 23 * 114, g = 3248;
  const Row rows[] = {
      {"bank above 31", v0 + 12, 32, 4},
      {"negative bank", v0 + 12, 0xFFFFFFFF, 4},
      {"next_bank above 31", v23 + 16, 99, 4},
      {"sample_idx 29", v0 + 82, 29, 4},
      {"negative sample_idx", v23 + 82, 0xFFFFFFFF, 4},
      {"env_phase 4", v0 + 101, 4, 1},
      {"env_phase 255", v23 + 101, 255, 1},
      {"transfer address above 0x7FFFF", g + 0, 0x80000, 4},
      {"half-rate phase 2", g + 31, 2, 1},
      {"odd capture_pos", g + 48, 0x101, 4},
      {"capture_pos 0x400", g + 48, 0x400, 4},
  };
  std::vector<uint8_t> live(spu_state_size());
  for (const Row& r : rows) {
    std::vector<uint8_t> bad = good;
    if (r.width == 4) put32(bad, r.offset, r.value);
    else bad[r.offset] = static_cast<uint8_t>(r.value);
    // Change the live SPU first, so a partial load would show.
    write(0x1AA, 0x8001);
    cycle_clock.cycle += 768 * 3;
    // Taken again for every row, since the rows share one SPU whose clock has moved on by three
    // samples.
    spu_state_save(live.data());
    EXPECT_EQ(spu_state_load(bad.data(), static_cast<uint32_t>(bad.size())), 0) << r.what;
    std::vector<uint8_t> after(spu_state_size());
    spu_state_save(after.data());
    EXPECT_EQ(after, live) << r.what << ": refused load changed the SPU";
  }
  // `good` holds only 3316 bytes, so a size of 6461 has to be refused before the data is read to
  // that length.
  for (uint32_t size : {0u, 3000u, 3315u, 6461u}) EXPECT_EQ(spu_state_load(good.data(), size), 0) << size;
  EXPECT_EQ(spu_state_load(nullptr, 3316), 0);
  // Boundary values that are fine.
  std::vector<uint8_t> ok = good;
  put32(ok, v0 + 82, 28);
  // The largest capture position that is both even and below 0x400.
  put32(ok, g + 48, 0x3FE);
  put32(ok, g + 0, 0x7FFFF);
  ok[v0 + 101] = 3;
  EXPECT_EQ(spu_state_load(ok.data(), static_cast<uint32_t>(ok.size())), 1);
}

TEST(SpuState, BankFormatLoadsAndPlainFormatClearsBankVoices) {
  busy_spu();
  std::vector<uint8_t> plain(spu_state_size());
  spu_state_save(plain.data());
  // Build a bank-format blob: plain part, 24 bank records, trailing value.
  std::vector<uint8_t> banked(6460, 0);
  // Copies 3312 bytes, not 3316: in this format the bank records begin where the plain blob has
  // its last 4 bytes.
  std::copy(plain.begin(), plain.begin() + 3312, banked.begin());
  const size_t rec = 3312;
  banked[rec + 16] = 2;                   // bank voice 0: mode reverb
  banked[rec + 4] = 0xFF;                 // pitch 0x3FFF
  banked[rec + 5] = 0x3F;
  // A bank record is 17 bytes of its own followed by a 114-byte voice record, so the voice offsets
  // used above apply after adding 17.
  put32(banked, rec + 17 + 0, 1);         // active
  put32(banked, rec + 17 + 12, 5);        // bank 5
  put32(banked, rec + 17 + 82, 28);       // a block is due
  ASSERT_EQ(spu_state_load(banked.data(), 6460), 1);
  EXPECT_EQ(spu_state_size(), 6460u);
  EXPECT_EQ(spu_voice_bank_active_mask(), 1u);
  std::vector<uint8_t> bad = banked;
  bad[rec + 131 + 16] = 4;  // bank voice 1: mode above 3
  // The refusal must leave bank voice 0 from the earlier load running, as the next lines depend on
  // it.
  EXPECT_EQ(spu_state_load(bad.data(), 6460), 0);
  run(10);  // the unregistered bank reads the empty block: the voice ends at its next fetch
  EXPECT_EQ(spu_voice_bank_active_mask(), 0u);
  banked[rec + 16] = 0;
  ASSERT_EQ(spu_state_load(banked.data(), 6456 + 4), 1);
  ASSERT_EQ(spu_state_load(plain.data(), 3316), 1);
  EXPECT_EQ(spu_state_size(), 3316u);
  EXPECT_EQ(spu_voice_bank_active_mask(), 0u);
  // Index 24 is the first voice after the 24 hardware ones; `banked` gave it bank 5, which the
  // plain load has to wipe.
  EXPECT_EQ(spu.voices[24].bank, 0);
}

TEST(SpuState, DigestCoversThreeRanges) {
  busy_spu();
  uint32_t a[3], b[3], c[3];
  spu_state_digest(a);
  // A second digest with nothing changed in between shows that taking one does not disturb the
  // state.
  spu_state_digest(b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(a[2], b[2]);
  write(0x1B0, 0x1111);
  spu_state_digest(c);
  EXPECT_NE(c[0], a[0]);
  std::vector<uint8_t> blob(spu_state_size());
  spu_state_save(blob.data());
  EXPECT_EQ(c[0], crc32(blob.data(), 512));
  EXPECT_EQ(c[2], crc32(blob.data() + 3248, 68));
}

// Every field of the plain blob holds a value of its own (within the range a load accepts), so that a change of
// the field order or of a field's width changes the bytes this pins.
TEST(SpuState, FieldOrderIsPinned) {
  fresh();
  uint32_t p = 0;
  // Values depend on call order, so moving, adding or removing a next() call changes the checksum
  // below even when the layout is the same.
  auto next = [&p]() { return ++p * 0x01030507u; };
  // Fields are set directly rather than through the port, where a write could have side effects
  // such as a key-on.
  for (uint16_t& w : spu.regs) w = static_cast<uint16_t>(next());
  for (int n = 0; n < SPU_HW_VOICES; ++n) {
    SpuVoice& v = spu.voices[n];
    v.active = static_cast<int32_t>(next());
    v.cur_addr = next();
    v.repeat_addr = next();
    v.bank = static_cast<int32_t>(next() % 32);
    v.next_bank = static_cast<int32_t>(next() % 32);
    for (int16_t& s : v.samples) s = static_cast<int16_t>(next());
    v.sample_idx = static_cast<int32_t>(next() % 29);
    v.phase = next();
    v.hist1 = static_cast<int16_t>(next());
    v.hist2 = static_cast<int16_t>(next());
    v.flags = static_cast<uint8_t>(next());
    v.env = static_cast<int16_t>(next());
    v.env_counter = static_cast<int32_t>(next());
    v.env_phase = static_cast<uint8_t>(next() % 4);
    // Braced initialisers are evaluated left to right, so the order of these two next() calls is
    // fixed.
    spu.sweep_l[n] = {static_cast<int16_t>(next()), static_cast<int32_t>(next())};
    spu.sweep_r[n] = {static_cast<int16_t>(next()), static_cast<int32_t>(next())};
  }
  spu.transfer_addr = next() & 0x7FFFF;
  spu.key_on_count = next();
  spu.endx = next();
  spu.kon_lo = static_cast<uint16_t>(next());
  spu.kon_hi = static_cast<uint16_t>(next());
  spu.koff_lo = static_cast<uint16_t>(next());
  spu.koff_hi = static_cast<uint16_t>(next());
  spu.irq_flag = static_cast<uint8_t>(next());
  spu.noise_lfsr = static_cast<uint16_t>(next());
  spu.noise_timer = static_cast<int32_t>(next());
  spu.reverb_cur = next();
  spu.reverb_phase = 1;
  spu.reverb_pending_l = static_cast<int32_t>(next());
  spu.reverb_pending_r = static_cast<int32_t>(next());
  spu.reverb_out_l = static_cast<int32_t>(next());
  spu.reverb_out_r = static_cast<int32_t>(next());
  spu.capture_pos = next() & 0x3FE;
  spu.main_l = {static_cast<int16_t>(next()), static_cast<int32_t>(next())};
  spu.main_r = {static_cast<int16_t>(next()), static_cast<int32_t>(next())};
  std::vector<uint8_t> blob(spu_state_size());
  ASSERT_EQ(blob.size(), 3316u);
  spu_state_save(blob.data());
  // The register image first, then voice 0's active word, then the globals from the transfer address on.
  EXPECT_EQ(blob[0], static_cast<uint8_t>(0x01030507u));
  // The 256 registers of 2 bytes use up the first 256 values and 512 bytes, so voice 0 starts with
  // value 257.
  EXPECT_EQ(blob[512], static_cast<uint8_t>(257u * 0x01030507u));
  EXPECT_EQ(crc32(blob.data(), blob.size()), 0xE173CD00u);
  std::vector<uint8_t> again(blob.size());
  ASSERT_EQ(spu_state_load(blob.data(), static_cast<uint32_t>(blob.size())), 1);
  spu_state_save(again.data());
  EXPECT_EQ(again, blob);
}

}  // namespace
