// The sprite-tag tables: open-addressed by the RAM offset of a packet's primitive, eight probes, valid for the
// frame that made a tag and the next two, replaceable from the third.
#include "gpu/widescreen/ws_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/mod_ram.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/core/gpu_state.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// Must be a power of two. Insertion masks with size - 1 while gpu_tag_lookup takes the remainder
// by kTable, and the two pick the same slot only then.
constexpr uint32_t kTable = GPU_TAG_TABLE_SIZE;
// Also a power of two. Keys are word-aligned, so they are shifted right by two before masking:
// 0x1404 gives 0x501 and then slot 1. Keys 1024 bytes apart share a home slot.
constexpr uint32_t kSmall = 256;
// Inserters and readers of a table must use the same window, or a tag can land where no lookup
// reaches it. The AnchorEntry table uses 4 on both sides instead.
constexpr uint32_t kProbes = 8;

// A tag of values for one packet. A guarded tag also holds the word count and hash of the
// primitive as it was when tagged, and answers only for a command that still matches them. An
// unguarded tag holds no words and answers on its key and age alone. Key 0 marks a free slot.
struct AnchorValueTag {
  uint32_t key, frame;
  int32_t anchor, second, third, guarded;
  uint32_t words;
  uint64_t hash;
  int32_t further[4];
};
// A side and a flag for one packet, written by separate calls. There is no hash here, so only the
// key and the age decide whether an entry answers.
struct AnchorEntry {
  uint32_t key, frame;
  int8_t side;
  uint8_t flag;
};

// Two key conventions live side by side. The GpuTagEntry tables are keyed by the primitive, which
// is packet + 4, while anchor_values and anchors are keyed by the packet header. A reader that
// starts from the current primitive must therefore step back 4 bytes for the latter two.
struct TagTables {
  GpuTagEntry hud[kTable], poly[kTable], rect[kTable], backdrop[kTable];
  GpuTagEntry stretch[kSmall], sized[kSmall];
  // Runs parallel to stretch: the index is the slot that insert chose, so the two arrays must be
  // copied together.
  float stretch_factor[kSmall];
  int32_t sized_value[kSmall];
  AnchorValueTag anchor_values[kTable];
  AnchorEntry anchors[kTable];
  WsTagStats hud_stats, poly_stats;
  uint8_t poly_tags_made;
  uint32_t poly_tag_frame;
  int32_t tag_rects;
  uint32_t range_frame, range_low, range_high;
  int32_t sel_mode;
  uint32_t sel_low, sel_high;
  uint16_t sel_value;
  // The running counts go up during drawing. The latched pair keeps the totals of the last
  // completed interval, so readers do not see a half-finished count.
  uint32_t selected, selected_tagged, selected_latched, selected_tagged_latched;
  uint32_t phase_frame;
  uint8_t phase_shaded;
};
TagTables g_t{};

// The tables a GPU reset clears, as the render-pass checkpoint holds them.
struct TagTablesCopy {
  // True between a save and the restore that consumes it.
  bool held;
  GpuTagEntry hud[kTable], poly[kTable], rect[kTable], backdrop[kTable];
  GpuTagEntry stretch[kSmall], sized[kSmall];
  float stretch_factor[kSmall];
  int32_t sized_value[kSmall];
  uint8_t poly_tags_made;
  uint32_t poly_tag_frame;
};
TagTablesCopy g_tags_copy{};

// Serves both directions of the checkpoint, since TagTables and TagTablesCopy use the same member
// names. A table added to the checkpoint has to be added to both types and to this list. The
// anchor tables, the statistics and the draw selection are left alone.
template <class A, class B> void copy_tables(const A& from, B& to) {
  std::copy(std::begin(from.hud), std::end(from.hud), to.hud);
  std::copy(std::begin(from.poly), std::end(from.poly), to.poly);
  std::copy(std::begin(from.rect), std::end(from.rect), to.rect);
  std::copy(std::begin(from.backdrop), std::end(from.backdrop), to.backdrop);
  std::copy(std::begin(from.stretch), std::end(from.stretch), to.stretch);
  std::copy(std::begin(from.sized), std::end(from.sized), to.sized);
  std::copy(std::begin(from.stretch_factor), std::end(from.stretch_factor), to.stretch_factor);
  std::copy(std::begin(from.sized_value), std::end(from.sized_value), to.sized_value);
  to.poly_tags_made = from.poly_tags_made;
  to.poly_tag_frame = from.poly_tag_frame;
}

