// BIOS modules: the toolchain search, the known images, the module cache, loading and checking a module, and
// the host table it is handed. The builder run and its progress lines are in bios_module_builder.cpp.
#include "overlay/bios_modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/hash.h"
#include "base/make_folders.h"
#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/debug_poll.h"
#include "core/game_entry.h"
#include "core/game_lookups.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/irq_delivery.h"
#include "core/mod_hooks.h"
#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "guest/bios_backend.h"
#include "guest/bios_backend_registry.h"
#include "guest/generated_support.h"
#include "guest/overlay_abi.h"
#include "guest/runtime_interface.h"
#include "overlay/autocompile.h"
#include "overlay/host_table.h"

namespace {

// Finds, builds, loads and registers BIOS backends kept as shared libraries. bios_module_ensure
// leads the way: it identifies the BIOS file by size and CRC, returns a backend already registered
// for it, else loads the cached module, else builds one and loads that. bios_module_load checks a
// library's tags before handing it the host table of function and variable addresses, and
// registers the backend it returns. When either one fails, a short reason goes into the caller's
// message buffer. The last message and the test image are statics without a lock.
constexpr uint64_t kKnownImageSize = 0x80000;
// Files above 8 MiB are refused, well over the 512 KiB of a known image, so a wrong file is not
// read at length.
constexpr uint64_t kBiosFileCap = 8u << 20;
// Names a folder in the cache path and is the same text the builder passes as --arch-abi.
constexpr const char* kArch = "linux-x64";

struct KnownImage {
  uint32_t crc;
  const char* name;
};
// The published images of the four models (where one model had two, the later revision, 2.2 of 12/04/95).
constexpr KnownImage kKnownImages[] = {
    {0x37157331u, "SCPH-1001"},
    {0xFF3EEB8Cu, "SCPH-5500"},
    {0x8D8CB7E4u, "SCPH-5501"},
    {0xD786F0B9u, "SCPH-5552"},
};
// One extra image that tests can add to the table above; a null name means there is none. The name
// points to g_test_name.
KnownImage g_test_image{0, nullptr};
char g_test_name[64];

char g_last_message[512];

// The diagnostics' trace and hook points as BIOS modules call them (both do nothing in this build).
void trace_guest_call(uint32_t key) { dbg_trace_guest_call(key); }
void noop_hook() { dbg_noop_hook(); }
// The mod runtime's function-entry hook behind core's face.
int function_entry_hook(CpuContext* ctx, uint32_t address) { return mod_hook_function_entry(ctx, address); }

// Accepts null and follows symbolic links, so a link to a regular file passes.
bool regular_file(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool directory(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives false when the text was cut. snprintf returns the full length without the terminator, so a
// result equal to N is already one too long.
template <size_t N> bool format_into(char (&out)[N], const char* format, const char* a) {
  const int n = std::snprintf(out, N, format, a);
  return n >= 0 && static_cast<size_t>(n) < N;
}

// The registered backend of an image, by its descriptor.
const BiosBackend* registered_for(uint32_t crc) {
  const BiosBackend* const* list = bios_backend_registry();
  for (uint32_t i = 0; i < bios_backend_count(); ++i) {
    const BiosBackend* b = list[i];
    // The size is compared as well as the CRC, as in bios_known_image_name, so both agree on what
    // counts as the same image.
    if (b != nullptr && b->image != nullptr && b->image->crc32 == crc && b->image->size == kKnownImageSize) return b;
  }
  return nullptr;
}

}  // namespace

// The text is cut to 511 characters and stays readable through bios_module_last_message until the
// next call overwrites it.
void bios_module_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_last_message, sizeof g_last_message, format, args);
  va_end(args);
  std::printf("psx_bios_module: %s\n", g_last_message);
  std::fflush(stdout);
}

const char* bios_module_last_message() { return g_last_message; }

void bios_module_copy_message(char* message, size_t capacity, const char* text) {
  // The "%s" keeps a percent sign in the text from being read as a format. A null buffer or zero
  // capacity means the caller wants no text.
  if (message != nullptr && capacity > 0) std::snprintf(message, capacity, "%s", text);
}

void bios_module_test_known_image(uint32_t crc, const char* name) {
  if (name == nullptr) {
    g_test_image = {0, nullptr};
    return;
  }
  // The name is copied, up to 63 characters, so the caller's string need not outlive the call.
  std::snprintf(g_test_name, sizeof g_test_name, "%s", name);
  g_test_image = {crc, g_test_name};
}

