// Cost of the stages of `deploy list` over a large answer: decoding, ordering, table building
// and alignment.
#include <benchmark/benchmark.h>

#include <string>

#include "api/json_decode.h"
#include "commands/format.h"
#include "output/render.h"

namespace {

std::string deploymentsAnswer(int n) {
  std::string body = "[";
  for (int i = n; i >= 1; --i) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s{\"id\":\"dep-%06d\",\"release\":\"release-%d\",\"region\":\"z0\","
                  "\"replicas\":%d,\"ctime\":\"2026-01-%02dT%02d:%02d:%02d+08:00\"}",
                  i < n ? "," : "", i, i % 50, i % 7, 1 + i / 86400, i % 86400 / 3600,
                  i % 3600 / 60, i % 60);
    body += buf;
  }
  return body + "]";
}

template <class Decode>
void decodeDeployments(benchmark::State& state, Decode decode) {
  const std::string answer = deploymentsAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string body = answer;
    zeph::Slice<zeph::api::Deployment> deps;
    benchmark::DoNotOptimize(decode(body, &deps));
  }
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
  std::string answer = "{\"logs\":[";
  const std::string line(94, '0');
  for (int i = 0; answer.size() < (64u << 20); ++i) {
    answer += (i ? ",\"" : "\"") + line + " \\t" + std::to_string(i % 10) + "\\n\"";
  }
  answer += "]}";
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = answer;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zeph::api::JoinTextsInPlace(&body, "logs"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_JoinStandardOutput)->Unit(benchmark::kMillisecond);

void BM_SortAndTabulateDeployments(benchmark::State& state) {
  std::string answer = deploymentsAnswer(static_cast<int>(state.range(0)));
  zeph::Slice<zeph::api::Deployment> decoded;
  if (zeph::api::DecodeBody(answer, &decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    zeph::Slice<zeph::api::Deployment> deps = decoded;
    zeph::commands::deploySortByTime(&deps);
    std::string table = zeph::commands::tableRow({"ID", "Release", "Region", "Replicas", "Ctime"});
    for (const auto& d : deps) {
      table += zeph::commands::tableRow({d.ID, d.Release, d.Region, std::to_string(d.Replicas),
                                         zeph::FormatTableTime(d.Ctime)});
    }
    benchmark::DoNotOptimize(zeph::output::renderIdent(table));
  }
}
BENCHMARK(BM_SortAndTabulateDeployments)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