// ws_draw_is_tagged for the command being executed, kept until the next GP0 word, frame or anchor-value tag.
struct TaggedMemo {
  uint64_t command;
  uint32_t source, frame, epoch;
  int value;
};
// The all-ones command count keeps the empty memo from passing for a real answer at start-up.
TaggedMemo g_tagged{~0ull, 0, 0, 0, 0};
// Goes up whenever an anchor-value tag is stored, so that a tag made in the middle of a command is
// seen by the next ws_draw_is_tagged.
uint32_t g_anchor_epoch = 0;

int sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A word of guest RAM or of the used high mod arena, by physical address; null elsewhere.
const uint32_t* ram_word(uint32_t phys) {
  if ((phys & 3u) != 0) return nullptr;
  if (phys < bus_ram_size()) return reinterpret_cast<const uint32_t*>(bus_ram_base() + phys);
  if (phys >= 0x800000u && phys < 0x1000000u) return reinterpret_cast<const uint32_t*>(mod_ram_high_span(phys - 0x800000u, 4));
  return nullptr;
}

// The RAM offset that keys a guest address, or 0 when the address is not in RAM.
uint32_t key_of(uint32_t address) {
  // Callers treat 0 as "no key" and give up, which also keeps it out of the anchor tables, where 0
  // means a free slot.
  if ((address & 3u) != 0 || ram_word(address & 0x1FFFFFFCu) == nullptr) return 0;
  return bus_word_offset(address);
}

struct Packet {
  uint32_t words[16];
  uint32_t n;
};

// The primitive at a: a drawing command whose words all lie in RAM.
bool read_packet(uint32_t a, Packet* p) {
  if ((a & 3u) != 0) return false;
  const uint32_t phys = a & 0x1FFFFFFCu;
  const uint32_t* first = ram_word(phys);
  // The signed comparison rejects words below 0x20000000 and also those with the top bit set,
  // which are negative. Only command bytes 0x20 to 0x7F get through: polygons, lines and
  // rectangles.
  if (first == nullptr || static_cast<int32_t>(*first) < 0x20000000) return false;
  const int n = gp0_command_words(*first >> 24);
  // The upper limit protects words[16] from being overrun.
  if (n < 1 || n > 16) return false;
  for (int i = 0; i < n; ++i) {
    // Looked up word by word, because a primitive that starts inside RAM may run past its end.
    const uint32_t* w = ram_word(phys + 4u * static_cast<uint32_t>(i));
    if (w == nullptr) return false;
    p->words[i] = *w;
  }
  p->n = static_cast<uint32_t>(n);
  return true;
}

bool aspect_ok() { return ws_engine.mode == 2 && ws_aspect_wider(); }

// The unsigned difference stays right when the frame counter wraps. A tag made in frame 10 has age
// 2 in frame 12 and is still valid; in frame 13 its age is 3 and its slot may be reused.
uint32_t age(uint32_t frame) { return gpu_frame_number() - frame; }

uint32_t entry_key(const GpuTagEntry& e) { return e.address; }
uint32_t entry_key(const AnchorValueTag& e) { return e.key; }
uint32_t entry_key(const AnchorEntry& e) { return e.key; }

// The slot a new tag takes: the first free or same-key slot of the window, else the farthest replaceable one,
// else the home slot.
template <typename Entry, typename Occupied>
uint32_t insert_slot(const Entry* table, uint32_t size, uint32_t key, uint32_t probes, Occupied occupied) {
  const uint32_t home = (key >> 2) & (size - 1);
  uint32_t replace = home;
  for (uint32_t k = 0; k < probes; ++k) {
    const uint32_t s = (home + k) & (size - 1);
    // Stopping at the first free slot cannot leave a second copy of the key further on, because
    // slots are never freed one at a time: the tables are cleared or restored whole.
    if (!occupied(table[s]) || entry_key(table[s]) == key) return s;
    // Does not return yet, as a later slot may hold the same key. Taking the old slot at once
    // could store the key twice. When all slots of the window are live, the home slot is
    // overwritten and its tag is lost.
    if (age(table[s].frame) >= 3) replace = s;
  }
  return replace;
}

