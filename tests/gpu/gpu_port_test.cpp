// GP0 and GP1 word streams against the recording backend: command lengths, poly-lines, CPU-to-VRAM and
// VRAM-to-CPU transfers, the GP1 information latch, GPUSTAT, and the command codes with no defined effect.
#include <cstdlib>

#include <gmock/gmock.h>

#include "fatal_report.h"

#include "core/activity_tag.h"

#include "gpu/gpu_diag.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

using Calls = std::vector<std::string>;

// An inclusive range of opcodes with one length in words. A length of -1 marks poly-lines, which
// run until a terminator, and 0 marks the codes 0xF0 to 0xFE, which have no defined command.
struct WordCount {
  uint32_t first, last;
  int words;
};

// next is the first opcode not yet covered, so a gap or an overlap between rows stops the test,
// and the final check makes sure that the table reaches 0xFF.
TEST(GpuWordCounts, EveryOpcodeHasItsLength) {
  const WordCount table[] = {
      {0x00, 0x01, 1}, {0x02, 0x02, 3},  {0x03, 0x1F, 1},  {0x20, 0x23, 4}, {0x24, 0x27, 7}, {0x28, 0x2B, 5},
      {0x2C, 0x2F, 9}, {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
      {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4}, {0x68, 0x6B, 2},
      {0x6C, 0x6F, 3}, {0x70, 0x73, 2},  {0x74, 0x77, 3},  {0x78, 0x7B, 2}, {0x7C, 0x7F, 3}, {0x80, 0x9F, 4},
      {0xA0, 0xDF, 3}, {0xE0, 0xEF, 1},  {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1}};
  uint32_t next = 0;
  for (const WordCount& row : table) {
    ASSERT_EQ(row.first, next) << "table covers every opcode once";
    for (uint32_t op = row.first; op <= row.last; ++op) EXPECT_EQ(gp0_command_words(op), row.words) << std::hex << op;
    next = row.last + 1;
  }
  EXPECT_EQ(next, 0x100u);
}

// With three of its four words the triangle must stay pending and draw nothing; the fourth runs it
// and returns the port to idle. The write counter counts words, not commands, hence 4. Red 0x10
// drops its low three bits and becomes 2.
TEST_F(Gpu, CommandRunsOnlyWithItsLastWord) {
  const uint64_t writes = gpu_gp0_write_count();
  gp0({0x20000010u, 0x00000000u, 0x0000000Au});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(gpu_state.gp0_state, GP0_COLLECTING);
  gp0({0x000A0000u});
  EXPECT_EQ(calls, Calls{"flat_tri(0,0,10,0,0,10,0x0002)"});
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
  EXPECT_EQ(gpu_gp0_write_count() - writes, 4u);
}

// The words of one poly-line, the segments it must draw, and the state it leaves. state_after
// tells a finished line (idle) from one that still waits for vertices.
struct PolyLineCase {
  const char* what;
  std::vector<uint32_t> words;
  Calls drawn;
  uint32_t state_after;
};

// Runs each PolyLineCase on the Gpu fixture.
class PolyLines : public Gpu, public testing::WithParamInterface<PolyLineCase> {};

// The draw offset (5,2) is set first, so every expected coordinate is the vertex plus that offset,
// which shows that it is applied to each vertex.
TEST_P(PolyLines, DrawSegmentsUntilTheTerminator) {
  const PolyLineCase& c = GetParam();
  gp0({0xE5000000u | (5u & 0x7FF) | (2u << 11)});  // draw offset (5, 2)
  for (uint32_t w : c.words) gpu_gp0_write(w);
  EXPECT_EQ(calls, c.drawn);
  EXPECT_EQ(gpu_state.gp0_state, c.state_after);
}

// A word ends the line when its bits under 0xF000F000 equal 0x50005000, so 0x5FFF5ABC does too,
// but only after two vertices and, in a shaded line, only where a colour is not due. Taken as a
// vertex, 0x5555 keeps its low 11 bits, 0x555, which is -683. In the long-segment case x goes 512,
// -512, -511: the first step is 1024 and is skipped, yet its end still starts the next segment.
// Taken as a colour, 0x55 becomes 10 per channel, hence 0x294A.
INSTANTIATE_TEST_SUITE_P(
    Gpu, PolyLines,
    testing::Values(
        PolyLineCase{"flat two segments then terminator",
                     {0x48FF0000u, 0x00000000u, 0x0000000Au, 0x000A000Au, 0x55555555u},
                     {"line(5,2,15,2,0x7C00)", "line(15,2,15,12,0x7C00)"},
                     GP0_IDLE},
        PolyLineCase{"terminator after one vertex is a vertex",
                     {0x48000000u, 0x00000000u, 0x55555555u},
                     {},  // (-683, -683) is too far from (0, 0) to draw
                     GP0_FLAT_POLYLINE},
        PolyLineCase{"terminator 0x50005000 pattern with other bits",
                     {0x4A000000u, 0x00000000u, 0x00010001u, 0x5FFF5ABCu, 0x00000000u},
                     {"line(5,2,6,3,0x0000)"},
                     GP0_IDLE},
        PolyLineCase{"segment longer than 1023 skipped, line goes on",
                     {0x48000000u, 0x00000200u | 0u, 0x00000600u, 0x00000601u, 0x55555555u},
                     {"line(-507,2,-506,2,0x0000)"},
                     GP0_IDLE},
        PolyLineCase{"shaded colours per vertex",
                     {0x580000FFu, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x00FF0000u, 0x00100010u, 0x55555555u},
                     {"shaded_line(5,2,0x001F,21,2,0x03E0)", "shaded_line(21,2,0x03E0,21,18,0x7C00)"},
                     GP0_IDLE},
        PolyLineCase{"shaded terminator not honoured in the colour phase",
                     {0x58000000u, 0x00000000u, 0x55555555u, 0x00000004u},
                     {"shaded_line(5,2,0x0000,9,2,0x294A)"},
                     GP0_SHADED_POLYLINE}),
    NameByWhat());

// Only the command word is sent. The blend state and both counters must already be updated by
// then, since a poly-line has no fixed last word at which to do it, and its segments must not be
// counted as separate draws. Null is passed for the counters that are not wanted.
TEST_F(Gpu, PolyLineCountsAsOneDrawAndSetsBlend) {
  record_state_calls = true;
  gp0({0x4A000000u});
  EXPECT_EQ(calls, Calls{"blend(1,0)"});
  uint64_t draw = 0;
  gpu_gp0_class_counts(nullptr, nullptr, &draw, nullptr, nullptr);
  EXPECT_EQ(draw, 1u);
  EXPECT_EQ(gpu_opcode_count(0x4A), 1u);
}

// A rectangle to upload, the words to send and the pixels expected in VRAM. data may hold one word
// more than the transfer takes, to show where it ends.
struct UploadCase {
  const char* what;
  uint32_t x, y, w, h;
  std::vector<uint32_t> data;
  std::vector<uint16_t> expect;  // row-major over the rectangle
  size_t words_taken;            // data words consumed by the transfer
};

// Runs each UploadCase on the Gpu fixture.
class Uploads : public Gpu, public testing::WithParamInterface<UploadCase> {};

// Checks an upload from three sides: the announced word count, the pixels in VRAM and the notice
// to the backend.
TEST_P(Uploads, PixelsLandInVramAndTheBackendHearsOnce) {
  const UploadCase& c = GetParam();
  gp0({0xA0000000u, (c.y << 16) | c.x, (c.h << 16) | c.w});
  // Two pixels go in a word and an odd total rounds up, so 3x3 needs (9 + 1) / 2 = 5 words.
  EXPECT_EQ(gpu_state.vram_write_remaining, (c.w * c.h + 1) / 2);
  for (size_t i = 0; i < c.data.size(); ++i) {
    // Reached only by cases with a spare word. The port must be idle before that word is sent; it
    // is zero, so it then counts as a harmless command of its own.
    if (i == c.words_taken) {
      EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE) << "ended after the announced words";
    }
    gpu_gp0_write(c.data[i]);
  }
  for (uint32_t r = 0; r < c.h; ++r) {
    for (uint32_t col = 0; col < c.w; ++col) {
      // Columns wrap at 1024 and rows at 512, so the expected position is masked the same way.
      EXPECT_EQ(pixel((c.x + col) & 1023, (c.y + r) & 511), c.expect[r * c.w + col]) << r << "," << col;
    }
  }
  ASSERT_FALSE(calls.empty());
  // Only the kind of the first call is checked here; UploadTellsTheBackendThePackedRectangle pins
  // the arguments.
  EXPECT_EQ(calls[0].rfind("upload(", 0), 0u) << calls[0];
}

