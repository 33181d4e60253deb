// Station exports that hold more than one station, or open with a title line, through the
// data routes of the real server: the rows of two stations are never one series (the file
// is refused until one station is chosen, and each chosen station is written alone to its
// gauge, which the real Raven runs on), a hydrometric download's title line is not taken
// for its header, and the days the agencies flag are said with their count and first day.
#include "support/data_routes.hpp"
#include "support/folder_contents.hpp"
#include "support/real_engines.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string quoted_crlf_row(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& c : cells) line += (line.empty() ? "\"" : ",\"") + c + "\"";
  return line + "\r\n";
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string date_of(int day_from_start) {
  const year_month_day d{sys_days{2002y / October / 1} + days{day_from_start}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

struct ClimateStation {
  std::string name, climate_id, longitude, latitude;
  // The day's precipitation and its flag; an empty text leaves the cell empty.
  std::pair<std::string, std::string> (*precip)(int day);
  double warmer;
};

// The precipitation the export holds for the station, in mm.
double precip_total(const ClimateStation& s, int days_count) {
  double total = 0;
  for (int d = 0; d < days_count; ++d)
    if (const std::string p = s.precip(d).first; !p.empty()) total += std::stod(p);
  return total;
}

// The daily climate export of the archive, as it is downloaded: a byte-order mark, CRLF
// line ends, every cell quoted; the rows of each station follow those of the one before.
std::string daily_climate(const std::vector<ClimateStation>& stations, int days_count) {
  std::string text = std::string(kBom) + quoted_crlf_row(kClimateDailyColumns);
  for (const ClimateStation& s : stations)
    for (int d = 0; d < days_count; ++d) {
      const std::string date = date_of(d);
      const double max = 15.0 - d * 0.1 + s.warmer;
      const auto [p, p_flag] = s.precip(d);
      const std::string max_flag = d == 12 || d == 40 ? "E" : "";
      text += quoted_crlf_row({s.longitude, s.latitude, s.name, s.climate_id, date, date.substr(0, 4),
                               date.substr(5, 2), date.substr(8, 2), "", one_decimal(max), max_flag,
                               one_decimal(max - 8), "", one_decimal(max - 4), "", "", "", "", "", p, p_flag, "", "",
                               p, p_flag, "", "", "", "", "", ""});
    }
  return text;
}

const ClimateStation kStratford{"STRATFORD WWTP", "6148105", "-81.00", "43.37",
                                [](int d) -> std::pair<std::string, std::string> {
                                  if (d % 30 == 3) return {"0.0", "T"};
                                  return {one_decimal(d % 5 == 0 ? 2.4 + d % 3 : d % 7 == 0 ? 0.6 : 0.0), ""};
                                },
                                0.0};
const ClimateStation kGlenAllan{"GLEN ALLAN", "6142810", "-80.71", "43.68",
                                [](int d) -> std::pair<std::string, std::string> {
                                  if (d == 20) return {"", "M"};
                                  return {one_decimal(d % 4 == 0 ? 1.8 : 0.0), ""};
                                },
                                1.0};

constexpr int kDays = 182;
constexpr std::string_view kTwoStations = "en_climate_daily_ON_two_stations_P1D.csv";
const std::string kStationsSentence =
    "This file holds 2 stations: STRATFORD WWTP (Climate ID 6148105, 43.37, \u221281.00) and GLEN ALLAN (Climate ID "
    "6142810, 43.68, \u221280.71).";

// The sum of one column of the :MultiData block of a Raven forcing file.
double column_total(const std::string& block, const std::string& variable) {
  std::istringstream in(block);
  std::string line;
  std::optional<std::size_t> at;
  bool values = false;
  double total = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.empty()) continue;
    if (w[0] == ":Parameters") {
      for (std::size_t k = 1; k < w.size(); ++k)
        if (w[k] == variable) at = k - 1;
    } else if (w[0] == ":Units") {
      values = true;
    } else if (w[0].starts_with(":")) {
      values = false;
    } else if (values && at && *at < w.size()) {
      total += std::stod(w[*at]);
    }
  }
  return total;
}

std::string written_file(const HttpResponse& r) {
  std::smatch m;
  const std::string message(r.json().at("message").as_string());
  return std::regex_search(message, m, std::regex(R"(^Wrote (\S+))")) ? m[1].str() : "";
}

std::string warnings_text(const json::value& v) { return json::write_compact(v.at("warnings")); }

