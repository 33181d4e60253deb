// Imports that read the file's own units, dates and clock through the real server on a copy
// of the Nith model: a unit a column names (in its header or a units row) is converted to
// Raven's, said at Map and in the provenance, and a unit not known is refused; a date given
// twice is counted, listed and written as the user chose; stamps with offsets are read on
// one clock and a short day is said or left a gap; precipitation is filled as offered.
#include "support/data_routes.hpp"
#include "support/folder_contents.hpp"
#include "support/real_engines.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGauge = "Stratford WWTP EC Climate Station";

std::string day_text(int i) {
  // Day i from 2002-10-01.
  static const int lengths[] = {31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30};
  int year = 2002, month = 10, day = i;
  for (;;) {
    const int len = month == 2 && year % 4 == 0 ? 29 : lengths[(month + 2) % 12];
    if (day < len) break;
    day -= len;
    if (++month > 12) month = 1, ++year;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day + 1);
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The data rows of a forcing or observation block: the numbers after its ":Units" line
// (forcing) or its start line (observations), each row's tokens.
std::vector<std::vector<double>> block_rows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::vector<double>> rows;
  bool in_rows = false;
  while (std::getline(in, line)) {
    if (line.starts_with(":End")) break;
    if (in_rows) {
      std::istringstream cells(line);
      std::vector<double> row;
      for (std::string cell; cells >> cell;) row.push_back(std::stod(cell));
      rows.push_back(row);
    }
    if (line.find(":Units") != std::string::npos) in_rows = true;
    if (line.starts_with(":ObservationData")) {
      std::getline(in, line);  // the start, step and count
      in_rows = true;
    }
  }
  return rows;
}

std::vector<std::string> parameters(const std::string& text) {
  const auto at = text.find(":Parameters");
  std::istringstream in(text.substr(at, text.find('\n', at) - at));
  std::vector<std::string> out;
  std::string word;
  in >> word;
  while (in >> word) out.push_back(word);
  return out;
}

class ImportUnits : public DataRoutes {
 protected:
  HttpResponse write_forcing(const std::string& name, const std::string& csv, const std::string& value_col,
                             const std::string& column_map, std::vector<FormPart> more = {}) const {
    std::vector<FormPart> parts{file_part(name, csv),
                                text_part("source_kind", "generic_csv"),
                                text_part("timestamp_col", "Date"),
                                text_part("value_col", value_col),
                                text_part("semantic_type", "precipitation"),
                                text_part("gauge", std::string(kGauge)),
                                text_part("replace_shorter", "true")};
    if (!column_map.empty()) parts.push_back(text_part("column_map_json", column_map));
    parts.insert(parts.end(), more.begin(), more.end());
    return upload("/prepare-raven-input", parts);
  }
  HttpResponse write_flow(const std::string& name, const std::string& csv, std::vector<FormPart> more = {}) const {
    std::vector<FormPart> parts{file_part(name, csv), text_part("source_kind", "generic_csv"),
                                text_part("timestamp_col", "Date"), text_part("semantic_type", "flow"),
                                text_part("subbasin_id", "36")};
    parts.insert(parts.end(), more.begin(), more.end());
    return upload("/prepare-raven-input", parts);
  }
  std::string fragment(const std::string& name) const { return read_text(model_dir() / name); }
  // Runs the real Raven on the model copy; its output folder.
  fs::path run_nith(const std::string& raven) const {
    const fs::path out = workspace_ / "raven-out";
    fs::create_directories(out);
    using real_engines_detail::quoted;
    real_engines_detail::run_shell("cd " + quoted(model_dir()) + " && " + quoted(fs::path(raven)) + " Nith -o " +
                                   quoted(fs::path(out.string() + "/")));
    return out;
  }
};

// ---- units ----

struct UnitCase {
  std::string header;      // of the value column
  std::string units_cell;  // its cell in a units row; empty for none
  std::string semantic;    // "precipitation", "temperature" or "flow"
  double source;
  double written;
  std::string note;        // the sentence at Map
};

