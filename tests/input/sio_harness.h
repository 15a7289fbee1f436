// Drives the controller port the way guest code does: register writes, the clock's cycles, status polls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/irq.h"
#include "input/memcard.h"
#include "input/sio_port.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kMode = 0x1F801048u, kCtrl = 0x1F80104Au,
                   kBaud = 0x1F80104Eu;

// One byte of a selection as seen on the wire, with what the guest observes of its timing.
struct Exchange {
  uint8_t tx;
  uint8_t rx;
  bool ack;  // acknowledge edge and interrupt 7 170 cycles after the exchange
};

inline void power_on() {
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0xFFFF;
  sio_reset();
  sio_pads_reconnect();
}

inline void select(uint32_t port) { sio_write(kCtrl, 0x1003u | (port << 13)); }
inline void deselect() { sio_write(kCtrl, 0); }

// Sends one byte with the port idle and checks the exact cycle of the exchange, the acknowledge edge and
// interrupt 7. Returns the received byte; `ack` tells whether the device acknowledged.
inline uint8_t xfer(uint8_t tx, bool* ack = nullptr) {
  irq_ctl.i_stat = 0;
  sio_write(kData, tx);
  EXPECT_EQ(sio_read(kStat) & 1u, 0u) << "transmit ready must drop while the byte shifts";
  EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 1088u);
  sio_advance(1087);
  EXPECT_EQ(sio_read(kStat) & 2u, 0u) << "no byte before 1088 cycles";
  sio_advance(1);
  EXPECT_EQ(sio_read(kStat) & 7u, 7u) << "exchange at exactly 1088 cycles";
  const uint8_t rx = static_cast<uint8_t>(sio_read(kData));
  const bool pending = sio_cycles_to_next_event(0xFFFF) == 170u;
  sio_advance(169);
  EXPECT_EQ(irq_ctl.i_stat & 0x80u, 0u);
  sio_advance(1);
  const bool a = (sio_read(kStat) & 0x80u) != 0;
  EXPECT_EQ(a, pending);
  const bool irq = (irq_ctl.i_stat & 0x80u) != 0;
  // With control bit 12 set every acknowledge raises interrupt 7, and nothing else does.
  EXPECT_EQ(irq, a) << "tx " << int(tx);
  if (a) {
    EXPECT_NE(sio_get_stat() & 0x200u, 0u);
  }
  sio_write(kCtrl, sio_get_ctrl() | 0x10u);  // acknowledge the interrupt as the BIOS does
  sio_advance(2000);                          // let the port settle
  if (ack) *ack = a;
  return rx;
}

// Runs a whole selection and compares every byte with the table.
inline void run_table(uint32_t port, const std::vector<Exchange>& table, const char* what) {
  select(port);
  for (size_t i = 0; i < table.size(); ++i) {
    bool ack = false;
    const uint8_t rx = xfer(table[i].tx, &ack);
    EXPECT_EQ(rx, table[i].rx) << what << ": byte " << i << " tx " << std::hex << int(table[i].tx);
    EXPECT_EQ(ack, table[i].ack) << what << ": byte " << i << " tx " << std::hex << int(table[i].tx);
  }
  deselect();
}

// A fresh temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "cv_input_XXXXXX").string();
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sio_test