uint32_t insert(GpuTagEntry* table, uint32_t size, uint32_t key, int side, const Packet& p) {
  const uint32_t s = insert_slot(table, size, key, kProbes, [](const GpuTagEntry& e) { return e.valid != 0; });
  // The hash covers the primitive as it stands now, so the tagger has to run after the guest has
  // written its final words. A later change makes the lookup report a mismatch.
  table[s] = GpuTagEntry{key, gpu_frame_number(), static_cast<int8_t>(side), 1, p.n, gpu_word_hash(p.words, p.n)};
  return s;
}

// Tags the primitive at packet + 4 when it reads back; the key is its RAM offset.
bool tag_packet(GpuTagEntry* table, uint32_t size, uint32_t packet, int side, Packet* p, uint32_t* slot) {
  // The upper bound keeps packet + 4 from wrapping round to address 0.
  if ((packet & 3u) != 0 || packet >= 0xFFFFFFFCu || !read_packet(packet + 4, p)) return false;
  const uint32_t key = key_of(packet + 4);
  if (key == 0) return false;
  const uint32_t s = insert(table, size, key, side, *p);
  if (slot) *slot = s;
  return true;
}

// The mask ignores bit 25, the semi-transparency bit, so both 0x28 and 0x2A pass. The five words
// are the colour and four vertices.
bool is_flat_quad(const Packet& p) { return p.n == 5 && (p.words[0] & 0xFD000000u) == 0x28000000u; }
// Accepts 0x38 and 0x3A: four pairs of colour and vertex make eight words.
bool is_shaded_quad(const Packet& p) { return p.n == 8 && (p.words[0] & 0xFD000000u) == 0x38000000u; }

// The current primitive's address, or false when none is recorded.
bool current_primitive(uint32_t* address) {
  *address = gpu_state.gp0_cmd_source_addr;
  return *address != GP0_NO_SOURCE;
}

int current_words() { return gp0_command_words(gpu_state.gp0_cmd_buf[0] >> 24); }

// Lookup of an anchor-value tag: unguarded tags answer; guarded ones when count and hash match.
bool anchor_value_matches(uint32_t key, bool check_command) {
  if (key == 0) return false;
  const uint32_t home = (key >> 2) & (kTable - 1);
  for (uint32_t k = 0; k < kProbes; ++k) {
    const AnchorValueTag& e = g_t.anchor_values[(home + k) & (kTable - 1)];
    // An entry that is too old is passed over rather than ending the search.
    if (e.key != key || age(e.frame) > 2) continue;
    if (!e.guarded) return true;
    if (check_command) {
      const int n = current_words();
      if (n >= 1 && static_cast<uint32_t>(n) == e.words && gpu_word_hash(gpu_state.gp0_cmd_buf, e.words) == e.hash)
        return true;
    } else if (e.words == 0 && e.hash == OT_EMPTY_HASH) {
      return true;
    }
  }
  return false;
}

// Counts the result codes of gpu_tag_lookup. A 0, meaning no tag at the address, is not counted.
void note_lookup(WsTagStats& st, int r) {
  if (r == 1) {
    ++st.hit;
    st.last_hit_frame = gpu_frame_number();
  } else if (r == -1) {
    ++st.stale;
  } else if (r == -2) {
    ++st.guard_mismatch;
  }
}

bool textured_command(uint32_t w) {
  // The first test takes polygons with the texture bit set, the second the variable-size textured
  // rectangles, 0x64 to 0x67.
  return (w & 0xE4000000u) == 0x24000000u || (w >= 0x64000000u && w <= 0x67FFFFFFu);
}

bool selected(uint32_t address) {
  const uint32_t* c = gpu_state.gp0_cmd_buf;
  const bool tex = textured_command(c[0]);
  switch (g_t.sel_mode) {
    case 1: {
      const uint32_t a = address & 0x1FFFFFFFu;
      // Both ends are included, but equal bounds select nothing. The stored bounds were masked to
      // physical addresses when set, so the address is masked here too.
      return g_t.sel_low < g_t.sel_high && a >= g_t.sel_low && a <= g_t.sel_high;
    }
    // In textured polygons and rectangles alike, the upper half of word 2 is the CLUT of the
    // primitive.
    case 2: return tex && (c[2] >> 16) == g_t.sel_value;
    case 3: return tex && ((c[4] >> 16) & 0x1FFu) == (g_t.sel_value & 0x1FFu);
    case 4: return ws_draw_is_tagged() != 0;
    case 5: return tex && ws_draw_is_tagged() == 0;
    case 6: return tex;
    case 7: return true;
    case 8: return !tex;
    default: return false;
  }
}

