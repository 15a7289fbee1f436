// Test libraries: a small C file over guest/overlay_abi.h, compiled at test time into a cache folder with its
// manifest, the way the compile step leaves them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

// The library's C text. Macros select what it lacks or gets wrong: NO_INIT, NO_FLUSH, BAD_ABI, PAIR_ID, what it
// has besides: ZERO_EXPORT, and what it does instead: NESTED.
inline const char* test_library_source() {
  return R"(#include "guest/overlay_abi.h"
#define EXPORT __attribute__((visibility("default")))
static const OverlayHostTable* host;
static uint32_t pending;
#ifdef BAD_ABI
EXPORT uint32_t overlay_abi(void) { return 0x2001Du; }
#else
EXPORT uint32_t overlay_abi(void) { return OVERLAY_ABI_TAG; }
#endif
#ifdef PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef NO_INIT
EXPORT int overlay_init(const OverlayHostTable* t) { host = t; return 0; }
#endif
#ifndef NO_FLUSH
EXPORT void overlay_flush_cycles(void) {
  uint32_t n = pending;
  pending = 0;
  if (n != 0) ((OverlayFlushCyclesFn)host->slot[OVERLAY_SLOT_FLUSH_CYCLES])(n);
}
#endif
/* v0 = a0 * 3 + 1, and back to the caller; with NESTED, twice what the guest function at 0x80100300 returns for a0,
   called through the host. */
EXPORT void func_80100000(CpuContext* ctx) {
#ifdef NESTED
  const uint32_t ra = ctx->gpr[31];
  ctx->gpr[31] = 0x80100600u;
  const uint32_t v0 = ((OverlayCallGuestFn)host->slot[OVERLAY_SLOT_CALL_GUEST])(ctx, 0x80100300u, 0x80100600u);
  ctx->gpr[31] = ra;
  ctx->gpr[2] = v0 * 2u;
  ctx->pc = 0;
  return;
#endif
#ifndef BIAS
#define BIAS 0
#endif
  ctx->gpr[2] = ctx->gpr[4] * 3u + 1u + BIAS;
  pending += 8;
  ctx->pc = 0;
}
/* Gives the call back to the interpreter. */
EXPORT void func_80100100(CpuContext* ctx) {
  ((OverlayDeclineFn)host->slot[OVERLAY_SLOT_DECLINE])(ctx, 7, 8);
}
/* addiu v0, a0, 1 six times, jr ra, nop, as the translator compiles it: its two cache lines fetched, one cycle
   an instruction. */
EXPORT void func_80100300(CpuContext* ctx) {
  OverlayFetchFn fetch = (OverlayFetchFn)host->slot[OVERLAY_SLOT_ICACHE_FETCH];
  fetch(ctx, 0x80100300u);
  pending += 4;
  fetch(ctx, 0x80100310u);
  pending += 4;
  ctx->gpr[2] = ctx->gpr[4] + 1u;
  ctx->last_load_reg = ctx->pending_load_reg; /* the load-delay steps commit what was pending: nothing */
  ctx->pc = ctx->gpr[31];
}
/* Rewrites a word of its own code while it runs. */
EXPORT void func_80100400(CpuContext* ctx) {
  *(uint32_t*)host->slot[OVERLAY_SLOT_LAST_STORE_PC] = 0x80100404u;
  ctx->write32(0x80100408u, 0);
  ctx->pc = ctx->gpr[31];
}
/* An export the manifest does not name. */
EXPORT void func_80100200(CpuContext* ctx) { ctx->gpr[2] = 0; }
#ifdef ZERO_EXPORT
/* A function export whose value is 0: it names no function. */
EXPORT void func_00000000(CpuContext* ctx) { ctx->gpr[2] = 0; }
#endif
)";
}

inline bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline bool write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  return std::fclose(f) == 0;
}

// Compiles the C file `c_path` to `library_path` with `defines` (" -DNO_INIT" ...) as the compile step does, by
// cc or, with `tcc`, by tcc; the error text on failure.
inline std::string compile_c_library(const std::string& c_path, const std::string& library_path,
                                     const std::string& defines, bool tcc = false) {
#ifdef CV_CC
#ifdef CV_TCC
  const std::string compiler = tcc ? CV_TCC " -shared" : CV_CC " -O2 -shared -fPIC -fvisibility=hidden -Wl,-z,defs";
#else
  if (tcc) return "no tcc";
  const std::string compiler = CV_CC " -O2 -shared -fPIC -fvisibility=hidden -Wl,-z,defs";
#endif
  const std::string cmd = compiler + " -I" CV_SOURCE_DIR "/src" + defines + " -o '" + library_path + "' '" + c_path +
                          "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "compile failed: " + cmd;
  return "";
#else
  (void)c_path;
  (void)library_path;
  (void)defines;
  (void)tcc;
  return "no C compiler";
#endif
}

// Compiles the test library to `library_path` (see compile_c_library).
inline std::string compile_test_library(const std::string& library_path, const std::string& defines,
                                        bool tcc = false) {
  const std::string c_path = library_path + ".c";
  if (!write_text(c_path, test_library_source())) return "cannot write " + c_path;
  return compile_c_library(c_path, library_path, defines, tcc);
}
