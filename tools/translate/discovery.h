// Function discovery: which guest addresses start functions, where each function's code lies, and which
// addresses inside it are blocks and resume points. Functions come from seeds, ELF symbols, the BIOS's
// call-vector tables and jump tables, then from everything their code reaches; whole-image discovery also
// starts functions at the code that nothing reaches. The rest falls to the interpreter at run time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guest_image.h"

enum class DiscoveryMode : uint8_t { Reachable, WholeImage };

struct JumpTable {
  uint32_t jr_address = 0;  // the JR that indexes the table
  uint32_t table = 0;       // run address of the table
  uint32_t count = 0;
  std::vector<uint32_t> targets;
};

struct GuestFunction {
  uint32_t entry = 0;  // canonical run address
  uint32_t end = 0;    // run address just past the last instruction compiled
  std::string name;    // from a symbol when there is one
  std::set<uint32_t> blocks;         // block starts (the entry, branch targets, fall-throughs, returns)
  std::set<uint32_t> resume_points;  // every block start but the entry, and every return address
  std::set<uint32_t> code;            // addresses of every instruction compiled (delay slots included)
  std::vector<JumpTable> jump_tables;
  bool falls_through = false;  // the last instruction runs on into the next function's entry
};

struct DiscoveryInput {
  std::vector<uint32_t> seeds;
  std::map<uint32_t, std::string> symbols;  // run address -> name
  DiscoveryMode mode = DiscoveryMode::Reachable;
  bool strict = true;
  // Code ranges scanned by whole-image discovery (run addresses, end exclusive): the executable sections when
  // the image comes with its ELF file, so that read-only data starts no function.
  std::vector<std::pair<uint32_t, uint32_t>> code_ranges;
};

struct DiscoveryResult {
  std::map<uint32_t, GuestFunction> functions;  // by entry
  std::vector<uint32_t> external_targets;       // transfers out of the image (the runtime dispatches them)
  std::vector<std::string> warnings;            // non-strict: code dropped to the interpreter
  std::vector<uint32_t> rejected;               // entries named by the image whose code could not be compiled
};

// Entries named by a BIOS call-vector table: `count` words at the table's home address in the image.
std::vector<uint32_t> discovery_vector_entries(const GuestImage& image, uint32_t table_rom_addr, uint32_t count);

// Reads a seed list: one hexadecimal address per line, an optional name after it, "#" starts a comment.
bool discovery_read_seeds(const std::string& path, std::vector<uint32_t>& out, std::string& message);

// Runs discovery. False with a message naming the address when strict discovery meets a word it cannot
// translate (a reserved or unsupported instruction, or code running off the image).
bool discover_functions(const GuestImage& image, const DiscoveryInput& input, DiscoveryResult& out,
                        std::string& message);
