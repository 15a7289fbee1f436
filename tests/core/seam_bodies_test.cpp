// The program and the test programs run one body of each seam between the core and the generated code:
// every symbol in the table is a strong definition in both binaries, of the same size (no weak stand-in
// that link order could pick in one and not the other). And no object the program is made of declares a weak
// symbol of its own: neither a weak reference (a lookup that silently reads null when its unit is missing) nor
// a weak body outside the compiler's own groups of inline functions and templates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// Weak symbols that the source asked for, from nm's System V table of the archives and objects: undefined weak
// references of ours (the toolchain's own start with an underscore), and weak definitions placed in a plain
// section (the compiler puts inline functions and template instances in sections of their own, named after
// the symbol: ".text._Z...").
std::vector<std::string> declared_weak(const std::vector<std::string>& inputs) {
  std::string cmd = std::string(CV_NM) + " --format=sysv";
  for (const std::string& input : inputs) cmd += " '" + input + "'";
  cmd += " 2>/dev/null | grep -E '[|] *[wvWV] *[|]'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {"cannot run nm"};
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
    size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    return s.substr(a);
  };
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string c; std::getline(row, c, '|');) cols.push_back(trim(c));
    if (cols.size() < 7) continue;
    const std::string& name = cols[0];
    const std::string& section = cols[6];
    if (name.empty() || (name[0] == '_' && name.rfind("_Z", 0) != 0)) continue;
    const bool reference = section == "*UND*";
    const bool plain = section == ".text" || section == ".data" || section == ".bss" || section == ".rodata" ||
                       section == ".data.rel.ro" || section == ".data.rel.ro.local";
    if (reference || plain) out.push_back(name + (reference ? " (weak reference)" : " (weak body in " + section + ")"));
  }
  pclose(p);
  return out;
}

TEST(SeamBodies, NoObjectOfTheProgramDeclaresAWeakSymbol) {
  std::stringstream list{std::string(CV_PROGRAM_INPUTS)};
  std::vector<std::string> inputs;
  for (std::string input; std::getline(list, input, '|');) {
    if (input.empty()) continue;
    EXPECT_TRUE(std::filesystem::exists(input)) << input;
    inputs.push_back(input);
  }
  EXPECT_GE(inputs.size(), 18u);
  for (const std::string& w : declared_weak(inputs)) ADD_FAILURE() << w;
}

}  // namespace
