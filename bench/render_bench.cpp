// Cost of aligning a listing table and of building and dispatching the command tree.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/tree.h"
#include "output/qlogger.h"
#include "output/render.h"

namespace {

// The table is tab-separated with a header line. The ids i * 7919 and names grow in width with i,
// so column widths vary across rows.
std::string table(int rows) {
  std::string text = "ID\tNAME\tREGION\tREPLICAS\tCTIME\n";
  for (int i = 0; i < rows; ++i) {
    text += "dep-" + std::to_string(i * 7919) + "\tweb-frontend-" + std::to_string(i) + "\tz0\t" +
            std::to_string(i % 17) + "\t2026-12-16 07:36:00\n";
  }
  return text;
}

void BM_RenderIdent(benchmark::State& state) {
  const std::string text = table(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zeph::output::renderIdent(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RenderIdent)->Arg(10)->Arg(1000);

void BM_BuildTreeAndShowHelp(benchmark::State& state) {
  // Output goes to a sink that drops it, so help text is not printed during timing. The sink is
  // reset to nullptr afterwards.
  zeph::output::logger().SetSink([](std::string_view) {});
  for (auto _ : state) {
    // A new command tree is built every iteration, so construction and dispatch are timed
    // together.
    auto root = zeph::cli::newRootCmd();
    benchmark::DoNotOptimize(root->Execute({"deploy", "create", "-h"}));
  }
  zeph::output::logger().SetSink(nullptr);
}
BENCHMARK(BM_BuildTreeAndShowHelp);

}  // namespace
