// The present-image ring: small RGB565 copies, 120 lines high, of the last 600 presented frames. The pixel
// block (600 slots of 720 x 120 pixels) is allocated at the first push and kept for the run.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "diag/present_images.h"

namespace {

constexpr size_t kSlotPixels = static_cast<size_t>(PRESENT_IMAGE_MAX_WIDTH) * PRESENT_IMAGE_LINES;

struct Slot {
  int32_t frame;
  int32_t seq;
  uint16_t width;
  uint8_t valid;
  // Points into the shared block; set once at allocation and kept through a reset.
  uint16_t* pixels;
};

struct Ring {
  Slot slots[PRESENT_IMAGE_SLOTS];
  uint16_t* block = nullptr;
  uint32_t next = 0;
  // Pushes since the last reset, which is also the newest sequence number; the first push gets 1.
  int32_t count = 0;
  bool frozen = false;
  int enabled = -1;  // -1: "PSX_PRESENT_IMAGE_RING" not read yet
};
Ring g_ring;

// Only a value starting with '0' turns the ring off; an unset or empty variable leaves it on. The
// answer is cached until present_image_reread_env.
bool ring_on() {
  if (g_ring.enabled < 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    g_ring.enabled = (v != nullptr && v[0] == '0') ? 0 : 1;
  }
  return g_ring.enabled > 0;
}

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 31, 32 and 1, packed as 0xFC01.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The next slot, with its fields set; null when the ring cannot take a push.
Slot* take_slot(int32_t frame, int width) {
  // The frozen test comes first, so a frozen ring does not allocate the block.
  if (g_ring.frozen || !ring_on() || !present_image_ring_init()) return nullptr;
  Slot& s = g_ring.slots[g_ring.next];
  // Wraps onto the oldest slot: with 600 slots, push 601 overwrites slot 0.
  g_ring.next = (g_ring.next + 1) % PRESENT_IMAGE_SLOTS;
  s.frame = frame;
  s.seq = ++g_ring.count;
  s.width = static_cast<uint16_t>(width);
  // The slot counts as valid before its pixels are written, so the caller must fill all of its
  // lines at once.
  s.valid = 1;
  return &s;
}

// Expands a slot into a new RGB buffer of 3 bytes per pixel, which the caller releases with free.
// With a null pixels pointer only the size is reported and the buffer is freed here.
bool copy_out(const Slot& s, uint8_t** pixels, int* width, int* height) {
  const size_t n = static_cast<size_t>(s.width) * PRESENT_IMAGE_LINES;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(n * 3));
  if (out == nullptr) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t p = s.pixels[i];
    // The lost low bits come back as zeros: 0xFC01 gives (248, 128, 8), and white reads as (248,
    // 252, 248).
    out[3 * i + 0] = static_cast<uint8_t>((p >> 8) & 0xF8);
    out[3 * i + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
    out[3 * i + 2] = static_cast<uint8_t>((p << 3) & 0xFF);
  }
  if (pixels) *pixels = out;
  else std::free(out);
  if (width) *width = s.width;
  if (height) *height = static_cast<int>(PRESENT_IMAGE_LINES);
  return true;
}

}  // namespace

bool present_image_ring_init() {
  if (g_ring.block != nullptr) return true;
  if (!ring_on()) return false;
  // Takes 720 x 120 x 600 pixels of 2 bytes, about 104 MB, which is why it waits until the ring is
  // first used.
  g_ring.block = static_cast<uint16_t*>(std::calloc(kSlotPixels * PRESENT_IMAGE_SLOTS, sizeof(uint16_t)));
  if (g_ring.block == nullptr) {
    // Keeps later pushes from retrying the large allocation on every frame.
    g_ring.enabled = 0;  // off for the run
    return false;
  }
  for (uint32_t i = 0; i < PRESENT_IMAGE_SLOTS; ++i) g_ring.slots[i].pixels = g_ring.block + kSlotPixels * i;
  return true;
}

int present_image_width(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Adding half the height rounds to the nearest width: 1920 x 1080 gives 230940 / 1080 = 213. A
  // very narrow image still gets 1, and a wide one stops at 720.
  const int64_t c = static_cast<int64_t>(width) * PRESENT_IMAGE_LINES + height / 2;
  if (c < height) return 1;
  const int64_t w = c / height;
  return static_cast<int>(w < PRESENT_IMAGE_MAX_WIDTH ? w : PRESENT_IMAGE_MAX_WIDTH);
}

