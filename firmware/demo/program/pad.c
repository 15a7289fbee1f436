/* The controller port: pad polls on both ports, the analog pad's configuration (analog mode, rumble
 * mapping) and rumble, and a memory-card sector written, read back and compared. Each byte waits for the
 * device's acknowledge, seen through the controller interrupt. */
#include "demo.h"

/* A device acknowledges within about 100 microseconds of a byte; no acknowledge after this many spins
 * (about 20000 cycles) means no device. */
#define ACK_SPIN 2000u

static void port_select(int port) {
    JOY_CTRL = (u16)(0x1003u | (port ? 0x2000u : 0u)); /* TX on, select, acknowledge interrupt on */
}

static void port_release(void) { JOY_CTRL = 0; }

/* One byte each way; `acked` tells whether the device pulled its acknowledge afterwards. */
static u8 exchange(u8 out, int *acked) {
    const u32 before = pad_irq_count;
    u32 spin = 0;
    u8 in;
    while ((JOY_STAT & 1) == 0 && ++spin < ACK_SPIN) {
    }
    JOY_DATA = out;
    for (spin = 0; (JOY_STAT & 2) == 0 && ++spin < ACK_SPIN;) {
    }
    in = JOY_DATA;
    for (spin = 0; pad_irq_count == before && ++spin < ACK_SPIN;) {
    }
    *acked = pad_irq_count != before;
    return in;
}

/* A whole command: returns the bytes answered (at most `count`), stopping when the device stops acking. */
static int transfer(int port, const u8 *out, u8 *in, int count) {
    int i, acked = 1;
    u32 spin;
    port_select(port);
    for (spin = 0; spin < 200; ++spin) {
    }
    for (i = 0; i < count && acked; ++i) in[i] = exchange(out[i], &acked);
    port_release();
    return i;
}

static u8 motor_small[2], motor_large[2];
/* Ports where a pad answered its configuration: the others are not polled. */
static int present[2];

void pad_init(void) {
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x0040; /* reset */
    port_release();
}

u32 pad_poll(int port) {
    u8 out[9] = {0x01, 0x42, 0, motor_small[port], motor_large[port], 0, 0, 0, 0}, in[9];
    int n;
    if (!present[port]) return 0;
    n = transfer(port, out, in, 9);
    if (n < 5 || in[2] != 0x5A) return 0;
    return (u32)(u16)~(in[3] | in[4] << 8);
}

void pad_configure_analog(int port) {
    static const u8 enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const u8 analog[9] = {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0};
    static const u8 rumble[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    static const u8 leave[9] = {0x01, 0x43, 0x00, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    u8 in[9];
    int n = transfer(port, enter, in, 5);
    tty_puts(port ? "pad 2: " : "pad 1: ");
    if (n < 3) {
        tty_puts("none\n");
        return;
    }
    transfer(port, analog, in, 9);
    transfer(port, rumble, in, 9);
    transfer(port, leave, in, 9);
    n = transfer(port, (const u8 *)"\x01\x42\x00\x00\x00", in, 5);
    tty_puts("id ");
    tty_hex(in[1]);
    tty_puts("\n");
    present[port] = 1;
}

void pad_rumble(int port, int small, int large) {
    motor_small[port] = small ? 0xFF : 0x00;
    motor_large[port] = (u8)large;
}

/* Memory card on port 1: sector 0x3F written with a pattern, read back and compared. */
void card_check(void) {
    u8 out[140], in[140], data[128], chk = 0;
    int i, n;
    const u16 sector = 0x3F;
    for (i = 0; i < 128; ++i) data[i] = (u8)(i * 7 + 3);
    out[0] = 0x81;
    out[1] = 0x57; /* write */
    out[2] = out[3] = 0;
    out[4] = (u8)(sector >> 8);
    out[5] = (u8)sector;
    chk = out[4] ^ out[5];
    for (i = 0; i < 128; ++i) {
        out[6 + i] = data[i];
        chk ^= data[i];
    }
    out[134] = chk;
    out[135] = out[136] = out[137] = 0;
    n = transfer(0, out, in, 138);
    if (n < 10) {
        tty_puts("memory card: none\n");
        return;
    }
    check("memory card write acknowledged", in[137] == 0x47);
    out[1] = 0x52; /* read */
    for (i = 6; i < 140; ++i) out[i] = 0;
    n = transfer(0, out, in, 140);
    for (chk = 0, i = 0; i < 128 && n == 140; ++i) {
        if (in[10 + i] != data[i]) break;
    }
    check("memory card read back equals the write", n == 140 && i == 128 && in[139] == 0x47);
}
