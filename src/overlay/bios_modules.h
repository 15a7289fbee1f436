// BIOS modules: a user's own dump of one of four known console BIOS images, recompiled once by the module
// toolchain beside the executable ("overlay_toolchain": the interpreter, the build script, the builder program
// and a C compiler) into a library kept in a cache under the executable's folder, then loaded, checked and
// registered as a second BIOS backend. Messages go to standard output as "psx_bios_module: <text>" and stay in a
// 512-byte last-message buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct BiosBackend;
struct BiosModuleHostTable;
struct BiosModuleLayout;
struct CpuContext;

// The toolchain found in "<exe_dir>/overlay_toolchain".
struct BiosModuleToolchain {
  char folder[1024];
  char interpreter[1100];  // "python/python3"
  char builder[1100];      // "corvaline-bios"
  char tcc[1100];          // "tcc/tcc"
  char script[1100];       // "bios_module_build.py"
  char compiler[1100];     // first line of "compiler.txt" when it names an existing file, else empty
  bool has_tcc;
  bool use_gcc;
};

// True when the interpreter, the build script and the builder program exist and a C compiler is at hand.
bool bios_module_find_toolchain(const char* exe_dir, BiosModuleToolchain* out);
// True when a bundled backend is registered and the toolchain is usable.
bool bios_module_can_build(const char* exe_dir);
// Model name of a known image (size 0x80000 and one of the four CRC-32 values), or null.
const char* bios_known_image_name(uint32_t crc, uint64_t size);
// CRC-32 and size of a BIOS file; false when it is missing, empty, larger than 8 MiB or unreadable.
bool bios_file_crc32(const char* path, uint32_t* crc_out, uint64_t* size_out);
// "<exe_dir>/cache/bios/linux-x64/bm2_0bea7895_f2/<model>_<CRC>.so"; false when it does not fit.
bool bios_module_cache_path(const char* exe_dir, const char* model, uint32_t crc, char* out, size_t capacity);
// True when the module file of a known image exists in the cache.
bool bios_module_cached(const char* bios_path, const char* exe_dir);
// The backend for the image: already registered, loaded from the cache, or (when `build_allowed`) built and
// loaded. Null with the reason copied into `message`.
const BiosBackend* bios_module_ensure(const char* bios_path, const char* exe_dir, int build_allowed, char* message,
                                      size_t capacity);
// Loads, checks and registers one module file; null with the reason.
const BiosBackend* bios_module_load(const char* module_path, char* message, size_t capacity);
// Runs the build script for one image; true when the module file exists after a successful run.
bool bios_module_build(const BiosModuleToolchain& toolchain, const char* bios_path, const char* model,
                       const char* module_path, char* message, size_t capacity);
// Runs the builder from its argument vector (argv[0] the program path, null-terminated; no shell), its standard
// output and error copied to ours and fed line by line to the progress parser. Its exit code, or -1 when it
// could not be started.
int bios_module_run_builder(const char* const* argv);

// Progress: fraction 0..1 (-1 leaves it unchanged) and a text.
using BiosModuleProgressFn = void (*)(void* user, float fraction, const char* text);
void bios_module_set_progress(BiosModuleProgressFn callback, void* user);
// One line of the builder's output, as the progress parser reads it.
void bios_module_progress_line(const char* line);
const char* bios_module_last_message();
// Copies a failure text into a caller's buffer, cut to its capacity.
void bios_module_copy_message(char* message, size_t capacity, const char* text);
void bios_module_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fills the table handed to a module's init.
void bios_module_host_table_init(BiosModuleHostTable* table);
// Two of its services: the BIOS unit's dispatch loop over a module's own function table and image layout, and
// the interrupt check generated code makes before control leaves a function.
void bios_module_dispatch_loop(CpuContext* ctx, uint32_t address, uint32_t expected_return,
                               const BiosModuleLayout* layout);
void bios_module_check_irq(CpuContext* ctx, uint32_t resume_address);

// Test seam: one more known image (CRC-32 and model name) beside the four; a null name removes it.
void bios_module_test_known_image(uint32_t crc, const char* name);
