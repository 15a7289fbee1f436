// A machine with an overlay cache of its own: the test library compiled into the gcc tier's folder, with a
// manifest over the code the fixture places in guest RAM.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/machine_fixture.h"
#include "overlay/native_dispatch.h"
#include "test_library.h"

constexpr uint32_t kAddiu = 0x24820001u;  // addiu v0, a0, 1
constexpr uint32_t kJrRa = 0x03E00008u;
constexpr uint32_t kBeql = 0x50000002u;  // beql zero, zero, +2: branch-likely

inline void put_code(uint32_t physical, const uint32_t* words, size_t count) {
  std::memcpy(bus_ram_base() + physical, words, count * 4);
}

inline uint32_t ram_crc(uint32_t physical, uint32_t length) {
  return static_cast<uint32_t>(crc32(0, bus_ram_base() + physical, length));
}

class NativeOverlay : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    root_ = testing::TempDir() + "/cv_overlay_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
    dir_ = overlay_cache_compiler_dir("gcc");
    ASSERT_TRUE(make_dirs(dir_));
    const uint32_t body[8] = {kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kJrRa, 0};
    put_code(0x100000u, body, 8);
    put_code(0x100100u, body, 8);
    put_code(0x100300u, body, 8);
    put_code(0x100400u, body, 8);
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.pending_load_reg = 32;
    ctx_.read32 = bus_read32;
    ctx_.write32 = bus_write32;
    ctx_.read16 = bus_read16;
    ctx_.write16 = bus_write16;
    ctx_.read8 = bus_read8;
    ctx_.write8 = bus_write8;
  }
  void TearDown() override {
    overlay_native_startup("", "", 0);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // The manifest of the two functions, as the compile step writes it, over RAM as it is now.
  std::string manifest() const {
    char text[320];
    std::snprintf(text, sizeof text,
                  "S 80000000\nF 80100000 %08X\nR 80100000 20\nF 80100100 %08X\nR 80100100 20\n"
                  "F 80100300 %08X\nR 80100300 20\nF 80100400 %08X\nR 80100400 20\n",
                  ram_crc(0x100000u, 0x20), ram_crc(0x100100u, 0x20), ram_crc(0x100300u, 0x20),
                  ram_crc(0x100400u, 0x20));
    return text;
  }
  std::string library(const std::string& name, const std::string& defines, const std::string& ranges,
                      bool tcc = false) {
    std::string dir = dir_;
    if (tcc) {
      dir = overlay_cache_compiler_dir("tcc");
      make_dirs(dir);
    }
    const std::string path = dir + "/" + name;
    const std::string err = compile_test_library(path, defines, tcc);
    if (!err.empty()) ADD_FAILURE() << err;
    if (!ranges.empty()) write_text(path.substr(0, path.size() - 3) + ".ranges", ranges);
    return path;
  }
  // After 33 calls of one function under the shadow diff: 32 compared without a difference or a device access,
  // the 33rd run natively; the diff is switched off again.
  static void expect_compared_then_trusted() {
    const OverlayShadowStats st = overlay_shadow_stats();
    EXPECT_EQ(st.shadow_calls, 32u) << "the 33rd call runs natively";
    EXPECT_EQ(st.divergences, 0u);
    EXPECT_EQ(st.skipped_device, 0u);
    EXPECT_EQ(overlay_loader_counters().dispatch_native, 1u);
    overlay_diff_set_enabled(false);
  }
  std::string root_, dir_;
  CpuContext ctx_;
};
