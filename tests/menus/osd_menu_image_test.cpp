// The save-state menu picture: golden images composited by the software path and judged by Pillow and numpy,
// the font's checked glyphs, text drawing rules, and when the picture is redrawn.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hash.h"
#include "base/png_writer.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer_backend.h"
#include "menu_fixture.h"
#include "menus/osd_draw.h"

using namespace menu_test;

namespace {

// SHA-256 of the RGB pixels and of the PNG file of each golden picture (selected slot, width), as made once and
// looked at by eye.
struct Golden {
  // The height is not stored; it follows as three quarters of the width, 480 or 960.
  int32_t selected;
  int width;
  const char* rgb_sha256;
  const char* png_sha256;
};
// Slots 0 and 11 are the two ends of the range and are empty in make_slots, while 5 has a
// thumbnail. Each is taken at the menu's own size and at twice that.
constexpr Golden kGoldens[] = {
    {0, 640, "8566df685faed2049fbe034fc210e4797f0cfc5c1f9aebd26702fd830da9484c",
     "82ef4116feec1cdcd48e5e6f04e82d3e477e192dbd3e6d756a275aabc05e3a30"},
    {0, 1280, "8a0ece35c4f825048cdef5ea1f341b14d4f032668231c174e35ce9097b5b5f59",
     "1cfeda77b1530ce530c2d7b70a7ef71ed8b2b002418eedbe465beed6e50af4e7"},
    {5, 640, "6718ba19a5f02652c14b42ae367b58ddaa76783b8e4499fca649e9e832c9805d",
     "e45dff1d42f8dada8a8e7de02b56499d1dca08aa7318b2960e10b2b50e493180"},
    {5, 1280, "2e65dc3b2a88a30e19b8da4d75fc47d76c566ae7d9fb14f110857dc132fa8321",
     "133932f6c542f9dc5e81af9487cc47460eb21e907a8d35e04f6018c4d5de07b3"},
    {11, 640, "cce6381dd6867577a5c1bb367b4f23f89e6eb35df2cf14c68fc75a7b86387841",
     "534f6b4d67ad2bf1e5b05e82ba0a7836be82216323b6f8e595f4a7cc820cdaf7"},
    {11, 1280, "4c62cac69600b739b413d24d4f4a09017c9aaa9bbf5a7c2f1a3534fbe376da1b",
     "db75f5762d5bf303ee012592f3f7d780307154231f5239d73115d44a37f3a311"},
};

std::string hex(const uint8_t* d, size_t n) {
  std::string s;
  // Two digits and the terminating zero.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string sha256_hex(const void* data, size_t n) {
  uint8_t d[32];
  sha256_digest(data, n, d);
  return hex(d, 32);
}

// A 320 x 240 15-bit display whose pattern depends on `seed`.
void show_pattern(int seed) {
  uint16_t* v = gpu_vram()->pixels;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // The masks keep each channel within 5 bits. For seed 1 the top left pixel has r = 5, g = 3
      // and b = 7, which pack to 0x1C65.
      const int r = (x / 10 + seed * 5) & 31, g = (y / 8 + seed * 3) & 31, b = ((x + y) / 16 + seed * 7) & 31;
      // A VRAM row is 1024 halfwords long whatever the display width.
      v[y * 1024 + x] = static_cast<uint16_t>(r | g << 5 | b << 10);
    }
  }
  gpu_gp1_write(0x03000000u);  // display on
  gpu_gp1_write(0x08000001u);  // 320 wide, 15-bit, non-interlaced
  gpu_gp1_write(0x05000000u);  // display starts at VRAM (0, 0)
  // The horizontal range runs from 0x260 to 0xC60, which is 2560 video clocks, or 320 pixels of 8
  // clocks each.
  gpu_gp1_write(0x06C60260u);
  gpu_gp1_write(0x07040010u);  // 240 lines
}

