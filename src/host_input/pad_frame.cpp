// Mod controller sources and pad transforms, and the pad-frame pipeline that joins them with host input.
#include "host_input/pad_frame.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps one controller source and one pad transform per player, and joins them with the host's
// input stages. Registration fills the two tables and the poll and apply functions read them.
// pad_frame_build runs the stages in order: hold check, mod source or host report, transform, then
// the mouse policy or its release for player 0. A source's answer stays latched until
// pad_frame_latch_reset, so further polls before that see the same state. Removing a hook leaves a
// mark that the next poll or apply turns into one neutral delivery.
struct SourceHook {
  PadSourceCallback callback;
  // A neutral delivery is owed. While this is set callback is null, so the poll must test it
  // before calling.
  bool cleared;
  bool latched;
  ModPadSourceState cached;
  // Stored beside the state so that a repeated poll under the same latch reports the cleared flag
  // again.
  int cached_cleared;
  // Bad answers since registration; it also spaces out the log messages.
  uint32_t invalid;
};

struct TransformHook {
  ModPadTransform descriptor;
  bool registered;
  // As for a source, but without a latch: the first apply after removal uses it up.
  bool cleared;
  uint32_t invalid;
};

SourceHook sources[2];
TransformHook transforms[2];

// Buttons are active low, so 0xFFFF means nothing is pressed.
constexpr ModPadSourceState kNeutralSource{28, 0xFFFF, 128, 128, 128, 128, 1};

