// Reading large request bodies against their shape: a list of numbers, and the same list
// under a key no field takes (skipped without being kept).
#include <benchmark/benchmark.h>

#include <string>

#include "core/body.hpp"

namespace body = tolvane::body;

namespace {

// Appends whole 22-byte chunks, so the text passes the requested size by at most 24 bytes, closing
// included.
std::string values_text(std::size_t bytes, const char* key) {
  std::string text = std::string("{\"") + key + "\":[";
  while (text.size() < bytes) text += "1234.5678,-0.25e-3,42,";
  // The last chunk ends in a comma; the 0 after it keeps the JSON valid.
  return text + "0]}";
}

// The field is defaulted so that a body holding just the unknown key still reads instead of ending
// the benchmark with an error.
const body::Type& values_body() {
  static const body::Type t = body::record("ValuesBody", {body::defaulted("values", body::array_of(body::f64()))});
  return t;
}

void read_body(benchmark::State& state, const char* key) {
  const std::string text = values_text(static_cast<std::size_t>(state.range(0)), key);
  for (auto _ : state) {
    auto result = body::read_json(text, values_body());
    if (std::holds_alternative<body::Error>(result)) {
      state.SkipWithError("the body did not read");
      // After SkipWithError the loop must be left by hand.
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  // Counts the real text length, not the requested one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadNumberList(benchmark::State& state) { read_body(state, "values"); }
void BM_SkipUnknownKey(benchmark::State& state) { read_body(state, "unknown"); }

}  // namespace

// 2 << 20 is 2 MiB (2,097,152 bytes).
BENCHMARK(BM_ReadNumberList)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipUnknownKey)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
