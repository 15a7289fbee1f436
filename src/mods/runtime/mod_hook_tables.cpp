// The hook tables and their searches: function entries, instruction sites, dispatches and game filters, with
// the current-mod context saved and restored around every hook.
#include "mods/mod_hook_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/host_state.h"
#include "mods/mod_host.h"
#include "mods/mod_memory.h"
#include "mods/mod_plan.h"
#include "mods/runtime/mod_hook_scope.h"

namespace {

// One record layout serves the entry table (filter place empty), the dispatch table and the game filters.
struct HookRecord {
  // Physical address, the sort key: records_at and any_in search by halving and need the table in
  // this order.
  uint32_t address;
  ModHookFn observer;
  ModFilterFn filter;
  // Points into the mod list given to mod_hook_tables_build; null for game filters, which belong
  // to no mod.
  const LoadedMod* mod;
};
struct SiteRecord {
  uint32_t address;
  // The hook runs only while the instruction still holds this word.
  uint32_t expected_word;
  ModHookFn fn;
  const LoadedMod* mod;
};

// The first three tables are emptied and rebuilt together from the loaded mods. Game filters are
// added one by one and survive a rebuild.
struct HookTables {
  std::vector<HookRecord> entry;
  std::vector<SiteRecord> site;
  std::vector<HookRecord> dispatch;
  std::vector<HookRecord> game_filters;
};
HookTables& tables() {
  static HookTables t;
  return t;
}

// Callers may pass any mirror: 0xA0012340 finds a hook registered at 0x80012340.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

template <typename Record>
bool address_below(const Record& r, uint32_t address) {
  return r.address < address;
}

// The records at one physical address: [first, last).
template <typename Record>
std::pair<const Record*, const Record*> records_at(const std::vector<Record>& table, uint32_t address) {
  const uint32_t phys = physical(address);
  const Record* first = std::lower_bound(table.data(), table.data() + table.size(), phys, address_below<Record>);
  const Record* last = first;
  const Record* end = table.data() + table.size();
  while (last != end && last->address == phys) ++last;
  // Both are equal when nothing matches. They point into the vector's storage, so they hold only
  // until that table next changes.
  return {first, last};
}

// Stable, so records at one address keep the order they were added in: mod list order, then
// registration order. That decides which hook runs first.
template <typename Record>
void sort_by_address(std::vector<Record>& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const Record& a, const Record& b) { return a.address < b.address; });
}

// Whether a record of the table lies in [start, start + length).
template <typename Record>
bool any_in(const std::vector<Record>& table, uint32_t start, uint32_t length) {
  const Record* end = table.data() + table.size();
  const Record* first = std::lower_bound(table.data(), end, start, address_below<Record>);
  // The search gives an address not below `start`, so the subtraction cannot wrap, and no end
  // address is computed that could overflow. With start 0x1000 and length 0x10, a hook at 0x100C
  // is inside and one at 0x1010 is not.
  return first != end && first->address - start < length;
}

// Register 31 holds the return address, so the guest goes on as if the hooked function had already
// returned.
void return_to_caller(CpuContext* ctx) { ctx->pc = ctx->gpr[31]; }

// An own-view observer's sandbox reads without side effects and stores nothing.
void sandbox_write(uint32_t, uint32_t) {}

// The own-view form of dispatch: of the plugin hooks, only observers of mods with host_output run,
// each on a throwaway copy of the context, and plugin filters are skipped. Game filters still get
// the real context.
int dispatch_restricted(CpuContext* ctx, uint32_t address) {
  const auto [first, last] = records_at(tables().dispatch, address);
  for (const HookRecord* r = first; r != last; ++r) {
    if (r->mod == nullptr || !r->mod->host_output || r->observer == nullptr) continue;
    CpuContext sandbox;
    // The whole context is copied, registers included, so whatever the observer changes there is
    // lost with the copy.
    std::memcpy(&sandbox, ctx, sizeof(CpuContext));
    sandbox.read32 = mod_peek32;
    sandbox.read16 = mod_peek16;
    sandbox.read8 = mod_peek8;
    sandbox.write32 = sandbox_write;
    sandbox.write16 = sandbox_write;
    sandbox.write8 = sandbox_write;
    ModHookScope saved(r->mod, &sandbox);
    // While this is above zero, mod_hook_request_return refuses in own-view mode.
    ++mod_hook_state.observer_depth;
    r->observer(&sandbox, address);
    --mod_hook_state.observer_depth;
  }
  return mod_hook_game_filter(ctx, address);
}

}  // namespace

