// Backups of the VRAM a pass writes outside its own rectangle (uploads, fills, copies elsewhere), put back when
// the pass rolls back. Buffers grow and are kept between passes, so a steady game allocates nothing per pass.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "enhance/pass_planning.h"

namespace {

bool covers(int32_t ox, int32_t oy, int32_t ow, int32_t oh, int32_t x, int32_t y, int32_t w, int32_t h) {
  return x >= ox && y >= oy && int64_t{x} + w <= int64_t{ox} + ow && int64_t{y} + h <= int64_t{oy} + oh;
}

}  // namespace

int32_t pass_journal_clip_rect(const VramJournal* journal, int32_t own_x, int32_t own_y, int32_t own_w,
                               int32_t own_h, int32_t vram_width, int32_t vram_height, bool journaling, int32_t* x,
                               int32_t* y, int32_t* w, int32_t* h) {
  if (x == nullptr || y == nullptr || w == nullptr || h == nullptr) return kJournalRefuse;
  if (*w <= 0 || *h <= 0) return kJournalNothing;
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*x >= vram_width || *y >= vram_height) return kJournalNothing;
  *w = std::min(*w, vram_width - *x);
  *h = std::min(*h, vram_height - *y);
  if (*w <= 0 || *h <= 0) return kJournalNothing;
  // The pass draws its own rectangle anyway, and that one has its own backup.
  if (own_w > 0 && own_h > 0 && covers(own_x, own_y, own_w, own_h, *x, *y, *w, *h)) return kJournalNothing;
  if (!journaling || journal == nullptr) return kJournalRefuse;
  if (journal->count <= 0) return kJournalBackUp;
  for (int32_t i = 0; i < journal->count && i < kVramJournalEntries; ++i) {
    if (covers(journal->x[i], journal->y[i], journal->w[i], journal->h[i], *x, *y, *w, *h)) return kJournalNothing;
  }
  if (journal->count >= kVramJournalEntries) return kJournalRefuse;
  if (journal->count == kVramJournalEntries - 1) {
    // The last entry takes all of VRAM, so that after it no write needs a backup.
    *x = 0;
    *y = 0;
    *w = vram_width;
    *h = vram_height;
  }
  return kJournalBackUp;
}

int32_t pass_journal_save_rect(VramJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                               int32_t w, int32_t h) {
  if (journal == nullptr || vram == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0) return -1;
  if (journal->count < 0 || journal->count >= kVramJournalEntries) return -1;
  const int32_t i = journal->count;
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (journal->capacity[i] < pixels) {
    void* grown = std::realloc(journal->buffers[i], pixels * sizeof(uint16_t));
    if (grown == nullptr) return -1;  // the old buffer stays
    journal->buffers[i] = static_cast<uint16_t*>(grown);
    journal->capacity[i] = pixels;
  }
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(journal->buffers[i] + static_cast<size_t>(r) * w, vram + static_cast<size_t>(y + r) * stride + x,
                static_cast<size_t>(w) * sizeof(uint16_t));
  }
  journal->x[i] = x;
  journal->y[i] = y;
  journal->w[i] = w;
  journal->h[i] = h;
  journal->count = i + 1;
  return i;
}

void pass_journal_restore(VramJournal* journal, uint16_t* vram, int32_t stride) {
  if (journal == nullptr) return;
  if (vram != nullptr) {
    for (int32_t i = std::min(journal->count, kVramJournalEntries) - 1; i >= 0; --i) {
      for (int32_t r = 0; r < journal->h[i]; ++r) {
        std::memcpy(vram + static_cast<size_t>(journal->y[i] + r) * stride + journal->x[i],
                    journal->buffers[i] + static_cast<size_t>(r) * journal->w[i],
                    static_cast<size_t>(journal->w[i]) * sizeof(uint16_t));
      }
    }
  }
  journal->count = 0;
}

void pass_journal_free(VramJournal* journal) {
  if (journal == nullptr) return;
  for (int32_t i = 0; i < kVramJournalEntries; ++i) {
    std::free(journal->buffers[i]);
    journal->buffers[i] = nullptr;
    journal->capacity[i] = 0;
  }
  journal->count = 0;
}