// The shaded-polygon phase of the current frame (a new frame clears it).
bool shaded_phase() {
  const uint32_t f = gpu_frame_number();
  if (f != g_t.phase_frame) {
    g_t.phase_frame = f;
    g_t.phase_shaded = 0;
  }
  const Gp0Stats& st = gp0_stats;
  // Once a shaded polygon has been noted, the phase holds until the frame number changes.
  return g_t.phase_shaded || (st.shaded_polygon_flag && st.last_command_frame == f);
}

}  // namespace

// Answers 1 for a match, 0 when no tag has this key, -1 when the tag is too old and -2 when the
// command differs from the words that were tagged. The table must have kTable entries. value is
// written only on a match.
int gpu_tag_lookup(const GpuTagEntry* table, uint32_t address, uint32_t words, uint32_t frame, int8_t* value) {
  const uint32_t home = address >> 2;
  for (uint32_t k = 0; k < kProbes; ++k) {
    const GpuTagEntry& e = table[(home + k) % kTable];
    if (!e.valid || e.address != address) continue;
    if (frame - e.frame >= 3) return -1;
    // The word count is compared first, so the hash is taken over the command buffer only when the
    // lengths agree. This is what rejects a tag whose packet memory the guest has since reused for
    // another primitive.
    if (e.words != words || gpu_word_hash(gpu_state.gp0_cmd_buf, words) != e.hash) return -2;
    if (value) *value = e.value;
    return 1;
  }
  return 0;
}

int ws_tag_sprite_packet(uint32_t packet, int32_t side) {
  WsTagStats& st = g_t.hud_stats;
  ++st.tag_calls;
  Packet p;
  // Besides the wide mode, a ratio other than one to one is enough to allow HUD tags. The side is
  // stored as its sign, so -40 becomes -1.
  const bool allowed = aspect_ok() || ws_engine.ratio_num != ws_engine.ratio_den;
  if (!allowed || !tag_packet(g_t.hud, kTable, packet, sign(side), &p, nullptr)) {
    ++st.tag_rejected;
    return 1;
  }
  st.last_tag_frame = gpu_frame_number();
  return 0;
}

int ws_tag_backdrop_packet(uint32_t packet) {
  Packet p;
  // The shape is checked before tag_packet runs, so that an unsuitable primitive does not take a
  // slot or push out a live tag.
  if (!aspect_ok() || (packet & 3u) != 0 || packet >= 0xFFFFFFFCu || !read_packet(packet + 4, &p) ||
      !is_flat_quad(p)) {
    return 1;
  }
  return tag_packet(g_t.backdrop, kTable, packet, 0, &p, nullptr) ? 0 : 1;
}

int ws_tag_stretch_packet(uint32_t packet, float factor) {
  Packet p;
  // Non-finite factors are refused explicitly, because NaN would pass both range comparisons.
  if (!aspect_ok() || !std::isfinite(factor) || factor < 1.0f || factor > 64.0f) return 1;
  if ((packet & 3u) != 0 || packet >= 0xFFFFFFFCu || !read_packet(packet + 4, &p)) return 1;
  if (!is_flat_quad(p) && !is_shaded_quad(p)) return 1;
  uint32_t slot = 0;
  if (!tag_packet(g_t.stretch, kSmall, packet, 0, &p, &slot)) return 1;
  // Written only after the insertion succeeds, at the slot it reported. This also replaces the
  // factor left behind by an earlier owner of the slot.
  g_t.stretch_factor[slot] = factor;
  return 0;
}

int ws_tag_poly_packet(uint32_t packet) {
  WsTagStats& st = g_t.poly_stats;
  ++st.tag_calls;
  Packet p;
  const bool ok = aspect_ok() && (packet & 3u) == 0 && packet < 0xFFFFFFFCu && read_packet(packet + 4, &p) &&
                  (p.words[0] & 0xE2000000u) == 0x20000000u && tag_packet(g_t.poly, kTable, packet, 0, &p, nullptr);
  if (!ok) {
    ++st.tag_rejected;
    return 1;
  }
  // Arms the polygon lookup in ws_draw_class, which is skipped altogether until some polygon has
  // been tagged.
  g_t.poly_tags_made = 1;
  g_t.poly_tag_frame = st.last_tag_frame = gpu_frame_number();
  return 0;
}

