// Hydrological statistics of one flow series sent in the request: descriptive figures,
// peaks, flood frequency and trends. Every handler computes on the analyses' own pool, so
// that a long computation never holds up a cheap request on the same worker or pool.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "services/statistics/bodies.hpp"
#include "services/statistics/descriptive.hpp"
#include "services/statistics/frequency.hpp"
#include "services/statistics/peaks.hpp"
#include "services/statistics/trend.hpp"

namespace tolvane::api::routes {

namespace {

namespace st = statistics;

Response stats_descriptive(const AppState&, Request& r) {
  return Response::json(st::descriptive(read_body<st::ValuesBody>(r).values));
}

Response stats_descriptive_panel(const AppState&, Request& r) {
  return Response::json(st::descriptive_panel(read_body<st::PanelSeriesBody>(r).values));
}

Response stats_extract_peaks(const AppState&, Request& r) {
  auto body = read_body<st::PeaksBody>(r);
  return Response::json(st::extract_peaks_with(body.dates, body.values, body.options()));
}

Response stats_frequency_panel(const AppState&, Request& r) {
  auto body = read_body<st::FrequencyPanelBody>(r);
  return Response::json(st::frequency_panel(body.peaks.dates, body.peaks.values, body.peaks.options(),
                                            body.return_periods, body.distribution.value_or("auto")));
}

Response stats_trend(const AppState&, Request& r) {
  auto body = read_body<st::TrendBody>(r);
  return Response::json(st::trend_panel(body.values, body.timestamps, body.tests, body.alpha.value_or(0.05),
                                        st::parse_trend_aggregation(body.aggregation)));
}

Response stats_frequency(const AppState&, Request& r) {
  return Response::json(st::frequency_analysis(read_body<st::ValuesBody>(r).values));
}

}  // namespace

void add_statistics_routes(Router& r) {
  r.post("/api/statistics/descriptive", stats_descriptive, Exec::Analysis);
  r.post("/api/statistics/descriptive-stats", stats_descriptive_panel, Exec::Analysis);
  r.post("/api/statistics/extract-peaks", stats_extract_peaks, Exec::Analysis);
  r.post("/api/statistics/frequency-analysis", stats_frequency_panel, Exec::Analysis);
  r.post("/api/statistics/trend-analysis", stats_trend, Exec::Analysis);
  r.post("/api/statistics/frequency", stats_frequency, Exec::Analysis);
}

}  // namespace tolvane::api::routes
