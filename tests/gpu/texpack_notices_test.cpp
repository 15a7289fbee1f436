// What the renderer dispatch tells the texture packs: with a pack following VRAM, every command that changes VRAM
// sends the rectangle it changed, after the backend drew it; with none, no command sends anything. The slots here
// stand in for the pack layer and write their notices into the recorder's call list, beside the drawing.
#include "gpu/texpack_notices.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

using Calls = std::vector<std::string>;

// Each slot records under the prefix "pack:", which notices() filters on. The reset slot prints
// whether the pointer is the GPU's own VRAM, because a raw address could not be matched against a
// fixed string.
const TexpackNoticeSlots kRecordingSlots = {
    .reset_vram = [](uint16_t* vram) { rec("pack:reset(%s)", vram == gpu_vram()->pixels ? "gpu" : "other"); },
    .vram_write = [](int32_t x, int32_t y, int32_t w, int32_t h) { rec("pack:write(%d,%d,%d,%d)", x, y, w, h); },
    .vram_upload = [](int32_t x, int32_t y, int32_t w, int32_t h) { rec("pack:upload(%d,%d,%d,%d)", x, y, w, h); },
    .upload_start = [](int32_t x, int32_t y, int32_t w, int32_t h) { rec("pack:start(%d,%d,%d,%d)", x, y, w, h); },
    .vram_copy = [](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                    int32_t h) { rec("pack:copy(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h); },
    .end_vram_copy = [] { rec("pack:copy_end"); },
    .dump_draw_texture = [](uint32_t page, int32_t cx, int32_t cy, const int32_t box[4], uint32_t, int) {
      // The box is left, top, right, bottom with inclusive ends. The last two arguments are left
      // out of the record.
      rec("pack:dump(0x%03X,%d,%d,%d,%d,%d,%d)", page, cx, cy, box[0], box[1], box[2], box[3]);
    },
};

class Notices : public Gpu {
 protected:
  void SetUp() override {
    // The slot table is global, so the old one is kept here and put back in TearDown; otherwise
    // later tests would go on recording notices.
    saved_ = texpack_notice_slots;
    texpack_notice_slots = kRecordingSlots;
    Gpu::SetUp();
  }
  void TearDown() override {
    // Both switches are global too. Tests that expect silence never clear them and rely on this.
    texpack_notices_on = false;
    texpack_dump_on = false;
    texpack_notice_slots = saved_;
    Gpu::TearDown();
  }
  // Only the pack's notices, in order.
  static Calls notices() {
    Calls out;
    for (const std::string& c : calls) {
      // rfind with position 0 can match only at the start of the string, so this is a prefix test.
      if (c.rfind("pack:", 0) == 0) out.push_back(c);
    }
    return out;
  }

 private:
  TexpackNoticeSlots saved_{};
};

// One complete GP0 command with the notices it must cause, in order. The list in sent may not be
// empty, because the order test reads its last element.
struct NoticeCase {
  const char* what;
  std::vector<uint32_t> words;
  Calls sent;
};

// Each case runs through both tests below, once with the notices on and once with them off.
class EveryChange : public Notices, public testing::WithParamInterface<NoticeCase> {};

TEST_P(EveryChange, SendsItsRectangleAfterTheDrawing) {
  texpack_notices_on = true;
  for (uint32_t w : GetParam().words) gpu_gp0_write(w);
  EXPECT_EQ(notices(), GetParam().sent);
  // Reading back() of an empty vector is undefined, so the test has to stop here if nothing was
  // recorded.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), GetParam().sent.back()) << "the notice follows what the backend drew";
}

// The recording slots are still installed here; only texpack_notices_on is false, so silence
// proves that the switch is honoured.
TEST_P(EveryChange, SendsNothingWithoutAPack) {
  for (uint32_t w : GetParam().words) gpu_gp0_write(w);
  EXPECT_EQ(notices(), Calls{});
  EXPECT_FALSE(calls.empty()) << "the command still reaches the backend";
}

// Fill rounds x down and the width up to 16: x 53 gives 48, width 17 gives 32. Triangles and lines
// report the box of their vertices with both ends counted: x from 4 to 20 is 17 wide, and the line
// from (9,2) to (3,7) starts at 3 and is 7 wide. The quad drawn as a scaled rectangle reports its
// plain size, 42 - 10 = 32. The upload of three pixels takes two words, and the last halfword is
// padding.
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryChange,
    testing::Values(
        NoticeCase{"fill", {0x02000000u, 0x00100035u, 0x00080011u}, {"pack:write(48,16,32,8)"}},
        NoticeCase{"flat triangle", {0x20000000u, xy(4, 5), xy(20, 6), xy(9, 30)}, {"pack:write(4,5,17,26)"}},
        NoticeCase{"shaded triangle", {0x300000FFu, xy(0, 0), 0x0000FF00u, xy(10, 0), 0x00FF0000u, xy(0, 10)},
                   {"pack:write(0,0,11,11)"}},
        NoticeCase{"textured triangle",
                   {0x24808080u, xy(0, 0), 0x7FC10201u, xy(10, 0), 0x001F0403u, xy(0, 10), 0x0605u},
                   {"pack:write(0,0,11,11)"}},
        NoticeCase{"shaded textured triangle",
                   {0x35102030u, xy(0, 0), 0x00040000u, 0x00405060u, xy(10, 0), 0, 0x00708090u, xy(0, 10), 0},
                   {"pack:write(0,0,11,11)"}},
        NoticeCase{"flat rectangle", {0x60000000u, xy(3, 4), 0x00080010u}, {"pack:write(3,4,16,8)"}},
        NoticeCase{"textured rectangle", {0x64000000u, xy(3, 4), 0, 0x00080010u}, {"pack:write(3,4,16,8)"}},
        NoticeCase{"scaled textured rectangle",
                   {0x2C000000u, xy(10, 20), 0, xy(42, 20), 0x40u, xy(10, 52), 0x2000u, xy(42, 52), 0x2040u},
                   {"pack:write(10,20,32,32)"}},
        NoticeCase{"line", {0x40000000u, xy(9, 2), xy(3, 7)}, {"pack:write(3,2,7,6)"}},
        NoticeCase{"shaded line", {0x500000FFu, xy(0, 0), 0x00FF0000u, xy(5, 5)}, {"pack:write(0,0,6,6)"}},
        NoticeCase{"copy", {0x80000000u, 0x00050004u, 0x00070006u, 0x00090008u},
                   {"pack:copy(4,5,6,7,8,9)", "pack:copy_end"}},
        NoticeCase{"upload", {0xA0000000u, (20u << 16) | 10u, (1u << 16) | 3u, 0x22221111u, 0x44443333u},
                   {"pack:start(10,20,3,1)", "pack:upload(10,20,3,1)"}}),
    NameByWhat());

TEST_F(Notices, CopyTellsBeforeAndAfterTheBackendCopies) {
  texpack_notices_on = true;
  gp0({0x80000000u, 0x00050004u, 0x00070006u, 0x00090008u});
  // Comparing the full call list, not just the notices, fixes the backend's copy between the two.
  EXPECT_EQ(calls, (Calls{"pack:copy(4,5,6,7,8,9)", "copy(4,5,6,7,8,9)", "pack:copy_end"}));
}

TEST_F(Notices, UploadStartsBeforeItsPixelsArrive) {
  texpack_notices_on = true;
  // The size word completes the header, so the start notice is due before any pixel word is sent.
  gp0({0xA0000000u, (20u << 16) | 10u, (1u << 16) | 2u});
  EXPECT_EQ(calls, Calls{"pack:start(10,20,2,1)"});
  gp0({0x22221111u});
  // One word holds both pixels, low half first. It completes the 2 x 1 rectangle, and only then do
  // the backend upload and the closing notice follow.
  EXPECT_EQ(calls, (Calls{"pack:start(10,20,2,1)", "upload(10,20,2,1,1111,2222)", "pack:upload(10,20,2,1)"}));
}

// GP1(01) ends a CPU-to-VRAM transfer part way: the rows its pixels already reached changed all the same.
TEST_F(Notices, AnUploadCutShortTellsTheRowsItWrote) {
  texpack_notices_on = true;
  // Three of the eight data words carry six pixels: the whole first row and half of the second.
  gp0({0xA0000000u, (20u << 16) | 10u, (4u << 16) | 4u, 0x22221111u, 0x44443333u, 0x66665555u});
  gpu_gp1_write(0x01000000u);
  // A row that was only partly filled counts as changed, so six pixels at four per row give a
  // height of 2. The cut transfer ends with a write notice in place of the upload notice.
  EXPECT_EQ(notices(), (Calls{"pack:start(10,20,4,4)", "pack:write(10,20,4,2)"}));
  // If the transfer stayed open, the next GP0 word would be taken as pixels instead of a command.
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
}

TEST_F(Notices, AnUploadCutBeforeItsFirstPixelTellsNoChange) {
  texpack_notices_on = true;
  gp0({0xA0000000u, (20u << 16) | 10u, (4u << 16) | 4u});
  gpu_gp1_write(0x01000000u);
  EXPECT_EQ(notices(), Calls{"pack:start(10,20,4,4)"});
}

TEST_F(Notices, AnUploadCutShortWithoutAPackSendsNothing) {
  gp0({0xA0000000u, (20u << 16) | 10u, (4u << 16) | 4u, 0x22221111u});
  gpu_gp1_write(0x01000000u);
  EXPECT_EQ(notices(), Calls{});
  // The reset must end the transfer whether or not there is a pack to tell.
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
}

TEST_F(Notices, RestoredAndPokedPixelsAreTold) {
  texpack_notices_on = true;
  const uint16_t pixels[2] = {1, 2};
  // These two calls change VRAM without a GP0 command, so they have to send their own notices.
  renderer_restore_rect(5, 6, 2, 1, pixels);
  renderer_poke(7, 8, 0x1234);
  EXPECT_EQ(notices(), (Calls{"pack:upload(5,6,2,1)", "pack:write(7,8,1,1)"}));
}

// texpack_notices_on stays false here: unlike the drawing notices, the reset notice does not
// depend on it.
TEST_F(Notices, AResetPointsThePackAtTheGpusVramWhetherOrNotOneIsLoaded) {
  gpu_reset(0);
  EXPECT_EQ(notices(), Calls{"pack:reset(gpu)"});
}

TEST_F(Notices, TexturedDrawsAskForADumpOnlyWhileDumping) {
  texpack_notices_on = true;
  gp0({0x64000000u, xy(3, 4), 0x00000201u, 0x00080010u});
  EXPECT_EQ(notices(), Calls{"pack:write(3,4,16,8)"});
  // Dropping the first draw's calls leaves only the second draw in the comparison below.
  calls.clear();
  texpack_dump_on = true;
  gp0({0x64000000u, xy(3, 4), 0x00000201u, 0x00080010u});
  // The texture word 0x0201 starts at u 1, v 2, and the 16 x 8 size gives the inclusive ends 1 +
  // 15 = 16 and 2 + 7 = 9. The dump request comes before the write notice.
  EXPECT_EQ(notices(), (Calls{"pack:dump(0x000,0,0,1,2,16,9)", "pack:write(3,4,16,8)"}));
}

TEST_F(Notices, AnOpenGlRendererDumpsNothing) {
  // The same recorder is installed again under another kind, so the missing dump can only come
  // from the renderer kind.
  renderer_install(&kRecorder, RendererKind::opengl);
  texpack_notices_on = true;
  texpack_dump_on = true;
  gp0({0x64000000u, xy(3, 4), 0x00000201u, 0x00080010u});
  EXPECT_EQ(notices(), Calls{"pack:write(3,4,16,8)"});
}

}  // namespace
}  // namespace gpu_test
