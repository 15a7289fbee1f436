// The GPU behind the real DMA controller and the real software renderer: an ordering table sent by
// linked-list DMA reaches the executor in list order with each command's source address, and CPU
// transfers, fills and GPUREAD meet the software renderer's VRAM.
#include "core/dma.h"
#include "core/timing.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/gpu_diag.h"
#include "gpu/software_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

using Calls = std::vector<std::string>;

// The DMA control register, followed by the address, block and channel control registers of
// channel 2, the GPU's channel.
constexpr uint32_t kDpcr = 0x1F8010F0u, kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;

// Adds fresh timing and DMA state to the Gpu fixture. The widescreen settings are global, so they
// are copied on entry and put back before the base teardown, and a test may change them freely.
class GpuDma : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    timing_reset();
    dma_reset();
    saved_ = ws_engine;
  }
  void TearDown() override {
    ws_engine = saved_;
    Gpu::TearDown();
  }
  // The channel is enabled and its address and block registers are filled first, because the write
  // to channel control starts the transfer.
  static void send_list(uint32_t head) {
    bus_write32(kDpcr, 0x00000800u);
    bus_write32(kMadr2, head);
    bus_write32(kBcr2, 0);
    bus_write32(kChcr2, 0x01000401u);  // the hold runs the list to its end
  }
  WsEngineState saved_{};
};

// A header holds the number of data words in its top byte and the next address in the low 24 bits:
// 0x04000140 means four words, then on to 0x140, and 0xFFFFFF ends the list. Slot 1 lies below the
// packet in memory, so only following the links gives this order. Green 0x1F becomes 3 in five
// bits, hence colour 0x0060.
TEST_F(GpuDma, OrderingTableArrivesInListOrder) {
  // Slot 0 at 0x100 -> primitive packet at 0x200 -> slot 1 at 0x140 -> end.
  bus_host_write32(0x100, 0x00000200u);
  bus_host_write32(0x200, 0x04000140u);
  bus_host_write32(0x204, 0x20001F00u);
  bus_host_write32(0x208, xy(0, 0));
  bus_host_write32(0x20C, xy(8, 0));
  bus_host_write32(0x210, xy(0, 8));
  bus_host_write32(0x140, 0x02FFFFFFu);
  bus_host_write32(0x144, 0x70FFFFFFu);
  bus_host_write32(0x148, xy(20, 20));
  ws_census_enable(1);
  const uint64_t census = ws_census_count();
  send_list(0x100);
  EXPECT_FALSE(dma_gpu_list_active());
  const Calls want = {"flat_tri(0,0,8,0,0,8,0x0060)", "flat_rect(20,20,8,8,0x7FFF)"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(gpu_state.gp0_cmd_source_addr, 0x144u) << "the command's first word's address";
  EXPECT_EQ(ws_census_count() - census, 2u);
}

// Two headers but one primitive: the empty slot counts as a packet only. The stale count is
// global, so it is compared with its value before the transfer.
TEST_F(GpuDma, PrescanRunsBeforeTheTransferAndChecksEachPacket) {
  ws_engine.auto_ui_squash = 1;
  ws_engine.ratio_num = 4;
  ws_engine.ratio_den = 3;
  bus_host_write32(0x100, 0x00000200u);
  bus_host_write32(0x200, 0x03FFFFFFu);
  bus_host_write32(0x204, 0x60000000u);
  bus_host_write32(0x208, xy(10, 10));
  bus_host_write32(0x20C, 0x00080010u);
  const uint32_t stale = ui_scan.stale;
  send_list(0x100);
  EXPECT_EQ(ui_scan.packet_count, 2u);
  EXPECT_EQ(ui_scan.n, 1u);
  EXPECT_EQ(ui_scan.stale, stale) << "an unchanged list passes every packet check";
  EXPECT_EQ(calls, Calls{"flat_rect(10,10,16,8,0x0000)"});
}

// Replaces the recording backend with the software renderer, then resets and opens the draw area
// to the whole of VRAM so that clipping cannot hide a result.
class GpuSoftware : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    renderer_install(nullptr, RendererKind::software);  // the software table
    gpu_reset(1);
    gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u});
  }
};

// Six pixels travel in three words, and the middle word spans both rows: 3 ends the first and 4
// begins the second. Once the last word is read, the ready bit 27 must be clear.
TEST_F(GpuSoftware, UploadThenReadBackThroughTheRenderer) {
  gp0({0xA0000000u, (100u << 16) | 200u, (2u << 16) | 3u, 0x00020001u, 0x00040003u, 0x00060005u});
  EXPECT_EQ(gpu_vram_peek(201, 100), 2);
  gp0({0xC0000000u, (100u << 16) | 200u, (2u << 16) | 3u});
  EXPECT_EQ(gpu_read_data(), 0x00020001u);
  EXPECT_EQ(gpu_read_data(), 0x00040003u);
  EXPECT_EQ(gpu_read_data(), 0x00060005u);
  EXPECT_EQ(gpu_read_status() & (1u << 27), 0u);
}

// The pixels just right of each shape check that the right edge is exclusive: the fill covers x 16
// to 31, the rectangle 50 to 51.
TEST_F(GpuSoftware, FillAndFlatRectangleLandInVram) {
  gp0({0x020000F8u, (4u << 16) | 16u, (2u << 16) | 16u});
  EXPECT_EQ(pixel(16, 4), 0x001F);
  EXPECT_EQ(pixel(31, 5), 0x001F);
  EXPECT_EQ(pixel(32, 4), 0);
  gp0({0x6000F800u, xy(50, 60), 0x00020002u});
  EXPECT_EQ(pixel(51, 61), 0x03E0);
  EXPECT_EQ(pixel(52, 61), 0);
}

TEST_F(GpuSoftware, VramToVramCopyThroughTheRenderer) {
  gpu_vram()->pixels[0] = 0x1234;
  gp0({0x80000000u, 0, (3u << 16) | 7u, (1u << 16) | 1u});
  EXPECT_EQ(pixel(7, 3), 0x1234);
}

}  // namespace
}  // namespace gpu_test