// Rows are packed without padding. In the 7x2 case the fourth word holds 7, the last pixel of row
// one, and 8, the first of row two, while the columns run 1020 to 1023 and then 0 to 2. The 2x2
// case at (1023,511) wraps both ways and ends at (0,0).
INSTANTIATE_TEST_SUITE_P(
    Gpu, Uploads,
    testing::Values(
        UploadCase{"3x1 drops the upper half of the second word",
                   10, 20, 3, 1, {0x22221111u, 0x44443333u, 0x00000000u}, {0x1111, 0x2222, 0x3333}, 2},
        UploadCase{"3x3 takes five words", 0, 0, 3, 3,
                   {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0x00000009u},
                   {1, 2, 3, 4, 5, 6, 7, 8, 9}, 5},
        UploadCase{"wraps at the right edge", 1023, 511, 2, 2, {0x00020001u, 0x00040003u},
                   {1, 2, 3, 4}, 2},
        UploadCase{"1x1 takes one word", 5, 5, 1, 1, {0xFFFF7FFFu}, {0x7FFF}, 1},
        UploadCase{"7x2 has a word across the rows and wraps at the right edge", 1020, 3, 7, 2,
                   {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0x000A0009u, 0x000C000Bu, 0x000E000Du},
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 7},
        UploadCase{"8x1 runs whole words along the row", 40, 7, 8, 1,
                   {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0x00000000u}, {1, 2, 3, 4, 5, 6, 7, 8}, 4}),
    NameByWhat());