// Each unit named in a header or a units row, through the writing route: the figure in the
// written .rvt is the source's converted to Raven's unit, and the Map step's series and the
// stored provenance say what was done.
TEST_F(ImportUnits, EachNamedUnitIsConvertedAndSaid) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::vector<UnitCase> cases{
      {"Tmax (°F)", "", "temperature", 43.4, 6.333333333, "Tmax (°F) converted from °F to °C"},
      {"Tmax Temp (\xC3\x82\xC2\xB0" "F)", "", "temperature", 50, 10, "Tmax Temp (Â°F) converted from °F to °C"},
      {"Tmax (F)", "", "temperature", 29, -1.666666667, "Tmax (F) converted from °F to °C"},
      {"Tmax (K)", "", "temperature", 280.15, 7, "Tmax (K) converted from K to °C"},
      {"Tmax", "°F", "temperature", 29, -1.666666667, "Tmax (°F in the units row) converted from °F to °C"},
      {"Tmax (°C)", "", "temperature", 12.5, 12.5, "Tmax (°C) read in °C"},
      {"Tmax", "", "temperature", 12.5, 12.5, "Tmax: no unit given: read as °C"},
      {"Total Precip (in)", "", "precipitation", 0.606, 15.3924, "Total Precip (in) converted from in to mm"},
      {"Rain (cm)", "", "precipitation", 1.5, 15, "Rain (cm) converted from cm to mm"},
      {"Precip", "in", "precipitation", 0.5, 12.7, "Precip (in in the units row) converted from in to mm"},
      {"Flow (cfs)", "", "flow", 100, 2.8316846592, "Flow (cfs) converted from ft³/s to m³/s"},
      {"Flow (ft³/s)", "", "flow", 10, 0.28316846592, "Flow (ft³/s) converted from ft³/s to m³/s"},
      {"Flow (L/s)", "", "flow", 2500, 2.5, "Flow (L/s) converted from L/s to m³/s"},
      {"Discharge (m³/s)", "", "flow", 33.274, 33.274, "Discharge (m³/s) read in m³/s"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.header + " / " + c.units_cell);
    use_fixture_model("Nith");
    // A maximum comes with its minimum, in the same unit, 10 degrees lower: the gauge's old
    // minimum would otherwise be checked against it.
    const bool temperature = c.semantic == "temperature";
    std::string min_header = c.header;
    if (const auto at = min_header.find("max"); temperature) min_header.replace(at, 3, "min");
    std::string csv = "Date," + c.header + (temperature ? "," + min_header : "") + "\n";
    if (!c.units_cell.empty()) csv += "yyyy-mm-dd," + c.units_cell + (temperature ? "," + c.units_cell : "") + "\n";
    for (int i = 0; i < 10; ++i)
      csv += day_text(i) + "," + number(c.source + (c.semantic == "flow" ? i : 0)) +
             (temperature ? "," + number(c.source - 10) : "") + "\n";
    std::vector<FormPart> parts{file_part("units_case.csv", csv), text_part("source_kind", "generic_csv"),
                                text_part("timestamp_col", "Date"), text_part("value_col", c.header),
                                text_part("semantic_type", c.semantic), text_part("gauge", std::string(kGauge)),
                                text_part("replace_shorter", "true"), text_part("subbasin_id", "36")};
    if (temperature) {
      parts.push_back(text_part("temperature_role", "max"));
      parts.push_back(text_part("column_map_json", "{\"" + min_header + "\":\"TEMP_MIN\"}"));
    }
    auto preview = upload("/normalize-preview", parts);
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_EQ(preview.json().at("dataset").at("series").at(0).at("unit_note"), json::value(c.note)) << preview.body;
    EXPECT_EQ(preview.json().at("dataset").at("series").at(0).at("record_count"), 10) << preview.body;

    auto written = upload("/prepare-raven-input", parts);
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.json().at("success"), true) << written.body;
    const std::string name = c.semantic == "flow" ? "observed_hydrograph_36.rvt" : "units_case_forcing.rvt";
    const auto rows = block_rows(fragment(name));
    ASSERT_GE(rows.size(), 10u) << fragment(name);
    EXPECT_NEAR(rows[0].at(0), c.written, 1e-6) << fragment(name);

    // The stored provenance says the same.
    bool said = false;
    std::string records;
    for (const auto& e : fs::recursive_directory_iterator(data_dir()))
      if (e.path().string().ends_with(".provenance.json")) {
        records += read_text(e.path());
        said = said || read_text(e.path()).find(c.note) != std::string::npos;
      }
    EXPECT_TRUE(said) << "no provenance record says " << c.note << "\n" << records.substr(0, 1500);
    fs::remove_all(data_dir());
  }
}

