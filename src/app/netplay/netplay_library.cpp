#include "app/netplay/netplay_library.h"

#include <cstdio>

namespace {

void put_text(char* text, size_t capacity, const char* what) {
  if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "%s", what);
}

}  // namespace

const NetplaySessionInfo* netplay_session_info() {
  static const NetplaySessionInfo none{};
  return &none;
}

void netplay_stall_status(char* text, size_t capacity, uint32_t* tick, int32_t* lead) {
  put_text(text, capacity, "off");
  if (tick) *tick = 0;
  if (lead) *lead = 0;
}

void netplay_architecture(char* text, size_t capacity, uint32_t* first, uint32_t* second) {
  put_text(text, capacity, "off");
  if (first) *first = 0;
  if (second) *second = 0;
}

void netplay_link_text(char* text, size_t capacity) { put_text(text, capacity, "off"); }

int netplay_lobby_host(char* error, size_t capacity) {
  put_text(error, capacity, "this build has no lobby client");
  return -1;
}

int netplay_lobby_join(char* error, size_t capacity) {
  put_text(error, capacity, "this build has no lobby client");
  return -1;
}

void netplay_bios_identity(char* text, size_t capacity, uint32_t* size, uint32_t* checksum) {
  if (text != nullptr && capacity >= 9) std::snprintf(text, capacity, "%s", "openbios");
  if (size) *size = 0;
  if (checksum) *checksum = 0;
}
