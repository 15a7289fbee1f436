// Save and load requests and the executor that serves them at guest block boundaries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cdrom/controller.h"
#include "core/cpu_context.h"
#include "core/fatal_halt.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/host_state.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "mods/mod_runtime.h"
#include "savestate/container.h"
#include "savestate/savestate_host.h"
#include "savestate/slots.h"
#include "savestate/state_loader.h"

// Splits each save or load into a request, which only records a slot or a copied blob in g_req,
// and its execution, which savestate_serve_pending does at a block boundary. A save waits there
// for a program counter the state can resume from, and a pending load waits behind it. A load
// first snapshots the machine so that a half-applied state can be undone, and ends by jumping to
// the restored program counter. Outcomes stay in g_req for polling and also go to savestate_host.
// Saves queued by path use their own fields and savestate_serve_queued.
constinit SavestateHost savestate_host{};

namespace {

// A save that first defers at 5000 ms fails at the first boundary at or after 7000 ms, which also
// lets a waiting load go on.
constexpr double kDeferralLimitMs = 2000.0;

struct SaveStateRequests {
  int32_t pending_save_slot = -1;
  // The slot whose wait is being timed, or -1. A request for another slot, or a new request for
  // the same one, starts the wait afresh.
  int32_t deferred_slot = -1;
  double deferral_start_ms = 0;
  int32_t pending_load_slot = -1;
  // Owned malloc copy. While it is set, the next load reads it instead of a slot file.
  uint8_t* staged_blob = nullptr;
  uint64_t staged_size = 0;
  bool pending = false;
  bool last_op_load = false;
  int32_t last_slot = 0;
  int32_t last_ok = 0;
  // Goes up once per finished operation, so a poller can tell a new last_ok from an old one of
  // equal value.
  uint32_t generation = 0;
  uint32_t last_resume_pc = 0;
  // Each flag stays set until its savestate_take_ function reads it or a new request of that kind
  // clears it.
  uint8_t save_failed = 0, load_failed = 0, load_done = 0;
  bool unavailable = false;
  std::string queued_path;
  uint32_t queued_bios = 0, queued_entry = 0;
};
SaveStateRequests g_req;
double (*g_clock)() = nullptr;

double now_ms() { return g_clock ? g_clock() : perf_now_ms(); }

// Every change of a pending slot goes through these, so that the flag core tests inline at each block boundary
// (savestate_request_waiting) stays true.
void publish_waiting() { savestate_request_waiting = savestate_request_pending(); }
void set_pending_save(int32_t slot) {
  g_req.pending_save_slot = slot;
  publish_waiting();
}
void set_pending_load(int32_t slot) {
  g_req.pending_load_slot = slot;
  publish_waiting();
}

// Works with nothing staged too, since free accepts null.
void drop_staged() {
  std::free(g_req.staged_blob);
  g_req.staged_blob = nullptr;
  g_req.staged_size = 0;
}

void report_result(bool is_load, int32_t slot, bool ok) {
  savestate_host.report_result(is_load, slot, ok);
}

// Returns false so that a caller can refuse and return in one statement. Operation is 0 for a save
// and 1 for a load.
bool refuse_with_toast(int32_t operation, int32_t slot, const char* text) {
  std::fprintf(stderr, "savestate: %s\n", text);
  savestate_host.toast(operation, slot, text);
  return false;
}

// The availability refusals shared by every request; true when the request may go on.
bool available(int32_t operation, int32_t slot) {
  if (g_req.unavailable) return refuse_with_toast(operation, slot, "Save states are unavailable in this game mode");
  if (!title_profile_savestates_allowed()) {
    return refuse_with_toast(operation, slot, "Save states are unavailable in this netplay mode");
  }
  return true;
}

bool netplay_refuses() {
  if (!host_state().netplay_active) return false;
  std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
  return true;
}

// All checks come before the first write to g_req, so a refused request leaves an earlier one
// untouched. A save and a load can both be pending; a second request of the same kind replaces the
// slot.
bool arm(int32_t slot, bool load, bool netplay_test) {
  if (netplay_test && netplay_refuses()) return false;
  if (!available(load ? 1 : 0, slot)) return false;
  if (!savestate_slots_configured()) {
    std::fprintf(stderr, "savestate: not configured\n");
    savestate_host.toast(load ? 1 : 0, slot, "Save states are not available yet");
    return false;
  }
  // An out-of-range slot is refused without a message or toast.
  if (slot < 0 || slot >= SAVESTATE_SLOTS) return false;
  if (load && !sched_hle_enabled()) {
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    savestate_host.toast(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return false;
  }
  if (load) {
    // Old outcomes are cleared so that the next take call cannot report an earlier load as this
    // one.
    g_req.load_failed = 0;
    g_req.load_done = 0;
    set_pending_load(slot);
  } else {
    g_req.save_failed = 0;
    g_req.last_resume_pc = 0;
    g_req.deferred_slot = -1;
    set_pending_save(slot);
  }
  g_req.pending = true;
  g_req.last_op_load = load;
  g_req.last_slot = slot;
  return true;
}

// An address must be nonzero, word-aligned, none of the three excluded values and accepted by
// guest_ra_valid. 0x80010002, for example, fails on alignment.
bool pc_dispatchable(uint32_t pc) {
  return pc != 0 && (pc & 3u) == 0 && pc != 0xBFC00180u && pc != 0x80000000u && pc != 0x80000080u &&
         guest_ra_valid(pc);
}

void finish(bool ok) {
  g_req.pending = false;
  g_req.last_ok = ok ? 1 : 0;
  ++g_req.generation;
}

void print_resume_fields(const char* head, int32_t slot, const CpuContext* ctx, uint32_t hint, bool safe,
                         uint32_t site) {
  std::fprintf(stderr,
               "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
               "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               head, slot, hint, ctx->pc, irq_resume_hint(), irq_last_hint(), 0u, ctx->gpr[31], safe ? 1 : 0,
               static_cast<int>(site));
}

// The save step; false while it waits for a safe resume PC (a pending load waits too).
bool execute_save(CpuContext* ctx, uint32_t hint) {
  const int32_t slot = g_req.pending_save_slot;
  // Candidates in order of preference. Zero entries drop out in pc_dispatchable, so unset sources
  // need no test of their own.
  const uint32_t candidates[7] = {dispatch_site != 0 ? dispatch_site_pc : 0u, hint, ctx->pc, irq_resume_hint(),
                                  irq_last_hint(), 0u /* no rollback sticky PC in this build */, ctx->gpr[31]};
  uint32_t resume = 0;
  for (uint32_t c : candidates) {
    if (pc_dispatchable(c)) {
      resume = c;
      break;
    }
  }
  // Only the first dispatchable candidate is tested here; if it fails, the save defers rather than
  // trying the next one.
  const bool safe = resume != 0 && snapshot_safe_at(resume);
  const uint32_t site = dispatch_site;
  // The top three address bits are ignored, so 0x80012340 and 0xA0012340 count as the same place.
  const bool at_cpu = ctx->pc != 0 && ((ctx->pc ^ resume) & 0x1FFFFFFFu) == 0;
  // Without a hint, a fallback address is accepted only if it matches the CPU's own program
  // counter; otherwise the registers could belong to another point in the code.
  if (resume != 0 && (hint != 0 || at_cpu) && safe) {
    // The request is consumed before any file work, so a failed write is reported once and not
    // retried at the next boundary.
    set_pending_save(-1);
    g_req.deferred_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, resume);
    char path[4096];
    if (!savestate_slot_path(slot, path, sizeof path)) {
      g_req.last_resume_pc = 0;
      g_req.save_failed = 1;
      finish(false);
      report_result(false, slot, false);
      return true;
    }
    // The resume address goes into a copy, leaving the running context's pc as it was.
    CpuContext copy = *ctx;
    copy.pc = resume;
    uint32_t bios = 0, entry = 0;
    savestate_ids(&bios, &entry);
    const char* why = nullptr;
    mkdir_parents(savestate_slot_dir());
    const bool ok = savestate_write_file(&copy, bios, entry, path, &why);
    if (ok) {
      g_req.last_resume_pc = resume;
      g_req.save_failed = 0;
      // A message can accompany success, so it is printed but does not change the result.
      if (why && *why) std::fprintf(stderr, "savestate: slot %d: %s\n", slot, why);
      // The thumbnail and residency data follow only once the state file itself is in place.
      savestate_write_thumbnail(slot);
      savestate_write_residency(slot);
    } else {
      g_req.last_resume_pc = 0;
      g_req.save_failed = 1;
      std::fprintf(stderr, "savestate: slot %d not written: %s\n", slot, why ? why : "?");
    }
    finish(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, resume, path);
    report_result(false, slot, ok);
    return true;
  }
  // Starts the clock and logs on the first deferral only; later boundaries for the same slot skip
  // both.
  if (g_req.deferred_slot != slot) {
    g_req.deferred_slot = slot;
    g_req.deferral_start_ms = now_ms();
    std::fprintf(stderr,
                 "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                 "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 slot, hint, ctx->pc, irq_resume_hint(), irq_last_hint(), 0u, ctx->gpr[31], safe ? 1 : 0,
                 static_cast<int>(site));
  }
  // Returning false keeps the slot pending and makes savestate_serve_pending hold back any load.
  if (now_ms() - g_req.deferral_start_ms < kDeferralLimitMs) return false;
  set_pending_save(-1);
  g_req.deferred_slot = -1;
  g_req.last_resume_pc = 0;
  g_req.save_failed = 1;
  finish(false);
  print_resume_fields("SAVE FAILED", slot, ctx, hint, safe, site);
  report_result(false, slot, false);
  return true;
}

// Puts the machine back from the backup after a load that changed it; without a backup the run cannot go on.
void restore_backup(CpuContext* ctx, uint8_t* backup, size_t backup_size, uint32_t bios, uint32_t entry) {
  if (backup && savestate_load(backup, backup_size, bios, entry, ctx)) return;
  fatal_halt("savestate: a load failed half-way and the machine could not be restored");
}

void execute_load(CpuContext* ctx) {
  const int32_t slot = g_req.pending_load_slot;
  // Cleared first, because a successful load ends in a jump and the request must not be served
  // again after it.
  set_pending_load(-1);
  const double t0 = now_ms();
  uint8_t* backup = nullptr;
  size_t backup_size = 0;
  uint32_t bios = 0, entry = 0;
  savestate_ids(&bios, &entry);
  // The result is not checked here: a failed snapshot leaves backup null, which matters only if
  // restore_backup is needed.
  savestate_snapshot_memory(ctx, bios, entry, &backup, &backup_size);
  const bool from_blob = g_req.staged_blob != nullptr;
  bool loaded = false;
  std::string refusal;
  if (from_blob) {
    loaded = savestate_load(g_req.staged_blob, g_req.staged_size, bios, entry, ctx, &refusal);
    if (!loaded) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X) — %s\n",
                   static_cast<size_t>(g_req.staged_size), entry, refusal.c_str());
    }
    // The blob is used up whether or not it loaded, so a later slot load cannot pick it up.
    drop_staged();
  } else {
    char path[4096];
    if (savestate_slot_path(slot, path, sizeof path)) {
      loaded = boot_state(path, bios, entry, ctx, &refusal);
      if (!loaded) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s — %s\n", slot, path, refusal.c_str());
    } else {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    }
  }
  // A state refused before anything was changed needs no restore.
  if (!loaded && savestate_load_left_partial()) restore_backup(ctx, backup, backup_size, bios, entry);
  // Here the machine has already been replaced, so the backup goes back in whatever
  // savestate_load_left_partial says.
  if (loaded && !pc_dispatchable(ctx->pc)) {
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, ctx->pc,
                 from_blob ? " [blob]" : "");
    restore_backup(ctx, backup, backup_size, bios, entry);
    loaded = false;
  }
  // Freed on this common path, since the success path ends in a jump.
  std::free(backup);
  if (!loaded) {
    g_req.load_failed = 1;
    report_result(true, slot, false);
    finish(false);
    return;
  }
  const double t1 = now_ms();
  // Timing and interrupt delivery are reset to suit the loaded state before the guest runs again.
  timing_reset_context(ctx);
  irq_reset_delivery();
  cdrom_savestate_boost_arm();
  g_req.load_done = 1;
  finish(true);
  savestate_host.after_state_load();
  // A blob has no slot, so there is no residency data to look up for it.
  if (!from_blob) savestate_restore_residency(slot);
  const double t2 = now_ms();
  std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
               slot, ctx->pc, t1 - t0, t2 - t1, t2 - t0, from_blob ? " [blob]" : "");
  report_result(true, slot, true);
  std::fflush(stderr);
  // Must stay last: the result, the report and the flushed log are all complete before control
  // moves to the restored program counter.
  sched_restore_escape(ctx->pc);
}

}  // namespace

