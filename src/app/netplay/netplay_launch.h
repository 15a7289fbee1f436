// The netplay launch record: what the command line and the environment ask of a netplay session. This build
// has no netplay library, so a requested session always ends start-up with the start-failure line.
#pragma once

#include <cstdint>

struct NetplayLaunch {
  int32_t enabled = 0;  // netplay requested
  int32_t slot = 0;
  int32_t slots = 0;
  int32_t input_player = 0;
  int32_t delay = 0;
  int32_t prediction = 0;
  uint32_t session_id = 0;
  char bind[64] = {};
  char peer[64] = {};
  int32_t transport = 0;
  int32_t force_turn = 0;
  int32_t mode = 0;  // 0 delay, 1 rollback
  int32_t guest_memcard = 0;
  int32_t host_spectates = 0;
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