// A unit named but not known is refused with a sentence naming it, and nothing is written.
TEST_F(ImportUnits, AUnitNotKnownIsRefusedByName) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  const auto before = files_under(workspace_);
  for (const auto& [header, semantic, unit] : {std::tuple{"Tmax (degR)", "temperature", "degR"},
                                               std::tuple{"Precip (furlongs)", "precipitation", "furlongs"},
                                               std::tuple{"Flow (gpm)", "flow", "gpm"}}) {
    std::string csv = "Date," + std::string(header) + "\n2002-10-01,1\n2002-10-02,2\n";
    auto r = upload("/prepare-raven-input", {file_part("u.csv", csv), text_part("source_kind", "generic_csv"),
                                             text_part("timestamp_col", "Date"), text_part("value_col", header),
                                             text_part("semantic_type", semantic), text_part("subbasin_id", "36")});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(detail_of(r).find("\"" + std::string(unit) + "\", a unit Tolvane does not know"), std::string::npos)
        << detail_of(r);
  }
  EXPECT_TRUE(files_under(workspace_) == before) << "a file of the project was written";
}

// An extract from ERA5's time-series service names its columns by ERA5's short names and
// gives no unit: in a reanalysis extract, tp is read in metres of water and the
// temperatures in kelvin, converted and said; any other column, or those names in another
// kind of file, keeps the reading of a column without a unit.
TEST_F(ImportUnits, Era5ShortNamesInAReanalysisExtractAreReadInEra5sUnits) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Column {
    std::string header;
    std::string variable;  // as mapped; empty for the value column
    std::string hourly;
    double daily;          // as written: summed for precipitation, else averaged
    std::string note;
  };
  struct Era5Case {
    std::string kind;
    std::vector<Column> columns;  // the value column first, a precipitation
  };
  const std::vector<Era5Case> cases{
      {"reanalysis_grid",
       {{"tp", "", "0.0005", 12, "tp (ERA5, m) converted from m to mm"},
        {"mx2t", "TEMP_MAX", "280.15", 7, "mx2t (ERA5, K) converted from K to °C"},
        {"mn2t", "TEMP_MIN", "270.15", -3, "mn2t (ERA5, K) converted from K to °C"}}},
      {"reanalysis_grid",
       {{"precip", "", "0.5", 12, "precip: no unit given: read as mm"},
        {"t2m", "TEMP_AVE", "275.65", 2.5, "t2m (ERA5, K) converted from K to °C"}}},
      {"reanalysis_grid", {{"TP", "", "0.5", 12, "TP: no unit given: read as mm"}}},
      {"generic_csv", {{"tp", "", "0.5", 12, "tp: no unit given: read as mm"}}},
  };
  for (const Era5Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.columns.front().header);
    use_fixture_model("Nith");
    std::string csv = "valid_time,latitude,longitude";
    std::string map;
    for (const Column& col : c.columns) {
      csv += "," + col.header;
      if (!col.variable.empty()) map += std::string(map.empty() ? "" : ",") + "\"" + col.header + "\":\"" + col.variable + "\"";
    }
    csv += "\n";
    for (int i = 0; i < 10 * 24; ++i) {
      csv += day_text(i / 24) + (i % 24 < 10 ? " 0" : " ") + std::to_string(i % 24) + ":00:00,43.5,-80.75";
      for (const Column& col : c.columns) csv += "," + col.hourly;
      csv += "\n";
    }
    std::vector<FormPart> parts{file_part("era5_nith.csv", csv), text_part("source_kind", c.kind),
                                text_part("timestamp_col", "valid_time"), text_part("value_col", c.columns[0].header),
                                text_part("semantic_type", "precipitation"), text_part("gauge", std::string(kGauge)),
                                text_part("replace_shorter", "true")};
    if (!map.empty()) parts.push_back(text_part("column_map_json", "{" + map + "}"));

    auto preview = upload("/normalize-preview", parts);
    ASSERT_EQ(preview.status, 200) << preview.body;
    const json::value previewed = preview.json();
    for (const auto& series : previewed.at("dataset").at("series").as_array()) {
      for (const Column& col : c.columns) {
        if (series.at("source_column") != json::value(col.header)) continue;
        EXPECT_EQ(series.at("unit_note"), json::value(col.note)) << preview.body;
      }
    }

    auto written = upload("/prepare-raven-input", parts);
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.json().at("success"), true) << written.body;
    const std::string block = fragment("era5_nith_forcing.rvt");
    const auto names = parameters(block);
    const auto rows = block_rows(block);
    ASSERT_EQ(rows.size(), 10u) << block.substr(0, 400);
    for (const Column& col : c.columns) {
      // Raven names a daily mean TEMP_DAILY_AVE.
      const std::string variable = col.variable.empty()        ? "PRECIP"
                                   : col.variable == "TEMP_AVE" ? "TEMP_DAILY_AVE"
                                                                : col.variable;
      const auto k = static_cast<std::size_t>(std::find(names.begin(), names.end(), variable) - names.begin());
      ASSERT_LT(k, names.size()) << variable << " in " << block.substr(0, 400);
      for (const auto& row : rows) EXPECT_NEAR(row.at(k), col.daily, 1e-6) << col.header;
    }
    std::string records;
    for (const auto& e : fs::recursive_directory_iterator(data_dir()))
      if (e.path().string().ends_with(".provenance.json")) records += read_text(e.path());
    for (const Column& col : c.columns)
      EXPECT_NE(records.find(col.note), std::string::npos) << col.note << "\n" << records.substr(0, 1500);
    fs::remove_all(data_dir());
  }
}

