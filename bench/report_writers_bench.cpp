// The report writers on a synthetic report of about twenty PDF pages: texts, notes, facts,
// 40-row tables and ten charts of 601 points, with two series and with five; and one chart
// picture in the worst case (five series of 600 points, every point kept). The Word and
// PowerPoint figures include drawing the chart pictures and packing the ZIP; the
// presentation's also writing its picture files and the file itself.
#include "services/report_documents/docx.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pptx.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace rd = tolvane::report_documents;

namespace {

std::vector<std::string> day_labels(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("2020-01-01 +" + std::to_string(i));
  return out;
}

// Noisy seasonal flows, so that thinning keeps many points and lines zigzag.
rd::Chart noisy_chart(std::size_t points, std::size_t series, unsigned seed, double spread = 4.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, spread);
  std::vector<rd::ChartSeries> all;
  for (std::size_t k = 0; k < series; ++k) {
    rd::Values v;
    for (std::size_t i = 0; i < points; ++i)
      v.push_back(30 + 20 * std::sin(static_cast<double>(i) / 40.0 + static_cast<double>(k)) + noise(gen));
    all.push_back({k == 0 ? "Observed flow" : "Simulated flow " + std::to_string(k), std::move(v)});
  }
  return *rd::Chart::create("Hydrograph " + std::to_string(seed), "Date", "Flow (m3/s)", day_labels(points),
                            std::move(all));
}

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
    if (s < 10) section.blocks.push_back(rd::Block::chart(noisy_chart(601, series, static_cast<unsigned>(s))));
    section.blocks.push_back(rd::Block::text(paragraph));
    doc.sections.push_back(std::move(section));
  }
  return doc;
}

std::size_t page_count(const std::string& file) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = file.find("/Type /Page ", at)) != std::string::npos; ++at) ++n;
  return n;
}

void BM_Pdf(benchmark::State& state) {
  const auto doc = synthetic_report(static_cast<std::size_t>(state.range(0)));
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
  for (auto _ : state) rd::pptx(doc, path);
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
    for (int i = 0; i < 3653; ++i) v.push_back(std::sin(i / 17.0 + k) * 10 + 20);
    series.push_back({"s" + std::to_string(k), std::move(v)});
  }
  const auto labels = day_labels(3653);
  for (auto _ : state) {
    auto c = rd::Chart::create("t", "x", "y", labels, series);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ChartCreateDecade)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
