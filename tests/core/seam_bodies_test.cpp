// The program and the test programs run one body of each seam between the core and the generated code:
// every symbol in the table is a strong definition in both binaries, of the same size (no weak stand-in
// that link order could pick in one and not the other).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

struct Symbol {
  char type;
  unsigned long size;
};

// Demangled name up to its parameter list -> type letter and size, from nm.
std::map<std::string, Symbol> defined_symbols(const std::string& binary) {
  std::map<std::string, Symbol> out;
  const std::string cmd = std::string(CV_NM) + " -C -S --defined-only '" + binary + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    unsigned long address = 0, size = 0;
    char type = 0;
    int used = 0;
    if (std::sscanf(line, "%lx %lx %c %n", &address, &size, &type, &used) != 3 || used == 0) continue;
    std::string name(line + used);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const size_t paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    out.emplace(name, Symbol{type, size});
  }
  pclose(p);
  return out;
}

TEST(SeamBodies, TheProgramAndTheTestsLinkTheSameStrongBodies) {
  const auto program = defined_symbols(CV_CORVALINE_BINARY);
  std::error_code ec;
  const auto tests = defined_symbols(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  ASSERT_FALSE(program.empty()) << CV_CORVALINE_BINARY;
  ASSERT_FALSE(tests.empty());
  const char* const seams[] = {
      "vsync_hle_try_skip", "segment_miss_note",       "hle_override_callback", "bios_hle_kernel_hook",
      "bios_hle_configure", "text_guard_ranges_match", "irq_check_once",        "kernel_bless_check",
  };
  for (const char* name : seams) {
    SCOPED_TRACE(name);
    const auto a = program.find(name), b = tests.find(name);
    ASSERT_NE(a, program.end());
    ASSERT_NE(b, tests.end());
    EXPECT_TRUE(a->second.type == 'T' || a->second.type == 'B' || a->second.type == 'D') << a->second.type;
    EXPECT_EQ(a->second.type, b->second.type);
    EXPECT_EQ(a->second.size, b->second.size);
  }
}

}  // namespace
