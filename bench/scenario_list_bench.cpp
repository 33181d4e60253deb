// The scenario list of one project holding 1,000 scenarios (an 80-member stress test, a
// 20-member ensemble and 900 single scenarios), asked through the HTTP route: the list
// reads and parses every record on each request. Reported: the time per request (which
// must stay under 150 ms) and the answer's size. Beside it, the creation of an 81-cell
// stress test through the create route, every member written to disk before the answer.
#include "program_main.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tolvane::testing::TestServer;

constexpr int kScenarios = 1000;

std::string new_project(const TestServer& server, const std::string& name) {
  auto r = server.post_json("/api/projects", R"({"name":")" + name + R"("})");
  if (r.status != 201) return "";
  return std::string(r.json().at("id").as_string());
}

std::string create_body(const std::string& project, const std::string& name, const std::string& type,
                        const std::string& parameters) {
  return R"({"name":")" + name + R"(","scenario_type":")" + type + R"(","base_project_id":")" + project +
         R"(","parameters":)" + parameters + "}";
}

// 9 x 9 cells, the baseline among them: 80 members.
const std::string kGrid80 =
    R"({"start_year":2041,"end_year":2070,"stress_grid":{"temperature_deltas":[-4,-3,-2,-1,0,1,2,3,4],)"
    R"("precipitation_factors":[0.6,0.7,0.8,0.9,1,1.1,1.2,1.3,1.4]}})";
// 9 x 9 cells without the baseline: 81 members.
const std::string kGrid81 =
    R"({"start_year":2041,"end_year":2070,"stress_grid":{"temperature_deltas":[1,2,3,4,5,6,7,8,9],)"
    R"("precipitation_factors":[0.6,0.7,0.8,0.9,1.1,1.2,1.3,1.4,1.5]}})";

int member_count(const tolvane::testing::HttpResponse& r) {
  if (r.status != 200) return 0;
  return static_cast<int>(r.json().at("ensemble_member_count").to_number<std::int64_t>());
}

void BM_ListThousandScenarios(benchmark::State& state) {
  TestServer server;
  const std::string project = new_project(server, "Scenarios");
  int stored = member_count(server.post_json("/api/scenarios/create", create_body(project, "Grid", "climate_change", kGrid80)));
  stored += member_count(server.post_json(
      "/api/scenarios/create",
      create_body(project, "Spread", "parameter_sensitivity",
                  R"({"parameters":["K","T"],"ranges":{"K":[0.5,1.5],"T":[0.8,1.2]},"num_samples":20})")));
  for (int i = 0; stored < kScenarios; ++i) {
    const std::string parameters =
        R"({"temperature_delta":)" + std::to_string(i % 7) + R"(,"precipitation_factor":1.05,"pet_factor":1.1})";
    stored += member_count(server.post_json("/api/scenarios/create",
                                            create_body(project, "Single " + std::to_string(i), "climate_change", parameters)));
    if (i > 2 * kScenarios) break;
  }
  if (stored != kScenarios) {
    state.SkipWithError("the scenarios could not be created");
    return;
  }
  const std::string target = "/api/scenarios?project_id=" + project;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = server.get(target);
    if (r.status != 200) {
      state.SkipWithError("the list failed");
      return;
    }
    bytes = r.body.size();
  }
  state.counters["scenarios"] = kScenarios;
  state.counters["answer_kib"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_ListThousandScenarios)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_CreateStressTest81(benchmark::State& state) {
  TestServer server;
  const std::string project = new_project(server, "Stress");
  const std::string body = create_body(project, "Grid", "climate_change", kGrid81);
  for (auto _ : state) {
    if (member_count(server.post_json("/api/scenarios/create", body)) != 81) {
      state.SkipWithError("the stress test was not created whole");
      return;
    }
  }
  state.counters["members"] = 81;
}
BENCHMARK(BM_CreateStressTest81)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN();
