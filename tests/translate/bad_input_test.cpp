// The translator's inputs are outside files: garbage images and damaged ELF files end in a message (or in
// code left to the interpreter), never in a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include "bios_unit.h"
#include "discovery.h"
#include "elf_symbols.h"
#include "game_unit.h"

namespace fs = std::filesystem;

namespace {

// Feeds damaged input to the translator and accepts either success or a failure that explains
// itself; a crash ends the test program. The first test builds images in memory, runs discovery on
// them and, where functions were found, writes the translated unit to a scratch folder. The second
// cuts short or corrupts a good ELF file and reads its code symbols. Both use fixed random seeds,
// so a failing round comes back on the next run.
TEST(TranslatorBadInput, RandomImagesNeverCrashDiscoveryOrEmission) {
  std::mt19937 rng(20261217);
  const fs::path dir = fs::temp_directory_path() / ("cv_bad_input_" + std::to_string(::getpid()));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    GameUnitInput u;
    ImageSegment s;
    s.name = "text";
    s.run = s.home = 0x80010000u;
    s.size = 0x2000;
    s.file_offset = 0;
    s.key = KeyForm::Run;
    u.image.segments.push_back(s);
    u.image.bytes.resize(s.size);
    for (auto& b : u.image.bytes) b = static_cast<uint8_t>(rng());
    // Some rounds look more like code: mostly ALU words and jumps.
    if (round % 2 == 1) {
      for (size_t i = 0; i + 4 <= u.image.bytes.size(); i += 4) {
        const uint32_t kinds[] = {0x24000000u, 0x00000021u, 0x10000000u, 0x0C000000u, 0x03E00008u, 0x8C000000u};
        // The mask leaves the opcode in the top six bits and the function code in the low six
        // alone, and varies register and shift fields.
        uint32_t w = kinds[rng() % 6] | (rng() & 0x03FF07C0u);
        // Keeps JAL targets inside the image: 0x7FF words above 0x80010000 is 0x80011FFC, the last
        // word of the 0x2000 bytes.
        if ((w >> 26) == 3) w = 0x0C000000u | (0x80010000u >> 2 & 0x03FFFFFFu) | (rng() & 0x7FFu);
        std::memcpy(&u.image.bytes[i], &w, 4);
      }
    }
    DiscoveryInput in;
    in.seeds = {0x80010000u, 0x80010400u, 0x80011000u};
    // Every third round is strict, which takes in both pure noise (0, 6) and code-like rounds (3,
    // 9).
    in.strict = round % 3 == 0;
    in.mode = DiscoveryMode::WholeImage;
    in.code_ranges = {{0x80010000u, 0x80012000u}};
    std::string message;
    const bool ok = discover_functions(u.image, in, u.discovery, message);
    if (!ok) {
      EXPECT_NE(message.find("0x"), std::string::npos) << message;  // names an address
      continue;
    }
    if (u.discovery.functions.empty()) continue;
    u.stem = "fuzz";
    if (!game_unit_write(u, (dir / std::to_string(round)).string(), message)) {
      EXPECT_FALSE(message.empty());
    }
  }
  fs::remove_all(dir);
}

TEST(TranslatorBadInput, DamagedElfFilesGiveMessages) {
#ifdef CV_TRANSLATE_FIXTURES
  std::ifstream in(std::string(CV_TRANSLATE_FIXTURES) + "/jumptable.elf", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fixture that cannot be opened reads as empty, and the modulo by its size below would then
  // divide by zero.
  ASSERT_GT(good.size(), 64u);
  const fs::path p = fs::temp_directory_path() / ("cv_bad_elf_" + std::to_string(::getpid()));
  std::mt19937 rng(7);
  int failures = 0;
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    if (round < 40) {
      // Lengths run from 0 bytes in round 0 to 39/40 of the file in round 39.
      bytes.resize(bytes.size() * static_cast<size_t>(round) / 40);  // truncated
    } else {
      for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the reader opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<ElfCodeSymbol> symbols;
    std::string message;
    if (!elf_code_symbols(p.string(), symbols, message)) {
      ++failures;
      EXPECT_FALSE(message.empty());
    }
  }
  // Four changed bytes may fall where the reader does not look, so later rounds may succeed; the
  // 40 truncated ones are enough to reach this count.
  EXPECT_GE(failures, 40);
  fs::remove(p);
#else
  GTEST_SKIP() << "no cross tools";
#endif
}

}  // namespace