int ws_tag_rect_packet(uint32_t packet) {
  Packet p;
  if (!aspect_ok() || (packet & 3u) != 0 || packet >= 0xFFFFFFFCu || !read_packet(packet + 4, &p)) return 1;
  // Only 0x64 and 0x65, the opaque variable-size textured rectangles; the semi-transparent 0x66
  // and 0x67 are refused.
  if (p.words[0] < 0x64000000u || p.words[0] > 0x65FFFFFFu) return 1;
  return tag_packet(g_t.rect, kTable, packet, 0, &p, nullptr) ? 0 : 1;
}

int ws_tag_sized_rect_packet(uint32_t packet, int32_t value) {
  Packet p;
  uint32_t slot = 0;
  if (!tag_packet(g_t.sized, kSmall, packet, 0, &p, &slot)) return 1;
  g_t.sized_value[slot] = value;
  return 0;
}

namespace {

// Inserts an anchor-value tag for the packet address itself.
int anchor_value_tag(uint32_t packet, int32_t anchor, int32_t second, int32_t third, bool guarded,
                     const int32_t further[4]) {
  const uint32_t key = key_of(packet);
  if (key == 0) return 1;
  AnchorValueTag e{key, gpu_frame_number(), anchor, second, third, guarded ? 1 : 0, 0, OT_EMPTY_HASH, {}};
  if (guarded) {
    Packet p;
    // A guarded tag needs a readable primitive and fails before anything is stored. An unguarded
    // one never reads the primitive, so it can be made before the guest has written it.
    if (!read_packet(packet + 4, &p)) return 1;
    e.words = p.n;
    e.hash = gpu_word_hash(p.words, p.n);
  }
  if (further) std::memcpy(e.further, further, sizeof e.further);
  // Must go up with the store below, or ws_draw_is_tagged could repeat an answer worked out before
  // this tag existed.
  ++g_anchor_epoch;
  const uint32_t s =
      insert_slot(g_t.anchor_values, kTable, key, kProbes, [](const AnchorValueTag& t) { return t.key != 0; });
  g_t.anchor_values[s] = e;
  return 0;
}

int anchor_table_write(uint32_t packet, bool side_field, int32_t v) {
  const uint32_t key = key_of(packet);
  if (key == 0) return 1;
  const uint32_t s = insert_slot(g_t.anchors, kTable, key, 4, [](const AnchorEntry& t) { return t.key != 0; });
  AnchorEntry& e = g_t.anchors[s];
  const uint32_t f = gpu_frame_number();
  // When the slot held another packet or an earlier frame, the field not being written is reset.
  // Side and flag calls for one packet in the same frame therefore combine in either order, while
  // a value from an earlier frame does not leak in.
  if (e.key != key || e.frame != f) {
    if (side_field) e.flag = 0;
    else e.side = 0;
  }
  e.key = key;
  e.frame = f;
  if (side_field) e.side = static_cast<int8_t>(sign(v));
  else e.flag = v != 0 ? 1 : 0;
  return 0;
}

}  // namespace

int ws_tag_anchor_side(uint32_t packet, int32_t side) { return anchor_table_write(packet, true, side); }
int ws_tag_anchor_flag(uint32_t packet, int32_t flag) { return anchor_table_write(packet, false, flag); }

void ws_sprite_tag_hook(CpuContext* ctx) {
  if (ctx == nullptr || ws_engine.mode == 0 || ws_engine.sprite_anchor_addr == 0 || ctx->read32 == nullptr) return;
  // Register 4 is a0, the first argument in the MIPS calling convention.
  const uint32_t key = key_of(ctx->gpr[4]);
  if (key == 0) return;
  // The low halfword is taken as signed: 0xFFF0 becomes -16.
  const int32_t anchor = static_cast<int16_t>(ctx->read32(ws_engine.sprite_anchor_addr) & 0xFFFFu);
  if (anchor_value_tag(ctx->gpr[4], anchor, 0, 0, false, nullptr) != 0) return;
  // Compared before last_sprite_tag is updated, so the change is signalled once, at the first tag
  // of a frame, and not for the tags that follow.
  if (ws_trackers.last_sprite_tag != gpu_frame_number()) ws_decision_changed();
  ws_trackers.last_sprite_tag = gpu_frame_number();
}

