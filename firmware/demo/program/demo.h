/* The default title: hardware registers, kernel calls and the pieces the scenes share. */
#ifndef DEMO_H
#define DEMO_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;

#define IO8(a) (*(volatile u8 *)(a))
#define IO16(a) (*(volatile u16 *)(a))
#define IO32(a) (*(volatile u32 *)(a))

/* Interrupt controller. */
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
enum { IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3, IRQ_TIMER0 = 4, IRQ_TIMER1 = 5, IRQ_TIMER2 = 6,
       IRQ_PAD = 7, IRQ_SIO = 8, IRQ_SPU = 9 };

/* DMA: channel n at 0x1F801080 + 16 n. */
#define DMA_MADR(n) IO32(0x1F801080 + 16 * (n))
#define DMA_BCR(n) IO32(0x1F801084 + 16 * (n))
#define DMA_CHCR(n) IO32(0x1F801088 + 16 * (n))
#define DMA_DPCR IO32(0x1F8010F0)
#define DMA_DICR IO32(0x1F8010F4)
enum { DMA_MDEC_IN = 0, DMA_MDEC_OUT = 1, DMA_GPU = 2, DMA_CDROM = 3, DMA_SPU = 4, DMA_OTC = 6 };

/* Root counters: counter n at 0x1F801100 + 16 n. */
#define TIMER_VALUE(n) IO32(0x1F801100 + 16 * (n))
#define TIMER_MODE(n) IO32(0x1F801104 + 16 * (n))
#define TIMER_TARGET(n) IO32(0x1F801108 + 16 * (n))

/* GPU. */
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define GPUREAD IO32(0x1F801810)
#define GPUSTAT IO32(0x1F801814)

/* MDEC. */
#define MDEC_CMD IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)

/* CD-ROM. */
#define CD_INDEX IO8(0x1F801800)
#define CD_REG1 IO8(0x1F801801)
#define CD_REG2 IO8(0x1F801802)
#define CD_REG3 IO8(0x1F801803)

/* Controller port. */
#define JOY_DATA IO8(0x1F801040)
#define JOY_STAT IO32(0x1F801044)
#define JOY_MODE IO16(0x1F801048)
#define JOY_CTRL IO16(0x1F80104A)
#define JOY_BAUD IO16(0x1F80104E)

/* SPU. */
#define SPU_VOICE(n, r) IO16(0x1F801C00 + 16 * (n) + (r))
#define SPU_REG(off) IO16(0x1F801C00 + (off))
#define SPU_MAIN_VOL_L SPU_REG(0x180)
#define SPU_MAIN_VOL_R SPU_REG(0x182)
#define SPU_REVERB_VOL_L SPU_REG(0x184)
#define SPU_REVERB_VOL_R SPU_REG(0x186)
#define SPU_KON_LO SPU_REG(0x188)
#define SPU_KON_HI SPU_REG(0x18A)
#define SPU_KOFF_LO SPU_REG(0x18C)
#define SPU_KOFF_HI SPU_REG(0x18E)
#define SPU_NON_LO SPU_REG(0x194)
#define SPU_EON_LO SPU_REG(0x198)
#define SPU_EON_HI SPU_REG(0x19A)
#define SPU_REVERB_BASE SPU_REG(0x1A2)
#define SPU_IRQ_ADDR SPU_REG(0x1A4)
#define SPU_XFER_ADDR SPU_REG(0x1A6)
#define SPU_XFER_FIFO SPU_REG(0x1A8)
#define SPU_CNT SPU_REG(0x1AA)
#define SPU_XFER_CTRL SPU_REG(0x1AC)
#define SPU_STAT SPU_REG(0x1AE)
#define SPU_CD_VOL_L SPU_REG(0x1B0)
#define SPU_CD_VOL_R SPU_REG(0x1B2)

/* Kernel calls (start.S). */
int bios_putchar(int c);
u32 bios_open_event(u32 cls, u32 spec, u32 mode, void (*func)(void));
int bios_enable_event(u32 event);
void bios_enter_critical(void);
void bios_exit_critical(void);

/* Text output through the kernel's putchar. */
void tty_puts(const char *s);
void tty_hex(u32 v);
void tty_dec(u32 v);
void check(const char *what, int ok);
extern u32 checks_failed;

/* Interrupt counters (main.c), written by the event callbacks. */
extern volatile u32 vblank_count;
extern volatile u32 cd_irq_count, dma_irq_count, timer_irq_count, pad_irq_count, spu_irq_count;
void wait_vblank(void);

/* gpu.c */
#define OT_LEN 256
typedef struct {
    u32 ot[OT_LEN];
    u32 pool[6144];
    u32 used;
    int seq;
} DrawList;
void gpu_init(void);
void gpu_wait_idle(void);
void gpu_display(int x, int y, int depth24);
void gpu_draw_env(int x, int y, int w, int h);
void gpu_fill(int x, int y, int w, int h, u32 rgb);
void gpu_upload(int x, int y, int w, int h, const void *data);      /* by DMA */
void gpu_upload_io(int x, int y, int w, int h, const u16 *data);    /* through GP0 */
void gpu_read(int x, int y, int w, int h, u16 *out);
void gpu_copy(int sx, int sy, int dx, int dy, int w, int h);
void list_begin(DrawList *l);
u32 *list_add(DrawList *l, int depth, int words);
void list_send(DrawList *l);
void gpu_direct(const u32 *words, int count);

/* scenes.c */
void textures_load(void);
void scene_primitives(DrawList *l, int variant);
void scene_blending(DrawList *l, int variant);
void gpu_selfcheck(void);

/* gte.c */
void gte_selfcheck(void);
void scene_mesh(DrawList *l, int angle, int variant);

/* cdrom.c */
typedef struct {
    u32 lba;
    u32 size;
} DiscFile;
void cd_init(void);
int cd_find(const char *name, DiscFile *out);
void cd_play_track(int track);
void cd_stop(void);
int cd_audio_done(void);
u32 cd_reports(void);
void cd_stream_start(u32 lba, u32 mode);
void cd_stream_stop(void);
extern volatile u32 cd_stream_sectors;
/* The sector callback of a stream: 2048 bytes. */
extern void (*cd_sector_handler)(const u32 *sector);

/* movie.c */
void mdec_init(void);
void movie_start(u32 lba, int depth24);
int movie_step(void);  /* called once a frame; 0 when the movie has ended */
void movie_stop(void);

/* spu.c */
void spu_init(void);
void spu_play_scene(int step);
void spu_quiet(void);

/* pad.c */
void pad_init(void);
u32 pad_poll(int port);  /* buttons (active high), 0 without a pad */
void pad_configure_analog(int port);
void pad_rumble(int port, int small, int large);
void card_check(void);

/* overlays.c: the last scene, run after main returns (start.S); it ends the run. */
void demo_overlays_then_exit(void);

#endif