const char* bios_known_image_name(uint32_t crc, uint64_t size) {
  // This applies to the test image too, which is found only for a file of exactly 0x80000 bytes.
  if (size != kKnownImageSize) return nullptr;
  for (const KnownImage& k : kKnownImages) {
    if (k.crc == crc) return k.name;
  }
  return g_test_image.name != nullptr && g_test_image.crc == crc ? g_test_image.name : nullptr;
}

// Either output pointer may be null, and both are written only on success.
bool bios_file_crc32(const char* path, uint32_t* crc_out, uint64_t* size_out) {
  if (path == nullptr || path[0] == '\0') return false;
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type and size are then checked on
  // the open descriptor, so they belong to the file that is read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kBiosFileCap) {
    ::close(fd);
    return false;
  }
  // The running value starts with all bits set and is inverted at the end, the usual CRC-32
  // convention. It must go uninverted from one piece to the next.
  uint32_t state = 0xFFFFFFFFu;
  uint64_t total = 0;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // The file may grow after fstat, so the limit is checked again while reading.
    if (total > kBiosFileCap) {
      ::close(fd);
      return false;
    }
    state = crc32_update(state, buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (total == 0) return false;
  if (crc_out != nullptr) *crc_out = ~state;
  if (size_out != nullptr) *size_out = total;
  return true;
}

// Most failures leave *out untouched, but a toolchain that lacks just a compiler is still copied
// there before false is returned.
bool bios_module_find_toolchain(const char* exe_dir, BiosModuleToolchain* out) {
  if (exe_dir == nullptr || exe_dir[0] == '\0' || out == nullptr || !directory(exe_dir)) return false;
  BiosModuleToolchain t{};
  const int n = std::snprintf(t.folder, sizeof t.folder, "%s/overlay_toolchain", exe_dir);
  // A cut path could name some other folder, so it counts as a failure.
  if (n < 0 || static_cast<size_t>(n) >= sizeof t.folder) return false;
  if (!format_into(t.interpreter, "%s/python/python3", t.folder) ||
      !format_into(t.builder, "%s/corvaline-bios", t.folder) || !format_into(t.tcc, "%s/tcc/tcc", t.folder) ||
      !format_into(t.script, "%s/bios_module_build.py", t.folder)) {
    return false;
  }
  // The interpreter, the script and the builder are required. tcc is optional here and only
  // matters when no gcc turns up.
  if (!regular_file(t.interpreter) || !regular_file(t.script) || !regular_file(t.builder)) return false;
  t.has_tcc = regular_file(t.tcc);
  char list_path[1100];
  // compiler.txt is optional, and its first line alone is read, with line ends and blanks stripped
  // from its end.
  if (format_into(list_path, "%s/compiler.txt", t.folder)) {
    if (FILE* f = std::fopen(list_path, "r")) {
      char line[1100] = {};
      if (std::fgets(line, sizeof line, f) != nullptr) {
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ')) line[--len] = 0;
        // A path that is not a regular file is ignored, which leaves the choice to the search on
        // PATH.
        if (len > 0 && regular_file(line)) std::snprintf(t.compiler, sizeof t.compiler, "%s", line);
      }
      std::fclose(f);
    }
  }
  // A compiler named in the file is used as the gcc kind and takes precedence over both PATH and
  // tcc.
  if (t.compiler[0] != '\0') {
    t.use_gcc = true;
    *out = t;
    return true;
  }
  t.use_gcc = overlay_toolchain_find_gcc();
  *out = t;
  return t.use_gcc || t.has_tcc;
}

// Tests the same two conditions that bios_module_ensure needs for a build, without starting one.
bool bios_module_can_build(const char* exe_dir) {
  BiosModuleToolchain t;
  return bios_backend_find_bundled() != nullptr && bios_module_find_toolchain(exe_dir, &t);
}

// For the first known image the name ends in "SCPH-1001_37157331.so". The folder above it carries
// the ABI generation, code generator hash and flavour, so a runtime with other values looks in
// another folder and does not pick up these modules.
bool bios_module_cache_path(const char* exe_dir, const char* model, uint32_t crc, char* out, size_t capacity) {
  if (exe_dir == nullptr || exe_dir[0] == '\0' || model == nullptr || out == nullptr || capacity == 0) return false;
  // 1400 is the size of the path buffers used here. A longer path gives false even if the caller
  // has more room, and out then holds cut text.
  const size_t limit = capacity < 1400 ? capacity : 1400;
  const int n = std::snprintf(out, limit, "%s/cache/bios/%s/bm%u_%08x_f%u/%s_%08X.so", exe_dir, kArch,
                              BIOS_MODULE_ABI_GENERATION, BIOS_MODULE_CODEGEN_HASH, BIOS_MODULE_FLAVOUR, model, crc);
  return n >= 0 && static_cast<size_t>(n) < limit;
}

