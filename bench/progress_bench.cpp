// Rendering of a daemon's progress stream: a pull of eight layers, 100,000 messages in all, fed
// in the 16 KiB reads that arrive from the daemon's socket.
#include <benchmark/benchmark.h>

#include <string>

#include "docker/progress.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kLayers = 8;
constexpr size_t kRead = 16 << 10;

// The messages of a pull as a daemon sends them: each layer is announced, downloads in many
// steps (with the daemon's own progress text), and is extracted; layers interleave.
std::string recordedPull() {
  std::string out;
  int sent = 0;
  auto add = [&](const std::string& m) {
    out += m;
    out += "\r\n";
    ++sent;
  };
  add(R"({"status":"Pulling from team/web","id":"1.0"})");
  while (sent < kMessages) {
    for (int l = 0; l < kLayers; ++l) {
      add(R"({"status":"Pulling fs layer","progressDetail":{},"id":"a1b2c3d4e5f)" +
          std::to_string(l) + R"("})");
    }
    const int64_t total = 31457280;
    for (int step = 1; step <= 400 && sent < kMessages; ++step) {
      int l = step % kLayers;
      int64_t current = total * step / 400;
      add(R"({"status":"Downloading","progressDetail":{"current":)" + std::to_string(current) +
          R"(,"total":)" + std::to_string(total) +
          R"(},"progress":"[=====>                                             ] )" +
          std::to_string(current / 1000000) + R"(MB/31.46MB","id":"a1b2c3d4e5f)" +
          std::to_string(l) + R"("})");
    }
    for (int l = 0; l < kLayers && sent < kMessages; ++l) {
      add(R"({"status":"Pull complete","progressDetail":{},"id":"a1b2c3d4e5f)" +
          std::to_string(l) + R"("})");
    }
  }
  return out;
}

void BM_ProgressDisplay(benchmark::State& state) {
  const std::string stream = recordedPull();
  size_t written = 0;
  zeph::docker::DisplayOptions options;
  options.width = static_cast<int>(state.range(0));
  options.now_ns = [] { return int64_t{1700000000} * 1000000000; };
  for (auto _ : state) {
    zeph::docker::ProgressDisplay display([&](std::string_view s) { written += s.size(); },
                                          options);
    for (size_t i = 0; i < stream.size(); i += kRead) {
      benchmark::DoNotOptimize(display.Feed(std::string_view(stream).substr(i, kRead)));
    }
    benchmark::DoNotOptimize(display.Finish());
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}
BENCHMARK(BM_ProgressDisplay)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