// The backend gets the three pixels only, while the history keeps the raw words, including the
// unused upper half 0x4444 of the second.
TEST_F(Gpu, UploadTellsTheBackendThePackedRectangle) {
  gp0({0xA0000000u, (20u << 16) | 10u, (1u << 16) | 3u, 0x22221111u, 0x44443333u});
  EXPECT_EQ(calls, Calls{"upload(10,20,3,1,1111,2222,3333)"});
  EXPECT_EQ(gpu_upload_history_count(), 1u);
  uint32_t w0 = 0, w1 = 0, n = 0;
  gpu_upload_history_entry(0, nullptr, nullptr, nullptr, nullptr, &w0, &w1, &n);
  EXPECT_EQ(w0, 0x22221111u);
  EXPECT_EQ(w1, 0x44443333u);
  EXPECT_EQ(n, 2u);
}

// 0xE6 with value 3 turns on both mask rules. Pixel 0 already has bit 15 set, so it is protected;
// pixel 1 is free and 0x0022 is stored as 0x8022.
TEST_F(Gpu, UploadHonoursMaskBits) {
  gpu_vram()->pixels[0] = 0x8001;
  gp0({0xE6000003u, 0xA0000000u, 0, (1u << 16) | 2u, 0x00220011u});
  EXPECT_EQ(pixel(0, 0), 0x8001) << "protected pixel kept";
  EXPECT_EQ(pixel(1, 0), 0x8022) << "next pixel written with the mask bit";
}

