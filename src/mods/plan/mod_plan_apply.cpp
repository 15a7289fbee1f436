/*
 * Puts a mod plan into the running game by two routes: RAM patches when execution reaches the
 * trigger address, and disc patches and overlays as sectors are read. Patches on both routes
 * compare the bytes present with the expected ones before writing. After a savestate restore the
 * RAM patches are written again and the plugins are called. The routes share flags in the runtime
 * state: a rejected RAM plan still counts as applied, which keeps the trigger from firing again,
 * while a disc mismatch sets a separate flag that stops disc changes.
 */
#include "mods/mod_plan_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/bus.h"
#include "core/code_validity.h"
#include "mods/mod_disc.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_runtime_state.h"

using CorvalineV4::ModPlan;
using CorvalineV4::ModPlanPatch;

namespace {

bool is_ram(const ModPlanPatch& p) { return p.target == CorvalineV4::kModTargetMainExe; }

// The first main_exe byte that is not what the plan expects, or false when every one is. With `written`, a byte
// already equal to what the plan writes there is accepted too.
bool guard_fails(const ModPlan& plan, const std::unordered_map<uint32_t, uint8_t>* written, uint32_t& at) {
  for (const ModPlanPatch& p : plan.patches) {
    if (!is_ram(p)) continue;
    for (size_t i = 0; i < p.expected.size(); ++i) {
      const uint32_t address = uint32_t(p.address) + uint32_t(i);
      const uint8_t got = uint8_t(bus_read8(address));
      if (got == p.expected[i]) continue;
      if (written != nullptr) {
        const auto w = written->find(address);
        if (w != written->end() && w->second == got) continue;
      }
      at = address;
      return true;
    }
  }
  return false;
}

// Maps each RAM address to the byte the plan leaves there. Patches are visited in the order they
// are written, so where two overlap the later one wins here as it does in memory.
std::unordered_map<uint32_t, uint8_t> plan_bytes(const ModPlan& plan) {
  std::unordered_map<uint32_t, uint8_t> bytes;
  for (const ModPlanPatch& p : plan.patches) {
    if (!is_ram(p)) continue;
    if (p.sparse_writes.empty()) {
      for (size_t i = 0; i < p.replacement.size(); ++i) bytes[uint32_t(p.address) + uint32_t(i)] = p.replacement[i];
    }
    for (const CorvalineV4::ModPlanSparseWrite& f : p.sparse_writes) {
      for (size_t i = 0; i < f.bytes.size(); ++i) bytes[uint32_t(p.address + f.offset) + uint32_t(i)] = f.bytes[i];
    }
  }
  return bytes;
}

// Writes every RAM patch in plan order; the number written.
size_t write_ram_patches(const ModPlan& plan) {
  size_t n = 0;
  for (const ModPlanPatch& p : plan.patches) {
    if (!is_ram(p)) continue;
    mod_patch_write(p);
    ++n;
  }
  return n;
}

}  // namespace

