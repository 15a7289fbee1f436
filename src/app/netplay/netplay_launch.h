// The netplay launch record: what the command line and the environment ask of a netplay session. This build
// has no netplay library, so a requested session always ends start-up with the start-failure line.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayLaunch {
  int32_t enabled = 0;  // netplay requested
  int32_t slot = 0;
  int32_t host_spectates = 0;
  int32_t slots = 2;
  int32_t input_player = -1;  // above 1 (-1 included): automatic
  int32_t delay = 2;
  int32_t prediction = 4;
  int32_t force_turn = 0;
  int32_t transport = 0;  // 0 default, 1 ICE, 2 LAN
  int32_t mode = 0;       // 0 delay, 1 rollback
  int32_t guest_memcard = 0;
  char mod_fingerprint[65] = {};
  uint32_t session_id = 1;
  char bind[64] = "0.0.0.0:7777";
  char peer[64] = {};
};

// Zero-fills the record and sets its defaults; does nothing for null.
void netplay_launch_defaults(NetplayLaunch* launch);
// Applies the "PSX_NETPLAY" and "PSX_NET_*" variables.
void netplay_launch_from_env(NetplayLaunch* launch);
// Copies at most 63 characters of `text` into a 64-byte field.
void netplay_copy_text(char (&field)[64], const char* text);
// The start of a requested session. The library is absent: always -1.
int netplay_start(const NetplayLaunch* launch);
// "corvaline: netplay start failed (%d) — ..." on standard error.
void netplay_start_failed_report(int code, const NetplayLaunch* launch);
// The user-facing text of a failed start (see the categories of the socket stage); writes at most `size`
// bytes including the terminator.
void netplay_start_failure_text(int code, bool library_present, const char* bind, const char* peer, int category,
                                int system_error, const char* system_text, char* out, size_t size);
// The text shown when a match ends for `reason`, or null when the reason has none.
const char* netplay_match_end_text(const char* reason);
