/* The default title's schedule: a fixed run of scenes, each held still long enough for a checkpoint, driven
 * by the vertical-blank count that the interrupt callbacks keep, ending by itself. */
#include "demo.h"

/* Frames of each part (60 a second). The whole run stays under a minute. */
#define PART_PRIMITIVES 150
#define PART_BLENDING 150
#define PART_MESH 300
#define PART_MOVIE15 300
#define PART_MOVIE24 300
#define PART_CDDA 270
#define END_FRAME (PART_PRIMITIVES + PART_BLENDING + PART_MESH + PART_MOVIE15 + PART_MOVIE24 + PART_CDDA + 30)

volatile u32 vblank_count;
volatile u32 cd_irq_count, dma_irq_count, timer_irq_count, pad_irq_count, spu_irq_count;
u32 checks_failed;

void tty_puts(const char *s) {
    while (*s) bios_putchar(*s++);
}

void tty_hex(u32 v) {
    int i;
    tty_puts("0x");
    for (i = 28; i >= 0; i -= 4) bios_putchar("0123456789ABCDEF"[(v >> i) & 15]);
}

void tty_dec(u32 v) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) bios_putchar(buf[--n]);
}

void check(const char *what, int ok) {
    tty_puts(ok ? "PASS " : "FAIL ");
    tty_puts(what);
    tty_puts("\n");
    if (!ok) checks_failed++;
}

/* The wait the idle skip recognises: one load of the counter and a branch back while it is unchanged. */
void wait_vblank(void) {
    u32 seen = vblank_count;
    while (vblank_count == seen) {
    }
}

static void on_vblank(void) { vblank_count++; }
static void on_timer(void) { timer_irq_count++; }
static void on_dma(void) {
    /* Acknowledge the channel flags (bits 24-30 are cleared by writing ones). */
    DMA_DICR = DMA_DICR;
    dma_irq_count++;
}
static void on_pad(void) {
    JOY_CTRL = (u16)(JOY_CTRL | 0x10);
    pad_irq_count++;
}
static void on_spu(void) {
    /* Clearing the IRQ enable acknowledges the SPU interrupt. One is enough to show it works: it stays masked
     * afterwards, because an enabled SPU interrupt makes every sample a possible wake-up and so keeps the
     * vertical-blank wait from being recognised as idle. */
    SPU_CNT = (u16)(SPU_CNT & ~0x40);
    I_MASK = I_MASK & ~(1u << IRQ_SPU);
    spu_irq_count++;
}
extern void cd_on_interrupt(void);

static void interrupts_init(void) {
    static const struct {
        u32 cls, spec;
        void (*func)(void);
    } events[] = {
        {0xF2000003u, 0x0002u, on_vblank}, {0xF2000002u, 0x0002u, on_timer}, {0xF0000003u, 0x1000u, cd_on_interrupt},
        {0xF0000004u, 0x1000u, on_dma},    {0xF0000008u, 0x1000u, on_pad},   {0xF0000009u, 0x1000u, on_spu},
    };
    unsigned i;
    bios_enter_critical();
    for (i = 0; i < sizeof(events) / sizeof(events[0]); ++i) {
        const u32 ev = bios_open_event(events[i].cls, events[i].spec, 0x1000, events[i].func);
        bios_enable_event(ev);
    }
    /* Root counter 2: system clock / 8, an interrupt at each target, repeating (about 100 Hz). */
    TIMER_TARGET(2) = 42336;
    TIMER_MODE(2) = 0x0258;
    /* DMA interrupts of the GPU and SPU channels, master enable. */
    DMA_DICR = (1u << 23) | (1u << (16 + DMA_GPU)) | (1u << (16 + DMA_SPU));
    I_STAT = 0;
    I_MASK = (1u << IRQ_VBLANK) | (1u << IRQ_CDROM) | (1u << IRQ_DMA) | (1u << IRQ_TIMER2) | (1u << IRQ_PAD) |
             (1u << IRQ_SPU);
    bios_exit_critical();
}

static DrawList lists[2];

/* Draws one frame of a scene into the back buffer and shows the other. */
static void frame_2d(int part, u32 frame, u32 buttons) {
    static int back;
    DrawList *l = &lists[back];
    const int y = back ? 256 : 0;
    const int variant = buttons ? 1 : 0;
    gpu_draw_env(0, y, 320, 240);
    list_begin(l);
    if (part == 0) scene_primitives(l, variant);
    else if (part == 1) scene_blending(l, variant);
    /* The mesh turns, then holds still for the middle of its part so a checkpoint sees a steady picture. */
    else if (part == 2) scene_mesh(l, (int)(frame < 100 ? frame : frame < 200 ? 100 : frame - 100) * 24, variant);
    list_send(l);
    gpu_wait_idle();
    gpu_display(0, y, 0);
    back ^= 1;
}

