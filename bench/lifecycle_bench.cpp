// Cost of the stages of `deploy list` over a large answer: decoding, ordering, table building
// and alignment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "api/json_decode.h"
#include "commands/format.h"
#include "output/render.h"

namespace {

// n deployments, newest first as some controllers send them, or shuffled as others do.
std::string deploymentsAnswer(int n, bool shuffled = false) {
  // Items are built from i = n down to 1, so ids descend and ctime falls with i, which makes the
  // list newest first. For example, i = 100000 gives day 1 + 1 = 02, hour 13600 / 3600 = 3, minute
  // 2800 / 60 = 46 and second 40, so 2026-01-02T03:46:40+08:00.
  std::vector<std::string> items;
  for (int i = n; i >= 1; --i) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "{\"id\":\"dep-%06d\",\"release\":\"release-%d\",\"region\":\"z0\","
                  "\"replicas\":%d,\"ctime\":\"2026-01-%02dT%02d:%02d:%02d+08:00\"}",
                  i, i % 50, i % 7, 1 + i / 86400, i % 86400 / 3600, i % 3600 / 60, i % 60);
    items.emplace_back(buf);
  }
  // The fixed seed gives the same shuffled order on every run.
  if (shuffled) std::shuffle(items.begin(), items.end(), std::mt19937(11));
  std::string body = "[";
  // A comma goes before every item except the first.
  for (size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return body + "]";
}

template <class Decode>
void decodeDeployments(benchmark::State& state, Decode decode) {
  // The answer is built once, but each iteration copies it into body because the decoder takes a
  // non-const reference. That copy falls inside the timed loop.
  const std::string answer = deploymentsAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string body = answer;
    zeph::Slice<zeph::api::Deployment> deps;
    benchmark::DoNotOptimize(decode(body, &deps));
  }
  // Throughput counts the whole answer once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

void BM_DecodeDeployments(benchmark::State& state) {
  decodeDeployments(state, [](std::string& body, zeph::Slice<zeph::api::Deployment>* deps) {
    return zeph::api::DecodeBody(body, deps);
  });
}
BENCHMARK(BM_DecodeDeployments)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same through a document tree per element, for comparison.
void BM_DecodeDeploymentsByTree(benchmark::State& state) {
  decodeDeployments(state, [](std::string& body, zeph::Slice<zeph::api::Deployment>* deps) {
    return zeph::api::DecodeBodyByTree(body, deps);
  });
}
BENCHMARK(BM_DecodeDeploymentsByTree)->Arg(100000)->Unit(benchmark::kMillisecond);

// Standard output of 64 MiB joined in the answer's own buffer.
void BM_JoinStandardOutput(benchmark::State& state) {
  // Each log element is 94 zeros, a space, an escaped tab, one digit and an escaped newline.
  // Elements are added until the text reaches 64 << 20 = 67,108,864 bytes.
  std::string answer = "{\"logs\":[";
  const std::string line(94, '0');
  for (int i = 0; answer.size() < (64u << 20); ++i) {
    answer += (i ? ",\"" : "\"") + line + " \\t" + std::to_string(i % 10) + "\\n\"";
  }
  answer += "]}";
  for (auto _ : state) {
    // The copy is kept out of the timing because JoinTextsInPlace rewrites body and each iteration
    // needs the original.
    state.PauseTiming();
    std::string body = answer;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zeph::api::JoinTextsInPlace(&body, "logs"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_JoinStandardOutput)->Unit(benchmark::kMillisecond);

void BM_SortAndTabulateDeployments(benchmark::State& state) {
  // range(1) set to nonzero selects the shuffled answer.
  std::string answer = deploymentsAnswer(static_cast<int>(state.range(0)), state.range(1) != 0);
  zeph::Slice<zeph::api::Deployment> decoded;
  // Decoding happens once outside the loop, so only ordering, row building and alignment are
  // timed.
  if (zeph::api::DecodeBody(answer, &decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    // deployOrderByTime yields indices into decoded. The header row comes first, then one row per
    // index in that order, and the whole table is aligned inside the timed loop.
    std::vector<uint32_t> order = zeph::commands::deployOrderByTime(decoded);
    std::string table = zeph::commands::tableRow({"ID", "Release", "Region", "Replicas", "Ctime"});
    for (uint32_t at : order) {
      const zeph::api::Deployment& d = decoded[at];
      table += zeph::commands::tableRow({d.ID, d.Release, d.Region, std::to_string(d.Replicas),
                                         zeph::FormatTableTime(d.Ctime)});
    }
    benchmark::DoNotOptimize(zeph::output::renderIdent(table));
  }
}
// Newest first (0) and shuffled (1).
BENCHMARK(BM_SortAndTabulateDeployments)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