int ws_tag_generic(uint32_t packet, int32_t a, int32_t b, int32_t c) {
  return anchor_value_tag(packet, a, b, c, true, nullptr);
}
int ws_tag_generic_checked(uint32_t packet, int32_t a, int32_t b, int32_t c) {
  // Accepts c from 1 to 256 and b from c to 4096. For example b = 320 with c = 16 passes, while b
  // = 8 with c = 16 is refused.
  if (c < 1 || c > 256 || b < c || b > 4096) return 1;
  return ws_tag_generic(packet, a, b, c);
}
int ws_tag_generic_short(uint32_t packet, int32_t a) { return ws_tag_generic(packet, a, 0, 0); }
int ws_tag_generic_range(uint32_t packet, int32_t lo, int32_t hi, int32_t a, int32_t b) {
  if (lo >= hi) return 1;
  // a is stored twice, as the anchor and among the further values after the range. An empty or
  // reversed range was refused above.
  const int32_t further[4] = {lo, hi, a, b};
  return anchor_value_tag(packet, a, 0, 0, true, further);
}

int ws_draw_is_anchored() {
  uint32_t a = 0;
  if (!current_primitive(&a)) return 0;
  // The anchor table is keyed by the packet header, one word before the primitive.
  const uint32_t key = key_of(a - 4);
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kTable - 1);
  for (uint32_t k = 0; k < 4; ++k) {
    const AnchorEntry& e = g_t.anchors[(home + k) & (kTable - 1)];
    if (e.key == key && age(e.frame) <= 2) return e.flag;
  }
  return 0;
}

int ws_draw_is_tagged() {
  uint32_t a = 0;
  if (ws_engine.mode == 0 || !current_primitive(&a)) return 0;
  const uint32_t f = gpu_frame_number();
  TaggedMemo& m = g_tagged;
  // All four must agree: a further GP0 word, another source address, a new frame or a newly stored
  // tag each forces a fresh lookup.
  if (m.command == gpu_extra.gp0_writes && m.source == a && m.frame == f && m.epoch == g_anchor_epoch) return m.value;
  // The header key is tried first, then the primitive's own address for tags stored under that.
  // Guarded tags can answer only in mode 1, where the command is compared with them; unguarded
  // ones answer in any mode but 0.
  const int v = anchor_value_matches(key_of(a - 4), ws_engine.mode == 1) || anchor_value_matches(key_of(a), false);
  m = TaggedMemo{gpu_extra.gp0_writes, a, f, g_anchor_epoch, v ? 1 : 0};
  return m.value;
}

// The tests run in order of precedence: a matching polygon tag, then the draw selection, the
// anchor flag, textured edges, and last the frame phase or the sprite tags. Moving one changes the
// class of primitives that satisfy several.
int ws_draw_class() {
  uint32_t a = 0;
  const bool have = current_primitive(&a);
  const uint32_t f = gpu_frame_number();
  const int n = current_words();
  // The cheap conditions come first and spare the hash in frames without recent polygon tags. The
  // address must lie in the first 2 MB.
  if (have && g_t.poly_tags_made && age(g_t.poly_tag_frame) <= 2 && ws_engine.mode == 2 && !ws_frame_is_2d() &&
      n >= 1 && n <= 12 && (a & 3u) == 0 && (a & 0x1FFFFFFFu) < 0x200000u) {
    int8_t side = 0;
    const int r = gpu_tag_lookup(g_t.poly, key_of(a), static_cast<uint32_t>(n), f, &side);
    note_lookup(g_t.poly_stats, r);
    if (r == 1) return 1;
  }
  if (have) {
    // The first primitive of a frame starts the range at its own address. Primitives already
    // answered by a polygon tag do not reach this point.
    if (g_t.range_frame != f) {
      g_t.range_frame = f;
      g_t.range_low = g_t.range_high = a;
    }
    g_t.range_low = a < g_t.range_low ? a : g_t.range_low;
    g_t.range_high = a > g_t.range_high ? a : g_t.range_high;
  }
  // An active selection replaces the tests below: what it does not select is drawn as normal.
  if (g_t.sel_mode != 0) {
    if (!have || !selected(a)) return 0;
    ++g_t.selected;
    if (ws_draw_is_tagged()) ++g_t.selected_tagged;
    return 1;
  }
  // A set anchor flag keeps the primitive out of the backdrop classes below.
  if (ws_draw_is_anchored()) return 0;
  const WsHandover& ws = ws_handover();
  if (ws.nw_textured_edges && (gpu_state.gp0_cmd_buf[0] & 0xE4000000u) == 0x24000000u) return 2;
  const bool shaded = shaded_phase();
  // Here whatever comes before the first shaded polygon of the frame counts as backdrop. Without
  // this switch, a primitive in that phase also needs a sprite tag.
  if (ws.nw_phase_backdrop) return shaded ? 0 : 1;
  return shaded ? 0 : ws_draw_is_tagged();
}

