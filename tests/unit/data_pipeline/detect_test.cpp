/*
 * Checks how detect_profile names the kind of an import from its file name, its bytes and the read
 * options. Most of the work is one table of cases: each goes through the detector, and the loop
 * compares the returned JSON object field by field. Two further profiles are compared as whole
 * text, which fixes their key order and wording. The last test shows that the read options reach
 * the table reader before the columns are judged.
 */
#include "services/data_pipeline/detect.hpp"
#include "core/json.hpp"
#include "import_samples.hpp"
#include "support/sample_exports.hpp"

#include <gtest/gtest.h>

namespace tolvane::data_pipeline {
namespace {

using testing::climate_daily;

const std::string kLatin1Warning = "File is not UTF-8; decoded as Latin-1";
// Expected where the table has a single column, as in "x\n1\n", since no delimiter occurs in it.
const std::string kCommaWarning = "Could not detect a delimiter; using comma";
const std::string kReanalysisWarning =
    "Hourly reanalysis is aggregated to daily (precipitation summed, others averaged) before Raven export.";

// The cases fill these fields by position and stop early, so the order of the members matters and
// the defaults decide what an unwritten field means. A missing station demands a null station and
// missing warnings demand an empty list, while an empty role or mappings text leaves that field
// unchecked.
struct Case {
  std::string file_name;
  std::string bytes;
  std::string kind;
  // The station name of a station export; other kinds have null.
  std::optional<std::string> station = std::nullopt;
  // Compared as a whole list, so the order counts too: the Latin-1 warning comes before the
  // reanalysis one.
  std::vector<std::string> warnings = {};
  std::string role = "";
  // The suggested mappings as compact JSON, when the case checks them.
  std::string mappings = "";
};

// Copies the JSON strings out so that the list can be compared with a plain vector and printed
// when it differs.
std::vector<std::string> texts(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// Several cases would fit more than one kind, and these fix which rule wins:
// "date,station_name,flow" has a station column but must be wsc_historical. Others are near
// misses, such as "Date,Q", which stays generic_csv where "Date,Flow" does not.
TEST(DetectProfile, DecidesTheKindByNameAndColumnsInRuleOrder) {
  // In the era5.csv case the literal is split after \xE9 because the b that follows is a
  // hexadecimal digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      // Raven files by name alone, unread: the bytes are no table.
      {"Forcing.RVT", "\xFF\xFE not a table", "existing_raven"},
      {"basin.Tb0", "", "existing_raven", {}, {"Raven reads .rvt syntax; make sure this .tb0 uses Raven :MultiData blocks."}},
      // Climate station exports, by columns (the header variants and a Latin-1 copy) or by stem.
      {"en_climate_daily_ON_6105976_2021_P1D.csv", climate_daily("\xC2\xB0"), "eccc_station", "OTTAWA CDA"},
      {"climate.csv", climate_daily(""), "eccc_station", "OTTAWA CDA"},
      {"climate.csv", climate_daily("\xC2\xB0"), "eccc_station", "OTTAWA CDA"},
      {"climate.csv", climate_daily("\xB0"), "eccc_station", "OTTAWA CDA", {kLatin1Warning}},
      {"weathercan_export.csv", "x\n1\n", "eccc_station", "weathercan_export", {kCommaWarning}},
      {"weathercan_export.csv", "Station Name,x\nKINGSTON,1\n", "eccc_station", "KINGSTON"},
      {"Ottawa_Daily.csv", "Station Name,Date,Max Temp,Min Temp\n,2021-03-01,1,2\n", "eccc_station", "ottawa_daily"},
      {"Ottawa_Daily.csv", "Name,Date,Max Temp,Min Temp\n", "eccc_station", "ottawa_daily"},
      // date_time is not "date": two climate names only, and no other rule holds.
      {"Station.CSV", "Date/Time,Max Temp (\u00B0C),Min Temp (\u00B0C)\n2021-03-01,2.5,-6.0\n", "generic_csv", {}, {},
       "forcing", R"j({"Date/Time":"timestamp","Max Temp (°C)":"value"})j"},
      // Hydrometric exports.
      {"05BB001_Q.csv", std::string(testing::kHydrometricDaily), "wsc_historical", {}, {}, "observation",
       R"j({"flow":"HYDROGRAPH","discharge":"HYDROGRAPH","value":"HYDROGRAPH","level":"STAGE","stage":"STAGE"})j"},
      {"HYDAT_05BB001.csv", hydat_daily("1"), "wsc_historical"},
      {"q.csv", "Date,Flow\n2021-03-01,1.5\n", "wsc_historical"},
      {"flows.csv", "date,station_name,flow\n2021-03-01,BOW,1\n", "wsc_historical"},
      {"q.csv", "Date,Flow,Remarque\n2021-03-01,1.5,r\xE9vis\xE9\n", "wsc_historical", {}, {kLatin1Warning}},
      // Reanalysis extracts, by a time and a coordinate column or by stem.
      {"extract.csv", hourly_reanalysis(3), "reanalysis_grid", {}, {kReanalysisWarning}},
      {"points.csv", "time,lat,value\n2021-03-01,1,2\n", "reanalysis_grid", {}, {kReanalysisWarning}},
      {"london_rain.csv", "day,rain\n2021-03-01,1\n", "reanalysis_grid", {}, {kReanalysisWarning}},
      {"era5.csv", "day,pluie\n2021-03-01,d\xE9" "but\n", "reanalysis_grid", {}, {kLatin1Warning, kReanalysisWarning}},
      // Anything else.
      {"series.csv", "timestamp,value\n2021-03-01,1.5\n", "generic_csv", {}, {}, "forcing",
       R"j({"timestamp":"timestamp","value":"value"})j"},
      {"series.csv", "timestamp,value,note\n2021-03-01,1.5,caf\xE9\n", "generic_csv", {}, {kLatin1Warning}},
      {"gauge.csv", "Date,Q\n2021-03-01,1.5\n", "generic_csv", {}, {}, "observation"},
      {"gauge.csv", "Date,Streamflow\n2021-03-01,1.5\n", "generic_csv", {}, {}, "observation"},
      {"gauge.csv", "When,Discharge (m3/s)\n2021-03-01,1.5\n", "generic_csv", {}, {}, "forcing",
       R"j({"timestamp":"timestamp","Discharge (m3/s)":"value"})j"},
      {"dates.csv", "Date\n2021-03-01\n", "generic_csv", {}, {kCommaWarning}, "forcing", R"j({"Date":"timestamp","value":"value"})j"},
  };
  for (const Case& c : cases) {
    // Several cases share a file name, so the first 40 bytes are needed to tell which one failed.
    SCOPED_TRACE(c.file_name + " " + c.bytes.substr(0, 40));
    json::object p = detect_profile(c.bytes, c.file_name, {}).as_object();
    EXPECT_EQ(p.at("source_kind"), c.kind.c_str());
    EXPECT_EQ(texts(p.at("warnings")), c.warnings);
    if (c.station) {
      EXPECT_EQ(p.at("station").as_object().at("name"), c.station->c_str());
    } else {
      EXPECT_TRUE(p.at("station").is_null());
    }
    if (!c.role.empty()) {
      EXPECT_EQ(p.at("suggested_role"), c.role.c_str());
    }
    if (!c.mappings.empty()) {
      EXPECT_EQ(json::write_compact(p.at("suggested_mappings")), c.mappings);
    }
    // The step follows from the kind, not from the spacing of the rows: points.csv holds one dated
    // row and still gives H.
    EXPECT_EQ(p.at("timestep"), c.kind == "reanalysis_grid" ? "H" : "D");
  }
}

TEST(DetectProfile, WritesTheWholeProfileInItsKeyOrder) {
  // Empty bytes are enough here because the .rvt name decides. This profile has no
  // variable_columns key at all, unlike the station profile below.
  EXPECT_EQ(json::write_compact(detect_profile("", "basin.rvt", {})),
            R"j({"source_kind":"existing_raven","confidence":0.95,"label":"Existing Raven file",)j"
            R"j("description":"Raven .rvt input — copied into the model folder as-is.","suggested_role":"forcing",)j"
            R"j("detected_columns":[],"suggested_mappings":{},"station":null,"timestep":"D","warnings":[]})j");
  // The suggested mappings are the full set for the kind, so min_temp and mean_temp appear
  // although the table has neither column. Only variable_columns is limited to what was found:
  // TEMP_MAX and PRECIP.
  EXPECT_EQ(json::write_compact(detect_profile("Station Name,Date,Max Temp (C),Total Precip (mm)\nA,2021-03-01,1,2\n",
                                               "s.csv", {})),
            R"j({"source_kind":"eccc_station","confidence":0.9,"label":"ECCC / weathercan station data",)j"
            R"j("description":"Canadian climate station data with daily precipitation and temperature.",)j"
            R"j("suggested_role":"forcing","detected_columns":["Station Name","Date","Max Temp (C)","Total Precip (mm)"],)j"
            R"j("suggested_mappings":{"total_precip":"PRECIP","max_temp":"TEMP_MAX","min_temp":"TEMP_MIN",)j"
            R"j("mean_temp":"TEMP_AVE"},"station":{"name":"A"},"timestep":"D","warnings":[],)j"
            R"j("variable_columns":{"TEMP_MAX":"Max Temp (C)","PRECIP":"Total Precip (mm)"}})j");
}

TEST(DetectProfile, TakesTheReadOptions) {
  tabular::ReadOptions options;
  // Skips the title line, so that "Date,Flow" becomes the header; the detected columns below prove
  // it.
  options.skiprows = 1;
  auto p = detect_profile("Exported by the archive\nDate,Flow\n2021-03-01,1\n", "x.csv", options).as_object();
  EXPECT_EQ(p.at("source_kind"), "wsc_historical");
  EXPECT_EQ(json::write_compact(p.at("detected_columns")), R"j(["Date","Flow"])j");
}

}  // namespace
}  // namespace tolvane::data_pipeline
