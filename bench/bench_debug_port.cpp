// The debug port's costs on the emulation thread: a poll with nothing waiting (server stopped and listening),
// and reply pieces written into a large reply (bytes/s).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "diag/debug_port.h"
#include "diag/diag_faces.h"
#include "diag/debug_port/reply.h"

namespace {

void BM_PollNoServer(benchmark::State& state) {
  for (auto _ : state) dbg_poll();
}
BENCHMARK(BM_PollNoServer);

void BM_PollIdleServer(benchmark::State& state) {
  diag_install_faces();
  dbg_port_init_ephemeral();
  for (auto _ : state) dbg_poll();
  dbg_server_shutdown();
}
BENCHMARK(BM_PollIdleServer);

// One reply of 8 MiB in pieces of about 100 bytes, as a ring dump writes it.
void BM_ReplyPieces8MiB(benchmark::State& state) {
  DbgReplyBuffer& reply = dbg_reply_buffer();
  dbg_reply_buffer_reserve();
  int64_t bytes = 0;
  for (auto _ : state) {
    reply.length = 0;
    reply.capture = 1;
    uint32_t seq = 0;
    while (reply.length < (8u << 20)) {
      dbg_reply("{\"seq\":%u,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"frame\":%u,\"cycle\":%llu},", seq,
                0x80010000u + seq * 4, seq * 2654435761u, seq >> 4, 1000ull * seq);
      ++seq;
    }
    reply.capture = 0;
    bytes += static_cast<int64_t>(reply.length);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReplyPieces8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