class Stations : public DataRoutes {
 protected:
  // A writable copy of the Nith model, simulating the half year the exports cover.
  void use_nith_model() const {
    use_fixture_model("Nith");
    const fs::path rvi = model_dir() / "Nith.rvi";
    write_file(rvi, std::regex_replace(files::read_file(rvi), std::regex(R"(:Duration\s+\d+)"),
                                       ":Duration " + std::to_string(kDays)));
  }

  HttpResponse prepare(const std::string& bytes, std::vector<FormPart> more = {}) const {
    more.insert(more.begin(), file_part(std::string(kTwoStations), bytes));
    return upload("/prepare-raven-input", more);
  }

  // Raven_errors.txt of a run of the real Raven on the model folder.
  std::string raven_errors(const std::string& raven) const {
    const fs::path out = workspace_ / "raven-out";
    fs::remove_all(out);
    fs::create_directories(out);
    real_engines_detail::run_shell("cd " + real_engines_detail::quoted(model_dir()) + " && " +
                                   real_engines_detail::quoted(raven) + " Nith -o " +
                                   real_engines_detail::quoted(out.string() + "/"));
    return files::read_file(out / "Raven_errors.txt");
  }
};

// 182 days of Stratford followed by 182 days of Glen Allan: Identify names both stations,
// every route refuses the file until one is chosen and writes nothing, and each station
// chosen is written alone to its own gauge: the written precipitation is that station's,
// never the sum of both, and the real Raven runs on what was written.
TEST_F(Stations, TwoStationsInOneFileAreNeverOneSeries) {
  TOLVANE_REQUIRE_FIXTURES();
  use_nith_model();
  const std::string file = daily_climate({kStratford, kGlenAllan}, kDays);

  auto detected = upload("/detect-source", {file_part(std::string(kTwoStations), file)});
  ASSERT_EQ(detected.status, 200) << detected.body;
  const json::value profile = detected.json().at("profile");
  EXPECT_EQ(profile.at("source_kind"), "eccc_station");
  const auto& said = profile.at("warnings").as_array();
  EXPECT_TRUE(!said.empty() && said[0] == json::value(kStationsSentence)) << detected.body;
  const json::value* listed = profile.as_object().if_contains("stations");
  EXPECT_TRUE(listed && listed->as_array().size() == 2) << detected.body;
  if (listed && listed->as_array().size() == 2) {
    EXPECT_EQ(listed->at(1).at("id"), "6142810");
    EXPECT_EQ(listed->at(1).at("rows").to_number<int>(), kDays);
  }

  const auto before = files_under(workspace_);
  const std::string refusal =
      kStationsSentence + " Choose the station to import: the rows of two stations are never one series.";
  expect_detail(upload("/normalize-preview", {file_part(std::string(kTwoStations), file)}), 400, refusal);
  expect_detail(prepare(file), 400, refusal);
  expect_detail(upload("/import", {file_part(std::string(kTwoStations), file), text_part("timestamp_col", "Date/Time"),
                                   text_part("value_col", "Total Precip (mm)")}),
                400, refusal);
  expect_detail(prepare(file, {text_part("station", "6140000")}), 400,
                "This file holds no station \"6140000\". " + kStationsSentence);
  EXPECT_EQ(files_under(workspace_), before);

  struct Pick {
    std::string station, gauge;
    const ClimateStation* expected;
  };
  const Pick picks[] = {{"6148105", "Stratford WWTP EC Climate Station", &kStratford},
                        {"glen allan", "Glen Allan EC Climate Station", &kGlenAllan}};
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.station);
    auto preview = upload("/normalize-preview", {file_part(std::string(kTwoStations), file),
                                                 text_part("station", pick.station)});
    ASSERT_EQ(preview.status, 200) << preview.body;
    const json::value dataset = preview.json().at("dataset");
    EXPECT_EQ(dataset.at("station").at("name"), json::value(pick.expected->name));
    for (const auto& s : dataset.at("series").as_array()) EXPECT_EQ(s.at("record_count").to_number<int>(), kDays) << s;
    EXPECT_NE(warnings_text(preview.json().at("profile")).find("only " + pick.expected->name + " (Climate ID " +
                                                               pick.expected->climate_id + ", "),
              std::string::npos)
        << preview.body;

    auto written = prepare(file, {text_part("station", pick.station), text_part("gauge", pick.gauge)});
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.json().at("success"), true) << written.body;
    const std::string block = files::read_file(model_dir() / written_file(written));
    EXPECT_NEAR(column_total(block, "PRECIP"), precip_total(*pick.expected, kDays), 1e-6) << block.substr(0, 400);
    EXPECT_NE(block.find(" 1.0 " + std::to_string(kDays) + "\n"), std::string::npos) << block.substr(0, 400);
  }
  const std::string main = files::read_file(model_dir() / "Nith.rvt");
  EXPECT_NE(main.find(":RedirectToFile STRATFORD_WWTP_forcing.rvt"), std::string::npos) << main;
  EXPECT_NE(main.find(":RedirectToFile GLEN_ALLAN_forcing.rvt"), std::string::npos) << main;

  const EngineProbe& raven = real_raven();
  TOLVANE_REQUIRE_REAL_ENGINE(raven);
  const std::string errors = raven_errors(*raven.path);
  EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << errors;
}