// Tells whether a module file is in place, not whether it loads; bios_module_load may still reject
// it.
bool bios_module_cached(const char* bios_path, const char* exe_dir) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!bios_file_crc32(bios_path, &crc, &size)) return false;
  const char* model = bios_known_image_name(crc, size);
  char path[1400];
  return model != nullptr && bios_module_cache_path(exe_dir, model, crc, path, sizeof path) && regular_file(path);
}

void bios_module_host_table_init(BiosModuleHostTable* table) {
  if (table == nullptr) return;
  *table = BiosModuleHostTable{};
  table->size = sizeof(BiosModuleHostTable);
  table->reserved = 0;
  void** s = table->slot;
  // Assigning to a typed pointer first makes the compiler check the function's signature against
  // what modules expect. The cast to void* below would accept a function of any shape, so a new
  // function slot should go through such a pointer too.
  BiosModuleOverflowFn overflow = cpu_overflow;
  BiosModuleBreakFn brk = cpu_break;
  BiosModuleAddressErrorFn address_error = cpu_address_error;
  OverlayCtxFn return_to_host = irq_return_to_host;
  BiosModuleDispatchFn dispatch = dispatch_guest_call;
  BiosModuleAddressTestFn interp_required = code_interp_required;
  BiosModuleAddressTestFn native_ok = text_guard_native_ok;
  BiosModuleAddressTestFn bless = kernel_bless_check;
  BiosModuleAddressTestFn contains = game_image_contains;
  BiosModuleFlagFn entry_reached = game_entry_reached;
  BiosModuleEntryHookFn entry_hook = guest_function_entry_hook;
  BiosModuleTraceFn trace = trace_guest_call;
  OverlayVoidFn noop = noop_hook;
  BiosModuleSegmentMissFn miss = segment_miss_note;
  BiosModuleFunctionEntryFn function_entry = function_entry_hook;
  // Slots are placed by their index constants, so the order of these assignments is free, but a
  // constant must mean the same to the module.
  s[BIOS_SLOT_CPU_OVERFLOW] = reinterpret_cast<void*>(overflow);
  s[BIOS_SLOT_CPU_BREAK] = reinterpret_cast<void*>(brk);
  s[BIOS_SLOT_CPU_ADDRESS_ERROR] = reinterpret_cast<void*>(address_error);
  s[BIOS_SLOT_IRQ_RETURN_TO_HOST] = reinterpret_cast<void*>(return_to_host);
  s[BIOS_SLOT_DISPATCH_GUEST_CALL] = reinterpret_cast<void*>(dispatch);
  s[BIOS_SLOT_CODE_INTERP_REQUIRED] = reinterpret_cast<void*>(interp_required);
  s[BIOS_SLOT_TEXT_GUARD_NATIVE_OK] = reinterpret_cast<void*>(native_ok);
  s[BIOS_SLOT_KERNEL_BLESS_CHECK] = reinterpret_cast<void*>(bless);
  s[BIOS_SLOT_GAME_IMAGE_CONTAINS] = reinterpret_cast<void*>(contains);
  s[BIOS_SLOT_GAME_ENTRY_REACHED] = reinterpret_cast<void*>(entry_reached);
  s[BIOS_SLOT_FUNCTION_ENTRY_HOOK] = reinterpret_cast<void*>(entry_hook);
  s[BIOS_SLOT_TRACE_GUEST_CALL] = reinterpret_cast<void*>(trace);
  s[BIOS_SLOT_NOOP_HOOK] = reinterpret_cast<void*>(noop);
  s[BIOS_SLOT_SEGMENT_MISS_NOTE] = reinterpret_cast<void*>(miss);
  // The data slots hold addresses of the runtime's own variables, not their values, so a module
  // sees later changes. No typed pointer checks these, so the variable's type must match what the
  // module reads.
  s[BIOS_SLOT_HLE_HOOK] = &hle_override_callback;
  s[BIOS_SLOT_DISPATCH_DEPTH] = &bios_dispatch_depth;
  s[BIOS_SLOT_COMPILED_CALLS] = &bios_static_hits;
  s[BIOS_SLOT_LAST_FUNCTION] = &bios_last_static_key;
  s[BIOS_SLOT_REPEATED_UNWINDS] = &bail_flattened_count;
  s[BIOS_SLOT_RAM_MASK] = &bus_view.ram_mask;
  s[BIOS_SLOT_FRAME_COUNTER] = &dbg_frame_counter;
  s[BIOS_SLOT_MOD_ENTRY_HOOKS_ON] = &mod_fn_entry_hooks_active;
  s[BIOS_SLOT_MOD_FUNCTION_ENTRY] = reinterpret_cast<void*>(function_entry);
  // What the recompiled code calls: the same services the built-in BIOS unit's general form calls.
  BiosModuleDispatchLoopFn loop = bios_module_dispatch_loop;
  BiosModuleStepFn step = gen::step_rest;
  OverlayReadDelayedFn load32 = gen::load32_rest;
  OverlayReadDelayedFn load16 = gen::load16_rest;
  BiosModuleStoreFn store32 = gen::sw_rest;
  BiosModuleStoreFn store16 = gen::sh_rest;
  BiosModuleStoreFn store8 = gen::sb_rest;
  BiosModuleModesFn modes = gen::modes;
  BiosModuleAtFn end_block = gen::end_block;
  // Two different checks are handed over: this one wraps gen::check_irq and takes a resume
  // address, while the next slot is irq_check itself.
  BiosModuleAtFn check_irq = bios_module_check_irq;
  BiosModuleIrqCheckFn irq_check_whole = irq_check;
  OverlayVoidFn flush_pending = timing_flush_pending;
  BiosModuleWordOutcomeFn word_outcome = cpu_word_outcome;
  s[BIOS_SLOT_DISPATCH_LOOP] = reinterpret_cast<void*>(loop);
  s[BIOS_SLOT_STEP] = reinterpret_cast<void*>(step);
  s[BIOS_SLOT_LOAD32] = reinterpret_cast<void*>(load32);
  s[BIOS_SLOT_LOAD16] = reinterpret_cast<void*>(load16);
  s[BIOS_SLOT_STORE32] = reinterpret_cast<void*>(store32);
  s[BIOS_SLOT_STORE16] = reinterpret_cast<void*>(store16);
  s[BIOS_SLOT_STORE8] = reinterpret_cast<void*>(store8);
  s[BIOS_SLOT_MODES] = reinterpret_cast<void*>(modes);
  s[BIOS_SLOT_END_BLOCK] = reinterpret_cast<void*>(end_block);
  s[BIOS_SLOT_CHECK_IRQ] = reinterpret_cast<void*>(check_irq);
  s[BIOS_SLOT_IRQ_CHECK] = reinterpret_cast<void*>(irq_check_whole);
  s[BIOS_SLOT_FLUSH_PENDING] = reinterpret_cast<void*>(flush_pending);
  s[BIOS_SLOT_WORD_OUTCOME] = reinterpret_cast<void*>(word_outcome);
  s[BIOS_SLOT_CODE_DEPTH] = &cycle_clock.code_depth;
  s[BIOS_SLOT_CURRENT_FUNCTION] = &current_function;
}

