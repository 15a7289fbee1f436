// The session's BIOS agreement and seat assignment check: verdicts, texts and the digest text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/netplay/bios_agreement.h"
#include "app/netplay/seat_check.h"

namespace {

// Runs tables of player reports and seat lists through the BIOS agreement and the seat check. Two
// small builders make the report of a player with or without a usable dump; netplay_bios_agree
// turns an array of reports into a verdict, a digest and two player indices, and the mismatch text
// is built from that same array and verdict. Digest names, text and parsing are checked on their
// own, and the seat rows do not depend on the BIOS part.
constexpr uint32_t k1001 = 0x37157331u;
constexpr uint32_t k5501 = 0x8D8CB7E4u;

// The flags default to false, so a row spells out only what sets its player apart: dump(k1001,
// true, true) has OpenBIOS and an older build but does not ask for the dump.
NetplayBiosReport dump(uint32_t digest, bool openbios = false, bool older = false, bool prefers = false) {
  NetplayBiosReport r;
  r.present = true;
  r.openbios_available = openbios;
  r.usable_dump = true;
  r.older_build = older;
  r.digest = digest;
  r.prefers_dump = prefers;
  return r;
}

NetplayBiosReport no_dump(bool openbios) {
  NetplayBiosReport r;
  r.present = true;
  r.openbios_available = openbios;
  return r;
}

TEST(NetplayBiosAgreement, Verdicts) {
  struct Row {
    const char* what;
    std::vector<NetplayBiosReport> players;
    int verdict;
    uint32_t digest;
    // Indices into players, with absent entries counted: dumps at 0 and 2 around an absent player
    // give 0 and 2. A player without a dump is named alone, so second stays -1.
    int first, second;
    const char* text;  // null: no mismatch text to check
  };
  const NetplayBiosReport absent{};
  // Verdict 1 settles on the shared dump and carries its digest; 0 and 2 leave the digest at 0.
  // Equal dumps still give 0 when everyone has OpenBIOS and one player has an older build, unless
  // a player without an older build prefers the dump. Different or missing dumps also give 0 if
  // all present players have OpenBIOS, and 2 otherwise.
  const Row rows[] = {
      {"same dump", {dump(k1001), dump(k1001)}, 1, k1001, -1, -1, nullptr},
      {"same dump, all with OpenBIOS, no older build", {dump(k1001, true), dump(k1001, true)}, 1, k1001, -1, -1, nullptr},
      {"same dump, all with OpenBIOS, an older build", {dump(k1001, true, true), dump(k1001, true)}, 0, 0, -1, -1,
       nullptr},
      {"an older build, but another player asks for the dump", {dump(k1001, true, true), dump(k1001, true, false, true)},
       1, k1001, -1, -1, nullptr},
      {"the older build's own request does not count", {dump(k1001, true, true, true), dump(k1001, true)}, 0, 0, -1, -1,
       nullptr},
      {"an older build without OpenBIOS everywhere", {dump(k1001, false, true), dump(k1001, true)}, 1, k1001, -1, -1,
       nullptr},
      {"different dumps", {dump(k1001), absent, dump(k5501)}, 2, 0, 0, 2,
       "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has OpenBIOS. Use the same BIOS "
       "dump."},
      {"unknown dump named by digest", {dump(0x12AB00CDu), dump(k5501)}, 2, 0, 0, 1,
       "Players use different BIOS images (BIOS 12ab00cd and SCPH-5501), and not everyone has OpenBIOS. Use the same "
       "BIOS dump."},
      {"a player without a dump", {dump(k1001), no_dump(false)}, 2, 0, 1, -1,
       "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS."},
      {"different dumps, everyone has OpenBIOS", {dump(k1001, true), dump(k5501, true)}, 0, 0, -1, -1, nullptr},
      {"no dumps, everyone has OpenBIOS", {no_dump(true), no_dump(true)}, 0, 0, -1, -1, nullptr},
      {"absent players do not count", {absent, dump(k5501), absent}, 1, k5501, -1, -1, nullptr},
      {"nobody present", {absent, absent}, 0, 0, -1, -1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const NetplayBiosVerdict v = netplay_bios_agree(r.players.data(), r.players.size());
    EXPECT_EQ(v.verdict, r.verdict);
    EXPECT_EQ(v.digest, r.digest);
    EXPECT_EQ(v.first, r.first);
    EXPECT_EQ(v.second, r.second);
    if (r.text) {
      EXPECT_EQ(netplay_bios_mismatch_text(r.players.data(), r.players.size(), v), r.text);
    }
  }
  // A null array is accepted even with a count of 3, and answers like a session with nobody
  // present.
  EXPECT_EQ(netplay_bios_agree(nullptr, 3).verdict, 0);
}

TEST(NetplayBiosAgreement, NamesAndDigestText) {
  EXPECT_EQ(netplay_bios_name(0xFF3EEB8Cu), "SCPH-5500");
  EXPECT_EQ(netplay_bios_name(0xD786F0B9u), "SCPH-5552");
  EXPECT_EQ(netplay_bios_name(1), "BIOS 00000001");
  EXPECT_STREQ(netplay_bios_id_name(0), "openbios");
  EXPECT_STREQ(netplay_bios_id_name(1), "scph1001");
  EXPECT_EQ(netplay_bios_id_name(2), nullptr);
  // Digest 0 means "none" and gives empty text; other values are padded to eight lowercase digits.
  EXPECT_EQ(netplay_bios_digest_text(0), "");
  EXPECT_EQ(netplay_bios_digest_text(0xAB), "000000ab");
  struct Row {
    const char* text;
    uint32_t want;
  };
  // Exactly eight hex digits are accepted, in either case, with blanks allowed around but not
  // inside them. "0x8d8cb7" has the right length but fails on the x. Failure returns 0, the same
  // value as no digest.
  const Row rows[] = {{"8d8cb7e4", k5501}, {"  8D8CB7E4\t", k5501}, {"8d8cb7e", 0},   {"8d8cb7e4f", 0},
                      {"8d8c b7e4", 0},   {"0x8d8cb7", 0},        {"", 0},          {nullptr, 0},
                      {"0000000g", 0},    {"00000001", 1}};
  for (const Row& r : rows) EXPECT_EQ(netplay_bios_digest_parse(r.text), r.want) << (r.text ? r.text : "(null)");
}

TEST(NetplaySeatCheck, Results) {
  struct Row {
    const char* what;
    int32_t slots;
    std::vector<NetplaySeat> seats;
    int want;
  };
  // Each seat is a connection followed by its slot; slot 0 is the host's, so n slots need guests
  // on 1 to n-1. Some rows also fix which result wins: {7, 1}, {8, 1} in three slots leaves slot 2
  // empty, yet the duplicate (3) is reported before the gap (4).
  const Row rows[] = {
      {"two slots, one guest", 2, {{7, 1}}, 0},
      {"four slots, three guests in any order", 4, {{3, 2}, {9, 1}, {4, 3}}, 0},
      {"slot count too small", 1, {{7, 1}}, 1},
      {"slot count too large", 33, {{7, 1}}, 1},
      {"no seats", 2, {}, 1},
      {"nine seats", 10, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}, 1},
      {"unknown connection", 2, {{-1, 1}}, 1},
      {"seat on the host's slot", 2, {{7, 0}}, 2},
      {"seat beyond the slots", 3, {{7, 1}, {8, 3}}, 2},
      {"one connection twice", 3, {{7, 1}, {7, 2}}, 3},
      {"two connections for one slot", 3, {{7, 1}, {8, 1}}, 3},
      {"a slot without a connection", 4, {{7, 1}, {8, 3}}, 4},
      {"32 slots cannot be covered by eight seats", 32, {{1, 1}}, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(netplay_seat_check(r.slots, r.seats.empty() ? nullptr : r.seats.data(),
                                 static_cast<int32_t>(r.seats.size())),
              r.want);
  }
  const char* texts[] = {"ok", "bad arguments", "a connected seat holds no session slot", "two connections for one seat",
                         "a session slot has no connection", "unknown"};
  for (int i = 0; i <= 5; ++i) EXPECT_STREQ(netplay_seat_check_text(i), texts[i]);
  EXPECT_STREQ(netplay_seat_check_text(-1), "unknown");
}

}  // namespace