// The national archive's daily layout in °F and inches over the whole of Nith's run: the
// written .rvt holds °C and mm, and the real Raven runs on it.
TEST_F(ImportUnits, AFileInFahrenheitAndInchesRunsInRaven) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  std::string csv = "Date/Time,Max Temp (°F),Min Temp (°F),Total Precip (in)\n";
  for (int i = 0; i < 731; ++i)
    csv += day_text(i) + "," + number(50 + i % 9) + "," + number(30 + i % 7) + "," + number((i % 4) * 0.1) + "\n";
  auto r = upload("/prepare-raven-input",
                  {file_part("STRATFORD_F.csv", csv), text_part("source_kind", "generic_csv"),
                   text_part("timestamp_col", "Date/Time"), text_part("value_col", "Total Precip (in)"),
                   text_part("semantic_type", "precipitation"),
                   text_part("column_map_json", R"j({"Max Temp (°F)":"TEMP_MAX","Min Temp (°F)":"TEMP_MIN"})j"),
                   text_part("gauge", std::string(kGauge))});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  const std::string block = fragment(std::string(r.json().at("artifacts").at(0).as_string()));
  const auto names = parameters(block);
  const auto rows = block_rows(block);
  ASSERT_EQ(rows.size(), 731u) << block.substr(0, 400);
  for (int i : {0, 5, 400, 730}) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const double expected = names[k] == "PRECIP"           ? (i % 4) * 0.1 * 25.4
                              : names[k].find("MAX") != std::string::npos ? (50 + i % 9 - 32) * 5.0 / 9.0
                                                                         : (30 + i % 7 - 32) * 5.0 / 9.0;
      EXPECT_NEAR(rows[static_cast<std::size_t>(i)].at(k), expected, 1e-6) << names[k] << " day " << i;
    }
  }
  EXPECT_NE(r.body.find("Max Temp (°F) converted from °F to °C"), std::string::npos) << r.body;

  const EngineProbe& raven = real_raven();
  if (!raven.path) GTEST_SKIP() << raven.why_not;
  const fs::path out = run_nith(*raven.path);
  const std::string errors = read_text(out / "Raven_errors.txt");
  EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << errors;
}

// ---- a date given twice ----

std::string climate_with_repeat() {
  std::string csv = "Date,Precip (mm),Tmax (C),Tmin (C)\n";
  for (int i = 0; i < 10; ++i) {
    csv += day_text(i) + "," + number(i) + "," + number(10 + i) + "," + number(i) + "\n";
    if (i == 4) csv += day_text(i) + ",15.0,30.0,4.0\n";  // the 5th day again, other values
    if (i == 6) csv += day_text(i) + "," + number(i) + "," + number(10 + i) + "," + number(i) + "\n";  // the same
  }
  return csv;
}