// Sizes of 0 must be widened before the word count is taken, or the transfer would end at once
// with nothing to receive. The full VRAM takes 262144 words.
TEST_F(Gpu, SizeZeroMeansWholeVram) {
  gp0({0xA0000000u, 0, 0});
  EXPECT_EQ(gpu_state.vram_write_w, 1024);
  EXPECT_EQ(gpu_state.vram_write_h, 512);
  EXPECT_EQ(gpu_state.vram_write_remaining, 1024u * 512u / 2u);
}

// The row already written reaches the backend as written: a renderer with its own copy of VRAM must see it.
TEST_F(Gpu, Gp1ResetOfTheCommandBufferAbandonsAnUpload) {
  // One word fills the first row of a 2x2 upload, and the reset comes before the second.
  gp0({0xA0000000u, 0, (2u << 16) | 2u, 0x00020001u});
  gpu_gp1_write(0x01000000u);
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
  // After the reset these words must be read as a fill, not as pixels. The backend has to hear of
  // the one finished row first, then the fill, because the two overlap and the later one must win.
  gp0({0x02000000u, 0, 0x00010010u});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("upload(0,0,2,1", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "fill(0,0,16,1,0x0000)");
}

// GPUREAD gives transfer data while a VRAM read is running and the latch otherwise. Three pixels
// make two words, and bit 27 of the status is set only while words remain. Each word read also
// replaces the latch, so the earlier value 2 is gone and a further read repeats the last word.
TEST_F(Gpu, GpureadReturnsPixelPairsThenTheLatch) {
  for (int i = 0; i < 3; ++i) gpu_vram()->pixels[7 * 1024 + 4 + i] = static_cast<uint16_t>(0x100 + i);
  gpu_gp1_write(0x10000007u);
  EXPECT_EQ(gpu_read_data(), 2u);
  gp0({0xC0000000u, (7u << 16) | 4u, (1u << 16) | 3u});
  EXPECT_EQ(gpu_read_status() & (1u << 27), 1u << 27);
  EXPECT_EQ(gpu_read_data(), 0x01010100u);
  EXPECT_EQ(gpu_read_data(), 0x00000102u) << "the high half after the last pixel stays 0";
  EXPECT_EQ(gpu_read_status() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_data(), 0x00000102u) << "the latch holds the last word";
  EXPECT_EQ(gpu_readback_history_count(), 1u);
  uint32_t n = 0, w0 = 0;
  gpu_readback_history_entry(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &w0, nullptr, &n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(w0, 0x01010100u);
}

// A GP1 information index and the value GPUREAD must give after it.
struct LatchCase {
  uint32_t index;
  uint32_t expect;
};

// Runs each LatchCase on the Gpu fixture.
class InfoLatch : public Gpu, public testing::WithParamInterface<LatchCase> {};

// Index 8 puts 0 in the latch before the index under test, so an index that latches nothing reads
// as 0 and cannot pass by showing an older value. All four environment values are set beforehand
// and differ, so a mixed-up index is noticed.
TEST_P(InfoLatch, Gp1x10Latches) {
  gp0({0xE2012345u, 0xE3000000u | (33u << 10) | 17u, 0xE4000000u | (222u << 10) | 300u,
       0xE5000000u | ((0x7FFu & static_cast<uint32_t>(-3)) << 11) | 9u});
  gpu_gp1_write(0x10000000u | 8u);  // latch 0
  gpu_gp1_write(0x10000000u | GetParam().index);
  EXPECT_EQ(gpu_read_data(), GetParam().expect);
}

// Indices 2 to 5 return the texture window, the two area corners and the draw offset as packed in
// their commands; the offset -3 comes back as its 11-bit form 0x7FD. Indices 0, 1, 6 and 0xF leave
// the latch alone.
INSTANTIATE_TEST_SUITE_P(Gpu, InfoLatch,
                         testing::Values(LatchCase{2, 0x12345}, LatchCase{3, (33u << 10) | 17u},
                                         LatchCase{4, (222u << 10) | 300u}, LatchCase{5, (0x7FDu << 11) | 9u},
                                         LatchCase{7, 2}, LatchCase{8, 0}, LatchCase{0, 0}, LatchCase{1, 0},
                                         LatchCase{6, 0}, LatchCase{0xF, 0}));

// Starts from a latch of 2 instead of 0, so that "unchanged" and "set to zero" can be told apart.
// Code 0x1F must act like 0x10.
TEST_F(Gpu, InfoIndexSixKeepsTheLatch) {
  gpu_gp1_write(0x10000007u);
  gpu_gp1_write(0x10000006u);
  gpu_gp1_write(0x1F000006u);
  EXPECT_EQ(gpu_read_data(), 2u);
}

// Bit 31 flips at each vertical blank, so two of them restore the reset value. Turning the display
// on then clears bit 23, and DMA direction 2 sets bit 30 and the request bit 25: 0x14000000 +
// 0x40000000 + 0x02000000 = 0x56000000.
TEST_F(Gpu, StatusAfterResetAndAtEachVerticalBlank) {
  EXPECT_EQ(gpu_read_status(), 0x14800000u);
  gpu_vblank();
  EXPECT_EQ(gpu_read_status(), 0x94800000u);
  gpu_vblank();
  EXPECT_EQ(gpu_read_status(), 0x14800000u);
  gpu_gp1_write(0x03000000u);
  gpu_gp1_write(0x04000002u);
  EXPECT_EQ(gpu_read_status(), 0x56000000u);
}

// Port words and the full status word that they must produce from a freshly reset GPU.
struct StatusCase {
  const char* what;
  std::vector<uint32_t> gp0_words, gp1_words;
  uint32_t status;
};

// Runs each StatusCase on the Gpu fixture.
class StatusBits : public Gpu, public testing::WithParamInterface<StatusCase> {};

// The whole register is compared, so a bit that changes by mistake fails too. GP0 words go before
// GP1 words.
TEST_P(StatusBits, ComposeFromTheFields) {
  for (uint32_t w : GetParam().gp0_words) gpu_gp0_write(w);
  for (uint32_t w : GetParam().gp1_words) gpu_gp1_write(w);
  EXPECT_EQ(gpu_read_status(), GetParam().status);
}

// Fields do not all keep their order. Draw-mode bits 0 to 10 go straight to status bits 0 to 10,
// but bit 11 goes to bit 15. Display-mode bits 0 to 5 go to bits 17 to 22, bit 6 to bit 16 and bit
// 7 to bit 14, so 0xFF sets 0x7F << 16 and 1 << 14.
INSTANTIATE_TEST_SUITE_P(
    Gpu, StatusBits,
    testing::Values(StatusCase{"draw mode low bits", {0xE1000FFFu}, {}, 0x14800000u | 0x7FFu | 0x8000u},
                    StatusCase{"mask bits", {0xE6000003u}, {}, 0x14801800u},
                    StatusCase{"display mode", {}, {0x080000FFu}, 0x14800000u | (0x7Fu << 16) | (1u << 14)},
                    StatusCase{"interlace off clears the field", {}, {0x08000000u}, 0x14800000u},
                    StatusCase{"dma direction 3", {}, {0x04000003u}, 0x14800000u | (1u << 25) | (3u << 29)}),
    NameByWhat());

// The first blank, without interlace, leaves the field at 0. With interlace on, the field is the
// inverse of lcf: 1 when lcf returns to 0, and 0 at the next blank.
TEST_F(Gpu, InterlaceFieldFollowsTheFieldOnlyWhileInterlaced) {
  gpu_vblank();
  EXPECT_EQ(gpu_state.interlace_field, 0u);
  gpu_gp1_write(0x08000020u);
  gpu_vblank();  // lcf back to 0
  EXPECT_EQ(gpu_state.interlace_field, 1u);
  gpu_vblank();
  EXPECT_EQ(gpu_state.interlace_field, 0u);
}

// Six writes hold five distinct values, because the repeated 0 is entered once. The list has room
// for four, so the oldest, 0, falls out and 320 moves to the front.
TEST_F(Gpu, DisplayStartListKeepsFourDistinctX) {
  const uint32_t before = gpu_extra.recent_display_x_count;
  (void)before;
  // Emptied by hand so that entries made before this point cannot take part.
  gpu_extra.recent_display_x_count = 0;
  for (uint32_t x : {0u, 0u, 320u, 640u, 100u, 200u}) gpu_gp1_write(0x05000000u | x);
  EXPECT_EQ(gpu_extra.recent_display_x_count, 4u);
  EXPECT_EQ(gpu_extra.recent_display_x[0], 320u);
  EXPECT_EQ(gpu_extra.recent_display_x[3], 200u);
}

// The command codes the guest controls and the console leaves without effect or uses for its interrupt.
struct GuestCodeCase {
  // status_bit24 also decides the ignored-command count: a word that raises the interrupt has an
  // effect and adds nothing to it, while the others add one.
  const char* what;
  bool gp1;
  uint32_t word;
  uint32_t status_bit24;
  uint32_t i_stat_bit1;
};

// Runs each GuestCodeCase on the Gpu fixture.
class GuestCodes : public Gpu, public testing::WithParamInterface<GuestCodeCase> {};

// A code without effect must take exactly its own word. The fill at the end proves this: had the
// port waited for more words, the fill's words would have been swallowed and no call recorded.
TEST_P(GuestCodes, ConsumedAsOneWordWithoutHalting) {
  const GuestCodeCase& c = GetParam();
  const uint64_t ignored = gpu_ignored_command_count();
  if (c.gp1) gpu_gp1_write(c.word);
  else gpu_gp0_write(c.word);
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
  EXPECT_EQ((gpu_read_status() >> 24) & 1u, c.status_bit24);
  EXPECT_EQ((irq_ctl.i_stat >> 1) & 1u, c.i_stat_bit1);
  EXPECT_EQ(gpu_ignored_command_count() - ignored, c.status_bit24 ? 0u : 1u);
  gp0({0x02000000u, 0, 0x00010010u});
  EXPECT_EQ(calls, Calls{"fill(0,0,16,1,0x0000)"}) << "the next word starts a command";
}

INSTANTIATE_TEST_SUITE_P(Gpu, GuestCodes,
                         testing::Values(GuestCodeCase{"GP0 1F raises the GPU interrupt", false, 0x1F000000u, 1, 1},
                                         GuestCodeCase{"GP0 F0", false, 0xF0000000u, 0, 0},
                                         GuestCodeCase{"GP0 F5", false, 0xF5000000u, 0, 0},
                                         GuestCodeCase{"GP0 FE", false, 0xFE123456u, 0, 0},
                                         GuestCodeCase{"GP1 09", true, 0x09000001u, 0, 0},
                                         GuestCodeCase{"GP1 0F", true, 0x0F000000u, 0, 0},
                                         GuestCodeCase{"GP1 20", true, 0x20000000u, 0, 0},
                                         GuestCodeCase{"GP1 3F", true, 0x3F000000u, 0, 0}),
                         NameByWhat());

// Bit 24 stays set until GP1 0x02 clears it.
TEST_F(Gpu, Gp1x02AcknowledgesTheGpuInterrupt) {
  gp0({0x1F000000u});
  EXPECT_EQ(gpu_read_status() & (1u << 24), 1u << 24);
  gpu_gp1_write(0x02000000u);
  EXPECT_EQ(gpu_read_status() & (1u << 24), 0u);
}

// message is a regular expression searched for in the stop reason, so its parentheses are escaped.
struct StrictCase {
  const char* what;
  bool gp1;
  uint32_t word;
  const char* message;
};

// Runs each StrictCase on the Gpu fixture.
class StrictHalt : public Gpu, public testing::WithParamInterface<StrictCase> {};

// The same undefined codes that GuestCodes sees ignored must end the run once PSX_GPU_STRICT is 1.
// The "threadsafe" style starts the test program afresh for the child.
TEST_P(StrictHalt, EndsTheRunWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StrictCase& c = GetParam();
  FatalReportFolder folder;
  // The block runs in the child process, so the variable never reaches the other tests. The exit
  // with 0 is reached only if the write returns, which makes an ignored command fail the check.
  EXPECT_FATAL_HALT(folder, {
    setenv("PSX_GPU_STRICT", "1", 1);
    if (c.gp1) gpu_gp1_write(c.word);
    else gpu_gp0_write(c.word);
    std::exit(0);
  });
  EXPECT_THAT(folder.reason(), testing::ContainsRegex(c.message));
}

// GP1 codes are reduced to six bits before they are looked up, so the word 0xFF000000 is reported
// as command 0x3F, with the full word beside it.
INSTANTIATE_TEST_SUITE_P(
    Gpu, StrictHalt,
    testing::Values(StrictCase{"GP0 F5", false, 0xF5000000u, "GPU GP0 unknown command 0xF5 \\(word 0xF5000000\\)"},
                    StrictCase{"GP1 09", true, 0x09ABCDEFu, "GPU GP1 unknown command 0x09 \\(word 0x09ABCDEF\\)"},
                    StrictCase{"GP1 3F", true, 0xFF000000u, "GPU GP1 unknown command 0x3F \\(word 0xFF000000\\)"}),
    NameByWhat());

// Many status reads in a row must not advance the field bit or raise the vertical blank interrupt;
// only gpu_vblank may do so here.
TEST_F(Gpu, PollHackStaysOffWithoutItsSwitch) {
  for (int i = 0; i < 2000; ++i) gpu_read_status();
  EXPECT_EQ(gpu_state.lcf, 0u);
  EXPECT_EQ(irq_ctl.i_stat & 1u, 0u);
}

// Bit 20 is checked first, to show that PAL was really on before the reset turned it off. The
// reset returns the registers to their defaults but must not touch picture memory.
TEST_F(Gpu, Gp1ResetKeepsVramAndVideoStandardGoesNtsc) {
  gpu_vram()->pixels[5] = 0x1234;
  gpu_gp1_write(0x08000008u);
  EXPECT_EQ(gpu_read_status() & (1u << 20), 1u << 20);
  gpu_gp1_write(0x00000000u);
  EXPECT_EQ(pixel(5, 0), 0x1234);
  EXPECT_EQ(gpu_read_status(), 0x14800000u);
}

}  // namespace
}  // namespace gpu_test

namespace gpu_test {
namespace {

// Kept outside the test because the replacement callback is a plain function pointer, and its
// lambda can capture nothing.
uint32_t g_tag_seen = 0;

// Copies the recorder's table and replaces one entry, so the tag is sampled from inside the draw,
// the moment it has to read as GPU. The starting value 9 is just a marker that differs from it, to
// show that the previous tag is put back and not simply cleared.
TEST_F(Gpu, ActivityTagIsGpuWhileAWordIsHandled) {
  RendererBackend t = kRecorder;
  t.draw_flat_rect = [](int32_t, int32_t, int32_t, int32_t, uint32_t) { g_tag_seen = activity_tag; };
  renderer_install(&t, RendererKind::software);
  activity_tag = 9;
  gp0({0x70000000u, 0});
  EXPECT_EQ(g_tag_seen, ACTIVITY_GPU);
  EXPECT_EQ(activity_tag, 9u) << "restored afterwards";
  // The tag is global, so the marker is removed before other tests run.
  activity_tag = 0;
}

}  // namespace
}  // namespace gpu_test