// The hydrometric download as it comes: a title line, then the quoted header and rows with
// CRLF ends. It is read without the user setting rows to skip, and the days its symbol
// column marks B (backwater) are said with their count and first day; two station numbers
// in one download are two stations.
TEST_F(Stations, AHydrometricDownloadIsReadPastItsTitleWithItsFlagsSaid) {
  auto download = [](const std::vector<std::string>& ids) {
    std::string text = std::string(kBom) + " Daily Discharge (m\xC2\xB3/s) - NITH RIVER AT NEW HAMBURG (02GA034)\r\n" +
                       quoted_crlf_row({"ID", "PARAM", "Date", "Value", "SYM"});
    for (const std::string& id : ids)
      for (int d = 0; d < 90; ++d)
        text += quoted_crlf_row({id, "1", date_of(d), one_decimal(4.0 + d % 9), d >= 70 && d < 75 ? "B" : ""});
    return text;
  };
  const std::string name = "02GA034_Daily_Flow_ts.csv";
  auto detected = upload("/detect-source", {file_part(name, download({"02GA034"}))});
  ASSERT_EQ(detected.status, 200) << detected.body;
  EXPECT_EQ(json::write_compact(detected.json().at("profile").at("detected_columns")),
            R"(["ID","PARAM","Date","Value","SYM"])");
  EXPECT_EQ(detected.json().at("profile").at("source_kind"), "wsc_historical");

  auto preview = upload("/normalize-preview", {file_part(name, download({"02GA034"}))});
  ASSERT_EQ(preview.status, 200) << preview.body;
  const json::value series = preview.json().at("dataset").at("series").at(0);
  EXPECT_EQ(series.at("variable"), "HYDROGRAPH");
  EXPECT_EQ(series.at("source_column"), "Value");
  EXPECT_EQ(series.at("record_count").to_number<int>(), 90);
  const std::string warnings = warnings_text(preview.json().at("profile"));
  EXPECT_NE(warnings.find("The first line, \\\"Daily Discharge (m\xC2\xB3/s) - NITH RIVER AT NEW HAMBURG (02GA034)\\\", "
                          "is a title: the header is read from the line after it."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("Value: 5 days flagged B (backwater: ice or weeds affected the water level, the first "
                          "2002-12-10); their values are written as the Water Survey of Canada gives them."),
            std::string::npos)
      << warnings;

  const std::string two = download({"02GA034", "02GA010"});
  expect_detail(upload("/normalize-preview", {file_part(name, two)}), 400,
                "This file holds 2 stations: 02GA034 and 02GA010. Choose the station to import: the rows of two "
                "stations are never one series.");
  auto one = upload("/normalize-preview", {file_part(name, two), text_part("station", "02GA010")});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json().at("dataset").at("series").at(0).at("record_count").to_number<int>(), 90);
  EXPECT_EQ(one.json().at("dataset").at("station").at("station_id"), "02GA010");
}

// The climate archive's flags T (trace) and E (estimated) are said in the quality step with
// their count and first day, for the station imported.
TEST_F(Stations, TheClimateArchivesFlagsAreSaidWithTheirFirstDay) {
  auto preview = upload("/normalize-preview", {file_part("en_climate_daily_ON_6148105_P1D.csv",
                                                         daily_climate({kStratford}, kDays))});
  ASSERT_EQ(preview.status, 200) << preview.body;
  const std::string warnings = warnings_text(preview.json().at("profile"));
  EXPECT_NE(warnings.find("Max Temp (\xC2\xB0""C): 2 days flagged E (estimated by ECCC, the first 2002-10-13); their "
                          "values are written as ECCC gives them."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("Total Precip (mm): 6 days flagged T (trace: too little precipitation to measure, the "
                          "first 2002-10-04); their values are written as ECCC gives them."),
            std::string::npos)
      << warnings;
}

}  // namespace
}  // namespace tolvane::testing