int ws_poly_tags_active() { return g_t.poly_tags_made && aspect_ok() ? 1 : 0; }
int ws_poly_tags_recent() { return ws_poly_tags_active() && age(g_t.poly_tag_frame) <= 2 && !ws_frame_is_2d(); }
int ws_nw_flat_backdrop() { return ws_handover().nw_flat_backdrop; }

void ws_tag_stats_copy(WsTagStats* hud, WsTagStats* background) {
  if (hud) *hud = g_t.hud_stats;
  if (background) *background = g_t.poly_stats;
}

void ws_take_selection_counts() {
  // The latch must be taken before the running counts are zeroed.
  g_t.selected_latched = g_t.selected;
  g_t.selected_tagged_latched = g_t.selected_tagged;
  g_t.selected = g_t.selected_tagged = 0;
}

void ws_selection_counts(uint32_t* selected, uint32_t* tagged) {
  if (selected) *selected = g_t.selected_latched;
  if (tagged) *tagged = g_t.selected_tagged_latched;
}

void ws_note_command_phase(uint32_t command_byte) {
  const uint32_t f = gpu_frame_number();
  if (f != g_t.phase_frame) {
    g_t.phase_frame = f;
    g_t.phase_shaded = 0;
  }
  if (command_byte >= 0x30 && command_byte <= 0x3F) g_t.phase_shaded = 1;
}

void ws_set_tag_rects(bool on) { g_t.tag_rects = on ? 1 : 0; }

void ws_set_draw_selection(int32_t mode, uint32_t low, uint32_t high, uint16_t value) {
  // A mode outside 0 to 8 turns the selection off.
  g_t.sel_mode = mode >= 0 && mode <= 8 ? mode : 0;
  g_t.sel_low = low & 0x1FFFFFFFu;
  g_t.sel_high = high & 0x1FFFFFFFu;
  g_t.sel_value = value;
}

void ws_draw_selection(int32_t* mode, uint32_t* low, uint32_t* high, uint16_t* value) {
  if (mode) *mode = g_t.sel_mode;
  if (low) *low = g_t.sel_low;
  if (high) *high = g_t.sel_high;
  if (value) *value = g_t.sel_value;
}

void ws_backdrop_stretch_set(int32_t on, int32_t percent) {
  if (on >= 0) backdrop_stretch_enabled = on != 0 ? 1 : 0;
  if (percent >= 0) backdrop_stretch_percent = percent;
}

void ws_backdrop_stretch_get(int32_t* on, int32_t* percent) {
  if (on) *on = backdrop_stretch_enabled;
  if (percent) *percent = backdrop_stretch_percent;
}

namespace {

int32_t g_stretch_threshold = 0;
int32_t g_stretch_mode = 0;

}  // namespace

void ws_backdrop_stretch_tuning_set(int32_t threshold, int32_t mode) {
  if (threshold >= 0) g_stretch_threshold = threshold;
  if (mode >= 0) g_stretch_mode = mode;
}

void ws_backdrop_stretch_tuning_get(int32_t* threshold, int32_t* mode) {
  if (threshold) *threshold = g_stretch_threshold;
  if (mode) *mode = g_stretch_mode;
}

