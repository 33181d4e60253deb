// The report writers on a synthetic report of about twenty PDF pages: texts, notes, facts,
// 40-row tables and ten charts of 601 points, with two series and with five; and one chart
// picture in the worst case (five series of 600 points, every point kept). The Word and
// PowerPoint figures include drawing the chart pictures and packing the ZIP; the
// presentation's also writing its picture files and the file itself.
// BM_Preview* and BM_Generate assemble a technical report of all eight sections from the
// Salmon_HBV fixture run (with a calibration, a sensitivity result and a scenario): the
// service call, which is the server's time, and the preview asked over loopback.
#include "services/report_documents/docx.hpp"
#include "core/file_env.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pptx.hpp"
#include "app_state.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/calibration/session_store.hpp"
#include "services/reporting/assembly.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace rd = tolvane::report_documents;

namespace {

// What a report reads from the server's state, as the report routes hand it.
tolvane::reporting::SectionInputs inputs_of(const tolvane::AppState& state) {
  // The last three are raw pointers taken with get(): the state keeps ownership and has to outlive
  // the inputs.
  return {*state.projects, state.execution.get(), state.calibration.get(), state.scenarios.get()};
}

// Labels such as "2020-01-01 +0" and "2020-01-01 +1": distinct texts of realistic length, not real
// dates.
std::vector<std::string> day_labels(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("2020-01-01 +" + std::to_string(i));
  return out;
}

// Noisy seasonal flows, so that thinning keeps many points and lines zigzag.
rd::Chart noisy_chart(std::size_t points, std::size_t series, unsigned seed, double spread = 4.0) {
  // A fixed seed makes the curves repeat from run to run, so timings of two runs compare the same
  // drawing work.
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, spread);
  std::vector<rd::ChartSeries> all;
  for (std::size_t k = 0; k < series; ++k) {
    rd::Values v;
    // Before noise a flow swings between 10 and 50 with a period of about 251 points (2π × 40).
    // Adding k shifts each series by one radian, so the curves cross instead of lying on top of
    // each other.
    for (std::size_t i = 0; i < points; ++i)
      v.push_back(30 + 20 * std::sin(static_cast<double>(i) / 40.0 + static_cast<double>(k)) + noise(gen));
    all.push_back({k == 0 ? "Observed flow" : "Simulated flow " + std::to_string(k), std::move(v)});
  }
  // The result of create is dereferenced unchecked, so the input has to make a valid chart; labels
  // and series are both built from the same number of points to keep their lengths equal.
  return *rd::Chart::create("Hydrograph " + std::to_string(seed), "Date", "Flow (m3/s)", day_labels(points),
                            std::move(all));
}

// Builds twelve sections with the same run of blocks, of which the first ten also get a chart. The
// argument sets only the number of series per chart, so two sizes of one benchmark differ in chart
// work alone.
rd::Document synthetic_report(std::size_t series) {
  rd::Document doc{"Grand River technical report", "Generated for benchmarking \u2014 all figures synthetic", {}};
  const std::string paragraph =
      "The model reproduces the seasonal cycle of the basin well, with the spring freshet arriving within two days "
      "of the observed peak in most years; low flows in late summer are overestimated by about eight percent, "
      "which points to the baseflow recession constants of the lower subbasins.";
  for (int s = 0; s < 12; ++s) {
    rd::Section section{"section" + std::to_string(s), "Section " + std::to_string(s + 1), {}};
    section.blocks.push_back(rd::Block::text(paragraph));
    section.blocks.push_back(rd::Block::note("Values are daily means in m\u00b3/s; gaps are left out of the scores."));
    std::vector<std::pair<std::string, std::string>> facts;
    for (int f = 0; f < 8; ++f) facts.emplace_back("Fact " + std::to_string(f), rd::format_number(1234.5678 * f));
    section.blocks.push_back(rd::Block::facts(std::move(facts)));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 40; ++r)
      rows.push_back({"Subbasin " + std::to_string(r), rd::format_number(r * 12.345), rd::format_number(r * 0.0123),
                      rd::format_number(r * 98765.4), "Calibrated against the outlet gauge"});
    section.blocks.push_back(rd::Block::table({"Subbasin", "Area", "NSE", "Volume", "Remark"}, std::move(rows)));
    // The section number is the seed and so also ends up in the title: the ten charts differ, and
    // a writer cannot gain from drawing one picture repeatedly.
    if (s < 10) section.blocks.push_back(rd::Block::chart(noisy_chart(601, series, static_cast<unsigned>(s))));
    section.blocks.push_back(rd::Block::text(paragraph));
    doc.sections.push_back(std::move(section));
  }
  return doc;
}