// Takes an image already scaled to 120 lines; stride is in bytes here, while
// present_image_push_scaled counts it in pixels. An image wider than a slot is dropped, since its
// lines would run into the next slot's pixels.
void present_image_push(int32_t frame, const uint8_t* rgba, int width, int stride, bool flip) {
  if (rgba == nullptr || width < 1 || width > static_cast<int>(PRESENT_IMAGE_MAX_WIDTH)) return;
  Slot* s = take_slot(frame, width);
  if (s == nullptr) return;
  for (uint32_t i = 0; i < PRESENT_IMAGE_LINES; ++i) {
    const uint32_t line = flip ? PRESENT_IMAGE_LINES - 1 - i : i;
    const uint8_t* src = rgba + static_cast<ptrdiff_t>(line) * stride;
    uint16_t* dst = s->pixels + static_cast<size_t>(i) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) dst[x] = rgb565(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
  }
}

void present_image_push_scaled(int32_t frame, const uint8_t* bgra, int width, int height, int stride_pixels) {
  if (bgra == nullptr || width <= 0 || height <= 0) return;
  const int w2 = present_image_width(width, height);
  Slot* s = take_slot(frame, w2);
  if (s == nullptr) return;
  const int64_t h = height, w = width, lines = PRESENT_IMAGE_LINES;
  for (int64_t i = 0; i < lines; ++i) {
    // Each output pixel averages a box of source pixels: 640 x 480 shrinks to 160 x 120 with boxes
    // of 4 x 4. When the source has fewer than 120 lines, the max keeps at least one row in the
    // box, so with 60 lines outputs 0 and 1 both read row 0.
    const int64_t y0 = h * i / lines;
    int64_t y1 = std::max(y0 + 1, h * (i + 1) / lines);
    if (y1 > h) y1 = h;
    uint16_t* dst = s->pixels + static_cast<size_t>(i) * static_cast<size_t>(w2);
    for (int64_t j = 0; j < w2; ++j) {
      const int64_t x0 = w * j / w2;
      int64_t x1 = std::max(x0 + 1, w * (j + 1) / w2);
      if (x1 > w) x1 = w;
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride_pixels) * 4;
        for (int64_t x = x0; x < x1; ++x) {
          // The source is BGRA, so red is byte 2 and blue is byte 0.
          r += row[4 * x + 2];
          g += row[4 * x + 1];
          b += row[4 * x + 0];
          ++n;
        }
      }
      dst[j] = n ? rgb565(static_cast<uint32_t>(r / n), static_cast<uint32_t>(g / n), static_cast<uint32_t>(b / n)) : 0;
    }
  }
}

// While frozen, pushes are dropped and the stored images can still be read.
void present_image_set_frozen(bool frozen) { g_ring.frozen = frozen; }
bool present_image_frozen() { return g_ring.frozen; }

int present_image_frame_range(int32_t* min_frame, int32_t* max_frame, int* count) {
  int n = 0;
  int32_t lo = 0, hi = 0;
  // Looks at every slot, because frame numbers come from the caller and need not rise in ring
  // order.
  for (const Slot& s : g_ring.slots) {
    if (!s.valid) continue;
    if (n == 0 || s.frame < lo) lo = s.frame;
    if (n == 0 || s.frame > hi) hi = s.frame;
    ++n;
  }
  if (min_frame) *min_frame = lo;
  if (max_frame) *max_frame = hi;
  if (count) *count = n;
  return n;
}

int32_t present_image_seq_range(int32_t* min_seq, int32_t* max_seq) {
  int n = 0;
  int32_t lo = 0, hi = 0;
  for (const Slot& s : g_ring.slots) {
    if (!s.valid) continue;
    if (n == 0 || s.seq < lo) lo = s.seq;
    if (n == 0 || s.seq > hi) hi = s.seq;
    ++n;
  }
  if (min_seq) *min_seq = lo;
  if (max_seq) *max_seq = hi;
  // Sequence numbers start at 1, so 0 means the ring is empty.
  return hi;
}

bool present_image_by_frame(int32_t frame, uint8_t** pixels, int* width, int* height) {
  if (g_ring.block == nullptr) return false;
  for (const Slot& s : g_ring.slots) {
    // If several slots hold the same frame number, the lowest slot wins; present_image_by_seq can
    // tell them apart.
    if (s.valid && s.frame == frame) return copy_out(s, pixels, width, height);
  }
  return false;
}

bool present_image_by_seq(int32_t seq, uint8_t** pixels, int* width, int* height, int32_t* frame) {
  if (g_ring.block == nullptr) return false;
  for (const Slot& s : g_ring.slots) {
    if (s.valid && s.seq == seq) {
      // Written before the copy, so it is set even when copy_out fails to allocate.
      if (frame) *frame = s.frame;
      return copy_out(s, pixels, width, height);
    }
  }
  return false;
}

void present_image_reread_env() { g_ring.enabled = -1; }

// Forgets the images but keeps the pixel block and the cached on/off state, so the next push needs
// no allocation.
void present_image_reset() {
  for (Slot& s : g_ring.slots) s.valid = 0;
  g_ring.next = 0;
  g_ring.count = 0;
  g_ring.frozen = false;
}
