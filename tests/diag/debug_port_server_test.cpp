// The debug port's server against a Python socket client, with a stand-in emulation thread that polls as the
// execution core does. Each row runs the client once and compares what it saw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "diag/debug_port.h"
#include "diag/debug_port/request_slot.h"
#include "diag/python_judge.h"
#include "wait_until.h"

namespace {

constexpr uint32_t kHangGuardMs = std::chrono::duration_cast<std::chrono::milliseconds>(cvtest::kHangGuard).count();
constexpr char kPong[] = "b'{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\\n'";
constexpr char kBusy[] = "b'{\"ok\":false,\"err\":\"emu busy or frozen\"}\\n'";

std::string unknown(int id) {
  return "b'{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\\n'";
}

// Polls the debug port as the emulation thread does at its polling points, while `polling` is set.
struct StandInEmulation {
  std::atomic<bool> polling{true};
  std::atomic<bool> stop{false};
  std::thread thread{[this] {
    while (!stop.load()) {
      if (polling.load()) dbg_poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }};
  ~StandInEmulation() {
    stop.store(true);
    thread.join();
  }
};

int server_port() {
  int listening = 0;
  int port = 0;
  dbg_server_status(&listening, &port, nullptr);
  return listening != 0 ? port : -1;
}

std::string client(const std::string& row) {
  return run_text(std::string(CV_PYTHON) + " " CV_DEBUG_PORT_CLIENT " " +
                  std::to_string(server_port()) + " " + row + " 2>&1");
}

class DebugPortServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!python_available()) GTEST_SKIP() << "no python3";
    if (server_port() < 0) dbg_port_init_ephemeral();
    ASSERT_GT(server_port(), 0);
    // A request the stand-in answers at its next poll waits for that poll as long as the machine needs: only the
    // rows that ask for the busy answer wait less.
    DbgPortLimits limits;
    limits.reply_wait_ms = kHangGuardMs;
    dbg_port_set_limits(limits);
  }
  StandInEmulation emulation;
};

struct ClientRow {
  const char* row;
  bool polling;  // whether the stand-in emulation thread polls
  std::string expected;
};

TEST_F(DebugPortServer, RequestsAndReplies) {
  const ClientRow rows[] = {
      {"ping_id7", false, kPong},  // answered by the IO thread while nothing polls
      {"unknown_id5", true, unknown(5)},
      {"id_quoted_12", true, unknown(12)},
      {"id_hex_0x0C", true, unknown(12)},
      {"id_true", true, unknown(0)},
      {"bare_line", true, unknown(0)},
      {"id_past_8191", true, unknown(0)},  // the line is cut at 8191 bytes, before its "id"
      {"http_line", true, "b'{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\\n'"},
      {"empty_line", true, "b''"},
      {"close_before_newline", true, "b''"},
  };
  for (const ClientRow& r : rows) {
    emulation.polling.store(r.polling);
    EXPECT_EQ(client(r.row), r.expected + "\n") << r.row;
  }
}

TEST_F(DebugPortServer, TrickledLineIsCutAtItsDeadlineWhilePingsAreAnswered) {
  EXPECT_EQ(dbg_port_limits().line_deadline_ms, 5000u);
  EXPECT_EQ(client("trickle"), "reply=b'' cut=5\n");
  // While a line is held its deadline lies beyond the hang guard, so that the pings meet it held however slowly
  // the machine answers them.
  dbg_port_set_limits(DbgPortLimits{kHangGuardMs, kHangGuardMs, 200});
  EXPECT_EQ(client("held"), "pongs=True held=" + unknown(4) + "\n");
}

TEST_F(DebugPortServer, EmulationThatDoesNotPollGetsBusyAnswer) {
  emulation.polling.store(false);
  dbg_port_set_limits(DbgPortLimits{5000, 300, 200});
  EXPECT_EQ(client("busy"), std::string(kBusy) + "\n");
  // The request stays posted and runs at the next poll; the next request is served normally (waiting for that
  // poll as long as it takes).
  dbg_port_set_limits(DbgPortLimits{5000, kHangGuardMs, 200});
  emulation.polling.store(true);
  EXPECT_EQ(client("unknown_id5"), unknown(5) + "\n");
}

TEST_F(DebugPortServer, ForeignUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop a child to another user";
  EXPECT_EQ(client("foreign_uid"), "foreign_refused=True own=" + std::string(kPong) + "\n");
}

TEST_F(DebugPortServer, RequestsPastTheRateBoundCloseUnanswered) {
  dbg_port_set_limits(DbgPortLimits{5000, kHangGuardMs, 4});
  EXPECT_EQ(client("burst"), "answered=4\n");
}

TEST_F(DebugPortServer, ShutdownJoinsTheIoThreadMidRequest) {
  emulation.polling.store(false);
  std::string seen;
  std::thread c([&seen] { seen = client("shutdown_mid_request"); });
  // Until the client (a Python start, slow on a loaded machine) has its request posted.
  cvtest::wait_until([] { return dbg_request_waiting.load() != 0; }, std::chrono::milliseconds(5));
  EXPECT_EQ(dbg_request_waiting.load(), 1u);
  dbg_server_shutdown();
  c.join();
  EXPECT_EQ(seen, std::string(kBusy) + "\n");
  int listening = 1;
  dbg_server_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 0);
  // Polls after the shutdown find the stale request and run it without anyone to send it to.
  emulation.polling.store(true);
}

}  // namespace