void mod_plan_trigger_run(uint32_t pc) {
  ModRuntimeState& s = mod_runtime_state();
  // The mask drops the segment bits, so 0x80010000 and 0xA0010000 both compare as 0x00010000;
  // trigger_pc has to be held in that masked form.
  if (!s.ready || s.applied || (pc & 0x1FFFFFFFu) != s.trigger_pc) return;
  // Set before the guard runs, so a rejected plan is not tried again at the next pass over the
  // trigger.
  s.applied = true;
  mod_trigger_refresh();
  uint32_t at = 0;
  // The guard covers all RAM patches before the first write, so a mismatch in the last one leaves
  // memory untouched.
  if (guard_fails(s.plan, nullptr, at)) {
    s.rejected = true;
    std::fprintf(stderr, "corvaline: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 s.plan.fingerprint.c_str(), at);
    return;
  }
  if (s.plan.patches.empty()) return;
  write_ram_patches(s.plan);
  std::printf("corvaline: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

void mod_patch_write(const ModPlanPatch& patch) {
  const uint32_t base = uint32_t(patch.address);
  if (patch.sparse_writes.empty()) {
    for (size_t i = 0; i < patch.replacement.size(); ++i) bus_host_write8(base + uint32_t(i), patch.replacement[i]);
    // The mark takes a masked address and must cover the same bytes as the writes, or the code
    // tracking would miss the change.
    code_dirty_mark(base & 0x1FFFFFFFu, uint32_t(patch.replacement.size()));
    return;
  }
  // Just the listed pieces are written and marked. A patch at 0x80010000 with a 4-byte piece at
  // offset 8 marks 4 bytes from 0x00010008.
  for (const CorvalineV4::ModPlanSparseWrite& f : patch.sparse_writes) {
    const uint32_t at = base + uint32_t(f.offset);
    for (size_t i = 0; i < f.bytes.size(); ++i) bus_host_write8(at + uint32_t(i), f.bytes[i]);
    code_dirty_mark(at & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
  }
}

void mod_plan_reapply_after_restore() {
  ModRuntimeState& s = mod_runtime_state();
  if (!s.ready || !s.plan.ok || mod_own_view_mode) return;
  // A plan not yet triggered, or rejected at its trigger, may only go into RAM that holds its expected bytes
  // (or its own bytes, when the state was saved by a run that had it applied).
  if (!s.applied || s.rejected) {
    const std::unordered_map<uint32_t, uint8_t> bytes = plan_bytes(s.plan);
    uint32_t at = 0;
    // Accepting the plan's own bytes lets a partly or fully patched state pass. On a mismatch the
    // flags stay as they were.
    if (guard_fails(s.plan, &bytes, at)) {
      std::fprintf(stderr,
                   "corvaline: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                   "failed)\n",
                   s.plan.fingerprint.c_str(), at);
      return;
    }
  }
  // A plan already applied and not rejected in this run gets here without a guard.
  const size_t written = write_ram_patches(s.plan);
  s.applied = true;
  s.rejected = false;
  mod_trigger_refresh();
  for (const LoadedMod& mod : s.plan.plugins) {
    // The current mod is set around each callback and cleared afterwards, so hook code can tell
    // which plugin it serves. The RAM patches are already in place by then.
    mod_hook_state.current_mod = &mod;
    registry_call_restore(mod);
    mod_hook_state.current_mod = nullptr;
  }
  if (written > 0) {
    std::printf("corvaline: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
  }
}

const std::string& mod_plan_name() { return mod_runtime_state().plan.fingerprint; }

void mod_disc_plan_arm() { mod_runtime_state().disc_armed = true; }

void mod_disc_read_notify_run(int32_t lba, int32_t raw, uint8_t* buffer, int32_t length) {
  const ModRuntimeState& s = mod_runtime_state();
  // Lengths of zero or less are dropped before the cast, which would turn a negative one into a
  // huge unsigned value.
  if (!s.disc_armed || length <= 0) return;
  mod_disc_plan_check(uint32_t(lba), raw != 0, buffer, uint32_t(length));
}

void mod_disc_plan_check(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
  ModRuntimeState& s = mod_runtime_state();
  // A raw sector can need two passes: first as raw bytes, then for the 2048 user bytes inside it.
  // Patches made for user data therefore also reach a raw read, and their guard sees bytes the raw
  // pass may have changed.
  for (int pass = 0; pass < 2; ++pass) {
    if (!s.ready || length == 0 || buffer == nullptr || s.disc_tripped) return;
    // Needs 24 + 2048 = 2072 bytes, mode 2 in byte 15 and the Form 2 bit clear in the submode
    // byte, because Form 2 sectors do not hold 2048-byte user data.
    const bool user_follows = raw && length > 2071 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    const ModSectorMap& patches = raw ? s.index.raw_patches : s.index.user_patches;
    const ModSectorMap& overlays = raw ? s.index.raw_overlays : s.index.user_overlays;
    const auto pf = patches.find(lba);
    const auto of = overlays.find(lba);
    if (pf != patches.end() || of != overlays.end()) {
      // Plan addresses count bytes from the start of the disc in units of this sector size: LBA
      // 100 with 2048 bytes covers 204800 up to 206848.
      const uint64_t start = uint64_t(lba) * length, end = start + length;
      const uint32_t target = raw ? CorvalineV4::kModTargetDiscRaw : CorvalineV4::kModTargetDiscUser;
      // A patch whose expected bytes cross the sector edge, or that has the other target, is
      // skipped without tripping the guard.
      auto inside = [&](const ModPlanPatch& p) {
        return p.target == target && p.address >= start && p.address + p.expected.size() <= end;
      };
      if (pf != patches.end()) {
        // Checking all patches of the sector before the second loop writes keeps this pass from
        // leaving it half patched, and stops overlapping patches from failing each other's guard.
        for (uint64_t i : pf->second) {
          const ModPlanPatch& p = s.plan.patches[i];
          if (inside(p) && std::memcmp(buffer + (p.address - start), p.expected.data(), p.expected.size()) != 0) {
            std::fprintf(stderr,
                         "corvaline: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; "
                         "disc overlay disabled)\n",
                         s.plan.fingerprint.c_str(), lba, size_t(p.address - start));
            s.disc_tripped = true;
            return;
          }
        }
        for (uint64_t i : pf->second) {
          const ModPlanPatch& p = s.plan.patches[i];
          if (!inside(p)) continue;
          uint8_t* at = buffer + (p.address - start);
          if (p.sparse_writes.empty()) {
            std::memcpy(at, p.replacement.data(), p.replacement.size());
          }
          for (const CorvalineV4::ModPlanSparseWrite& f : p.sparse_writes) {
            std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
          }
        }
      }
      if (of != overlays.end()) {
        // Overlays have no guard and go in after the patches, so they win where both touch a byte.
        // The copy is clipped to the sector: 3000 bytes at 204000 against 204800 to 206848 copy
        // 2048 bytes from payload offset 800.
        for (uint64_t i : of->second) {
          const CorvalineV4::ModPlanOverlay& o = s.plan.overlays[i];
          const uint64_t from = std::max(o.offset, start);
          const uint64_t to = std::min(o.offset + o.payload.size(), end);
          if (from < to) std::memcpy(buffer + (from - start), o.payload.data() + (from - o.offset), size_t(to - from));
        }
      }
    }
    if (!user_follows) return;
    // Restarts the loop as a user read, past the 16 header bytes and the 8-byte subheader; with
    // raw now false, user_follows is false and the second pass is the last.
    raw = false;
    buffer += 24;
    length = 2048;
  }
}
