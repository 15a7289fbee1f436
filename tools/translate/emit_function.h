// C++ for one guest function in the continuation-passing shape: prologue with the resume switch, every
// block's start duties, every instruction's step and work, the transfers with their flush and interrupt
// check, and the epilogue.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "guest_image.h"

enum class UnitKind : uint8_t { Bios, Game };

struct PatchWindow {
  uint32_t start = 0;  // run address
  uint32_t end = 0;    // exclusive
};

struct EmitContext {
  const GuestImage* image = nullptr;
  UnitKind unit = UnitKind::Bios;
  std::vector<PatchWindow> patch_ranges;  // BIOS: kernel code the guest may rewrite
  // Jumps (run addresses) that end an exception handler's path somewhere other than the interrupted code.
  // An ordinary exception return (JR with RFE in its delay slot) is not one: it leaves with pc = EPC and the
  // host frame that delivered the interrupt resumes the interrupted code itself.
  std::vector<uint32_t> handler_exits;
  // Game configuration sites (physical addresses): before the instruction at a mod instruction site the
  // mod hook runs; before one at a draw-distance clamp site (with the word the site expects) the clamp runs
  // while clamping is in effect, as the interpreter does both.
  std::vector<uint32_t> mod_sites;
  std::vector<std::pair<uint32_t, uint32_t>> clamp_sites;  // {physical address, expected word}
  // Test-only: the instruction at this address is compiled wrongly (its result off by one), so that
  // verification can be shown to catch a miscompiled instruction. 0 = none.
  uint32_t miscompile_at = 0;
  // Native overlay code: C that reaches the runtime only through the overlay host table (guest/overlay_abi.h).
  // Every block takes the general form (no fast form, no runs of steps, one host function per guest function),
  // and instructions that need a service the table does not carry (COP0, BREAK, words decided at run time)
  // refuse the function, which then stays with the interpreter. With `unit` Bios this is a BIOS module's C:
  // the same general form, in the BIOS unit's continuation shape (calls leave to the dispatch loop), with the
  // BIOS module host table's services for what the overlay table lacks (bios_module_unit.cpp).
  bool overlay_c = false;
};

// Host name of the generated function for a guest function (by its lookup key).
std::string emit_function_name(const GuestImage& image, uint32_t entry);
// The first lines of a C++ source of generated functions, before any include (so that every function of the
// source, the support's inline ones too, is compiled alike): no straight-line vectorization. Generated code
// writes guest registers one word at a time and reads them back on the next pass of a loop; merged into one
// vector store, the narrow reads that follow wait for it (the translated ALU loop ran at half speed).
const char* emit_source_options();
// The resume key of an address: its home address in KSEG1 form (BIOS) or its own address (game).
uint32_t emit_resume_key(const EmitContext& ec, uint32_t run);

// Appends the function's definition to `out`. False with a message when an instruction cannot be compiled.
bool emit_function(const EmitContext& ec, const GuestFunction& f, uint32_t next_entry, std::string& out,
                   std::string& message);
