// Instruction words from the cross-assembler, one word per line of assembly text: tests name instructions
// the way a reader of the game's code would and let a tool no one here wrote encode them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cvtest {

inline std::vector<uint32_t> mips_assemble(const std::vector<std::string>& lines, const std::filesystem::path& dir) {
  const std::filesystem::path src = dir / "words.s", obj = dir / "words.o", bin = dir / "words.bin";
  {
    std::ofstream out(src);
    out << ".set noreorder\n.set noat\n.set nomacro\n.text\n";
    for (const std::string& l : lines) out << l << "\n";
  }
  const std::string cmd = "mipsel-linux-gnu-as -march=r3000 -EL -o '" + obj.string() + "' '" + src.string() +
                          "' && mipsel-linux-gnu-objcopy -O binary -j .text '" + obj.string() + "' '" + bin.string() +
                          "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(bin, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    words.push_back(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                    (static_cast<uint32_t>(bytes[i + 3]) << 24));
  }
  // The section is padded to its alignment; the padding words are not ours.
  EXPECT_GE(words.size(), lines.size()) << "one word per line";
  if (words.size() > lines.size()) words.resize(lines.size());
  return words;
}

}  // namespace cvtest
