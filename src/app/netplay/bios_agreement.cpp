/*
 * Decides whether the players of a session can share one BIOS dump and words the answer.
 * netplay_bios_agree reduces the reports to a verdict with player indices, and
 * netplay_bios_mismatch_text looks those indices up again, so both need the same report array and
 * count. The digest helpers convert between number and text, with 0 standing for no digest.
 */
#include "app/netplay/bios_agreement.h"

#include <cstdio>
#include <cstring>

#include "input/sio_port.h"

NetplayBiosVerdict netplay_bios_agree(const NetplayBiosReport* players, size_t count) {
  NetplayBiosVerdict v;
  if (players == nullptr) return v;
  bool any_present = false, all_usable = true, all_openbios = true, any_older = false, prefers = false;
  int no_dump = -1, first_digest_player = -1, differ_second = -1;
  uint32_t digest = 0;
  for (size_t i = 0; i < count; ++i) {
    const NetplayBiosReport& p = players[i];
    if (!p.present) continue;
    any_present = true;
    all_openbios = all_openbios && p.openbios_available;
    any_older = any_older || p.older_build;
    prefers = prefers || (p.prefers_dump && !p.older_build);
    // A digest of 0 counts as no dump; such a player is left out of the digest comparison.
    if (!p.usable_dump || p.digest == 0) {
      all_usable = false;
      if (no_dump < 0) no_dump = static_cast<int>(i);
      continue;
    }
    if (first_digest_player < 0) {
      first_digest_player = static_cast<int>(i);
      digest = p.digest;
    } else if (p.digest != digest && differ_second < 0) {
      // Later digests are compared with the first one only: for A, A, B, C the verdict names
      // players 0 and 2.
      differ_second = static_cast<int>(i);
    }
  }
  if (!any_present) return v;
  // One shared dump is used unless nobody needs it: when an older build takes part, all have
  // OpenBIOS and no player on a current build prefers the dump, the verdict stays 0.
  if (all_usable && differ_second < 0 && (prefers || !any_older || !all_openbios)) {
    v.verdict = 1;
    v.digest = digest;
    return v;
  }
  if ((!all_usable || differ_second >= 0) && !all_openbios) {
    v.verdict = 2;
    // A missing dump is reported ahead of differing ones, and then second stays -1.
    if (no_dump >= 0) {
      v.first = no_dump;
    } else {
      v.first = first_digest_player;
      v.second = differ_second;
    }
  }
  return v;
}

std::string netplay_bios_name(uint32_t digest) {
  // CRC-32 of the four console BIOS images a session can agree on.
  static constexpr struct {
    uint32_t digest;
    const char* name;
  } kKnown[] = {{0x37157331u, "SCPH-1001"}, {0xFF3EEB8Cu, "SCPH-5500"}, {0x8D8CB7E4u, "SCPH-5501"}, {0xD786F0B9u, "SCPH-5552"}};
  for (const auto& k : kKnown) {
    if (k.digest == digest) return k.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "BIOS %08x", digest);
  return text;
}

std::string netplay_bios_mismatch_text(const NetplayBiosReport* players, size_t count, const NetplayBiosVerdict& v) {
  // Range and digest are checked here because a verdict for a missing dump carries second as -1.
  const auto usable = [&](int i) {
    return players != nullptr && i >= 0 && static_cast<size_t>(i) < count && players[i].usable_dump &&
           players[i].digest != 0;
  };
  if (usable(v.first) && usable(v.second)) {
    return "Players use different BIOS images (" + netplay_bios_name(players[v.first].digest) + " and " +
           netplay_bios_name(players[v.second].digest) + "), and not everyone has OpenBIOS. Use the same BIOS dump.";
  }
  return "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";
}

const char* netplay_bios_id_name(int id) {
  if (id == 0) return "openbios";
  if (id == 1) return "scph1001";
  return nullptr;
}

std::string netplay_bios_digest_text(uint32_t digest) {
  if (digest == 0) return {};
  char text[9];
  std::snprintf(text, sizeof text, "%08x", digest);
  return text;
}

uint32_t netplay_bios_digest_parse(const char* text) {
  if (text == nullptr) return 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (blank(*text)) ++text;
  uint32_t value = 0;
  int digits = 0;
  // The terminator is no hex digit, so text shorter than eight digits returns 0 before anything
  // past its end is read; "00000000" gives 0 as well.
  for (; digits < 8; ++digits, ++text) {
    const char c = *text;
    uint32_t d = 0;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    value = value << 4 | d;
  }
  while (blank(*text)) ++text;
  return *text == '\0' ? value : 0;
}

void netplay_pads_reconnect() { sio_pads_reconnect(2); }