bool mod_own_view_gating() {
  if (!mod_own_view_mode) return false;
  return !mod_host.local_view_active();
}

// Game filters are counted too, or mod_hook_dispatch_run would leave early when no plugin has a
// dispatch hook.
void mod_dispatch_count_refresh() {
  mod_dispatch_hooks_active = static_cast<uint32_t>(tables().dispatch.size() + tables().game_filters.size());
  ++mod_hook_tables_generation;
}

// Covers sites, dispatches and game filters; the function-entry table is not searched. `start` may
// be any mirror.
bool mod_hook_code_hooked_run(uint32_t start, uint32_t length) {
  const HookTables& t = tables();
  const uint32_t p = physical(start);
  return any_in(t.site, p, length) || any_in(t.dispatch, p, length) || any_in(t.game_filters, p, length);
}

// Leaves the game filters alone; they have their own clear function.
void mod_hook_tables_clear() {
  HookTables& t = tables();
  t.entry.clear();
  t.site.clear();
  t.dispatch.clear();
  mod_fn_entry_hooks_active = 0;
  mod_site_hooks_active = 0;
  mod_dispatch_count_refresh();
}

// The records keep pointers to the elements of `mods`, so that vector must neither be destroyed
// nor reallocated while the tables are in use.
void mod_hook_tables_build(const std::vector<LoadedMod>& mods) {
  mod_hook_tables_clear();
  HookTables& t = tables();
  for (const LoadedMod& mod : mods) {
    for (const PluginDispatchHook& h : registry_dispatch_hooks_of(mod)) {
      // Masked here because the registry keeps dispatch addresses as given; entry and site
      // addresses are already physical.
      t.dispatch.push_back(HookRecord{physical(h.address), h.observer, h.filter, &mod});
    }
  }
  sort_by_address(t.dispatch);
  mod_dispatch_count_refresh();
  for (const LoadedMod& mod : mods) {
    for (const PluginEntryHook& h : registry_entry_hooks_of(mod)) {
      t.entry.push_back(HookRecord{h.address, h.fn, nullptr, &mod});
    }
  }
  sort_by_address(t.entry);
  mod_fn_entry_hooks_active = static_cast<uint32_t>(t.entry.size());
  for (const LoadedMod& mod : mods) {
    for (const PluginSiteHook& h : registry_site_hooks_of(mod)) {
      t.site.push_back(SiteRecord{h.address, h.expected_word, h.fn, &mod});
    }
  }
  sort_by_address(t.site);
  mod_site_hooks_active = static_cast<uint32_t>(t.site.size());
  // Raised again, since the refresh above ran before the entry and site tables were filled.
  ++mod_hook_tables_generation;
}

// 1 means the hook stood in for the function and pc is at the return address; 0 means nothing was
// hooked and the function should run.
int mod_hook_function_entry_run(CpuContext* ctx, uint32_t address) {
  if (address > 0xBFFFFFFFu || ctx == nullptr || mod_fn_entry_hooks_active == 0) return 0;
  if (mod_own_view_gating()) return 0;
  const auto [first, last] = records_at(tables().entry, address);
  if (first == last) return 0;
  {
    ModHookScope saved(first->mod, ctx);
    first->observer(ctx, address);
  }
  return_to_caller(ctx);
  return 1;
}

// Runs every matching hook at one instruction. The hooks may change registers but not the flow of
// control.
void mod_hook_instruction_site_run(CpuContext* ctx, uint32_t address, uint32_t word) {
  if (address > 0xBFFFFFFFu || ctx == nullptr || mod_site_hooks_active == 0 || mod_own_view_gating()) return;
  const auto [first, last] = records_at(tables().site, address & ~3u);
  for (const SiteRecord* r = first; r != last; ++r) {
    // Both the word being executed and the word now in memory must match, so a hook does not fire
    // on other code loaded at the same address.
    if (word != r->expected_word || mod_read32(address) != r->expected_word) continue;
    // The null context makes mod_hook_request_return refuse inside a site hook.
    ModHookScope saved(r->mod, nullptr);
    const uint32_t pc = ctx->pc;
    r->fn(ctx, address);
    if (ctx->pc != pc) {
      std::fprintf(stderr, "corvaline: mod site hook at 0x%08X moved pc to 0x%08X\n", address, ctx->pc);
      std::abort();
    }
    // Register 0 reads as zero on this processor, so a value the hook may have left there is
    // wiped.
    ctx->gpr[0] = 0;
  }
}