// A climate and a flow file that give a date twice: counted and listed at Quality with the
// values, the write refused until the user chooses, then written as chosen; equal rows
// are kept once. Never summed or averaged.
TEST_F(ImportUnits, ADateGivenTwiceIsListedAndWrittenAsChosen) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  const std::vector<FormPart> climate{text_part("column_map_json", R"j({"Tmax (C)":"TEMP_MAX","Tmin (C)":"TEMP_MIN"})j")};
  std::vector<FormPart> preview_parts{file_part("repeat.csv", climate_with_repeat()),
                                      text_part("source_kind", "generic_csv"), text_part("timestamp_col", "Date"),
                                      text_part("value_col", "Precip (mm)"),
                                      text_part("semantic_type", "precipitation"),
                                      text_part("column_map_json", R"j({"Tmax (C)":"TEMP_MAX","Tmin (C)":"TEMP_MIN"})j")};
  auto preview = upload("/normalize-preview", preview_parts);
  ASSERT_EQ(preview.status, 200) << preview.body;
  const json::value continuity = preview.json().at("continuity");
  EXPECT_EQ(continuity.at("series_reports").at(0).at("duplicate_timestamps"), 2) << preview.body;
  EXPECT_EQ(continuity.at("repeated_steps").at("equal"), 1);
  EXPECT_EQ(continuity.at("repeated_steps").at("differing"), 1);
  EXPECT_EQ(continuity.at("repeated_steps").at("listed").at(0),
            "2002-10-05 appears twice: PRECIP 4.0 and 15.0, TEMP_MAX 14.0 and 30.0");

  const auto before = files_under(workspace_);
  auto refused = write_forcing("repeat.csv", climate_with_repeat(), "Precip (mm)", R"j({"Tmax (C)":"TEMP_MAX","Tmin (C)":"TEMP_MIN"})j");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(detail_of(refused).find("2002-10-05 appears twice: PRECIP 4.0 and 15.0"), std::string::npos)
      << detail_of(refused);
  EXPECT_TRUE(files_under(workspace_) == before) << "a file of the project was written";

  for (const auto& [choice, precip, tmax] : {std::tuple{"first", 4.0, 14.0}, std::tuple{"last", 15.0, 30.0}}) {
    SCOPED_TRACE(choice);
    auto r = write_forcing("repeat.csv", climate_with_repeat(), "Precip (mm)", R"j({"Tmax (C)":"TEMP_MAX","Tmin (C)":"TEMP_MIN"})j",
                           {text_part("duplicates", choice)});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json().at("success"), true) << r.body;
    const auto rows = block_rows(fragment("repeat_forcing.rvt"));
    ASSERT_EQ(rows.size(), 10u) << fragment("repeat_forcing.rvt");
    EXPECT_EQ(rows[4], (std::vector<double>{precip, tmax, 4}));
    EXPECT_EQ(rows[6], (std::vector<double>{6, 16, 6}));
  }

  // A flow file with a day twice: the chosen value, never the mean.
  std::string flow = "Date,Flow (m3/s)\n";
  for (int i = 0; i < 5; ++i) flow += day_text(i) + "," + number(30 + i) + "\n";
  flow += day_text(2) + ",99.822\n";
  auto refused_flow = write_flow("flow_repeat.csv", flow);
  EXPECT_EQ(refused_flow.status, 400) << refused_flow.body;
  EXPECT_NE(detail_of(refused_flow).find("2002-10-03 appears twice: HYDROGRAPH 32.0 and 99.822"), std::string::npos)
      << detail_of(refused_flow);
  auto last = write_flow("flow_repeat.csv", flow, {text_part("duplicates", "last")});
  ASSERT_EQ(last.status, 200) << last.body;
  const auto rows = block_rows(fragment("observed_hydrograph_36.rvt"));
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[2].at(0), 99.822);
  auto invalid = write_flow("flow_repeat.csv", flow, {text_part("duplicates", "mean")});
  EXPECT_EQ(invalid.status, 400) << invalid.body;

  // Converted figures are listed as the .rvt would hold them, not with a double's last digits.
  std::string fahrenheit = "Date,Tmax (°F),Tmin (°F)\n";
  for (int i = 0; i < 5; ++i) fahrenheit += day_text(i) + ",39.0,20.0\n";
  fahrenheit += day_text(3) + ",99.0,20.0\n";
  auto listed = upload("/normalize-preview", {file_part("f_repeat.csv", fahrenheit), text_part("source_kind", "generic_csv"),
                                              text_part("timestamp_col", "Date"), text_part("value_col", "Tmax (°F)"),
                                              text_part("semantic_type", "temperature"),
                                              text_part("temperature_role", "max"),
                                              text_part("column_map_json", R"j({"Tmin (°F)":"TEMP_MIN"})j")});
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json().at("continuity").at("repeated_steps").at("listed").at(0),
            "2002-10-04 appears twice: TEMP_MAX 3.888888889 and 37.222222222")
      << listed.body;
}

