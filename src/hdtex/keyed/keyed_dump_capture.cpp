// Texture dumping: draws record what they sampled (usage records on snapshots); the records become keyed RGBA
// images only when their snapshot is about to go, at a checkpoint, or when dumping finishes, and the worker
// writes them.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "hdtex/keyed/keyed_state.h"
#include "platform/host_clock.h"

namespace {

// Checkpoints are considered on every 256th counted request and then run only if a second has
// passed since the last successful one, so most draws do not even read the clock.
constexpr uint32_t kCheckpointEvery = 256;
constexpr int64_t kCheckpointPeriodNs = 1000000000ll;

// Text that does not fit is cut and still terminated; without a buffer it is dropped.
void put_error(char* error, size_t size, const std::string& text) {
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

// Scales 0-31 to 0-255, rounding to the nearest: 16 gives 4095 / 31 = 132, and 31 gives 7920 / 31
// = 255.
uint8_t widen5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// Returns a copy made under the lock, so the caller can use the text after the lock is released.
std::string writer_error(KeyedEngine* e) {
  std::lock_guard<std::mutex> hold(e->worker.lock);
  return e->worker.writer_error;
}

// The palette entries a record copies: 16 or 256, cut at the right VRAM edge.
uint16_t palette_count(uint8_t mode, uint16_t palette_x) {
  // palette_x must be below 1024 or the subtraction wraps. A 256-entry palette at x 832 yields 192
  // entries.
  const uint32_t full = mode == TEXTURE_MODE_P4 ? 16 : 256;
  return uint16_t(full < 1024u - palette_x ? full : 1024u - palette_x);
}

// The palette index of texel `tx` of a halfword row (lowest bits first).
uint32_t texel_index(uint16_t halfword, uint32_t tx, uint8_t mode) {
  // For halfword 0x4321 in the P4 mode, texel 0 has index 1 and texel 3 has index 4; with eight
  // bits per index, texel 0 has 0x21 and texel 1 has 0x43.
  return mode == TEXTURE_MODE_P4 ? (halfword >> ((tx & 3) * 4)) & 0xF : (halfword >> ((tx & 1) * 8)) & 0xFF;
}

}  // namespace

// Adds one draw's use of the snapshot, merging it into a record with the same mode, palette
// contents and palette position if there is one. The rectangle is in VRAM coordinates and must lie
// inside the snapshot, as it is stored relative to its corner. True means there is something new
// to dump; false covers both a use already recorded and one that could not be recorded.
bool keyed_record_usage(KeyedEngine* e, KeyedSnapshot& s, const KeyedRect& r, const TextureDrawKey& k,
                        int semi_transparent) {
  s.sampled = 1;
  const uint32_t rx = r.x - s.x, ry = r.y - s.y;
  const uint8_t flag = semi_transparent != 0 ? 1 : 0;
  KeyedUsageRecord fresh;
  // The lookup below compares the whole palette array, so the entries past palette_count have to
  // be zero, and for C16 all of them.
  std::memset(&fresh, 0, sizeof fresh);
  fresh.mode = k.mode;
  if (k.mode != TEXTURE_MODE_C16) {
    if (k.palette_x % 16 != 0 || k.palette_x >= 1024 || k.palette_y >= 512) return false;
    fresh.palette_count = palette_count(k.mode, k.palette_x);
    // The colours are copied because VRAM may hold something else by the time the record becomes
    // an image.
    std::memcpy(fresh.palette, k.vram + size_t{k.palette_y} * 1024 + k.palette_x, size_t{fresh.palette_count} * 2);
    fresh.palette_hash = keyed_palette_hash(fresh.palette, fresh.palette_count);
    fresh.palette_x = k.palette_x;
    fresh.palette_y = k.palette_y;
  }
  for (KeyedUsageRecord& rec : s.records) {
    if (rec.mode != k.mode || rec.palette_hash != fresh.palette_hash) continue;
    // Equal hashes alone do not prove equal palettes, so the entries themselves decide.
    if (std::memcmp(rec.palette, fresh.palette, sizeof rec.palette) != 0) continue;
    if (rec.palette_x != fresh.palette_x || rec.palette_y != fresh.palette_y) continue;
    // The record grows to the bounding box of both uses, which can take in parts no draw sampled:
    // columns 0-15 and 32-47 become 0-47.
    uint32_t x0 = rx, y0 = ry, x1 = rx + r.width, y1 = ry + r.height;
    if (rec.width != 0 && rec.height != 0) {
      x0 = std::min(x0, rec.x);
      y0 = std::min(y0, rec.y);
      x1 = std::max(x1, rec.x + rec.width);
      y1 = std::max(y1, rec.y + rec.height);
    }
    bool changed = x0 != rec.x || y0 != rec.y || x1 - x0 != rec.width || y1 - y0 != rec.height;
    // Semi-transparency is sticky: once a draw has set it, later opaque draws neither clear it nor
    // count as a change.
    if (!changed) changed = flag && !rec.semi_transparent;
    rec.x = x0;
    rec.y = y0;
    rec.width = x1 - x0;
    rec.height = y1 - y0;
    rec.semi_transparent |= flag;
    if (changed) s.needs_dump = 1;
    return changed;
  }
  if (e->usage_records >= KEYED_MAX_USAGE_RECORDS) {
    // Makes room by dumping other records for good, since Finishing clears them and lowers the
    // count. It stops as soon as one slot is free, and gives up if a flush fails.
    for (size_t i = 0; i < e->snapshots.size() && e->usage_records >= KEYED_MAX_USAGE_RECORDS; ++i) {
      KeyedSnapshot& other = *e->snapshots[i];
      if (other.owner != e || other.records.empty()) continue;
      if (!keyed_flush_source(e, other, KeyedFlush::Finishing)) return false;
    }
    if (e->usage_records >= KEYED_MAX_USAGE_RECORDS) {
      e->last_dump_error = "palette record budget exhausted";
      return false;
    }
  }
  fresh.x = rx;
  fresh.y = ry;
  fresh.width = r.width;
  fresh.height = r.height;
  fresh.page_x = k.page_x;
  fresh.page_y = k.page_y;
  fresh.semi_transparent = flag;
  s.records.push_back(fresh);
  ++e->usage_records;
  s.needs_dump = 1;
  return true;
}

// Hands an image to the worker once the queue has room for it, and enters its name in the history
// at that point, before the file is written. The caller must have checked that the name is not in
// the history yet. False means that the deadline passed or the writer has failed, and the name is
// then not entered.
bool keyed_queue_dump(KeyedEngine* e, std::string name, KeyedImageRef image) {
  KeyedWorker& w = e->worker;
  const uint64_t bytes = image->pixels.size();
  std::unique_lock<std::mutex> hold(w.lock);
  keyed_start_worker(e);
  // A writer error also ends the wait, as the queue might otherwise never drain; the check after
  // the wait tells the two cases apart.
  auto room = [&] {
    return !w.writer_error.empty() ||
           (w.dump_jobs.size() < KEYED_MAX_DUMP_JOBS && w.queued_dump_bytes + bytes <= KEYED_MAX_DUMP_BYTES);
  };
  if (e->queue_deadline_ns == UINT64_MAX) {
    w.wake.wait(hold, room);  // ends: the worker always takes the next job, and no image exceeds the byte cap
  } else {
    while (!room()) {
      if (host_clock_now_ns() >= e->queue_deadline_ns) return false;  // the record stays for a later attempt
      w.wake.wait_for(hold, std::chrono::milliseconds(10));
    }
  }
  if (!w.writer_error.empty()) {
    e->last_dump_error = w.writer_error;
    return false;
  }
  // The set and the queue hold the same names, so the oldest leaves both. A name forgotten this
  // way can be dumped again.
  DumpHistory& h = *e->history;
  if (h.order.size() >= KEYED_MAX_HISTORY) {
    h.names.erase(h.order.front());
    h.order.pop_front();
  }
  h.names.insert(name);
  h.order.push_back(name);
  w.queued_dump_bytes += bytes;
  w.dump_jobs.push_back(KeyedDumpJob{e->dumps_dir + "/" + name + ".png", std::move(image)});
  ++e->dumped_textures;
  w.wake.notify_one();
  return true;
}

// Turns each usage record into a key and, if that name is new, an image for the worker. A
// checkpoint keeps the records so that later draws can still extend them; Finishing removes them
// and returns their share of the record budget. If any image cannot be queued, all records stay
// for another attempt, in which names already queued are skipped through the history.
bool keyed_flush_source(KeyedEngine* e, KeyedSnapshot& s, KeyedFlush mode) {
  if (s.owner != e || s.records.empty()) return true;
  const KeyedSettings& set = e->settings;
  bool failed = false;
  for (const KeyedUsageRecord& r : s.records) {
    const uint32_t shift = keyed_shift(r.mode), tpu = keyed_tpu(r.mode);
    uint32_t rx = r.x, ry = r.y, rw = r.width, rh = r.height;
    if (s.kind == KEYED_SNAPSHOT_PAGE && set.dump_full_texture_pages) {
      rx = 0;
      ry = 0;
      rw = s.width;
      rh = s.height;
    }
    if (r.mode == TEXTURE_MODE_C16 && !set.dump_c16_textures) continue;
    // Rectangles count halfwords across, while the threshold and the key count texels: 16
    // halfwords of P4 are 64 texels. Records skipped here or below are treated as done, not as
    // failures.
    const uint32_t texel_w = rw << shift;
    if (texel_w < set.dump_texture_width_threshold || rh < set.dump_texture_height_threshold) continue;
    TextureKey key;
    key.kind = s.kind == KEYED_SNAPSHOT_PAGE ? TEXTURE_KEY_PAGE : TEXTURE_KEY_UPLOAD;
    key.mode = r.mode;
    key.semi_transparent = r.semi_transparent && !set.dump_texture_force_alpha_channel ? 1 : 0;
    key.region_width = uint16_t(s.width);
    key.region_height = uint16_t(s.height);
    key.texel_x = uint16_t(rx << shift);
    key.texel_y = uint16_t(ry);
    key.texel_width = uint16_t(texel_w);
    key.texel_height = uint16_t(rh);
    const uint16_t* rows = s.pixels.data() + size_t{ry} * s.width + rx;
    // A page is identified by the rows inside the dumped rectangle alone, an upload by the hash
    // kept with its snapshot, whichever part of it was sampled.
    key.texture_hash = s.kind == KEYED_SNAPSHOT_PAGE ? keyed_hash_rows(rows, s.width, rw, rh) : s.hash;
    if (r.mode != TEXTURE_MODE_C16) {
      if (set.reduce_palette_range) {
        // The bounds start reversed so that the first index sets both.
        uint32_t lo = 255, hi = 0;
        for (uint32_t y = 0; y < rh; ++y) {
          for (uint32_t x = 0; x < rw; ++x) {
            const uint16_t hw = rows[size_t{y} * s.width + x];
            for (uint32_t t = 0; t < tpu; ++t) {
              const uint32_t index = texel_index(hw, t, r.mode);
              lo = std::min(lo, index);
              hi = std::max(hi, index);
            }
          }
        }
        // A palette cut at the VRAM edge has fewer entries than the indices can name, so the range
        // is limited to what was copied: with 192 entries, an index of 200 counts as 191.
        const uint32_t top = r.palette_count == 0 ? 0 : r.palette_count - 1u;
        lo = std::min(lo, top);
        hi = std::min(hi, top);
        key.palette_min = uint8_t(lo);
        key.palette_max = uint8_t(hi);
        key.palette_hash = keyed_palette_hash(r.palette, hi >= lo ? hi - lo + 1 : 0);
      } else {
        key.palette_min = 0;
        key.palette_max = r.mode == TEXTURE_MODE_P4 ? 15 : 255;
        key.palette_hash = r.palette_hash;
      }
    }
    std::string name = texture_key_text(key);
    if (name.empty() || e->history->names.count(name) != 0) continue;
    auto image = std::make_shared<KeyedImage>();
    image->width = texel_w;
    image->height = rh;
    image->pixels.resize(size_t{texel_w} * rh * 4);
    uint8_t* out = image->pixels.data();
    for (uint32_t ty = 0; ty < rh; ++ty) {
      const uint16_t* row = rows + size_t{ty} * s.width;
      for (uint32_t tx = 0; tx < texel_w; ++tx) {
        // The halfword is the colour itself in C16 and holds several palette indices otherwise. In
        // P4, tx 5 reads halfword 1 and its second index. An index past the copied entries finds
        // the zero left by the record's clearing.
        uint16_t c = row[tx >> shift];
        if (r.mode != TEXTURE_MODE_C16) c = r.palette[texel_index(c, tx & (tpu - 1), r.mode)];
        out[0] = widen5(c & 31);
        out[1] = widen5((c >> 5) & 31);
        out[2] = widen5((c >> 10) & 31);
        // The order decides the alpha. Forcing wins over everything; then a colour of 0 is fully
        // transparent; then bit 15 gives 143, but only if the key is semi-transparent. So 0x8000
        // is black with alpha 143 or 255, never 0.
        if (set.dump_texture_force_alpha_channel) out[3] = 255;
        else if (c == 0) out[3] = 0;
        else if ((c & 0x8000) && key.semi_transparent) out[3] = 143;
        else out[3] = 255;
        out += 4;
      }
    }
    // A failure does not end the loop, so the remaining records still get their chance.
    if (!keyed_queue_dump(e, std::move(name), std::move(image))) failed = true;
  }
  if (failed) return false;
  s.needs_dump = 0;
  if (mode == KeyedFlush::Finishing) {
    // The engine-wide count has to be lowered before the clear, while the number of records is
    // still known.
    e->usage_records -= s.records.size();
    s.records.clear();
  }
  return true;
}

// Records what a draw samples, either on a snapshot of its whole page or on those of the regions
// it overlaps. Returns 1 if something new was recorded, 0 if not, and -1 with a reason on failure.
// Images are made here only when the record budget runs out or a checkpoint is due.
int keyed_request_dump(KeyedEngine* e, const TextureDrawKey* key, int semi_transparent, char* error,
                       size_t error_size) {
  if (e == nullptr || key == nullptr) return -1;
  KeyedRect sampled;
  if (!texture_draw_key_rect(*key, &sampled)) return 0;
  try {
    const std::string failed = writer_error(e);
    if (!failed.empty()) {
      put_error(error, error_size, failed);
      return -1;
    }
    const KeyedRect& q = sampled;
    // Regions are marked as sampled before the C16 setting is looked at, so the mark is set even
    // for draws that are not dumped.
    for (const KeyedRegion& r : e->regions) {
      if (keyed_overlap(r.x, r.y, r.width, r.height, q.x, q.y, q.width, q.height)) r.snapshot->sampled = 1;
    }
    if (key->mode == TEXTURE_MODE_C16 && !e->settings.dump_c16_textures) return 0;
    int result = 0;
    if (e->settings.dump_texture_pages) {
      KeyedSnapshotRef page;
      // A page is kept once per mode and palette position. C16 has no palette, so its position is
      // ignored there.
      for (const KeyedPageSnapshotEntry& p : e->page_entries) {
        if (p.mode != key->mode || p.snapshot->x != key->page_x || p.snapshot->y != key->page_y) continue;
        if (key->mode != TEXTURE_MODE_C16 && (p.palette_x != key->palette_x || p.palette_y != key->palette_y)) {
          continue;
        }
        page = p.snapshot;
        break;
      }
      if (!page) {
        page = keyed_take_snapshot(e, key->page_x, key->page_y, keyed_page_width(key->mode), 256, key->vram,
                                   KEYED_SNAPSHOT_PAGE);
        if (page) e->page_entries.push_back(KeyedPageSnapshotEntry{page, key->mode, key->palette_x, key->palette_y});
      }
      if (page && keyed_record_usage(e, *page, sampled, *key, semi_transparent)) result = 1;
    } else {
      // Recording may flush (and so never removes) regions: indices stay valid.
      for (size_t i = 0; i < e->regions.size(); ++i) {
        const KeyedRegion& r = e->regions[i];
        if (!keyed_overlap(r.x, r.y, r.width, r.height, q.x, q.y, q.width, q.height)) continue;
        // Only the part of the draw inside this region is recorded, so a draw across two regions
        // leaves a piece on each.
        const uint32_t x0 = std::max(r.x, q.x), y0 = std::max(r.y, q.y);
        const uint32_t x1 = std::min(r.x + r.width, q.x + q.width), y1 = std::min(r.y + r.height, q.y + q.height);
        KeyedSnapshotRef snap = r.snapshot;
        if (keyed_record_usage(e, *snap, KeyedRect{x0, y0, x1 - x0, y1 - y0}, *key, semi_transparent)) result = 1;
      }
    }
    // The error is not cleared here, so once set it makes later requests that get this far fail
    // too, until keyed_reset_dump_history clears it.
    if (!e->last_dump_error.empty()) {
      put_error(error, error_size, e->last_dump_error);
      return -1;
    }
    if (++e->dump_requests % kCheckpointEvery == 0) {
      const int64_t now = int64_t(host_clock_now_ns());
      if (now >= e->next_checkpoint_ns) {
        // After a failure the next checkpoint time is not moved, so the next 256th request tries
        // again.
        if (keyed_checkpoint_dumps(e, error, error_size) != 1) return -1;
        e->next_checkpoint_ns = now + kCheckpointPeriodNs;
      }
    }
    return result;
  } catch (const std::bad_alloc&) {
    put_error(error, error_size, "texture dump allocation failed");
    return -1;
  } catch (const std::exception& ex) {
    put_error(error, error_size, ex.what());
    return -1;
  }
}

// Queues images for snapshots that changed since their last full flush and keeps their records.
// One that fails keeps its needs_dump mark, and the others are still flushed. Success means
// queued, not yet written.
int keyed_checkpoint_dumps(KeyedEngine* e, char* error, size_t error_size) {
  if (e == nullptr) return -1;
  try {
    bool ok = true;
    for (size_t i = 0; i < e->snapshots.size(); ++i) {
      KeyedSnapshot& s = *e->snapshots[i];
      if (s.needs_dump && !keyed_flush_source(e, s, KeyedFlush::Checkpoint)) ok = false;
    }
    if (ok) return 1;
    put_error(error, error_size, e->last_dump_error);
    return -1;
  } catch (const std::bad_alloc&) {
    put_error(error, error_size, "texture dump checkpoint allocation failed");
    return -1;
  } catch (const std::exception& ex) {
    put_error(error, error_size, ex.what());
    return -1;
  }
}

// Flushes every snapshot for good, then waits until the worker has written what was queued.
// Returns 1 when that is done, 0 if the deadline passed first, and -1 on an error. UINT64_MAX
// waits without limit.
int keyed_finish_dumps_until(KeyedEngine* e, uint64_t deadline_ns, char* error, size_t error_size) {
  if (e == nullptr) return -1;
  // keyed_queue_dump reads the deadline from the engine, so it must be lifted again on every way
  // out, exceptions included; otherwise later draws would meet an expired one.
  struct QueueDeadline {
    KeyedEngine* e;
    ~QueueDeadline() { e->queue_deadline_ns = UINT64_MAX; }
  } bounded{e};
  e->queue_deadline_ns = deadline_ns;
  try {
    bool ok = true;
    for (size_t i = 0; i < e->snapshots.size(); ++i) {
      if (!keyed_flush_source(e, *e->snapshots[i], KeyedFlush::Finishing)) ok = false;
    }
    // A flush that fails once the deadline is over is reported as a timeout rather than as an
    // error.
    if (!ok && deadline_ns != UINT64_MAX && host_clock_now_ns() >= deadline_ns) return 0;
    KeyedWorker& w = e->worker;
    std::unique_lock<std::mutex> hold(w.lock);
    // An empty queue is not enough, as the last job may have been taken and still be on its way to
    // disk.
    auto idle = [&] { return w.dump_jobs.empty() && !w.writer_busy; };
    if (deadline_ns == UINT64_MAX) {
      w.wake.wait(hold, idle);
    } else {
      // The host clock may be a test's: wait in short steps and read it again.
      while (!idle()) {
        if (host_clock_now_ns() >= deadline_ns) return 0;
        w.wake.wait_for(hold, std::chrono::milliseconds(10));
      }
    }
    if (!w.writer_error.empty()) {
      put_error(error, error_size, w.writer_error);
      return -1;
    }
    hold.unlock();
    if (!ok) {
      put_error(error, error_size, e->last_dump_error);
      return -1;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    put_error(error, error_size, "texture dump finalization allocation failed");
    return -1;
  } catch (const std::exception& ex) {
    put_error(error, error_size, ex.what());
    return -1;
  }
}

int keyed_finish_dumps(KeyedEngine* e, char* error, size_t error_size) {
  return keyed_finish_dumps_until(e, UINT64_MAX, error, error_size);
}

// Finishes pending dumps first, ignoring the result, so they are still judged by the old history.
// After that the same textures can be dumped again, and the cleared errors let requests through.
// The writer's error is shared with the worker and needs its lock.
void keyed_reset_dump_history(KeyedEngine* e) {
  if (e == nullptr) return;
  keyed_finish_dumps(e, nullptr, 0);
  e->history = std::make_shared<DumpHistory>();
  e->last_dump_error.clear();
  std::lock_guard<std::mutex> hold(e->worker.lock);
  e->worker.writer_error.clear();
}
