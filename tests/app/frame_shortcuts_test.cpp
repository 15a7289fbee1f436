// The host frame's pad shortcuts and fast forward: the hidden-button latch, the edge-triggered menu toggle and
// the fast-forward present cadence.
#include <gtest/gtest.h>

#include "app/frame/frame_shortcuts.h"
#include "host_input/input_binding.h"
#include "menus/osd.h"
#include "menus/savestate_menu.h"

namespace {

TEST(FrameShortcutsTest, ButtonsHiddenWhileHeldAndUntilReleased) {
  ShortcutLatch l{0};
  const int32_t codes[4] = {1000 + (1 << 2), 1000 + (1 << 3), 1528, 0};  // rewind button 2, menu button 3
  // Without rewind counting only the menu's button is named; the default fast-forward chord (1528) names no
  // single button.
  EXPECT_EQ(shortcut_mask_update(&l, codes, false, 0), 1u << 3);
  EXPECT_EQ(pad_shortcut_mask, 1u << 3);
  EXPECT_EQ(shortcut_mask_update(&l, codes, true, 0), (1u << 2) | (1u << 3));
  // Held buttons stay latched; a code that names several buttons is no single button.
  const int32_t chord[4] = {0, 1000 + 3, 0, 0};
  ShortcutLatch c{0};
  EXPECT_EQ(shortcut_mask_update(&c, chord, true, 0x3), 0u);
  ShortcutLatch m{0};
  const int32_t one[4] = {0, 1000 + 8, 0, 0};
  EXPECT_EQ(shortcut_mask_update(&m, one, true, 1u << 3), 1u << 3);
  EXPECT_EQ(m.latch, 1u << 3);
  EXPECT_EQ(shortcut_mask_update(&m, one, true, 0), 1u << 3);  // still named by the code
  EXPECT_EQ(m.latch, 0u);
  pad_shortcut_mask = 0;
}

TEST(FrameShortcutsTest, MenuShortcutHeldManyFramesTogglesOnce) {
  savestate_menu_reset();
  ShortcutEdges e{};
  const bool held[4] = {false, true, false, false};
  for (int i = 0; i < 10; ++i) shortcut_edges_step(&e, held);
  EXPECT_TRUE(savestate_menu_state().open);
  EXPECT_TRUE(savestate_menu_state().shortcut_latch);
  EXPECT_EQ(savestate_menu_state().opening_key, 0) << "opened by the pad, not a key";
  EXPECT_TRUE(osd_savestate_menu_open());
  const bool up[4] = {};
  shortcut_edges_step(&e, up);
  shortcut_edges_step(&e, held);
  EXPECT_FALSE(savestate_menu_state().open);
  EXPECT_FALSE(osd_savestate_menu_open());
  const bool toggle[4] = {false, false, false, true};
  shortcut_edges_step(&e, toggle);
  shortcut_edges_step(&e, toggle);
  EXPECT_TRUE(e.fast_forward_toggle);
  savestate_menu_reset();
  osd_savestate_menu_reset();
}

TEST(FrameShortcutsTest, FastForwardCadence) {
  struct Row {
    int speed;
    double limiter;
    int presented_of_8;
  };
  for (const Row& r : {Row{3, 16.0 / 3, 4}, Row{2, 8.0, 4}, Row{4, 4.0, 4}, Row{8, 2.0, 2}, Row{-1, 0.0, 2}}) {
    FastForwardState s{0, false};
    int presented = 0, toasts = 0;
    for (int i = 0; i < 8; ++i) {
      const FastForwardStep f = fast_forward_step(&s, true, r.speed, 16.0, false);
      EXPECT_DOUBLE_EQ(f.limiter_ms, r.limiter) << r.speed;
      presented += f.skip ? 0 : 1;
      toasts += f.toast ? 1 : 0;
    }
    EXPECT_EQ(presented, r.presented_of_8) << r.speed;
    EXPECT_EQ(toasts, 1) << r.speed;
    // Letting go ends the episode.
    fast_forward_step(&s, false, r.speed, 16.0, false);
    EXPECT_FALSE(s.episode);
    EXPECT_EQ(s.counter, 0u);
  }
  FastForwardState t{0, false};
  EXPECT_FALSE(fast_forward_step(&t, true, 4, 16.0, true).toast);  // the toggle shows its own notice
}

}  // namespace