// Keeps the caller's type, so that going neutral does not change which kind of pad is reported.
PadFrame neutral_frame(uint32_t type) { return PadFrame{40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

// The fields are unsigned, so upper bounds are enough. They must hold before the values are
// narrowed to 16 and 8 bits.
bool source_valid(const ModPadSourceState& s) {
  return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
         s.analog <= 1;
}

// allowed has one bit per type: 5 accepts types 0 and 2. The type <= 3 test comes first and keeps
// the shift in range.
bool frame_valid(const PadFrame& f, uint32_t allowed) {
  return f.struct_size == 40 && f.buttons <= 0xFFFF && f.type <= 3 && ((allowed >> f.type) & 1u) && f.lx <= 255 &&
         f.ly <= 255 && f.rx <= 255 && f.ry <= 255 && f.negcon_i <= 255 && f.negcon_ii <= 255 && f.negcon_l <= 255;
}

}  // namespace

int pad_source_register(uint32_t player, PadSourceCallback callback) {
  if (player > 1) return 0;
  SourceHook& h = sources[player];
  if (callback != nullptr) {
    // A new source cancels a neutral delivery still owed for the old one.
    h.cleared = false;
  } else if (h.callback != nullptr) {
    h.cleared = true;  // the next poll delivers one neutral state
  }
  h.callback = callback;
  // Without this, a poll later in the same frame would still return the replaced source's cached
  // state.
  h.latched = false;
  h.invalid = 0;
  return 1;
}

void pad_sources_clear() {
  for (SourceHook& h : sources) {
    // Read before the reset below wipes the callback.
    const bool had = h.callback != nullptr;
    h = SourceHook{};
    h.cleared = had;
  }
}

int pad_transform_register(uint32_t player, const ModPadTransform* descriptor) {
  if (player > 1) return 0;
  TransformHook& h = transforms[player];
  if (descriptor == nullptr) {
    if (h.registered) h.cleared = true;
    h.registered = false;
    h.descriptor = ModPadTransform{};
    return 1;
  }
  const ModPadTransform& d = *descriptor;
  // initial_type is bounded before it is used as a shift. With allowed_types 6, initial_type 1
  // passes (6 >> 1 is 3, low bit set) and 0 fails.
  const bool ok = d.struct_size == sizeof(ModPadTransform) && d.callback != nullptr && d.allowed_types >= 1 &&
                  d.allowed_types <= 15 && d.initial_type <= 3 && ((d.allowed_types >> d.initial_type) & 1u) != 0;
  if (!ok) {
    std::fprintf(stderr,
                 "corvaline: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                 "allowed_types 0x%x, initial_type %u\n",
                 player, d.struct_size, static_cast<uint32_t>(sizeof(ModPadTransform)),
                 d.callback != nullptr ? "set" : "NULL", d.allowed_types, d.initial_type);
    return 0;
  }
  // Stored by value, so the caller's descriptor need not outlive the call.
  h.descriptor = d;
  h.registered = true;
  h.cleared = false;
  h.invalid = 0;
  return 1;
}

void pad_transforms_clear() {
  for (TransformHook& h : transforms) {
    const bool had = h.registered;
    h = TransformHook{};
    h.cleared = had;
  }
}
bool pad_source_registered(int player) { return player >= 0 && player < 2 && sources[player].callback != nullptr; }
bool pad_transform_registered(int player) { return player >= 0 && player < 2 && transforms[player].registered; }

void pad_frame_latch_reset() {
  // A neutral delivery still owed survives this; the latch alone is dropped.
  sources[0].latched = false;
  sources[1].latched = false;
}

int pad_source_poll(uint32_t player, ModPadSourceState* state, int* cleared) {
  if (cleared) *cleared = 0;
  if (player > 1 || !state) return 0;
  SourceHook& h = sources[player];
  // latched counts here too: after a removed source's neutral state is delivered, callback and
  // cleared are both empty, yet repeated polls must still return it.
  if (!h.callback && !h.cleared && !h.latched) return 0;
  if (h.latched) {
    *state = h.cached;
    if (cleared) *cleared = h.cached_cleared;
    return 1;
  }
  *state = kNeutralSource;
  int was_cleared = 0;
  if (h.cleared) {
    h.cleared = false;
    was_cleared = 1;
  } else if (!h.callback(state)) {
    *state = kNeutralSource;
  } else if (!source_valid(*state)) {
    const ModPadSourceState bad = *state;
    // The count rises after the test, so the first bad state is logged as 1 and the next message
    // comes at 601.
    if (h.invalid++ % 600 == 0)
      std::fprintf(stderr,
                   "corvaline: mod controller source (player %u) returned an invalid state (struct_size %u, expected "
                   "%u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                   player, bad.struct_size, 28u, bad.buttons, bad.lx, bad.ly, bad.rx, bad.ry, bad.analog, h.invalid);
    *state = kNeutralSource;
  } else if (state->analog == 0) {
    state->lx = state->ly = state->rx = state->ry = 128;
  }
  // Caches the state after any replacement or centring, so repeated polls match the first. A
  // failed or invalid answer is latched as well and not asked for again.
  h.cached = *state;
  h.cached_cleared = was_cleared;
  h.latched = true;
  if (cleared) *cleared = was_cleared;
  return 1;
}

int pad_transform_type(uint32_t player) {
  // -1 means no transform, since 0 is a valid type.
  if (player > 1 || !transforms[player].registered) return -1;
  return static_cast<int>(transforms[player].descriptor.initial_type);
}

int pad_transform_apply(uint32_t player, const PadTransformInput* input, const PadFrame* current, PadFrame* out) {
  if (player > 1 || !input || !out) return 0;
  TransformHook& h = transforms[player];
  if (!h.registered && !h.cleared) return 0;
  if (!h.registered) {
    h.cleared = false;
    *out = neutral_frame(input->type);
    return 1;
  }
  PadFrame work = current ? *current
                          : PadFrame{40, input->buttons, input->type, input->lx, input->ly, input->rx, input->ry, 0, 0, 0};
  // The callback may write part of the frame and then return 0; this copy undoes that.
  const PadFrame prefill = work;
  if (!h.descriptor.callback(input, &work)) {
    *out = prefill;
    return 1;
  }
  if (frame_valid(work, h.descriptor.allowed_types)) {
    *out = work;
    return 1;
  }
  if (h.invalid++ % 600 == 0)
    std::fprintf(stderr,
                 "corvaline: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                 "buttons 0x%x); delivering neutral (%u so far)\n",
                 player, work.struct_size, work.type, work.buttons, h.invalid);
  *out = neutral_frame(input->type);
  return 1;
}

int pad_frame_build(const PadFrameStages* st, int player, PadReport* report) {
  if (!st || !report || player < 0 || player > 1) return 0;
  // Early exits go through here so that player 0's mouse hold is released on them too.
  auto finish = [&](int result) {
    if (player == 0 && st->mouse_release) st->mouse_release(st->user);
    return result;
  };
  const int held = st->hold_check ? st->hold_check(st->user, player, report) : 0;
  ModPadSourceState state{};
  int cleared = 0;
  const int got = st->mod_source ? st->mod_source(st->user, player, &state, &cleared) : 0;
  // The one neutral delivery after a source is removed: the report is reset, and host input and
  // the transform are skipped for this frame.
  if (got && cleared) {
    if (st->reset_report) st->reset_report(st->user, player, report);
    return finish(1);
  }
  bool used_source = false;
  if (got) {
    // Read into a local, since only the host's buttons are merged with the source's; its sticks
    // are not used.
    PadReport host{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const int have_host = st->host_report && st->host_report(st->user, player, &host, held);
    // Active low, so AND presses whatever either side presses: 0xFFFE & 0xFFF7 gives 0xFFF6. With
    // no host report, 0xFFFF leaves the source's word unchanged.
    report->buttons = static_cast<uint16_t>(state.buttons & (have_host ? host.buttons : 0xFFFFu));
    if (st->apply_source) st->apply_source(st->user, player, &state, held, report);
    used_source = true;
  } else if (!st->host_report || !st->host_report(st->user, player, report, held)) {
    return finish(0);
  }
  if (st->transform) {
    PadFrame current{40, report->buttons, report->type, report->sticks[0], report->sticks[1], report->sticks[2],
                     report->sticks[3], 0, 0, 0};
    PadTransformInput in{44, static_cast<uint32_t>(player), report->buttons, report->sticks[0], report->sticks[1],
                         report->sticks[2], report->sticks[3], report->type, 0, 0, 0};
    // Gives the transform the probed input behind a type 0 report. Only the input changes; current
    // still holds the report, so a transform that declines leaves it as it was.
    if (!used_source && !held && report->type == 0 && st->probe_report) {
      uint16_t b = 0;
      uint32_t s = 0;
      if (st->probe_report(st->user, player, &b, &s)) {
        in.buttons = b;
        // One byte per axis, lowest first: 0x80FF8000 gives lx 0, ly 128, rx 255, ry 128.
        in.lx = s & 0xFF, in.ly = (s >> 8) & 0xFF, in.rx = (s >> 16) & 0xFF, in.ry = s >> 24;
      }
    }
    if (st->triggers) st->triggers(st->user, player, &in.trigger_flags, &in.left_trigger, &in.right_trigger);
    if (held) in.left_trigger = in.right_trigger = 0;
    PadFrame out{};
    if (st->transform(st->user, player, &in, &current, &out)) {
      // A hold wins over the transform's buttons and sticks, while the type it chose still stands.
      if (held) {
        out.buttons = 0xFFFF;
        out.lx = out.ly = out.rx = out.ry = 128;
        out.negcon_i = out.negcon_ii = out.negcon_l = 0;
      }
      report->buttons = static_cast<uint16_t>(out.buttons);
      report->type = static_cast<uint8_t>(out.type);
      if (out.type == 0) {
        for (uint8_t& v : report->sticks) v = 128;
      } else if (out.type == 3) {
        // Type 3 reuses the stick bytes in its own order; ly, rx and ry are dropped.
        report->sticks[0] = static_cast<uint8_t>(out.lx);
        report->sticks[1] = static_cast<uint8_t>(out.negcon_l);
        report->sticks[2] = static_cast<uint8_t>(out.negcon_i);
        report->sticks[3] = static_cast<uint8_t>(out.negcon_ii);
      } else {
        report->sticks[0] = static_cast<uint8_t>(out.lx);
        report->sticks[1] = static_cast<uint8_t>(out.ly);
        report->sticks[2] = static_cast<uint8_t>(out.rx);
        report->sticks[3] = static_cast<uint8_t>(out.ry);
      }
    }
  }
  if (player == 1) return 1;
  // Type 3 is kept from the policy because sticks[2] and sticks[3] then carry negcon_i and
  // negcon_ii, not a right stick.
  if (!held && report->type != 3) {
    if (st->mouse_policy)
      st->mouse_policy(st->user, report->valid, report->type, report->buttons, &report->sticks[2], &report->sticks[3]);
    return 1;
  }
  if (st->mouse_release) st->mouse_release(st->user);
  return 1;
}

int input_blockers_none(const uint32_t* record) {
  // A null record counts as blocked.
  if (!record) return 0;
  for (int i = 0; i < 10; ++i)
    if (record[i]) return 0;
  return 1;
}
