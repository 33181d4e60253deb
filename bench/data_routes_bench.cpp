// The upload routes over HTTP against the services they call, on the same bytes: 50 years
// of hourly reanalysis rows (generated_exports.hpp, under 20 MiB) posted to parse-preview
// and normalize-preview on a real server, beside read_upload and normalize called
// directly. The difference is what the HTTP layer adds: sending, one copy of the file
// part out of the body, and writing the answer.
#include "generated_exports.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "services/tabular/upload.hpp"
#include "support/data_routes.hpp"

#include "program_main.hpp"

#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

constexpr const char* kHourlyName = "era5_hourly_tp.csv";

const std::string& hourly_bytes() {
  static const std::string bytes = bench::hourly_reanalysis();
  return bytes;
}

data_pipeline::ImportOptions hourly_options() {
  data_pipeline::ImportOptions options;
  options.timestamp_col = "time";
  options.value_col = "tp";
  options.semantic_type = "precipitation";
  return options;
}

// One server and one project for all request benchmarks.
struct Served {
  tolvane::testing::TestServer server;
  std::string project_id;
  Served() {
    auto r = server.post_json("/api/projects", R"({"name":"Bench","model_type":"custom"})");
    project_id = std::string(r.json().at("id").as_string());
  }
};

Served& served() {
  static Served s;
  return s;
}

void post_form(benchmark::State& state, std::string_view route, const std::vector<tolvane::testing::FormPart>& parts) {
  Served& s = served();
  const std::string body = tolvane::testing::form_body(parts);
  const std::string target = "/api/data/" + s.project_id + std::string(route);
  for (auto _ : state) {
    auto r = s.server.request("POST", target, body, tolvane::testing::kFormType);
    if (r.status != 200) {
      state.SkipWithError(("answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["MB"] = static_cast<double>(hourly_bytes().size()) / 1e6;
}

void BM_ReadUploadDirect(benchmark::State& state) {
  const std::string& bytes = hourly_bytes();
  for (auto _ : state) {
    auto parsed = tabular::read_upload(bytes, kHourlyName, {});
    benchmark::DoNotOptimize(parsed.table.row_count());
  }
}
BENCHMARK(BM_ReadUploadDirect)->Unit(benchmark::kMillisecond);

void BM_ParsePreviewRequest(benchmark::State& state) {
  post_form(state, "/parse-preview", {tolvane::testing::file_part(kHourlyName, hourly_bytes())});
}
BENCHMARK(BM_ParsePreviewRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizeDirect(benchmark::State& state) {
  const auto options = hourly_options();
  const std::string& bytes = hourly_bytes();
  for (auto _ : state) {
    auto n = data_pipeline::normalize(bytes, kHourlyName, options);
    benchmark::DoNotOptimize(n.dataset.series.data());
  }
}
BENCHMARK(BM_NormalizeDirect)->Unit(benchmark::kMillisecond);

void BM_NormalizePreviewRequest(benchmark::State& state) {
  post_form(state, "/normalize-preview",
            {tolvane::testing::file_part(kHourlyName, hourly_bytes()), tolvane::testing::text_part("timestamp_col", "time"),
             tolvane::testing::text_part("value_col", "tp"), tolvane::testing::text_part("semantic_type", "precipitation")});
}
BENCHMARK(BM_NormalizePreviewRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN()