// ---- observations as Raven reads them ----

// The observed column of Hydrographs.csv for a subbasin: its date, the field (empty for none).
std::vector<std::pair<std::string, std::string>> observed_column(const std::string& csv, const std::string& subbasin) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::size_t column = 0, k = 0;
  std::istringstream names(line);
  for (std::string cell; std::getline(names, cell, ','); ++k)
    if (cell == subbasin + " (observed) [m3/s]") column = k;
  EXPECT_NE(column, 0u) << line;
  std::vector<std::pair<std::string, std::string>> out;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    out.emplace_back(cells.size() > 1 ? cells[1] : "", column < cells.size() ? cells[column] : "");
  }
  return out;
}

// A flow file over part of Nith's run, one day of it empty: the block declares as many
// values as it holds, every day of the file and one blank after the last (without it Raven
// carries the last value a day further and scores it twice: seen with Raven 4.12), and the
// real Raven reads it without a word, each observation on the row of the day it ends.
TEST_F(ImportUnits, AnObservationFileIsReadByRavenOnTheSourcesDays) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  constexpr int kFirst = 100, kDays = 30, kEmpty = 112;
  std::string csv = "Date,Flow (m3/s)\n";
  for (int i = kFirst; i < kFirst + kDays; ++i) csv += day_text(i) + "," + (i == kEmpty ? "" : number(10 + i % 7)) + "\n";
  auto r = write_flow("flow_part.csv", csv);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  const std::string block = fragment("observed_hydrograph_36.rvt");
  const auto rows = block_rows(block);
  EXPECT_NE(block.find("  " + day_text(kFirst) + " 00:00:00 1.0 " + std::to_string(rows.size()) + "\n"), std::string::npos)
      << block.substr(0, 200);
  ASSERT_GE(rows.size(), static_cast<std::size_t>(kDays)) << block;
  for (int i = 0; i < kDays; ++i)
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].at(0), kFirst + i == kEmpty ? -1.2345 : 10 + (kFirst + i) % 7) << i;
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kDays) + 1) << block;
  EXPECT_EQ(rows.back().at(0), -1.2345);

  const EngineProbe& raven = real_raven();
  if (!raven.path) GTEST_SKIP() << raven.why_not;
  const fs::path out = run_nith(*raven.path);
  const std::string errors = read_text(out / "Raven_errors.txt");
  EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("time series points"), std::string::npos) << errors;
  // The row dated t holds the step that ends at t: the observation of the day before.
  std::map<std::string, std::string> expected;
  for (int i = kFirst; i < kFirst + kDays; ++i)
    if (i != kEmpty) expected[day_text(i + 1)] = number(10 + i % 7);
  for (const auto& [date, field] : observed_column(read_text(out / "run1_Hydrographs.csv"), "Sub36")) {
    const auto it = expected.find(date);
    if (it == expected.end()) EXPECT_EQ(field, "") << date;
    else EXPECT_DOUBLE_EQ(std::stod(field), std::stod(it->second)) << date;
  }
}

// ---- one clock ----

