// One 64-frame memory-card save as the guest makes it: every byte of 64 write commands through the controller
// port (shift and acknowledge timing, interrupt 7), each good frame written to the card file at once by the
// safe replace. Also the port's cost per pad poll byte.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/irq.h"
#include "input/memcard.h"
#include "input/sio_port.h"

namespace {

constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kCtrl = 0x1F80104Au;

uint8_t xfer(uint8_t b) {
  sio_write(kData, b);
  sio_advance(1088);
  const uint8_t rx = static_cast<uint8_t>(sio_read(kData));
  sio_advance(170);
  sio_read(kStat);
  sio_write(kCtrl, 0x1013);
  irq_ctl.i_stat = 0;
  return rx;
}

void write_frame(uint16_t sector, const uint8_t* frame) {
  sio_write(kCtrl, 0x1003);
  const uint8_t msb = static_cast<uint8_t>(sector >> 8), lsb = static_cast<uint8_t>(sector);
  uint8_t sum = msb ^ lsb;
  for (uint8_t b : {0x81, 0x57, 0x00, 0x00}) xfer(b);
  xfer(msb);
  xfer(lsb);
  for (int i = 0; i < 128; ++i) {
    xfer(frame[i]);
    sum ^= frame[i];
  }
  xfer(sum);
  xfer(0);
  xfer(0);
  if (xfer(0) != 0x47) std::abort();
  sio_write(kCtrl, 0);
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "cv_bench_card_XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_MemcardSave64Frames(benchmark::State& state) {
  Folder dir;
  sio_reset();
  sio_pads_reconnect();
  memcard_open_defaults(dir.path.c_str());
  uint8_t frame[128];
  for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    for (uint16_t f = 0; f < 64; ++f) write_frame(static_cast<uint16_t>(64 + f), frame);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetLabel("items = frames written to the file");
  memcard_open(nullptr, nullptr);
}
BENCHMARK(BM_MemcardSave64Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PadPollByte(benchmark::State& state) {
  sio_reset();
  sio_pads_reconnect();
  pad_set_type(0, 1, 0x80, 0x80, 0x80, 0x80);
  for (auto _ : state) {
    sio_write(kCtrl, 0x1003);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) benchmark::DoNotOptimize(xfer(b));
    sio_write(kCtrl, 0);
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_PadPollByte);

}  // namespace

BENCHMARK_MAIN();
