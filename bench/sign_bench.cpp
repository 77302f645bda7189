// Signing a request with a 16 MiB JSON body: the largest body that is ever signed.
#include <benchmark/benchmark.h>

#include <string>

#include "api/signature.h"

namespace {

// Array items are added until the body is within 64 bytes of size, then the array is closed.
// resize pads with spaces to exactly size, and spaces after the JSON remain whitespace.
std::string JsonBody(size_t size) {
  std::string body = "{\"items\":[";
  while (body.size() + 64 < size) body += "{\"name\":\"item\",\"value\":12345,\"ok\":true},";
  body += "{}]}";
  body.resize(size, ' ');
  return body;
}

void BM_Sign16MiBJson(benchmark::State& state) {
  // Being static, the body of kMaxBodyLength bytes is built once however often the benchmark
  // function runs.
  static const std::string body = JsonBody(zeph::api::kMaxBodyLength);
  zeph::api::SignParts parts;
  parts.method = "POST";
  parts.decoded_path = "/v1/applications/web/releases";
  parts.host = "api.example.com";
  parts.content_type = "application/json";
  parts.content_length = static_cast<int64_t>(body.size());
  parts.has_body = true;
  parts.body = body;
  // Every iteration signs the whole body with the same parts.
  for (auto _ : state) benchmark::DoNotOptimize(zeph::api::Sign("secret-key", parts));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_Sign16MiBJson)->Unit(benchmark::kMillisecond);

}  // namespace