class OsdMenu : public MenuMachine {
 protected:
  // Thumbnails for slots 1, 4, 5 and 9; slot 10 has a state file but no thumbnail; the others are empty.
  void make_slots() {
    const int thumbs[] = {1, 4, 5, 9};
    for (int s : thumbs) {
      // The thumbnail is made from what the GPU displays at that moment, so the pattern must come
      // first. Using the slot number as seed makes the four pictures differ.
      show_pattern(s);
      ASSERT_TRUE(savestate_write_thumbnail(s));
      // The times are fixed and an hour apart because the menu prints them; the current time would
      // change the golden pictures on each run.
      make_slot_file(s, 1700000000 + 3600 * s);
    }
    make_slot_file(10, 1700000000 + 86400);
  }
  std::vector<uint8_t> composite(int32_t selected, int width) {
    osd_savestate_menu_set(1, selected);
    // The target must exist before the frame is presented, as the menus get their renderer from
    // test_renderer(). A new one per picture leaves no pixels from the previous size.
    make_target(width, width * 3 / 4);
    menu_present_frame();
    return target_rgb();
  }
};

// Save times are shown in local time: the pictures are made in UTC, and the caller's zone is put back after.
struct UtcZone {
  UtcZone() {
    // The value is copied into a string because setenv may invalidate the pointer getenv returned.
    // The flag tells a variable that was unset from one that was set but empty.
    if (const char* tz = std::getenv("TZ")) kept = tz, had = true;
    setenv("TZ", "UTC", 1);
    // The C library has to be told to read TZ again, here and after the restore.
    tzset();
  }
  ~UtcZone() {
    if (had) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string kept;
  bool had = false;
};

TEST_F(OsdMenu, GoldenPicturesMatchAndPassTheOutsideJudge) {
  // A named object, so the zone holds until the test ends, also when an ASSERT leaves early.
  const UtcZone utc;
  make_slots();
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE("slot " + std::to_string(g.selected) + " width " + std::to_string(g.width));
    const std::vector<uint8_t> rgb = composite(g.selected, g.width);
    const int h = g.width * 3 / 4;
    const std::string png = (dir / ("menu_" + std::to_string(g.selected) + "_" + std::to_string(g.width) + ".png"))
                                .string();
    FILE* f = std::fopen(png.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_png_rgb(f, rgb.data(), g.width, h));
    // Closing flushes the file, so the bytes read back and hashed below are complete.
    ASSERT_EQ(std::fclose(f), 0);
    std::FILE* in = std::fopen(png.c_str(), "rb");
    std::vector<uint8_t> bytes;
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    const std::string rgb_hash = sha256_hex(rgb.data(), rgb.size());
    const std::string png_hash = sha256_hex(bytes.data(), bytes.size());
    // The copy is made before the hashes are compared, so a differing picture can still be looked
    // at after TearDown has deleted the folder.
    if (const char* keep = std::getenv("CV_KEEP_MENU_GOLDENS")) {
      std::filesystem::copy_file(png, std::filesystem::path(keep) / std::filesystem::path(png).filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    EXPECT_EQ(rgb_hash, g.rgb_sha256);
    EXPECT_EQ(png_hash, g.png_sha256);
    if (g.width == 1280) {
      const std::vector<uint8_t> small = composite(g.selected, 640);
      bool doubled = true;
      // Halving both coordinates maps each 2 x 2 group to one small pixel: (1279, 959) is checked
      // against (639, 479). The loops stop at the first difference.
      for (int y = 0; y < 960 && doubled; ++y)
        for (int x = 0; x < 1280 && doubled; ++x)
          doubled = std::memcmp(&rgb[(size_t(y) * 1280 + x) * 3], &small[(size_t(y / 2) * 640 + x / 2) * 3], 3) == 0;
      EXPECT_TRUE(doubled) << "1280 x 960 is the 640 x 480 picture doubled";
    }
#ifdef CV_PYTHON
    // The judge receives the picture, the hash of its pixels, the selected slot and the scale, 1
    // or 2; an exit status other than 0 fails the test.
    const std::string cmd = CV_PYTHON " " CV_SOURCE_DIR "/tests/menus/osd_menu_judge.py '" + png + "' " + rgb_hash +
                            " " + std::to_string(g.selected) + " " + std::to_string(g.width / 640);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
#endif
  }
}

TEST_F(OsdMenu, FontGlyphsOfTheCheckedCharacters) {
  const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  const uint8_t zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
  EXPECT_EQ(std::memcmp(osd_font_glyph('A'), a, 8), 0);
  EXPECT_EQ(std::memcmp(osd_font_glyph('0'), zero, 8), 0);
}

TEST_F(OsdMenu, TextDrawsLowerCaseAsUpperAndOutsideCharactersAsQuestionMarks) {
  std::vector<uint32_t> one(size_t(OSD_MENU_WIDTH) * OSD_MENU_HEIGHT, 0), two = one;
  osd_draw_text(one.data(), 10, 10, "save_[z", 0xFFFFFFFF, 1);
  osd_draw_text(two.data(), 10, 10, "SAVE??Z", 0xFFFFFFFF, 1);
  EXPECT_EQ(one, two);
  // Off the picture on every side: nothing is written and nothing else is touched.
  std::vector<uint32_t> empty(one.size(), 0), clipped = empty;
  osd_draw_text(clipped.data(), -20, -20, "AB", 0xFFFFFFFF, 2);
  // Just a 4 x 4 corner lies inside. At scale 2 the last pixel, 3 to the right and 3 down from the
  // start, belongs to the second column and row of the "A".
  osd_draw_text(clipped.data(), 636, 476, "AB", 0xFFFFFFFF, 2);
  EXPECT_EQ(clipped[0], 0u);
  EXPECT_NE(clipped[size_t(479) * 640 + 639], 0u) << "the part inside the picture is drawn";
}

TEST_F(OsdMenu, SetClampsAndRedrawsOnlyOnChange) {
  EXPECT_EQ(osd_savestate_menu_set(1, 15), 11);
  EXPECT_EQ(osd_savestate_menu_set(1, -3), 0);
  EXPECT_EQ(osd_savestate_menu_set(1, 15), 11);
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(osd_savestate_menu_image(&px, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Read after the first image call, so the initial drawing is already counted.
  const uint64_t redraws = osd_savestate_menu_redraws();
  // 15 is clamped to 11, the slot already selected, so nothing changes.
  osd_savestate_menu_set(1, 15);
  ASSERT_TRUE(osd_savestate_menu_image(&px, nullptr, nullptr));
  EXPECT_EQ(osd_savestate_menu_redraws(), redraws) << "the same values keep the picture";

  // A thumbnail that changes on disk shows only after an invalidation.
  const std::vector<uint32_t> before(px, px + 640 * 480);
  show_pattern(3);
  // This test made no slots, so slot 11 goes from empty to having a thumbnail, a change that must
  // show once the picture is redrawn.
  ASSERT_TRUE(savestate_write_thumbnail(11));
  ASSERT_TRUE(osd_savestate_menu_image(&px, nullptr, nullptr));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), px));
  osd_savestate_menu_invalidate();
  ASSERT_TRUE(osd_savestate_menu_image(&px, nullptr, nullptr));
  EXPECT_FALSE(std::equal(before.begin(), before.end(), px));
  // One redraw across three image calls: the invalidation marks the picture and the next request
  // draws it.
  EXPECT_EQ(osd_savestate_menu_redraws(), redraws + 1);

  osd_savestate_menu_set(0, 11);
  EXPECT_FALSE(osd_savestate_menu_image(&px, &w, &h));
  // A closed menu also clears the outputs, so the caller is not left with the pointer from the
  // earlier call.
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(osd_any_visible());
}

TEST_F(OsdMenu, UnboundMenuKeyShowsF7) {
  const std::string map = (dir / "config.ini").string();
  FILE* f = std::fopen(map.c_str(), "w");
  std::fputs("[KeyMap]\nSaveStateMenu=None\n", f);
  std::fclose(f);
  std::vector<uint32_t> pictures[2];
  for (int i = 0; i < 2; ++i) {
    host_keymap(i == 0 ? nullptr : map.c_str());
    // Both rounds set the same values, and a new key map alone is not a change of those, so
    // without this the second round could return the first picture again.
    osd_savestate_menu_invalidate();
    const uint32_t* px = nullptr;
    osd_savestate_menu_set(1, 0);
    ASSERT_TRUE(osd_savestate_menu_image(&px, nullptr, nullptr));
    pictures[i].assign(px, px + 640 * 480);
  }
  char text[32];
  // The key map from the file is still loaded here; the empty text proves that the second picture
  // was made with the key unbound.
  EXPECT_STREQ(host_keymap_format(kHotkeySaveStateMenu, text, sizeof text), "");
  EXPECT_EQ(pictures[0], pictures[1]) << "the default F7 binding and no binding both read \"F7 MENU\"";
}

}  // namespace
