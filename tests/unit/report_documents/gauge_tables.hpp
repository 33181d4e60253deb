#pragma once
// A report of a model with twelve gauges, as the fit and forcing tables hold it: long gauge
// names beside signed scores, per-cent biases, day counts with thousands separators, and
// coordinates to four decimals; each number written once, so that a reader of the file's text
// finds each whole or not at all.
#include "services/report_documents/document.hpp"

#include <string>
#include <vector>

namespace tolvane::testing {

struct GaugeTables {
  report_documents::Document document;
  std::vector<std::string> numbers;  // every number of the tables
  std::vector<std::string> headers;  // every column header
};

inline GaugeTables twelve_gauge_tables() {
  using report_documents::Block;
  GaugeTables out;
  const std::vector<std::string> fit_columns{"Gauge", "NSE", "log NSE", "KGE", "PBIAS (%)", "Q95 error", "R\u00b2", "Days"};
  const std::vector<std::string> station_columns{"Forcing station", "Latitude", "Longitude", "Elevation (m)", "Data"};
  std::vector<std::vector<std::string>> fit, stations;
  for (int k = 0; k < 12; ++k) {
    const std::string n = std::to_string(10 + k);
    std::vector<std::string> scores{"\u22120.1" + n + "5", "0.6" + n + "1", "\u22120.0" + n + "7", "\u221212.4" + n,
                                    "+3.1" + n,           "0.7" + n + "3", "1," + std::to_string(800 + k)};
    std::vector<std::string> place{"54.48" + n, "\u2212128.57" + n, "1,2" + n};
    fit.push_back({"Nith River at New Hamburg gauge " + n + " (02GA0" + n + ")"});
    fit.back().insert(fit.back().end(), scores.begin(), scores.end());
    stations.push_back({"Canning Basin climate station " + n});
    stations.back().insert(stations.back().end(), place.begin(), place.end());
    stations.back().push_back("observed flows from CanningObservations" + n + ".rvt and daily temperature");
    out.numbers.insert(out.numbers.end(), scores.begin(), scores.end());
    out.numbers.insert(out.numbers.end(), place.begin(), place.end());
  }
  out.headers = fit_columns;
  out.headers.insert(out.headers.end(), station_columns.begin(), station_columns.end());
  out.document = {"Nith twelve gauges", "Nith \u00b7 hbv \u00b7 generated 2024-05-01", {}};
  out.document.sections.push_back({"performance", "Performance", {Block::table(fit_columns, fit, "Fit by gauge")}});
  out.document.sections.push_back({"data", "Data", {Block::table(station_columns, stations, "Forcing stations")}});
  return out;
}

}  // namespace tolvane::testing