bool savestate_request_save(int32_t slot) { return arm(slot, false, true); }
bool savestate_request_load(int32_t slot) { return arm(slot, true, true); }
bool savestate_request_save_direct(int32_t slot) { return arm(slot, false, false); }

// Drops any staged blob first, so the slot's own file is what gets loaded.
bool savestate_request_load_fresh(int32_t slot) {
  drop_staged();
  return arm(slot, true, false);
}

bool load_blob(const uint8_t* data, uint64_t size) {
  if (!available(1, -1)) return false;
  if (!savestate_slots_configured()) {
    std::fprintf(stderr, "savestate: load_blob — not configured\n");
    return false;
  }
  if (!data || size == 0 || size > SAVESTATE_MAX_BYTES) return false;
  if (!sched_hle_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return false;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", static_cast<size_t>(size));
    return false;
  }
  std::memcpy(copy, data, size);
  // The old blob is dropped only after the new copy exists, so a failed malloc leaves an earlier
  // request intact. The caller may free its data on return.
  drop_staged();
  g_req.staged_blob = copy;
  g_req.staged_size = size;
  g_req.load_failed = 0;
  g_req.load_done = 0;
  // Slot 0 merely marks a load as pending; execute_load sees the staged blob and does not build a
  // path.
  set_pending_load(0);
  return true;
}

