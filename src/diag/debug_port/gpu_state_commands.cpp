// Debug commands over the GPU's and the GTE's state: the display, register and widescreen snapshot, the
// geometry and texture correction counters with the precision tracker's statistics, the exact-NCLIP tables, the
// 2D background column refresh fix, the active BIOS image and the mods' named counters.
#include <cstdio>

#include "core/bios_image.h"
#include "core/trace_rings.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "guest/bios_backend_registry.h"
#include "mods/mod_counters.h"

namespace {

using ull = unsigned long long;

// This bounds each of the two NCLIP tables separately, so one reply lists up to 512 rows.
constexpr int kNclipRows = 256;
constexpr int kModCounters = 128;

// Rows are written as bare arrays, so a client reads them by position: key, calls, a, b, last
// frame. The caller writes the enclosing brackets and must pass a count within the array. A row
// takes at most 59 characters with its comma, which the 72 per row allowed by dbg_cmd_nclip_stats
// covers.
void add_nclip_rows(FixedText& text, const GteNclipRow* rows, int count) {
  for (int i = 0; i < count; ++i) {
    text_printf(text, "%s[\"0x%08X\",%u,%u,%u,%u]", i == 0 ? "" : ",", rows[i].key, rows[i].calls, rows[i].a, rows[i].b,
                rows[i].last_frame);
  }
}

}  // namespace

// One piece: the displayed area, the display ranges, GPUSTAT, the GP0 counts, the drawing environment, the
// vertical split and the widescreen engine's report under "ws".
void dbg_cmd_gpu_state(int32_t id, const char*) {
  // The structures and variables filled by the calls below start at zero, so a field that a call
  // leaves alone prints as 0 and not as stack contents.
  DisplayInfo d{};
  gpu_display_info(&d);
  uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_display_ranges(&x1, &x2, &y1, &y2, &hres1, &hres2);
  const uint32_t status = gpu_read_status();
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
  // The first four values are the drawing area, printed unsigned; the last two are the drawing
  // offset, which can be negative and is printed signed.
  int32_t e[6] = {};
  gpu_draw_env(e);
  int split = 0;
  uint32_t left_age = 0, right_age = 0;
  gpu_viewport_report(&split, &left_age, &right_age);
  WidescreenReport w{};
  ws_state_report(&w);
  // The coverage values are printed out of index order in the "backdrop" object, starting with
  // c[11], and c[10] is not printed. A change to the array's layout has to be carried over there
  // by hand.
  const int32_t* c = w.coverage;
  // The reply is one JSON object built by four appends whose order is fixed. The first ends in a
  // comma, the second opens "ws" and leaves it open, the third adds nested objects to it, and the
  // fourth closes "backdrop", "ws" and the whole reply with three braces.
  static char buffer[8192];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // "depth" is derived from depth24, 24 when it is non-zero and 15 otherwise, and the raw flag
  // follows it. The two ages are unsigned but printed as signed, so 0xFFFFFFFF shows as -1.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
              "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
              "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
              "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
              "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
              "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
              id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 != 0 ? 24 : 15, d.depth24,
              d.disabled, x1, x2, y1, y2, hres1, hres2, status, static_cast<ull>(gpu_gp0_write_count()),
              static_cast<ull>(nop), static_cast<ull>(fill), static_cast<ull>(draw), static_cast<ull>(env),
              static_cast<ull>(copy), static_cast<uint32_t>(e[0]), static_cast<uint32_t>(e[1]),
              static_cast<uint32_t>(e[2]), static_cast<uint32_t>(e[3]), e[4], e[5], split, static_cast<int>(left_age),
              static_cast<int>(right_age));
  // Several keys differ from the fields they print: "configured" is ratio_active, "nw_extra" is
  // native_total_extra and "last_world3d_frame" is last_double_48_frame. The five margins are
  // spread over view_left, view_right, view_shift and the view_padding pair. Arguments match keys
  // by position only, so both lists must change together.
  text_printf(text,
              "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
              "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
              "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
              "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
              "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
              w.ratio_active, w.squash_active, w.gameplay, w.is_2d, w.x_margin, w.activation_margin, w.ratio_num,
              w.ratio_den, w.mode, w.native_total_extra, w.camera_margins_active, w.margins[0], w.margins[1],
              w.margins[2], w.margins[3], w.margins[4], static_cast<uint32_t>(w.bg_layer_activations),
              static_cast<ull>(w.frame), w.last_sprite_tag_frame, w.last_shaded_poly_frame,
              static_cast<uint32_t>(w.prev_projection_count), w.last_double_48_frame,
              static_cast<uint32_t>(w.prev_offscreen_count), w.last_offscreen_frame);
  // The eight cone counters are printed in index order, from cone[0] as "calls" to cone[7] as
  // "queue_reject". Reordering the array would silently relabel them.
  text_printf(text,
              "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
              "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
              "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
              "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,"
              "\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
              w.auto_ui_squash, w.auto_ui_anchor, w.ui_dense, static_cast<uint32_t>(w.ui_rank),
              static_cast<ull>(w.ui_group_hits), static_cast<ull>(w.ui_squashed), static_cast<ull>(w.cone[0]),
              static_cast<ull>(w.cone[1]), static_cast<ull>(w.cone[2]), static_cast<ull>(w.cone[3]),
              static_cast<ull>(w.cone[4]), static_cast<ull>(w.cone[5]), static_cast<ull>(w.cone[6]),
              static_cast<ull>(w.cone[7]), w.cone_queue_max[0], w.cone_queue_max[1], w.cone_queue_max[2],
              static_cast<ull>(w.cull_angle_calls), static_cast<ull>(w.cull_angle_pass), w.cull_angle_max_in,
              w.cull_angle_max_out);
  // The sprite coverage grid: latched (veto), frame, rectangles, covered, margins open, the extent, extra,
  // the three percents, the last qualifying frame and the two totals.
  text_printf(text,
              "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
              "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,"
              "\"short_frames\":%llu}}}",
              c[11], static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), c[5], c[6], c[2], c[3], c[4],
              static_cast<uint32_t>(c[7]), static_cast<uint32_t>(c[8]), static_cast<uint32_t>(c[9]),
              static_cast<uint32_t>(c[12]), static_cast<ull>(w.coverage_evaluations),
              static_cast<ull>(w.coverage_qualifying));
  dbg_reply_text(buffer);
}

