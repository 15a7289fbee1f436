/* The contract between the runtime and a native overlay library: the host table the runtime hands each library
   once, the type of every slot, and the exports a library must have. C, so that a library's generated code,
   compiled apart from the executable by cc or tcc, includes it unchanged; the runtime assigns each slot from the
   service it names through these types, so a service whose signature drifts no longer compiles. */
#pragma once

#include "core/cpu_record.h"

#ifdef __cplusplus
extern "C" {
#define OVERLAY_ABI_BOOL bool
#else
#define OVERLAY_ABI_BOOL _Bool
#endif

/* What overlay_abi() of a library must return: the table layout and the calling contract below. */
#define OVERLAY_ABI_TAG 0x2001Eu
#define OVERLAY_HOST_SLOTS 52

/* The cache folder a library of this ABI belongs in, under <root>/<game id>/<compiler>/<arch>/: its last part,
   formed as OVERLAY_CACHE_LEAF_FORMAT from the code generator's generation and hash, the game configuration's
   identity and the flavour. The compile step reads these from this header, so it writes where the runtime
   scans. */
#define OVERLAY_CODEGEN_GENERATION 18u
#define OVERLAY_CODEGEN_HASH 0x0BEA7895u
#define OVERLAY_FLAVOUR 2u
#define OVERLAY_CACHE_LEAF_FORMAT "cg%u_%08x_gc%08x_f%u"

/* Slot numbers. A function slot holds a routine, an address slot the address of a runtime variable; slots the
   runtime does not serve hold null. */
enum OverlayHostSlot {
  OVERLAY_SLOT_CALL_GUEST = 0,   /* nested guest call */
  OVERLAY_SLOT_IRQ_POLL = 1,     /* interrupt check at a block end */
  OVERLAY_SLOT_IRQ_POLL_AT = 2,  /* interrupt check with the next pc */
  OVERLAY_SLOT_FLUSH_CYCLES = 3, /* charges a block's cycles */
  OVERLAY_SLOT_GTE_COMMAND = 4,
  OVERLAY_SLOT_SYSCALL = 5,
  OVERLAY_SLOT_UNKNOWN_DISPATCH = 6,
  OVERLAY_SLOT_NULL = 7,
  OVERLAY_SLOT_HANDLER_EXIT = 8,
  OVERLAY_SLOT_UNWIND_FLAG = 9,       /* address: nonzero while a guest call unwinds to the dispatcher */
  OVERLAY_SLOT_UNWINDS_STARTED = 10,  /* address: u64 */
  OVERLAY_SLOT_UNWINDS_FINISHED = 11, /* address: u64 */
  OVERLAY_SLOT_WS_MAP_SCREEN_X = 12,
  OVERLAY_SLOT_WS_EXTRA_PER_SIDE = 13,
  OVERLAY_SLOT_WS_SPRITE_TAG = 14,
  OVERLAY_SLOT_WS_AUTO_BACKDROP_X = 15,
  OVERLAY_SLOT_DECLINE = 16, /* native code gives the call back to the interpreter */
  OVERLAY_SLOT_READ32 = 17,
  OVERLAY_SLOT_READ16 = 18,
  OVERLAY_SLOT_READ8 = 19,
  OVERLAY_SLOT_READ32_COP2 = 20,
  OVERLAY_SLOT_ICACHE_FETCH = 21,
  OVERLAY_SLOT_HILO_BUSY = 22,
  OVERLAY_SLOT_HILO_WAIT = 23,
  OVERLAY_SLOT_MULT_CYCLES = 24,
  OVERLAY_SLOT_MULTU_CYCLES = 25,
  OVERLAY_SLOT_GTE_WAIT = 26,
  OVERLAY_SLOT_GTE_READ_WAIT = 27,
  OVERLAY_SLOT_PRECISE_SLICE = 28,
  OVERLAY_SLOT_GTE_READ_DATA = 29,
  OVERLAY_SLOT_GTE_READ_CTRL = 30,
  OVERLAY_SLOT_GTE_WRITE_DATA = 31,
  OVERLAY_SLOT_GTE_WRITE_CTRL = 32,
  OVERLAY_SLOT_NOTE_RFE = 33,
  OVERLAY_SLOT_WS_SCALE_TO_WIDE = 34,
  OVERLAY_SLOT_GTE_SWC2 = 35,
  OVERLAY_SLOT_WS_STRETCH_X = 36,
  OVERLAY_SLOT_WS_STRETCH_X_VIEWPORT = 37,
  OVERLAY_SLOT_WS_UNBOUNDED = 38,
  OVERLAY_SLOT_WS_KEEP_WHEN_WIDE = 39,
  OVERLAY_SLOT_WS_ASPECT_CONE = 40,
  OVERLAY_SLOT_WS_CULL_ANGLE = 41,
  OVERLAY_SLOT_GAME_ENTRY_INTACT = 42,
  OVERLAY_SLOT_PGXP_HOOKS = 43, /* address */
  OVERLAY_SLOT_WS_WIDEN_SIGNED_X = 44,
  OVERLAY_SLOT_MOD_DISPATCH = 45,
  OVERLAY_SLOT_LAST_STORE_PC = 46, /* address: u32, set before every store callback */
  OVERLAY_SLOT_WS_MASK_WHEN_WIDE = 47,
  OVERLAY_SLOT_WS_NCLIP_BRANCH = 48,
  OVERLAY_SLOT_WS_SCALE_BY_HALF_EXTENT = 49,
  OVERLAY_SLOT_GTE_NCLIP_SIGN = 50,
  OVERLAY_SLOT_MOD_INSTRUCTION_SITE = 51
};

typedef struct OverlayHostTable {
  void* slot[OVERLAY_HOST_SLOTS];
} OverlayHostTable;

/* Slot types, by slot. */
/* The guest function's v0 as it returned. */
typedef uint32_t (*OverlayCallGuestFn)(CpuContext* ctx, uint32_t target, uint32_t return_address);
typedef void (*OverlayIrqPollFn)(CpuContext* ctx);
typedef void (*OverlayIrqPollAtFn)(CpuContext* ctx, uint32_t next_pc);
typedef void (*OverlayFlushCyclesFn)(uint32_t cycles);
typedef uint64_t (*OverlayGteCommandFn)(CpuContext* ctx, uint32_t instruction);
typedef int (*OverlaySyscallFn)(CpuContext* ctx);
typedef void (*OverlayUnknownDispatchFn)(CpuContext* ctx, uint32_t target, uint32_t key);
typedef void (*OverlayVoidFn)(void);
typedef int (*OverlayIntFn)(void);
typedef void (*OverlayDeclineFn)(CpuContext* ctx, uint32_t value, uint32_t second);
typedef uint32_t (*OverlayReadDelayedFn)(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
typedef uint32_t (*OverlayReadCop2Fn)(CpuContext* ctx, uint32_t address);
typedef void (*OverlayFetchFn)(CpuContext* ctx, uint32_t address);
typedef void (*OverlayHiloBusyFn)(CpuContext* ctx, uint32_t cycles);
typedef void (*OverlayCtxFn)(CpuContext* ctx);
typedef uint32_t (*OverlayMultCyclesFn)(int32_t rs);
typedef uint32_t (*OverlayMultuCyclesFn)(uint32_t rs);
typedef void (*OverlayGteReadWaitFn)(CpuContext* ctx, uint32_t destination_register);
typedef int (*OverlayPreciseSliceFn)(CpuContext* ctx, uint32_t block_address, uint32_t instruction_count,
                                     uint32_t force);
typedef uint32_t (*OverlayGteReadFn)(const CpuContext* ctx, uint32_t n);
typedef void (*OverlayGteWriteFn)(CpuContext* ctx, uint32_t n, uint32_t value);
typedef void (*OverlaySwc2Fn)(uint32_t address, uint8_t reg);
typedef OVERLAY_ABI_BOOL (*OverlayEntryIntactFn)(uint32_t address);
typedef int32_t (*OverlayWideValueFn)(int32_t value);
typedef int32_t (*OverlayWidePairFn)(int32_t value, int32_t second);
typedef int32_t (*OverlayBackdropFn)(int32_t value, OVERLAY_ABI_BOOL increase, int16_t magnitude);
typedef int (*OverlayNclipBranchFn)(uint32_t pc, uint32_t insn, int32_t rs_value, int taken);
typedef int (*OverlayModDispatchFn)(CpuContext* ctx, uint32_t address);
typedef void (*OverlayModSiteFn)(CpuContext* ctx, uint32_t address, uint32_t word);
typedef int (*OverlayNclipSignFn)(int32_t mac0, uint32_t site);
/* The keep (0) or cull (1) decision at a culling site; `status` is the game's own result, returned where pc is no
   site. */
typedef int32_t (*OverlayCullSiteFn)(uint32_t pc, int32_t status, uint32_t object, int32_t x, int32_t z, int32_t y);
/* The precision-geometry hooks (slot OVERLAY_SLOT_PGXP_HOOKS holds the table's address): `active` reads true
   while they record; each hook takes the instruction word and the values the recompiled code passes. */
typedef struct PgxpHookTable {
  const OVERLAY_ABI_BOOL* active;
  void (*load)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
  void (*store)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
  void (*alu)(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t operand1, uint32_t operand2);
  void (*muldiv)(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value);
  void (*cop2)(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
} PgxpHookTable;

/* A library's exports. Every function of the manifest is exported as "func_%08X" (its entry, upper-case hex)
   of type OverlayNativeFn; the library's own pending cycles are charged by overlay_flush_cycles. */
typedef uint32_t (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef int (*OverlayInitFn)(const OverlayHostTable* table);
typedef void (*OverlayNativeFn)(CpuContext* ctx);
typedef void (*OverlayLibraryFlushFn)(void);

#define OVERLAY_EXPORT_ABI "overlay_abi"
#define OVERLAY_EXPORT_PAIR_ID "overlay_pair_id"
#define OVERLAY_EXPORT_INIT "overlay_init"
#define OVERLAY_EXPORT_FLUSH "overlay_flush_cycles"
#define OVERLAY_EXPORT_FUNC_PREFIX "func_"

/* BIOS modules: a BIOS image recompiled into a library of its own and registered as a second BIOS backend. The
   runtime hands psx_bios_module_init the overlay host table above and this second table (valid only during the
   call: the module keeps a copy): the size, a zero word, then one pointer a slot. The first 23 slots serve the
   image's dispatch; the rest serve the recompiled code itself, which runs in the BIOS unit's continuation form
   (a function returns with the next guest address in pc, and a dispatch loop finds the function for it), so the
   module needs what the built-in BIOS unit calls: the dispatch loop over the module's own table, the single
   steps, loads and stores with their load-delay timing, block ends, the clock, and the words whose outcome
   depends on the status register. */
#define BIOS_MODULE_ABI_TAG 0x20002u
#define BIOS_MODULE_ABI_GENERATION 2u
#define BIOS_MODULE_CODEGEN_HASH 0x0BEA7895u
#define BIOS_MODULE_FLAVOUR 2u
#define BIOS_MODULE_HOST_SLOTS 38

enum BiosModuleHostSlot {
  BIOS_SLOT_CPU_OVERFLOW = 0,
  BIOS_SLOT_CPU_BREAK = 1,
  BIOS_SLOT_CPU_ADDRESS_ERROR = 2,
  BIOS_SLOT_IRQ_RETURN_TO_HOST = 3,
  BIOS_SLOT_DISPATCH_GUEST_CALL = 4,
  BIOS_SLOT_CODE_INTERP_REQUIRED = 5,
  BIOS_SLOT_TEXT_GUARD_NATIVE_OK = 6,
  BIOS_SLOT_KERNEL_BLESS_CHECK = 7,
  BIOS_SLOT_GAME_IMAGE_CONTAINS = 8,
  BIOS_SLOT_GAME_ENTRY_REACHED = 9,
  BIOS_SLOT_FUNCTION_ENTRY_HOOK = 10,
  BIOS_SLOT_TRACE_GUEST_CALL = 11,
  BIOS_SLOT_NOOP_HOOK = 12,
  BIOS_SLOT_SEGMENT_MISS_NOTE = 13,
  BIOS_SLOT_HLE_HOOK = 14,            /* address of the kernel-call hook pointer */
  BIOS_SLOT_DISPATCH_DEPTH = 15,      /* address: int32_t */
  BIOS_SLOT_COMPILED_CALLS = 16,      /* address: u64 */
  BIOS_SLOT_LAST_FUNCTION = 17,       /* address: u32 */
  BIOS_SLOT_REPEATED_UNWINDS = 18,    /* address: u64 */
  BIOS_SLOT_RAM_MASK = 19,            /* address: u32 */
  BIOS_SLOT_FRAME_COUNTER = 20,       /* address: u64 */
  BIOS_SLOT_MOD_ENTRY_HOOKS_ON = 21,  /* address: u32, nonzero while mod function-entry hooks exist */
  BIOS_SLOT_MOD_FUNCTION_ENTRY = 22,
  BIOS_SLOT_DISPATCH_LOOP = 23,      /* the dispatch loop over a module's layout */
  BIOS_SLOT_STEP = 24,               /* one instruction's load-delay step */
  BIOS_SLOT_LOAD32 = 25,             /* word and halfword loads with their step (bytes: OVERLAY_SLOT_READ8) */
  BIOS_SLOT_LOAD16 = 26,
  BIOS_SLOT_STORE32 = 27,            /* stores, returning the modes after them */
  BIOS_SLOT_STORE16 = 28,
  BIOS_SLOT_STORE8 = 29,
  BIOS_SLOT_MODES = 30,              /* the modes generated code keeps (only BIOS_MODE_HOOKS matters here) */
  BIOS_SLOT_END_BLOCK = 31,          /* a block end: the batch into the clock, then the interrupt check */
  BIOS_SLOT_CHECK_IRQ = 32,          /* the interrupt check alone, before control leaves a function */
  BIOS_SLOT_IRQ_CHECK = 33,          /* the whole interrupt check (kernel code the guest rewrote) */
  BIOS_SLOT_FLUSH_PENDING = 34,      /* the batch into the clock */
  BIOS_SLOT_WORD_OUTCOME = 35,       /* a word whose outcome the status register decides */
  BIOS_SLOT_CODE_DEPTH = 36,         /* address: int32_t, generated functions on the host stack */
  BIOS_SLOT_CURRENT_FUNCTION = 37    /* address: u32, the function generated code entered last */
};

/* The modes bit that BIOS_SLOT_MODES and the stores return while the precision-geometry hooks record. */
#define BIOS_MODE_HOOKS 2u

typedef struct BiosModuleHostTable {
  uint32_t size;
  uint32_t reserved;
  void* slot[BIOS_MODULE_HOST_SLOTS];
} BiosModuleHostTable;

struct BiosBackend;
typedef void (*BiosModuleOverflowFn)(CpuContext* ctx);
typedef void (*BiosModuleBreakFn)(CpuContext* ctx, uint32_t code, uint32_t pc);
typedef void (*BiosModuleAddressErrorFn)(CpuContext* ctx, uint32_t address, uint32_t pc);
typedef OVERLAY_ABI_BOOL (*BiosModuleDispatchFn)(CpuContext* ctx, uint32_t target, uint32_t return_target);
typedef OVERLAY_ABI_BOOL (*BiosModuleAddressTestFn)(uint32_t address);
typedef OVERLAY_ABI_BOOL (*BiosModuleFlagFn)(void);
typedef void (*BiosModuleEntryHookFn)(CpuContext* ctx, uint32_t target);
typedef void (*BiosModuleTraceFn)(uint32_t key);
typedef void (*BiosModuleSegmentMissFn)(uint32_t pc, uint32_t home, uint32_t r31, uint32_t r29, uint32_t frame,
                                        uint32_t kind);
typedef int (*BiosModuleFunctionEntryFn)(CpuContext* ctx, uint32_t address);
typedef void (*BiosModuleStepFn)(CpuContext* ctx, uint32_t register_mask);
typedef uint32_t (*BiosModuleStoreFn)(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
typedef uint32_t (*BiosModuleModesFn)(const CpuContext* ctx);
typedef void (*BiosModuleAtFn)(CpuContext* ctx, uint32_t resume_address);
typedef OVERLAY_ABI_BOOL (*BiosModuleIrqCheckFn)(CpuContext* ctx, uint32_t resume_address);
typedef int (*BiosModuleWordOutcomeFn)(CpuContext* ctx, uint32_t pc, uint32_t word, uint32_t delay_slot);

/* The records a module hands the runtime, laid out as the runtime's own (guest/bios_backend.h, core/code_ranges.h
   and the dispatch loop's layout; the runtime checks each offset at compile time). */
typedef void (*BiosModuleFunctionFn)(CpuContext* ctx);
typedef struct BiosModuleFunction { /* one row of the function table: sorted by key, keys unique */
  uint32_t key;
  uint32_t reserved;
  BiosModuleFunctionFn fn;
} BiosModuleFunction;
typedef struct BiosModuleKernelSpan {
  uint32_t key, start, end;
} BiosModuleKernelSpan;
typedef struct BiosModulePatchRange {
  uint32_t start, end;
} BiosModulePatchRange;
typedef struct BiosModuleImage {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size, crc32,
      image_wordsum;
  const char* sha256;
  const char* image_id;
  uint32_t bundled; /* 0 for a module */
} BiosModuleImage;
typedef struct BiosModuleBackend {
  const BiosModuleImage* image;
  void (*dispatch_from)(CpuContext* ctx, uint32_t address);
  void (*dispatch_until)(CpuContext* ctx, uint32_t address, uint32_t expected_return);
  const BiosModuleKernelSpan* kernel_spans;
  uint32_t kernel_span_count;
  const BiosModulePatchRange* patch_ranges;
  uint32_t patch_range_count;
} BiosModuleBackend;
/* What the dispatch loop needs of the image: its table, and where the kernel's ROM copy and the shell lie. */
typedef struct BiosModuleLayout {
  const BiosModuleFunction* table;
  int32_t count;
  uint32_t kernel_rom_key, kernel_rom_size, kernel_ram_key;
  uint32_t shell_ram_key, shell_size, shell_rom_key, shell_run_base;
} BiosModuleLayout;
typedef void (*BiosModuleDispatchLoopFn)(CpuContext* ctx, uint32_t address, uint32_t expected_return,
                                         const BiosModuleLayout* layout);

/* A module's exports. */
typedef uint32_t (*BiosModuleAbiFn)(void);
typedef uint32_t (*BiosModuleCodegenFn)(void);
typedef int (*BiosModuleInitFn)(const OverlayHostTable* overlay_table, const BiosModuleHostTable* bios_table);
typedef const struct BiosBackend* (*BiosModuleBackendFn)(void);

#define BIOS_MODULE_EXPORT_ABI "psx_bios_module_abi"
#define BIOS_MODULE_EXPORT_CODEGEN "psx_bios_module_codegen_hash"
#define BIOS_MODULE_EXPORT_INIT "psx_bios_module_init"
#define BIOS_MODULE_EXPORT_BACKEND "psx_bios_module_backend"

#ifdef __cplusplus
}
#endif