bool savestate_request_pending() { return g_req.pending_save_slot >= 0 || g_req.pending_load_slot >= 0; }
bool savestate_unavailable() { return g_req.unavailable; }

void savestate_set_unavailable(bool unavailable) {
  g_req.unavailable = unavailable;
  if (!unavailable) return;
  // The failure flags are set while the slots still show what was pending; clearing the slots
  // first would lose the cancelled requests without a result.
  if (g_req.pending_save_slot >= 0 || g_req.deferred_slot >= 0) g_req.save_failed = 1;
  if (g_req.pending_load_slot >= 0) g_req.load_failed = 1;
  g_req.deferred_slot = -1;
  set_pending_save(-1);
  set_pending_load(-1);
  g_req.last_resume_pc = 0;
  g_req.pending = false;
  drop_staged();
}

void savestate_serve_pending(CpuContext* ctx, uint32_t hint) {
  // A null context or a running mod callback leaves requests pending for a later boundary.
  if (!ctx || (g_req.pending_save_slot < 0 && g_req.pending_load_slot < 0) || mod_in_callback()) return;
  // The save goes first, so a save and a load of one slot requested together load the state just
  // written.
  if (g_req.pending_save_slot >= 0 && !execute_save(ctx, hint)) return;
  if (g_req.pending_load_slot >= 0) execute_load(ctx);
}

