// Loading, editing and saving .rvp parameter files: the largest example model's file, as a
// calibration trial does, and the same file repeated to a large text.
#include "services/rvp_params/rvp_document.hpp"
#include "core/file_env.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using tolvane::rvp_params::RvpDocument;

namespace {

std::optional<fs::path> nith_rvp() {
  auto fixtures = tolvane::testing::fixtures_dir();
  if (!fixtures) return std::nullopt;
  return *fixtures / "raven-models" / "Nith" / "Nith.rvp";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Twenty keys of the file: class rows of its soil, vegetation and snow tables.
std::vector<std::string> twenty_keys(const RvpDocument& doc) {
  std::vector<std::string> keys;
  for (const auto& entry : doc.entries())
    for (const auto& cell : entry.cells)
      if (cell.value && cell.class_name && keys.size() < 20) keys.push_back(entry.name + "::" + *cell.class_name);
  return keys;
}

void BM_LoadEditTwentySave(benchmark::State& state) {
  auto source = nith_rvp();
  if (!source) {
    state.SkipWithError("shared fixtures not found");
    return;
  }
  tolvane::testing::TempDir dir;
  fs::path copy = dir.path() / "Nith.rvp";
  fs::copy_file(*source, copy);
  std::vector<std::string> keys = twenty_keys(RvpDocument::load(copy));
  double factor = 1.001;
  for (auto _ : state) {
    RvpDocument doc = RvpDocument::load(copy);
    for (const auto& key : keys) doc.scale(key, factor);
    doc.save(tolvane::files::env());
    factor = 2.0 - factor;  // alternate up and down so the values stay put
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(copy)));
}
BENCHMARK(BM_LoadEditTwentySave);

// The file repeated state.range(0) times, parsed and listed, then twenty values set.
void BM_LargeDocument(benchmark::State& state) {
  auto source = nith_rvp();
  if (!source) {
    state.SkipWithError("shared fixtures not found");
    return;
  }
  std::string one = read_all(*source), text;
  for (int i = 0; i < state.range(0); ++i) text += one;
  std::vector<std::string> keys = twenty_keys(RvpDocument::parse("big.rvp", one));
  for (auto _ : state) {
    RvpDocument doc = RvpDocument::parse("big.rvp", text);
    benchmark::DoNotOptimize(doc.list_parameters("big.rvp"));
    for (const auto& key : keys) doc.set(key, 0.5);
    benchmark::DoNotOptimize(doc.text());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeDocument)->Arg(1)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