void dbg_cmd_geom_correction(int32_t id, const char*) {
  uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
  gte_geometry_cache_stats(&lookups, &hits, &unrecorded, &ambiguous);
  uint64_t t[5] = {};
  gpu_texture_correction_stats(&t[0], &t[1], &t[2], &t[3], &t[4]);
  // The array has room for the whole set of statistics that the copy fills. Those before
  // PGXP_WORD_LOOKUPS are printed by the loop below, and the word counters by name after it.
  uint64_t s[PGXP_STAT_COUNT] = {};
  pgxp_stats_copy(s);
  static char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // "geometry_vertex_hits" comes from the same cache statistics as "lookups" and the two miss
  // counts further on, so these four figures belong together although the keys are apart.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
              "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
              "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
              id, gte_geometry_correction_enabled() ? 1 : 0, gpu_perspective_texturing() != 0 ? 1 : 0, hits,
              static_cast<uint32_t>(gpu_perspective_triangle_count()), static_cast<ull>(t[0]), static_cast<ull>(t[1]),
              static_cast<ull>(t[2]), static_cast<ull>(t[3]), static_cast<ull>(t[4]), lookups, unrecorded, ambiguous);
  // This piece ends without a comma because each counter appended by the loop brings its own in
  // front.
  text_printf(text,
              "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
              "\"preserve_projection\":%d,\"culling\":%d",
              pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, static_cast<double>(pgxp_tolerance()),
              pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0);
  // The names are matched to the statistics by index, so they must follow the enumeration's order
  // up to PGXP_WORD_LOOKUPS. A counter added before that point without a name here would leave a
  // null pointer for the "%s" below, and a reordered one would print under the wrong key.
  static const char* const kNames[PGXP_WORD_LOOKUPS] = {
      "lookups",        "dataflow_hit",     "fallback_hit",        "native",        "value_mismatch",
      "trunc_reject",   "tolerance_reject", "depth_only",          "w_valid",       "produced",
      "swc2_stores",    "ppp_produced",     "ppp_window_fallback", "tri_precise",   "tri_mixed",
      "tri_native",     "rect_bypass",      "rect_partial",        "nclip_precise", "nclip_disagree",
      "nclip_corrected"};
  for (uint32_t i = 0; i < PGXP_WORD_LOOKUPS; ++i) text_printf(text, ",\"%s\":%llu", kNames[i], static_cast<ull>(s[i]));
  text_printf(text,
              ",\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,"
              "\"no_z\":%llu}}}",
              static_cast<ull>(s[PGXP_WORD_LOOKUPS]), static_cast<ull>(s[PGXP_WORD_HIT]),
              static_cast<ull>(s[PGXP_WORD_UNTRACKED]), static_cast<ull>(s[PGXP_WORD_MISMATCH]),
              static_cast<ull>(s[PGXP_WORD_PARTIAL]), static_cast<ull>(s[PGXP_WORD_NO_Z]));
  dbg_reply_text(buffer);
}