// Plugin hooks run first, in table order, then the game filters. The first hook to end the call
// returns 1 and the rest are skipped.
int mod_hook_dispatch_run(CpuContext* ctx, uint32_t address) {
  if (ctx == nullptr || mod_dispatch_hooks_active == 0) return 0;
  if (mod_own_view_gating()) return dispatch_restricted(ctx, address);
  const auto [first, last] = records_at(tables().dispatch, address);
  for (const HookRecord* r = first; r != last; ++r) {
    ModHookScope saved(r->mod, ctx);
    ++mod_hook_state.dispatch_depth;
    if (r->observer != nullptr) {
      r->observer(ctx, address);
      // Set through mod_hook_request_return. It is tested before the filter, so a stopped call
      // skips it, and the depth has to be lowered on this way out as well.
      if (mod_hook_state.stop != 0) {
        --mod_hook_state.dispatch_depth;
        return_to_caller(ctx);
        return 1;
      }
    }
    const int done = r->filter != nullptr ? r->filter(ctx, address) : 0;
    --mod_hook_state.dispatch_depth;
    if (done != 0) {
      return_to_caller(ctx);
      return 1;
    }
  }
  return mod_hook_game_filter(ctx, address);
}

// Only the exact text "1" turns the probe on; "01" or "true" does not.
bool mod_game_filter_probe_value(const char* text) { return text != nullptr && std::strcmp(text, "1") == 0; }

bool mod_game_filter_probe_on() {
  // Read once, on first use; later changes to the environment have no effect.
  static const bool on = mod_game_filter_probe_value(std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE"));
  return on;
}

// Does nothing outside netplay unless the probe is on. In each record the observer comes first,
// and only the filter's result can end the call.
int mod_hook_game_filter(CpuContext* ctx, uint32_t address) {
  const std::vector<HookRecord>& filters = tables().game_filters;
  if (filters.empty() || ctx == nullptr) return 0;
  if (!host_state().netplay_active && !mod_game_filter_probe_on()) return 0;
  const auto [first, last] = records_at(filters, address);
  for (const HookRecord* r = first; r != last; ++r) {
    if (r->observer != nullptr) r->observer(ctx, address);
    if (r->filter != nullptr && r->filter(ctx, address) != 0) {
      return_to_caller(ctx);
      return 1;
    }
  }
  return 0;
}

// Adding the same address and functions again succeeds without a second record; different
// functions may share an address.
bool mod_game_filter_add(uint32_t address, ModHookFn observer, ModFilterFn filter) {
  if (address == 0 || (observer == nullptr && filter == nullptr)) return false;
  std::vector<HookRecord>& filters = tables().game_filters;
  const uint32_t phys = physical(address);
  for (const HookRecord& r : filters) {
    if (r.address == phys && r.observer == observer && r.filter == filter) return true;
  }
  filters.push_back(HookRecord{phys, observer, filter, nullptr});
  sort_by_address(filters);
  mod_dispatch_count_refresh();
  return true;
}
bool mod_game_filter_add_observer(uint32_t address, ModHookFn observer) {
  return observer != nullptr && mod_game_filter_add(address, observer, nullptr);
}
bool mod_game_filter_add_filter(uint32_t address, ModFilterFn filter) {
  return filter != nullptr && mod_game_filter_add(address, nullptr, filter);
}
void mod_game_filters_clear() {
  tables().game_filters.clear();
  mod_dispatch_count_refresh();
}

// Accepted only with the very context the running hook was given. The flag takes effect when the
// observer returns to mod_hook_dispatch_run, not at once.
bool mod_hook_request_return(CpuContext* ctx) {
  if (mod_hook_state.observer_depth > 0 && mod_own_view_mode) return false;
  if (ctx == nullptr || ctx != mod_hook_state.hook_context || mod_hook_state.current_mod == nullptr) return false;
  mod_hook_state.stop = 1;
  return true;
}
