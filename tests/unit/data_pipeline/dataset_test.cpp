/*
 * Compares the whole compact text of Dataset::to_json(), once for a filled dataset and once for a
 * nearly empty one, so a moved key or a missing null fails as surely as a wrong value.
 */
#include "services/data_pipeline/dataset.hpp"
#include "import_samples.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::data_pipeline {
namespace {

TEST(DatasetToJson, WritesTheSummaryInItsKeyOrder) {
  Dataset d;
  d.source_kind = "eccc_station";
  d.source_filename = "climate.csv";
  // NaN has no JSON form, so the latitude must come out as null, just like the absent station id.
  d.station = Station{"OTTAWA CDA", std::nullopt, std::numeric_limits<double>::quiet_NaN(), -75.72, 79.0};
  d.provenance["source"] = "eccc";
  // An observation comes first, yet primary_role is forcing below: the role is not simply that of
  // the first series.
  d.series.push_back({"HYDROGRAPH", "observation", "m3/s", std::nullopt, {}});
  // Points without a value still count: record_count is 3 and end is the time of the last, empty
  // point. The 250 ms are cut from start.
  d.series.push_back({"PRECIP", "forcing", "mm/d", "Total Precip (mm)",
                      {{at(2021, 3, 1) + std::chrono::milliseconds(250), 1.0},
                       {at(2021, 3, 2), std::nullopt},
                       {at(2021, 3, 3, 6, 30), std::nullopt}}});
  EXPECT_EQ(json::write_compact(d.to_json()),
            R"j({"source_kind":"eccc_station","source_filename":"climate.csv","timestep":"D",)j"
            R"j("station":{"name":"OTTAWA CDA","station_id":null,"latitude":null,"longitude":-75.72,"elevation":79.0},)j"
            R"j("provenance":{"source":"eccc"},"primary_role":"forcing","series":[)j"
            R"j({"variable":"HYDROGRAPH","role":"observation","unit":"m3/s","record_count":0,"source_column":null,)j"
            R"j("start":null,"end":null,"unit_note":null},)j"
            R"j({"variable":"PRECIP","role":"forcing","unit":"mm/d","record_count":3,"source_column":"Total Precip (mm)",)j"
            R"j("start":"2021-03-01T00:00:00","end":"2021-03-03T06:30:00","unit_note":null}]})j");

  Dataset empty;
  empty.source_kind = "generic_csv";
  EXPECT_EQ(json::write_compact(empty.to_json()),
            R"j({"source_kind":"generic_csv","source_filename":"","timestep":"D","station":null,"provenance":{},)j"
            R"j("primary_role":"observation","series":[]})j");
}

}  // namespace
}  // namespace tolvane::data_pipeline
