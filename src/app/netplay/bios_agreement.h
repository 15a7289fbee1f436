// The players' BIOS agreement of a session: from each player's BIOS report, whether everyone can run one BIOS
// dump, or the text that explains why not. The identity digest of a BIOS image is its CRC-32 (the numbers of the
// console BIOS catalogue). Nothing calls these without the netplay library; the library's exchange does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NetplayBiosReport {
  bool present = false;            // the player takes part
  bool openbios_available = false;
  bool usable_dump = false;        // a BIOS dump this game runs on
  bool older_build = false;        // the player runs an older program build
  uint32_t digest = 0;             // the dump's identity digest (0 none)
  bool prefers_dump = false;       // the player asks for the dump
};

struct NetplayBiosVerdict {
  int verdict = 0;   // 0 no agreement needed (everyone falls back to OpenBIOS), 1 use `digest`, 2 mismatch
  uint32_t digest = 0;
  int first = -1;    // mismatch: the first player without a usable dump, or the first of two that differ
  int second = -1;   // the second of two that differ; -1 when none
};

NetplayBiosVerdict netplay_bios_agree(const NetplayBiosReport* players, size_t count);
// The mismatch text: both BIOS images named when both indices name players with a digest, else the text for a
// player without a usable dump.
std::string netplay_bios_mismatch_text(const NetplayBiosReport* players, size_t count, const NetplayBiosVerdict& v);
// "SCPH-1001", "SCPH-5500", "SCPH-5501", "SCPH-5552" for the known digests, else "BIOS %08x".
std::string netplay_bios_name(uint32_t digest);
// BIOS ids: 0 "openbios", 1 "scph1001", else null.
const char* netplay_bios_id_name(int id);
// "%08x", empty for 0.
std::string netplay_bios_digest_text(uint32_t digest);
// Exactly eight hexadecimal digits with optional surrounding blanks; anything else gives 0.
uint32_t netplay_bios_digest_parse(const char* text);
// Reconnects both emulated pads (what the pads step of a netplay start-up does directly).
void netplay_pads_reconnect();