// The values before the effects: the reply is formatted first, then "reset" clears both tables and "exact"
// switches the exact NCLIP.
void dbg_cmd_nclip_stats(int32_t id, const char* line) {
  // The two tables are static to keep 512 rows off the stack, and each request overwrites them.
  static GteNclipRow funcs[kNclipRows];
  static GteNclipRow sites[kNclipRows];
  const int nf = gte_nclip_func_table(funcs, kNclipRows);
  const int ns = gte_nclip_site_table(sites, kNclipRows);
  // A returned count above the table size is cut to it, so the rows are never read past the
  // arrays: 300 becomes 256.
  const int used_f = nf < kNclipRows ? nf : kNclipRows;
  const int used_s = ns < kNclipRows ? ns : kNclipRows;
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_stats(&hits, &fallbacks, &disagreements);
  // Each row gets 72 characters, and the extra 256 hold the head, the "sites" key and the closing
  // brackets, which need about 170 at most. Two full tables give 72 * 512 + 256 = 37120 bytes.
  const size_t size = static_cast<size_t>(72) * static_cast<size_t>(used_f + used_s) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  // Returning here skips the reset and the switch below, so a request that fails has changed
  // nothing and can be repeated.
  if (!buffer) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
              "\"disagreements\":%llu,\"funcs\":[",
              id, ws_precise_nclip_active() ? 1 : 0, gte_nclip_exact() ? 1 : 0, static_cast<ull>(hits),
              static_cast<ull>(fallbacks), static_cast<ull>(disagreements));
  add_nclip_rows(text, funcs, used_f);
  text_printf(text, "],\"sites\":[");
  add_nclip_rows(text, sites, used_s);
  text_printf(text, "]}");
  // The text is already complete, so the reply carries the counts up to this clear and none are
  // lost to the client. Any non-zero value resets, negative ones included.
  if (dbg_json_int(line, "reset", 0) != 0) gte_nclip_stats_reset();
  // The fallback of -1 means leave the setting alone; 0 turns it off and a positive value turns it
  // on. The "exact" in this reply is still the old setting, and the next request shows the new
  // one.
  const int32_t exact = dbg_json_int(line, "exact", -1);
  if (exact >= 0) gte_set_nclip_exact(exact != 0);
  dbg_reply_text(buffer.get());
}