// Counts page objects in the raw bytes. The space after "/Page" matters: it keeps the page tree's
// "/Type /Pages" from being counted. Moving on by one from each match start is enough to find the
// next.
std::size_t page_count(const std::string& file) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = file.find("/Type /Page ", at)) != std::string::npos; ++at) ++n;
  return n;
}

void BM_Pdf(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
  // Declared outside the loop so that the last file is still there for the counters, which are
  // worked out after the timing ends.
  std::string file;
  for (auto _ : state) {
    file = rd::pdf(doc);
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["pages"] = static_cast<double>(page_count(file));
  state.counters["KiB"] = static_cast<double>(file.size()) / 1024.0;
}
BENCHMARK(BM_Pdf)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Docx(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
  std::string file;
  for (auto _ : state) {
    file = rd::docx(doc);
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["KiB"] = static_cast<double>(file.size()) / 1024.0;
}
BENCHMARK(BM_Docx)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Pptx(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
  tolvane::testing::TempDir tmp;
  const auto path = tmp.path() / ".grand-river-technical-report-1a2b3c4d.pptx.tmp";
  // This writer puts its result in a file instead of returning it. The iterations share one path,
  // so the size read after the loop is that of the last presentation written.
  for (auto _ : state) rd::pptx(tolvane::files::env(), doc, path);
  state.counters["KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
}
BENCHMARK(BM_Pptx)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Markdown(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = rd::markdown(doc);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_Markdown)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

// The preview's JSON of the same report, for comparison.
void BM_DocumentJson(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = doc.to_json();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DocumentJson)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

// Arguments: points, series, noise in tenths (0: smooth curves; 40: a zigzag at every point).
void BM_ChartPng(benchmark::State& state) {
  // Tenths allow a fractional spread through integer arguments: 40 becomes 4.0, the same spread
  // the synthetic report's charts use by default.
  const auto chart = noisy_chart(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)), 7,
                                 static_cast<double>(state.range(2)) / 10.0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = chart.png();
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["segments"] = static_cast<double>(chart.segments().size());
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
// The first case, one series of two points, has almost no line to draw and so shows the fixed cost
// of a picture. The other pairs hold points and series equal and change only the noise.
BENCHMARK(BM_ChartPng)
    ->Args({2, 1, 0})
    ->Args({601, 2, 0})
    ->Args({601, 2, 40})
    ->Args({600, 5, 0})
    ->Args({600, 5, 40})->Unit(benchmark::kMillisecond);

// Thinning a decade of daily values in five series down to a chart.
void BM_ChartCreateDecade(benchmark::State& state) {
  std::vector<rd::ChartSeries> series;
  for (int k = 0; k < 5; ++k) {
    rd::Values v;
    // 3653 days are ten years with three leap days. The curve has a period of about 107 days and
    // stays between 10 and 30.
    for (int i = 0; i < 3653; ++i) v.push_back(std::sin(i / 17.0 + k) * 10 + 20);
    series.push_back({"s" + std::to_string(k), std::move(v)});
  }
  const auto labels = day_labels(3653);
  for (auto _ : state) {
    // Labels and series are passed without being moved, so each iteration thins the same full
    // data.
    auto c = rd::Chart::create("t", "x", "y", labels, series);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ChartCreateDecade)->Unit(benchmark::kMillisecond);

// --- reports assembled from a project ---

namespace fs = std::filesystem;

// A project holding the Salmon_HBV model and its run, a finished calibration, a stored
// sensitivity result and one scenario, so that all eight sections have content.
struct SalmonProject {
  tolvane::testing::TestServer server;
  std::string id;
  // Stays false when the fixtures are missing or a section lacks content; the report benchmarks
  // then skip instead of timing a smaller report.
  bool ready = false;

  // Fills the project partly through the server's API and partly by writing files straight into
  // its store, so that no calibration or sensitivity analysis has to run. The preview at the end
  // checks that the reporting code really finds all of it.
  SalmonProject() {
    const auto fixtures = tolvane::testing::fixtures_dir();
    if (!fixtures) return;
    auto created = server.post_json("/api/projects", R"({"name":"Salmon","model_type":"HBV"})");
    id = std::string(created.json().at("id").as_string());
    const fs::path workspace = std::string(created.json().at("workspace_path").as_string());
    // Without overwrite_existing, fs::copy throws on the first file that is already in the
    // workspace.
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(*fixtures / "raven-models/Salmon_HBV", workspace / "input", options);
    fs::copy(*fixtures / "raven-output/Salmon_HBV", workspace / "output", options);
    // Read-only fixtures would leave read-only copies, which could not be changed or replaced
    // later.
    for (const auto& e : fs::recursive_directory_iterator(workspace))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    server.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":"raven-hbv-salmon.rvi"})");
    // The project's own folder in the store: the session and the sensitivity result are written
    // below it, and BM_Generate clears its reports from there.
    const fs::path state_dir = server.store() / "registry" / id;

    tolvane::calibration::CalibrationSession session;
    session.calibration_id = "33333333-3333-4333-8333-333333333333";
    session.project_id = id;
    session.status = "completed";
    session.algorithm = "dds";
    session.objective_function = "NSE";
    session.current_iteration = 200;
    session.max_iterations = 200;
    session.best_objective = 0.64;
    // The best values are chosen to fit: 0.125 lies between 0.01 and 0.5, and 2.5 between 1 and 6.
    session.parameters = {{"HBV_K1", 0.01, 0.5, 0.05, std::nullopt}, {"HBV_BETA", 1, 6, 2, std::nullopt}};
    session.best_parameters = {{"HBV_K1", 0.125}, {"HBV_BETA", 2.5}};
    // The best objective climbs without ever falling: 0.4 at iteration 1, 0.52 at 2 and 0.6388 at
    // 200, just short of the session's 0.64. The objective itself swings between 0.2 and 0.6.
    for (std::uint32_t i = 1; i <= 200; ++i) {
      tolvane::calibration::HistoryEntry h;
      h.iteration = i;
      h.objective_value = 0.4 + 0.2 * std::sin(i);
      h.best_objective = 0.4 + 0.24 * (1 - 1.0 / i);
      session.history.push_back(h);
    }
    session.created_at = tolvane::timefmt::now();
    session.updated_at = session.created_at;
    fs::create_directories(state_dir / "calibrations");
    // The stream is a temporary that closes with the statement, so the session file is complete
    // before the preview below reads the project.
    std::ofstream(state_dir / "calibrations" / (session.calibration_id + ".json"))
        << tolvane::calibration::session_text(session);

    fs::create_directories(state_dir / "sensitivity");
    // The rankings agree with the indices, which follow the order of parameter_names: k2 has 0.5
    // and ranks first, k1 has 0.25 and ranks second, k3 has 0.1 and ranks third.
    std::ofstream(state_dir / "sensitivity" / "latest.json")
        << R"({"summary":"Sobol · NSE · 3 parameters","started_at":"2025-03-01T10:00:00Z",)"
           R"("finished_at":"2025-03-01T10:05:00Z","results":{"method":"sobol","rankings":{"k2":1,"k1":2,"k3":3},)"
           R"("parameter_names":["k1","k2","k3"],"indices":{"ST":[0.25,0.5,0.1]},"n_samples":96}})";
    server.post_json("/api/scenarios/create",
                     R"({"name":"Urban growth","scenario_type":"land_use","parameters":{"urbanization_percent":10},)"
                     R"("base_project_id":")" + id + R"("})");

    // Has to come last, as it sees only what is already stored. Each available section adds one,
    // so a step above that failed quietly shows up here as a count below eight.
    const auto preview = tolvane::reporting::preview(inputs_of(server.state()), request());
    std::size_t available = 0;
    for (const auto& record : preview.at("sections").as_array()) available += record.at("available").as_bool();
    ready = available == 8;
  }

  // Sets only the project and leaves the rest at its defaults. The constructor uses it too, so the
  // check for eight sections is made with the same request that BM_Preview times.
  tolvane::report_documents::PreviewRequest request() const {
    tolvane::report_documents::PreviewRequest r;
    r.project_id = id;
    return r;
  }
};

// Built on first use and then shared, so a run filtered to other benchmarks starts no server, and
// the report benchmarks pay for the setup once.
SalmonProject& salmon() {
  static SalmonProject p;
  return p;
}

// True means the case is marked as skipped and the caller must return at once. Called ahead of the
// timed loop, it also makes sure the shared project is built outside the timing.
bool skip_without_salmon(benchmark::State& state) {
  if (salmon().ready) return false;
  state.SkipWithError("needs ../shared/fixtures/raven-output/Salmon_HBV with every section available");
  return true;
}

void BM_Preview(benchmark::State& state) {
  if (skip_without_salmon(state)) return;
  const auto request = salmon().request();
  for (auto _ : state) {
    // Calls the service directly on the server's state, so no connection or handler is in this
    // time; the difference from BM_PreviewHttp is the cost of the round trip.
    auto answer = tolvane::reporting::preview(inputs_of(salmon().server.state()), request);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond);

// The same over loopback: the handler on the blocking pool, the answer's JSON and transfer.
void BM_PreviewHttp(benchmark::State& state) {
  if (skip_without_salmon(state)) return;
  const std::string body = R"({"project_id":")" + salmon().id + R"("})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = salmon().server.post_json("/api/reporting/preview", body);
    if (r.status != 200) state.SkipWithError(r.body.c_str());
    bytes = r.body.size();
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_PreviewHttp)->Unit(benchmark::kMillisecond);

// Argument: the format (0 PDF, 1 Word, 2 PowerPoint, 3 Markdown). Each run writes a new
// report file; they are removed afterwards.
void BM_Generate(benchmark::State& state) {
  if (skip_without_salmon(state)) return;
  using tolvane::report_documents::Format;
  // The position is the benchmark's argument, so the order has to match the numbers above and the
  // length has to match the DenseRange below.
  constexpr Format formats[] = {Format::Pdf, Format::Docx, Format::Pptx, Format::Markdown};
  tolvane::report_documents::ReportRequest request;
  request.project_id = salmon().id;
  request.format = formats[state.range(0)];
  double size = 0;
  for (auto _ : state) {
    auto answer = tolvane::reporting::generate(inputs_of(salmon().server.state()), request);
    // to_number also converts a size held as an integer, where as_double would throw.
    size = answer.at("size").to_number<double>();
  }
  state.counters["KiB"] = size / 1024.0;
  state.SetLabel(std::string(request.format.extension()));
  // The library may call this function several times to settle on an iteration count. Clearing the
  // folder after the loop keeps the deletion out of the timing and stops reports from piling up
  // from one call or format to the next.
  fs::remove_all(salmon().server.store() / "registry" / salmon().id / "reports");
}
BENCHMARK(BM_Generate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
