// Constants tied to the original title and the retail BIOS whose kernel code it relies on: guest addresses and
// program counters that some runtime rules name. They live together so that another title replaces them in
// one place. Rules keyed to them fire only on the matching BIOS image or title, never on our own BIOS or
// default title.
#pragma once

#include <cstdint>

struct CoreTitleProfile {
  // CRC-32 of the retail BIOS image whose kernel code the rules below name ("BIOS X").
  uint32_t bios_x_crc32;
  // Word stores to RAM address 0 from these ROM pcs are dropped on BIOS X.
  uint32_t null_store_rom_pcs[4];
  // ...and from these game pcs on the original title only.
  uint32_t null_store_title_pcs[2];
  // Word stores to RAM address 0 from these kernel-copy pcs, on BIOS X with the code intact, are dropped.
  uint32_t null_store_kernel_pcs[4];
  // Low-vector store guard: stores to RAM bytes 0..15 from this pc on BIOS X with the code intact.
  uint32_t low_vector_store_pc;
  // Memory-card event guard (switch "PSX_KELP_CARD_EVCB_PROTECT").
  uint32_t card_event_store_pc;
  // The BIOS GPU-send routine whose GP0 words come from RAM at a0 - 4.
  uint32_t gp0_send_pc;
  // RAM word whose stores the word watch ring records.
  uint32_t watched_ram_word;
  // ROM offset of a kernel pc's source word: ram offset + low_rom_delta below 0x10000,
  // ram offset - high_rom_delta from high_code_start up.
  uint32_t low_rom_delta;
  uint32_t high_code_start;
  uint32_t high_rom_delta;
  // Kernel lookup key of BIOS X that a dispatch leaves unexecuted.
  uint32_t unexecuted_kernel_key;
  // Game callback table and mask word quoted by the misaligned-access report of generated code.
  uint32_t adel_callback_table;
  uint32_t adel_mask_word;
  // Dispatch targets the dispatcher's hot counters follow (the second also by the boundary probe).
  uint32_t hot_dispatch_targets[2];
  // The page that holds the vertical-sync routine's pointer variables (its LUI value).
  uint32_t vsync_pointer_page;
};

inline constexpr CoreTitleProfile kCoreTitleProfile = {
    0x1C24E0B6u,
    {0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u},
    {0x80012434u, 0x800125ACu},
    {0x80056EB4u, 0x800585E4u, 0x80058788u, 0x80059C50u},
    0x00000F00u,
    0x00001CE4u,
    0x80050B1Cu,
    0x00079D44u,
    0xFB00u,
    0x50000u,
    0x18000u,
    0x00000E10u,
    0x800DFEE0u,
    0x800DFF0Cu,
    {0x80046264u, 0x8001A954u},
    0x80090000u,
};

// Whether the running game is the original title these constants describe. Start-up sets it from the game
// configuration's identity; our default title and tests leave it false.
bool title_is_original();
void title_set_original(bool original);

// BIOS X: the active BIOS descriptor's CRC-32 equals the profile's.
bool title_bios_is_x();

// The code at `pc` still equals the ROM word it was copied from (kernel pcs only; others are never intact).
bool title_code_intact(uint32_t pc);