// A real-time hydrometric file on daylight time from 2003-04-06: hourly stamps switch from
// -05:00 to -04:00. Days are formed on -05:00: every day has its 24 hours, the switch is
// said, a day short of two hours is said with its count, and the last day, one hour long,
// is a gap rather than a daily value.
TEST_F(ImportUnits, OffsetsAreReadOnOneClockAndShortDaysAreSaid) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  std::string csv = "ID,Date,Discharge / D\xC3\xA9" "bit (cms)\n";
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // Standard-time hours 2003-04-04 00:00 to 2003-04-08 00:00 (one hour into the 8th); the
  // value of a standard-time day d is d.
  for (int d = 4; d <= 8; ++d)
    for (int h = 0; h < 24; ++h) {
      if (d == 8 && h > 0) break;
      if (d == 7 && (h == 10 || h == 11)) continue;  // two hours missing
      const bool daylight = d > 6 || (d == 6 && h >= 2);
      const int clock_hour = daylight ? h + 1 : h;
      const int clock_day = d + clock_hour / 24;
      csv += "02GA034,2003-04-" + two(clock_day) + "T" + two(clock_hour % 24) + ":00:00" +
             (daylight ? "-04:00" : "-05:00") + "," + number(d) + "\n";
    }
  auto preview = upload("/normalize-preview", {file_part("02GA034_hourly.csv", csv)});
  ASSERT_EQ(preview.status, 200) << preview.body;
  const std::string body = preview.body;
  EXPECT_NE(body.find("The file changes from \u221205:00 to \u221204:00 on 2003-04-06; its times are read in \u221205:00."),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("HYDROGRAPH: 1 day made from fewer than all 24 records of a day (the first 2003-04-07, 22 of 24)."),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("HYDROGRAPH: 1 day with under half of the 24 records of a day left as gaps"), std::string::npos)
      << body;

  auto r = upload("/prepare-raven-input", {file_part("02GA034_hourly.csv", csv), text_part("subbasin_id", "36")});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string block = fragment("observed_hydrograph_36.rvt");
  EXPECT_NE(block.find("2003-04-04 00:00:00"), std::string::npos) << block;
  const auto rows = block_rows(block);
  // 4, 5, 6, 7 April, each its own value; the hour of the 8th written as no day.
  ASSERT_GE(rows.size(), 4u) << block;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rows[static_cast<std::size_t>(k)].at(0), 4 + k) << block;
  EXPECT_EQ(block.find("\n  8\n"), std::string::npos) << block;

  // In UTC the days shift by five hours: the first standard day mixes two values.
  auto utc = upload("/normalize-preview", {file_part("02GA034_hourly.csv", csv), text_part("clock", "utc")});
  ASSERT_EQ(utc.status, 200) << utc.body;
  EXPECT_NE(utc.body.find("its times are read in UTC."), std::string::npos) << utc.body;
}

// ---- the fill that was chosen ----

// Each method offered for PRECIP fills its gap days with the method's values; a method not
// offered is refused by name and nothing is written.
TEST_F(ImportUnits, PrecipitationIsFilledByTheMethodOffered) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  std::string csv = "Date,Precip (mm)\n";
  const double values[] = {1, 3, 2, 5, -1, -1, -1, 2, 4, 3};
  for (int i = 0; i < 10; ++i) csv += day_text(i) + "," + (values[i] < 0 ? std::string() : number(values[i])) + "\n";

  auto preview = upload("/normalize-preview", {file_part("gaps.csv", csv), text_part("source_kind", "generic_csv"),
                                               text_part("timestamp_col", "Date"),
                                               text_part("semantic_type", "precipitation")});
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(json::write_compact(preview.json().at("continuity").at("series_reports").at(0).at("infill_methods")),
            R"(["zero","mean"])");

  const double mean = (1 + 3 + 2 + 5 + 2 + 4 + 3) / 7.0;
  for (const auto& [method, filled] : {std::pair{"zero", 0.0}, std::pair{"mean", mean}}) {
    SCOPED_TRACE(method);
    auto r = write_forcing("gaps.csv", csv, "Precip (mm)", "",
                           {text_part("infill_methods_json", std::string(R"({"PRECIP":")") + method + "\"}")});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json().at("success"), true) << r.body;
    const auto rows = block_rows(fragment("gaps_forcing.rvt"));
    ASSERT_EQ(rows.size(), 10u);
    for (int k = 4; k <= 6; ++k) EXPECT_NEAR(rows[static_cast<std::size_t>(k)].at(0), filled, 1e-6) << k;
    EXPECT_EQ(r.json().at("infill_audit").at(0).at("method"), method) << r.body;
  }
  const auto before = files_under(workspace_);
  auto linear = write_forcing("gaps.csv", csv, "Precip (mm)", "", {text_part("infill_methods_json", R"j({"PRECIP":"linear"})j")});
  EXPECT_EQ(linear.status, 400) << linear.body;
  EXPECT_EQ(detail_of(linear), "PRECIP cannot be filled with linear interpolation: choose zeros or the series mean.");
  EXPECT_TRUE(files_under(workspace_) == before) << "a file of the project was written";
}

}  // namespace
}  // namespace tolvane::testing