/* The part a frame belongs to, and the frame within it. */
static int part_of(u32 frame, u32 *within) {
    static const u32 lengths[] = {PART_PRIMITIVES, PART_BLENDING, PART_MESH, PART_MOVIE15, PART_MOVIE24, PART_CDDA};
    int p;
    for (p = 0; p < 6; ++p) {
        if (frame < lengths[p]) break;
        frame -= lengths[p];
    }
    *within = frame;
    return p;
}

/* What happens once when a part begins. */
static void part_enter(int part, const DiscFile *movie, int have_movie, int *movie_running, u32 buttons) {
    if (*movie_running && part != 3 && part != 4) {
        movie_stop();
        *movie_running = 0;
    }
    if (part < 6) {
        tty_puts("scene ");
        tty_dec((u32)part);
        tty_puts("\n");
    }
    switch (part) {
    case 0:
    case 1:
    case 2:
        spu_play_scene(part);
        break;
    case 3:
    case 4:
        spu_quiet();
        if (*movie_running) movie_stop();
        *movie_running = have_movie;
        if (have_movie) movie_start(movie->lba, part == 4);
        break;
    case 5:
        gpu_display(0, 0, 0);
        gpu_fill(0, 0, 320, 240, buttons ? 0x402000 : 0x002040);
        cd_play_track(2);
        break;
    default:
        cd_stop();
        spu_quiet();
        tty_puts("cd reports ");
        tty_dec(cd_reports());
        tty_puts(cd_audio_done() ? ", track ended\n" : ", stopped\n");
        break;
    }
}

int main(void) {
    u32 start, frame, within, buttons = 0;
    DiscFile movie;
    int have_movie, movie_running = 0, part = -1, buttons_seen = 0;

    tty_puts("corvaline demo\n");
    gpu_init();
    interrupts_init();
    pad_init();
    spu_init();
    mdec_init();
    cd_init();
    gpu_selfcheck();
    gte_selfcheck();
    textures_load();
    pad_configure_analog(0);
    pad_configure_analog(1);
    card_check();
    have_movie = cd_find("MOVIE.STR", &movie);
    check("movie file found", have_movie);

    /* The schedule follows the vertical-blank count, so slow frames never stretch the run. */
    start = vblank_count;
    while ((frame = vblank_count - start) < END_FRAME) {
        const int now = part_of(frame, &within);
        buttons = pad_poll(0) | pad_poll(1);
        if (buttons && !buttons_seen) {
            /* Held buttons switch every scene to its other variant. */
            buttons_seen = 1;
            tty_puts("buttons held ");
            tty_hex(buttons);
            tty_puts("\n");
        }
        pad_rumble(0, (frame & 63) < 8, (frame & 127) < 16 ? 0x80 : 0);
        if (now != part) {
            part = now;
            part_enter(part, &movie, have_movie, &movie_running, buttons);
        }
        if (part <= 2) {
            frame_2d(part, within, buttons);
        } else if (part <= 4 && movie_running && !movie_step()) {
            /* The last frame stays on screen until the part ends. */
            movie_stop();
            movie_running = 0;
        } else if (!movie_running) {
            /* A held picture is still a frame of the loop: as a game's frame loop does, the drawing environment
               goes out every frame (it draws nothing, so the picture stays as it is). */
            gpu_draw_env(0, 0, 320, 240);
        }
        wait_vblank();
    }
    tty_puts("interrupts: vblank ");
    tty_dec(vblank_count);
    tty_puts(" cd ");
    tty_dec(cd_irq_count);
    tty_puts(" dma ");
    tty_dec(dma_irq_count);
    tty_puts(" timer ");
    tty_dec(timer_irq_count);
    tty_puts(" pad ");
    tty_dec(pad_irq_count);
    tty_puts(" spu ");
    tty_dec(spu_irq_count);
    tty_puts("\n");
    check("every interrupt source seen",
          cd_irq_count && dma_irq_count && timer_irq_count && pad_irq_count && spu_irq_count);
    tty_puts(checks_failed ? "demo: checks failed\n" : "demo: all checks passed\n");
    return 0;
}