const BiosBackend* bios_module_load(const char* module_path, char* message, size_t capacity) {
  if (!regular_file(module_path)) {
    bios_module_copy_message(message, capacity, "module file missing");
    return nullptr;
  }
  // RTLD_NOW makes a missing function fail here instead of in the middle of a run. RTLD_LOCAL
  // keeps the module's names to itself, which matters because modules share the same export names.
  void* handle = ::dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  char text[512];
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::snprintf(text, sizeof text, "LoadLibrary failed (%s)", why != nullptr ? why : "unknown error");
    bios_module_copy_message(message, capacity, text);
    return nullptr;
  }
  // Serves the failures after the library is open: it copies the reason, then unloads the library.
  // It must not be used once the backend is registered.
  const auto fail = [&](const char* why) -> const BiosBackend* {
    bios_module_copy_message(message, capacity, why);
    ::dlclose(handle);
    return nullptr;
  };
  auto abi = reinterpret_cast<BiosModuleAbiFn>(::dlsym(handle, BIOS_MODULE_EXPORT_ABI));
  auto codegen = reinterpret_cast<BiosModuleCodegenFn>(::dlsym(handle, BIOS_MODULE_EXPORT_CODEGEN));
  auto init = reinterpret_cast<BiosModuleInitFn>(::dlsym(handle, BIOS_MODULE_EXPORT_INIT));
  auto backend_of = reinterpret_cast<BiosModuleBackendFn>(::dlsym(handle, BIOS_MODULE_EXPORT_BACKEND));
  if (abi == nullptr || codegen == nullptr || init == nullptr || backend_of == nullptr) {
    return fail("not a BIOS module (exports missing)");
  }
  // Both tags are compared before init, because the layout of the tables passed there depends on
  // them.
  if (const uint32_t tag = abi(); tag != BIOS_MODULE_ABI_TAG) {
    std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", tag, BIOS_MODULE_ABI_TAG);
    return fail(text);
  }
  if (const uint32_t hash = codegen(); hash != BIOS_MODULE_CODEGEN_HASH) {
    std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", hash, BIOS_MODULE_CODEGEN_HASH);
    return fail(text);
  }
  // The table lives on this stack frame, so the module has to copy the entries it wants to keep
  // while init runs.
  BiosModuleHostTable table;
  bios_module_host_table_init(&table);
  if (init(overlay_host_table_init(), &table) == 0) return fail("module init refused the callback tables");
  const BiosBackend* backend = backend_of();
  // These fields are checked before registering, since the image is read by registered_for and by
  // the message below.
  if (backend == nullptr || backend->image == nullptr || backend->dispatch_from == nullptr ||
      backend->dispatch_until == nullptr) {
    return fail("module descriptor incomplete");
  }
  // From here on the library stays open: the backend record and its code lie inside it, and
  // closing the handle would leave the registry with dangling pointers.
  if (bios_backend_register(backend) == 0) return fail("backend registry full");
  bios_module_message("loaded %s (%s, CRC %08X)", module_path,
                      backend->image->image_id != nullptr ? backend->image->image_id : "?", backend->image->crc32);
  return backend;
}