void ws_frame_packet_range(uint32_t* low, uint32_t* high) {
  // The range is reset by the first primitive that is noted in a frame, so until then it still
  // belongs to an earlier one and is reported as 0.
  const bool now = g_t.range_frame == gpu_frame_number();
  if (low) *low = now ? g_t.range_low : 0;
  if (high) *high = now ? g_t.range_high : 0;
}

void ws_clear_tag_tables() {
  // An all-zero entry has valid 0 and so counts as free. The factors and values beside stretch and
  // sized can stay, since a slot's number is rewritten when the slot is tagged again.
  std::memset(g_t.hud, 0, sizeof g_t.hud);
  std::memset(g_t.poly, 0, sizeof g_t.poly);
  std::memset(g_t.rect, 0, sizeof g_t.rect);
  std::memset(g_t.backdrop, 0, sizeof g_t.backdrop);
  std::memset(g_t.stretch, 0, sizeof g_t.stretch);
  std::memset(g_t.sized, 0, sizeof g_t.sized);
  g_t.poly_tags_made = 0;
}

void ws_tag_tables_checkpoint_save() {
  copy_tables(g_t, g_tags_copy);
  g_tags_copy.held = true;
}

int ws_tag_tables_checkpoint_restore() {
  if (!g_tags_copy.held) return 0;
  copy_tables(g_tags_copy, g_t);
  ++g_anchor_epoch;  // drops the memo of the command being executed
  g_tags_copy.held = false;
  return 1;
}

int ws_hud_tag_side(int* side) {
  uint32_t a = 0;
  const int n = current_words();
  if (!current_primitive(&a) || (a & 3u) != 0 || n < 1 || n > 12) return 0;
  const uint32_t key = key_of(a);
  if (key == 0) return 0;
  int8_t s = 0;
  // Looks up by the primitive's own key, as tag_packet stored it, and not by the header. A
  // matching tag may carry side 0, so callers must tell the return value from the side.
  const int r = gpu_tag_lookup(g_t.hud, key, static_cast<uint32_t>(n), gpu_frame_number(), &s);
  note_lookup(g_t.hud_stats, r);
  if (r != 1) return 0;
  if (side) *side = s;
  return 1;
}

int ws_stretch_tag_factor(float* factor) {
  uint32_t a = 0;
  const int n = current_words();
  if (!current_primitive(&a) || n < 1) return 0;
  const uint32_t key = key_of(a);
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kSmall - 1);
  for (uint32_t k = 0; k < kProbes; ++k) {
    const uint32_t s = (home + k) & (kSmall - 1);
    const GpuTagEntry& e = g_t.stretch[s];
    if (!e.valid || e.address != key) continue;
    // The first entry with this key settles the answer: too old or changed means no factor, and
    // the probing does not go on.
    if (age(e.frame) >= 3 || e.words != static_cast<uint32_t>(n) ||
        gpu_word_hash(gpu_state.gp0_cmd_buf, e.words) != e.hash) {
      return 0;
    }
    if (factor) *factor = g_t.stretch_factor[s];
    return 1;
  }
  return 0;
}

int ws_anchor_side_of_packet(uint32_t packet) {
  const uint32_t key = key_of(packet);
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kTable - 1);
  for (uint32_t k = 0; k < 4; ++k) {
    const AnchorEntry& e = g_t.anchors[(home + k) & (kTable - 1)];
    if (e.key == key && age(e.frame) < 3) return e.side;
  }
  return 0;
}

uint32_t ws_tag_key(uint32_t address) { return key_of(address); }

int ws_anchor_value_find(uint32_t key, bool accept_guarded, WsAnchorValues* out) {
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kTable - 1);
  for (uint32_t k = 0; k < kProbes; ++k) {
    const AnchorValueTag& e = g_t.anchor_values[(home + k) & (kTable - 1)];
    if (e.key != key || age(e.frame) > 2) continue;
    if (e.guarded) {
      const int n = current_words();
      if (!accept_guarded || n < 1 || static_cast<uint32_t>(n) != e.words ||
          gpu_word_hash(gpu_state.gp0_cmd_buf, e.words) != e.hash) {
        // A guarded tag that does not fit is skipped, and the rest of the window is still
        // searched.
        continue;
      }
    }
    if (out) {
      *out = WsAnchorValues{e.anchor, e.second, e.third, {}, e.guarded != 0};
      std::memcpy(out->further, e.further, sizeof out->further);
    }
    return 1;
  }
  return 0;
}