void savestate_status_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // Writes a list of JSON members without braces, for the caller to enclose; snprintf cuts it to
  // fit the buffer.
  std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                g_req.generation, g_req.pending ? 1 : 0, g_req.last_ok, g_req.last_op_load ? "load" : "save",
                g_req.last_slot);
}

bool savestate_take_load_done() { return std::exchange(g_req.load_done, 0) != 0; }
bool savestate_take_load_failed() { return std::exchange(g_req.load_failed, 0) != 0; }
bool savestate_take_save_failed() { return std::exchange(g_req.save_failed, 0) != 0; }
uint32_t savestate_last_resume_pc() { return g_req.last_resume_pc; }

void savestate_request_save_to_path(const char* path, uint32_t bios, uint32_t entry) {
  // A new path replaces one not yet served, and a null path cancels it.
  g_req.queued_path = path ? path : "";
  g_req.queued_bios = bios;
  g_req.queued_entry = entry;
}

void savestate_serve_queued(CpuContext* ctx) {
  if (g_req.queued_path.empty()) return;
  const std::string path = std::move(g_req.queued_path);
  // A moved-from string has unspecified contents, so it is cleared explicitly; otherwise the save
  // might run again. It is tried once, whatever the outcome.
  g_req.queued_path.clear();
  const char* why = nullptr;
  if (!ctx || !savestate_write_file(ctx, g_req.queued_bios, g_req.queued_entry, path.c_str(), &why)) {
    std::fprintf(stderr, "savestate: queued save to %s not written: %s\n", path.c_str(), why ? why : "no context");
  } else if (why && *why) {
    std::fprintf(stderr, "savestate: queued save to %s: %s\n", path.c_str(), why);
  }
}

void savestate_set_clock(double (*now)()) { g_clock = now; }

void savestate_requests_reset() {
  // Must precede the assignment, which would overwrite the only pointer to the staged blob.
  drop_staged();
  g_req = SaveStateRequests{};
  publish_waiting();
  g_clock = nullptr;
}