const BiosBackend* bios_module_ensure(const char* bios_path, const char* exe_dir, int build_allowed, char* message,
                                      size_t capacity) {
  // Without a bundled backend, modules are not used at all, so this comes before any file is read.
  if (bios_backend_find_bundled() == nullptr) {
    bios_module_copy_message(message, capacity, "no bundled backend (setup host)");
    return nullptr;
  }
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!bios_file_crc32(bios_path, &crc, &size)) {
    bios_module_copy_message(message, capacity, "cannot read the BIOS file");
    return nullptr;
  }
  const char* model = bios_known_image_name(crc, size);
  if (model == nullptr) {
    bios_module_copy_message(message, capacity, "no shipped profile matches this image (size/CRC)");
    return nullptr;
  }
  // A registered backend is returned before the disk is looked at, so repeated calls do not load
  // the module a second time.
  if (const BiosBackend* b = registered_for(crc)) return b;
  char path[1400];
  if (exe_dir == nullptr || exe_dir[0] == '\0' || !bios_module_cache_path(exe_dir, model, crc, path, sizeof path)) {
    bios_module_copy_message(message, capacity, "cache path too long");
    return nullptr;
  }
  // Kept apart from the caller's buffer, so a rejected cache file leaves no error text there when
  // the rebuild succeeds.
  char why[512];
  if (regular_file(path)) {
    if (const BiosBackend* b = bios_module_load(path, why, sizeof why)) return b;
    // The rejected file is removed so that it is not tried again. This happens before
    // build_allowed is looked at, so a caller that forbids building then gets "not built yet".
    bios_module_message("cached module %s rejected: %s (rebuilding)", path, why);
    ::unlink(path);
  }
  if (build_allowed == 0) {
    bios_module_copy_message(message, capacity, "not built yet");
    return nullptr;
  }
  BiosModuleToolchain toolchain;
  if (!bios_module_find_toolchain(exe_dir, &toolchain)) {
    bios_module_copy_message(message, capacity, "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
  }
  // The versioned cache folder may not exist yet, so it is made before the builder is told to
  // write there.
  if (const MakeFoldersResult made = make_parent_folders(path); !made.ok) {
    bios_module_copy_message(message, capacity, made.message.c_str());
    return nullptr;
  }
  // The build puts its own reason into message when it fails.
  if (!bios_module_build(toolchain, bios_path, model, path, message, capacity)) return nullptr;
  // A fresh module goes through the same checks as a cached one. If it fails them there is no
  // second build in this call; the file stays, and the next call rejects and removes it.
  if (const BiosBackend* b = bios_module_load(path, why, sizeof why)) return b;
  // Large enough for the 31 characters of the prefix and the 511 that why can hold.
  char text[600];
  std::snprintf(text, sizeof text, "freshly built module rejected: %s", why);
  bios_module_copy_message(message, capacity, text);
  return nullptr;
}