void dbg_cmd_vekt_freshfix(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "on", -1);
  // Unlike dbg_cmd_nclip_stats, the setting is applied first, so the reply and any scan below see
  // the new state. A negative or absent "on" only queries it.
  if (on >= 0) bg2d_set_freshfix(on);
  int total = 0;
  // The -1 stays when no validation was asked for, which tells that case apart from a scan that
  // found 0 mismatches.
  int bad = -1;
  if (dbg_json_int(line, "validate", 0) > 0) {
    uint32_t mismatches = 0;
    total = static_cast<int>(bg2d_freshfix_scan(&mismatches));
    bad = static_cast<int>(mismatches);
  }
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
      "\"validate_bad\":%d}",
      id, bg2d_freshfix_enabled(), static_cast<long>(bg2d_freshfix_count()), total, bad);
}

// The active BIOS image's descriptor and whether the image in memory sums to it.
void dbg_cmd_bios_info(int32_t id, const char*) {
  const BiosImageDescriptor& b = bios_backend_active_image();
  // This sum is compared with the descriptor's image_wordsum, and "match" is 1 only when the two
  // are equal. Both sums are printed, so a mismatch can be read from the reply.
  const uint32_t loaded = bios_loaded_wordsum();
  char image_id[256];
  char sha[160];
  // Both strings are placed between quotes in the reply, so they are escaped first, and a null one
  // becomes an empty string. A SHA-256 in hexadecimal is 64 characters, well within the 160 bytes.
  dbg_json_escape(image_id, sizeof image_id, b.image_id != nullptr ? b.image_id : "");
  dbg_json_escape(sha, sizeof sha, b.sha256 != nullptr ? b.sha256 : "");
  char buffer[1024];
  // With both strings at their buffers' limits the text comes to about 750 characters, so the 1024
  // bytes do not cut it. It ends in its own line feed.
  std::snprintf(buffer, sizeof buffer,
                "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                id, image_id, sha, b.crc32, b.size, static_cast<int>(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi,
                b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
                b.image_wordsum == loaded ? 1 : 0);
  dbg_reply_text(buffer);
}

// Names keep no control character, double quote or backslash (at most 94 characters).
void dbg_cmd_mod_counters(int32_t id, const char*) {
  // The names are pointers to text held elsewhere; they are only read here and must not be freed.
  static const char* names[kModCounters];
  static uint64_t counts[kModCounters];
  static uint64_t frames[kModCounters];
  uint64_t overflow = 0;
  const int rows = mod_counters_read(names, counts, frames, kModCounters, &overflow);
  // The row count is limited to the arrays' size before it sets the allocation and the loop. A
  // full table of 128 rows asks for 160 * 128 + 256 = 20736 bytes.
  const int listed = rows < kModCounters ? rows : kModCounters;
  const size_t size = static_cast<size_t>(160) * static_cast<size_t>(listed) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  FixedText text = fixed_text(buffer.get(), size);
  // The current frame is sent with the list so that a client can tell from each "last_frame" how
  // long ago a counter changed.
  text_printf(text, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, static_cast<ull>(dbg_frame_counter));
  for (int i = 0; i < listed; ++i) {
    char name[96];
    size_t n = 0;
    // The limit counts the characters kept, not those read, so dropped ones take no room: a"b\c
    // becomes abc. A null name gives an empty one.
    for (const char* p = names[i] != nullptr ? names[i] : ""; *p != 0 && n < 94; ++p) {
      // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
      // the test against 0x20 would drop them from UTF-8 names.
      const unsigned char ch = static_cast<unsigned char>(*p);
      if (ch >= 0x20 && ch != '"' && ch != '\\') name[n++] = static_cast<char>(ch);
    }
    // At most 94 characters were kept, so the terminator lands at index 94 or below, inside the 96
    // bytes.
    name[n] = 0;
    text_printf(text, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i == 0 ? "" : ",", name,
                static_cast<ull>(counts[i]), static_cast<ull>(frames[i]));
  }
  text_printf(text, "],\"overflow\":%llu}", static_cast<ull>(overflow));
  dbg_reply_text(buffer.get());
}
