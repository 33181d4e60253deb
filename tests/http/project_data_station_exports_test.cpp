// Station files as agencies export them, imported through the data routes: a second
// forcing import never takes a variable away from the gauge (and the real Raven still
// runs), the hourly climate and real-time hydrometric exports are read as what they are,
// metadata never becomes the value, day-first dates are read day first, and every refusal
// of a writing route leaves every file of the project as it was.
#include "support/data_routes.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// ---- generated exports ----

std::string two_digits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string quoted_row(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& c : cells) line += (line.empty() ? "\"" : ",\"") + c + "\"";
  return line + "\n";
}

// The daily climate export of `days` days of March 2005 at one station. Temperatures rise
// with the day; precipitation is `precip(day)` (an empty text leaves the cells empty, as a
// station without a rain gauge exports them).
std::string daily_climate(const std::string& station, int days, const std::function<std::string(int)>& precip) {
  std::string text = quoted_row(kClimateDailyColumns);
  for (int d = 1; d <= days; ++d) {
    const std::string p = precip(d);
    text += quoted_row({"-123.37", "54.48", station, "1096450", "2005-03-" + two_digits(d), "2005", "03",
                        two_digits(d), "", number_text(d + 2.0), "", number_text(d - 8.0), "", number_text(d - 3.0),
                        "", "", "", "", "", p, "", "", "", p, "", "", "", "", "", "", ""});
  }
  return text;
}

// The hourly climate export of March 2005 at one station, one row an hour, every cell
// quoted; `degree` is the degree sign as the file spells it. The temperature of hour h of
// day d is d - 5 + h / 2, the precipitation 0.5 mm an hour; `skip_hour` leaves one row out.
std::string hourly_climate(std::string_view degree, std::optional<std::pair<int, int>> skip_hour = std::nullopt) {
  const std::string c = "(" + std::string(degree) + "C)";
  std::string text = quoted_row(
      {"Longitude (x)", "Latitude (y)", "Station Name", "Climate ID", "Date/Time (LST)", "Year", "Month", "Day",
       "Time (LST)", "Temp " + c, "Temp Flag", "Dew Point Temp " + c, "Dew Point Temp Flag", "Rel Hum (%)",
       "Rel Hum Flag", "Precip. Amount (mm)", "Precip. Amount Flag", "Wind Dir (10s deg)", "Wind Dir Flag",
       "Wind Spd (km/h)", "Wind Spd Flag", "Visibility (km)", "Visibility Flag", "Stn Press (kPa)", "Stn Press Flag",
       "Hmdx", "Hmdx Flag", "Wind Chill", "Wind Chill Flag", "Weather"});
  for (int d = 1; d <= 31; ++d)
    for (int h = 0; h < 24; ++h) {
      if (skip_hour && skip_hour->first == d && skip_hour->second == h) continue;
      const std::string time = two_digits(h) + ":00";
      text += quoted_row({"-123.37", "54.48", "SALMON RIVER", "1096450", "2005-03-" + two_digits(d) + " " + time,
                          "2005", "03", two_digits(d), time, number_text(d - 5 + h / 2.0), "", "-9.0", "", "71", "",
                          "0.5", "", "27", "", "11", "", "24.1", "", "92.35", "", "", "", "", "", "NA"});
    }
  return text;
}

// The real-time hydrometric export of three days, a row every 5 minutes in Pacific
// standard time. Discharge is 10, 11 and 12 m3/s on the three local days and the water
// level 1.5, 1.6 and 1.7 m, so days taken in another time would mix them.
std::string real_time_hydrometric() {
  std::string text =
      "ID,Date,Water Level / Niveau d'eau (m),Grade,Symbol / Symbole,QA/QC,Discharge / D\xC3\xA9""bit (cms),Grade,"
      "Symbol / Symbole,QA/QC\n";
  for (int d = 1; d <= 3; ++d)
    for (int minute = 0; minute < 24 * 60; minute += 5) {
      const std::string stamp = "2021-03-0" + std::to_string(d) + "T" + two_digits(minute / 60) + ":" +
                                two_digits(minute % 60) + ":00-08:00";
      text += "08KC001," + stamp + "," + number_text(1.4 + d / 10.0) + ",,,1," + number_text(9.0 + d) + ",,,1\n";
    }
  return text;
}

// ---- the model, its files and the real Raven ----

std::optional<fs::path> real_raven() {
  const fs::path raven = tolvane::testing::shared_dir() / "engines" / "raven" / "Raven";
  if (!fs::exists(raven)) return std::nullopt;
  return raven;
}

// Runs a program in `cwd` with standard input closed and its output into `log`; its exit
// status.
int run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                const fs::path& log) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file under a folder with its content: two snapshots are equal when nothing was
// written, created or removed.
std::map<std::string, std::size_t> snapshot(const fs::path& root) {
  std::map<std::string, std::size_t> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? std::hash<std::string>{}(read_text(e.path())) : 0;
  return out;
}

std::string replaced(std::string text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

class StationExports : public DataRoutes {
 protected:
  // A writable copy of the Salmon River model, simulating March 2005.
  void use_salmon_model() const {
    use_fixture_model("Salmon_HBV");
    const fs::path rvi = model_dir() / "raven-hbv-salmon.rvi";
    std::string text = replaced(read_text(rvi), R"(:StartDate\s+\S+\s+\S+)", ":StartDate 2005-03-01 00:00:00");
    write_file(rvi, replaced(text, R"(:Duration\s+\S+)", ":Duration 30"));
  }

  HttpResponse prepare(const std::string& name, const std::string& bytes,
                       std::vector<FormPart> more = {}) const {
    more.insert(more.begin(), file_part(name, bytes));
    return upload("/prepare-raven-input", more);
  }

  // The real Raven's last line of Raven_errors.txt after a run of the model folder.
  std::string raven_verdict(const fs::path& raven, const std::string& stem) const {
    const fs::path out = workspace_ / "raven-out";
    fs::remove_all(out);
    fs::create_directories(out);
    run_program(raven, {stem, "-o", out.string() + "/"}, model_dir(), workspace_ / "raven-log.txt");
    const std::string errors = read_text(out / "Raven_errors.txt");
    return errors.find("SIMULATION COMPLETE") != std::string::npos ? "SIMULATION COMPLETE" : errors;
  }

  std::string fragment(const std::string& name) const { return read_text(model_dir() / name); }
};

std::string parameters_line(const std::string& block) {
  std::smatch m;
  return std::regex_search(block, m, std::regex(R"(:Parameters ([^\n]*))")) ? m[1].str() : "";
}

std::string warnings_of(const json::value& v) { return json::write_compact(v.at("warnings")); }

// ---- a second forcing import ----

// Three forcing imports into the Salmon model: the Write step's plan, asked before anything
// is written, is what the write then does; after each, every quantity the new file brings
// is read from it alone, what the older files give besides stays in use through files of
// their kept columns, the user's files are never written, and the real Raven runs.
TEST_F(StationExports, EachForcingImportTakesOverWhatItBringsAndKeepsTheRest) {
  TOLVANE_REQUIRE_FIXTURES();
  use_salmon_model();
  const std::string rvt = "raven-hbv-salmon.rvt";
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  const std::string meteo_kept = "Salmon_River_Near_Prince_George_meteo_daily_kept.rvt";
  const std::string meteo_text = read_text(model_dir() / meteo);
  const auto full_export = daily_climate("SALMON RIVER", 31, [](int d) { return number_text(d % 3); });

  const auto before = snapshot(model_dir());
  auto preview = upload("/normalize-preview", {file_part("en_climate_daily_BC_1096450_2005_P1D.csv", full_export)});
  ASSERT_EQ(preview.status, 200) << preview.body;
  const json::value plan = preview.json().at("write_plan");
  EXPECT_EQ(snapshot(model_dir()), before);
  EXPECT_EQ(plan.at("error"), nullptr);
  EXPECT_EQ(json::write_compact(plan.at("gauges").at(0).at("from_new")), R"(["TEMP_MAX","TEMP_MIN","TEMP_DAILY_AVE","PRECIP"])");
  EXPECT_EQ(json::write_compact(plan.at("gauges").at(0).at("kept")),
            R"([{"variable":"PET","file":")" + meteo + R"(","kept_in":")" + meteo_kept + R"("}])");
  EXPECT_EQ(json::write_compact(plan.at("gauges").at(0).at("dropped")),
            R"([{"variable":"RAINFALL","file":")" + meteo + R"(","replaced_by":["PRECIP"]},)"
            R"({"variable":"SNOWFALL","file":")" + meteo + R"(","replaced_by":["PRECIP"]},)"
            R"({"variable":"TEMP_DAILY_MIN","file":")" + meteo + R"(","replaced_by":["TEMP_MIN"]},)"
            R"({"variable":"TEMP_DAILY_MAX","file":")" + meteo + R"(","replaced_by":["TEMP_MAX"]}])");

  auto full = prepare("en_climate_daily_BC_1096450_2005_P1D.csv", full_export);
  ASSERT_EQ(full.status, 200) << full.body;
  ASSERT_EQ(full.json().at("success"), true) << full.body;
  EXPECT_EQ(full.json().at("gauges"), plan.at("gauges"));
  EXPECT_EQ(full.json().at("warnings"), plan.at("warnings"));
  EXPECT_EQ(parameters_line(fragment("SALMON_RIVER_forcing.rvt")), "TEMP_MAX TEMP_MIN TEMP_DAILY_AVE PRECIP");
  EXPECT_EQ(parameters_line(fragment(meteo_kept)), "PET");
  EXPECT_EQ(read_text(model_dir() / meteo), meteo_text);
  std::string main = read_text(model_dir() / rvt);
  EXPECT_EQ(main.find(":RedirectToFile " + meteo), std::string::npos) << main;
  EXPECT_LT(main.find(":RedirectToFile " + meteo_kept), main.find(":RedirectToFile SALMON_RIVER_forcing.rvt")) << main;

  // Only temperatures, from the same station: the fragment keeps the precipitation.
  auto temperatures = prepare("en_climate_daily_BC_1096450_2005_P1D.csv",
                              daily_climate("SALMON RIVER", 31, [](int) { return std::string(); }));
  ASSERT_EQ(temperatures.status, 200) << temperatures.body;
  ASSERT_EQ(temperatures.json().at("success"), true) << temperatures.body;
  const std::string kept = fragment("SALMON_RIVER_forcing.rvt");
  EXPECT_EQ(parameters_line(kept), "TEMP_MAX TEMP_MIN TEMP_DAILY_AVE PRECIP");
  EXPECT_NE(kept.find("\n  4 -6 -1 2\n"), std::string::npos) << kept.substr(0, 300);  // 2 March, precipitation 2 % 3
  EXPECT_NE(warnings_of(temperatures.json()).find("keeps PRECIP"), std::string::npos) << temperatures.body;

  // Only temperatures, from another station: the earlier fragment's precipitation alone
  // stays, in a file of its own.
  auto other = prepare("en_climate_daily_BC_1096999_2005_P1D.csv",
                       daily_climate("PRINCE GEORGE", 31, [](int) { return std::string(); }));
  ASSERT_EQ(other.status, 200) << other.body;
  ASSERT_EQ(other.json().at("success"), true) << other.body;
  EXPECT_NE(warnings_of(other.json()).find("PRECIP stays in use from SALMON_RIVER_forcing.rvt: its column is copied "
                                           "into SALMON_RIVER_forcing_kept.rvt"),
            std::string::npos)
      << other.body;
  EXPECT_EQ(parameters_line(fragment("SALMON_RIVER_forcing_kept.rvt")), "PRECIP");
  main = read_text(model_dir() / rvt);
  EXPECT_EQ(main.find(":RedirectToFile SALMON_RIVER_forcing.rvt"), std::string::npos) << main;
  for (const auto& linked : {meteo_kept, std::string("SALMON_RIVER_forcing_kept.rvt"), std::string("PRINCE_GEORGE_forcing.rvt")})
    // The fixture's CRLF line endings stay.
    EXPECT_NE(main.find("  :RedirectToFile " + linked + "\r\n"), std::string::npos) << linked << "\n" << main;

  // No quantity is given twice, so the model check has nothing to say of it.
  auto checked = server_.post_json("/api/diagnostics/validate", R"({"project_id":")" + id_ + R"("})");
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.body.find("\"forcing\""), std::string::npos) << checked.body;

  auto raven = real_raven();
  if (!raven) GTEST_SKIP() << "the real Raven is not beside the checkout (../shared/engines/raven/Raven)";
  if (run_program(*raven, {"-v"}, workspace_, workspace_ / "raven-version.txt") != 0)
    GTEST_SKIP() << "the real Raven does not start here (it needs libnetcdf19)";
  EXPECT_EQ(raven_verdict(*raven, "raven-hbv-salmon"), "SIMULATION COMPLETE");
  EXPECT_EQ(read_text(workspace_ / "raven-out" / "Raven_errors.txt").find("overwritten"), std::string::npos) << read_text(workspace_ / "raven-out" / "Raven_errors.txt");
}

// A maximum temperature missing next to a high minimum: the linear fill would put the
// maximum below the minimum, which Raven warns of on every such day. The filled day takes
// the minimum instead, the import says so, and the real Raven runs on it without a word.
TEST_F(StationExports, AFilledMaximumNeverLiesBelowItsMinimum) {
  TOLVANE_REQUIRE_FIXTURES();
  use_salmon_model();
  std::string file = daily_climate("SALMON RIVER", 31, [](int d) { return number_text(d % 3); });
  // 10 March: Max Temp missing (flagged M), Min Temp 14.5 against a fill of 12.
  const std::string day = R"("10","","12.0","","2.0",)";
  ASSERT_NE(file.find(day), std::string::npos);
  file.replace(file.find(day), day.size(), R"("10","","","M","14.5",)");

  auto written = prepare("en_climate_daily_BC_1096450_2005_P1D.csv", file);
  ASSERT_EQ(written.status, 200) << written.body;
  ASSERT_EQ(written.json().at("success"), true) << written.body;
  EXPECT_NE(warnings_of(written.json()).find("Filling the gaps would have put TEMP_MAX below TEMP_MIN on 1 day, the "
                                             "first 2005-03-10"),
            std::string::npos)
      << written.body;
  const std::string block = fragment("SALMON_RIVER_forcing.rvt");
  EXPECT_EQ(parameters_line(block), "TEMP_MAX TEMP_MIN TEMP_DAILY_AVE PRECIP");
  EXPECT_NE(block.find("\n  14.5 14.5 7 1\n"), std::string::npos) << block;

  auto raven = real_raven();
  if (!raven) GTEST_SKIP() << "the real Raven is not beside the checkout (../shared/engines/raven/Raven)";
  if (run_program(*raven, {"-v"}, workspace_, workspace_ / "raven-version.txt") != 0)
    GTEST_SKIP() << "the real Raven does not start here (it needs libnetcdf19)";
  EXPECT_EQ(raven_verdict(*raven, "raven-hbv-salmon"), "SIMULATION COMPLETE");
  const std::string log = read_text(workspace_ / "raven-out" / "Raven_errors.txt");
  EXPECT_EQ(log.find("max_temp<min_temp"), std::string::npos) << log;
}

// The daily export unquoted, as a spreadsheet saves it again, from 1985 to March 2005: large
// enough to be read by lines.
std::string long_unquoted_daily_climate() {
  using namespace std::chrono;
  std::string text = replaced(quoted_row(kClimateDailyColumns), "\"", "");
  for (sys_days d = sys_days{year{1985} / 1 / 1}; d <= sys_days{year{2005} / 3 / 31}; d += days{1}) {
    const year_month_day ymd{d};
    const std::string y = std::to_string(static_cast<int>(ymd.year()));
    const std::string m = two_digits(static_cast<int>(static_cast<unsigned>(ymd.month())));
    const int day_of_month = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const std::string p = number_text(day_of_month % 3);
    text += replaced(quoted_row({"-123.37", "54.48", "SALMON RIVER", "1096450", y + "-" + m + "-" + two_digits(day_of_month),
                                 y, m, two_digits(day_of_month), "", number_text(day_of_month + 2.0), "",
                                 number_text(day_of_month - 8.0), "", number_text(day_of_month - 3.0), "", "", "", "",
                                 "", p, "", "", "", p, "", "", "", "", "", "", ""}),
                     "\"", "");
  }
  return text;
}

// Two exports joined by hand, as a hydrologist joins a station's monthly or yearly files: the
// second's header row (after its byte-order mark) is neither data nor a second station, and
// the day both files hold is one date given twice, kept once.
TEST_F(StationExports, ExportsJoinedByHandAreReadAsOneExportOfTheirStation) {
  TOLVANE_REQUIRE_FIXTURES();
  use_salmon_model();
  const std::string quoted = daily_climate("SALMON RIVER", 31, [](int d) { return number_text(d % 3); });
  const std::string name = "en_climate_daily_BC_1096450_2005_P1D.csv";
  for (const auto& [mark, whole, first_day, days] :
       {std::tuple{std::string(), quoted, "2005-03-01", 31}, std::tuple{std::string("\xEF\xBB\xBF"), quoted, "2005-03-01", 31},
        std::tuple{std::string(), long_unquoted_daily_climate(), "1985-01-01", 7395}}) {
    SCOPED_TRACE((mark.empty() ? "without" : "with") + std::string(" a byte-order mark, from ") + first_day);
    const std::string header = whole.substr(0, whole.find('\n') + 1);
    auto line_of = [&](int d) { return whole.rfind('\n', whole.find("2005-03-" + two_digits(d))) + 1; };
    const std::string joined = whole.substr(0, line_of(17)) + mark + header + whole.substr(line_of(16));
    auto preview = upload("/normalize-preview", {file_part(name, joined)});
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_NE(preview.body.find("1 row repeating the header row was left out (files joined by hand repeat it)."),
              std::string::npos)
        << preview.body;
    EXPECT_EQ(preview.json().at("continuity").at("repeated_steps").at("equal"), 1) << preview.body;

    auto written = prepare(name, joined);
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.json().at("success"), true) << written.body;
    const std::string block = fragment("SALMON_RIVER_forcing.rvt");
    EXPECT_NE(block.find("  " + std::string(first_day) + " 00:00:00 1.0 " + std::to_string(days) + "\n"),
              std::string::npos)
        << block.substr(0, 200);
  }
}

// The catalogue names the model file each stored series went into, while it is there, so
// the data file view does not offer to attach it again.
TEST_F(StationExports, StoredSeriesNameTheModelFileTheyWentInto) {
  TOLVANE_REQUIRE_FIXTURES();
  use_salmon_model();
  auto r = prepare("en_climate_daily_BC_1096450_2005_P1D.csv",
                   daily_climate("SALMON RIVER", 31, [](int d) { return number_text(d % 3); }));
  ASSERT_EQ(r.status, 200) << r.body;
  auto wired_files = [&] {
    std::map<std::string, std::string> out;
    const auto catalog = get("/catalog");
    EXPECT_EQ(catalog.status, 200) << catalog.body;
    const json::value listing = catalog.json();
    for (const auto& f : listing.at("files").as_array())
      if (const auto* into = f.as_object().if_contains("raven_file"))
        out[std::string(f.at("name").as_string())] = std::string(into->as_string());
    return out;
  };
  const auto wired = wired_files();
  ASSERT_EQ(wired.size(), 4u) << get("/catalog").body;  // TEMP_MAX, TEMP_MIN, TEMP_AVE, PRECIP
  for (const auto& [name, into] : wired) EXPECT_EQ(into, "SALMON_RIVER_forcing.rvt") << name;
  fs::remove(model_dir() / "SALMON_RIVER_forcing.rvt");
  EXPECT_TRUE(wired_files().empty());
}

// ---- the hourly climate export ----

TEST_F(StationExports, TheHourlyClimateExportBecomesDailyStationForcing) {
  // The degree sign in UTF-8, read as Latin-1 and then written as UTF-8, and left out.
  for (std::string_view degree : {"\xC2\xB0", "\xC3\x82\xC2\xB0", ""}) {
    SCOPED_TRACE(std::string(degree));
    const std::string name = "en_climate_hourly_BC_1096450_03-2005_P1H.csv";
    auto detected = upload("/detect-source", {file_part(name, hourly_climate(degree))});
    ASSERT_EQ(detected.status, 200) << detected.body;
    const json::value profile = detected.json().at("profile");
    EXPECT_EQ(profile.at("source_kind"), "eccc_station");
    EXPECT_EQ(profile.at("station").at("name"), "SALMON RIVER");

    auto preview = upload("/normalize-preview", {file_part(name, hourly_climate(degree))});
    ASSERT_EQ(preview.status, 200) << preview.body;
    const json::value dataset = preview.json().at("dataset");
    EXPECT_EQ(dataset.at("timestep"), "D");
    std::vector<std::string> variables;
    for (const auto& s : dataset.at("series").as_array()) {
      variables.emplace_back(s.at("variable").as_string());
      EXPECT_EQ(s.at("record_count").to_number<int>(), 31) << s;
      EXPECT_EQ(s.at("start"), "2005-03-01T00:00:00");
    }
    EXPECT_EQ(variables, (std::vector<std::string>{"TEMP_MAX", "TEMP_MIN", "TEMP_AVE", "PRECIP"}));
    EXPECT_EQ(dataset.at("station").at("longitude").to_number<double>(), -123.37);
  }

  // The days' values: 1 March has the temperatures -4 ... 7.5 and 24 hours of 0.5 mm.
  auto r = prepare("en_climate_hourly_BC_1096450_03-2005_P1H.csv", hourly_climate("\xC2\xB0"));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  const std::string block = fragment("SALMON_RIVER_forcing.rvt");
  EXPECT_EQ(parameters_line(block), "TEMP_MAX TEMP_MIN TEMP_DAILY_AVE PRECIP");
  EXPECT_NE(block.find("  2005-03-01 00:00:00 1.0 31\n"), std::string::npos) << block.substr(0, 200);
  EXPECT_NE(block.find(":Units deg_C deg_C deg_C mm/d\n  7.5 -4 1.75 12\n"), std::string::npos)
      << block.substr(0, 200);
  EXPECT_EQ(block.find("-123"), std::string::npos);
}

TEST_F(StationExports, AnHourLeftOutOfTheHourlyExportIsAGapOfItsDay) {
  const std::string file = hourly_climate("\xC2\xB0", std::pair{10, 5});
  auto refused = prepare("en_climate_hourly_BC_1096450_03-2005_P1H.csv", file, {text_part("apply_infill", "false")});
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.json().at("success"), false) << refused.body;
  EXPECT_NE(refused.body.find("PRECIP"), std::string::npos);

  auto filled = prepare("en_climate_hourly_BC_1096450_03-2005_P1H.csv", file);
  ASSERT_EQ(filled.status, 200) << filled.body;
  ASSERT_EQ(filled.json().at("success"), true) << filled.body;
  // The short day is said with its count, for the total left a gap too.
  for (const std::string said :
       {"TEMP_MAX: 1 day made from fewer than all 24 records of a day (the first 2005-03-10, 23 of 24).",
        "PRECIP: 1 day with fewer than all 24 records of a day left as gaps, not daily values (the first 2005-03-10, "
        "23 of 24)."})
    EXPECT_NE(filled.body.find(said), std::string::npos) << said << "\n" << filled.body;
  // The temperatures of 10 March come from its 23 hours: the maximum 16.5 stays.
  EXPECT_NE(fragment("SALMON_RIVER_forcing.rvt").find("\n  16.5 5 "), std::string::npos);
}

// ---- the real-time hydrometric export ----

TEST_F(StationExports, TheRealTimeHydrometricExportGivesDailyFlowAndLevelInItsOwnTime) {
  const std::string name = "08KC001_QR_20210301.csv";
  auto detected = upload("/detect-source", {file_part(name, real_time_hydrometric())});
  ASSERT_EQ(detected.status, 200) << detected.body;
  EXPECT_EQ(detected.json().at("profile").at("source_kind"), "wsc_historical");

  auto preview = upload("/normalize-preview", {file_part(name, real_time_hydrometric())});
  ASSERT_EQ(preview.status, 200) << preview.body;
  const json::value dataset = preview.json().at("dataset");
  const auto& series = dataset.at("series").as_array();
  ASSERT_EQ(series.size(), 2u) << preview.body;
  EXPECT_EQ(series[0].at("variable"), "HYDROGRAPH");
  EXPECT_EQ(series[0].at("unit"), "m3/s");
  EXPECT_EQ(series[1].at("variable"), "STAGE");
  EXPECT_EQ(series[1].at("unit"), "m");
  for (const auto& s : series) {
    EXPECT_EQ(s.at("record_count").to_number<int>(), 3);
    EXPECT_EQ(s.at("start"), "2021-03-01T00:00:00");
    EXPECT_EQ(s.at("role"), "observation");
  }

  auto r = prepare(name, real_time_hydrometric());
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  EXPECT_NE(fragment("observed_hydrograph_1.rvt").find("m3/s\n  2021-03-01 00:00:00 1.0 4\n  10\n  11\n  12\n"),
            std::string::npos)
      << fragment("observed_hydrograph_1.rvt");
}

// A hydrometric export of 20 days imported into the Salmon model in place of its own flows:
// the file declares the rows it holds, the observed days and one closing blank day, and the
// real Raven reads it without a word and scores only the days observed. Without the blank
// day Raven carries the last flow one day further and scores it.
TEST_F(StationExports, TheObservedFlowFileDeclaresItsRowsAndRavenScoresOnlyTheDaysObserved) {
  TOLVANE_REQUIRE_FIXTURES();
  use_salmon_model();
  const fs::path rvt = model_dir() / "raven-hbv-salmon.rvt";
  write_file(rvt, replaced(read_text(rvt), R"(:RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt)",
                           "# the model's own flows are left out"));
  std::string file = "ID,PARAM,Date,Value,SYM\n";
  for (int d = 1; d <= 20; ++d) file += "08KC001,1,2005-03-" + two_digits(d) + "," + number_text(100.0 + d) + ",\n";
  auto written = prepare("08KC001_Q.csv", file);
  ASSERT_EQ(written.status, 200) << written.body;
  ASSERT_EQ(written.json().at("success"), true) << written.body;
  const std::string block = fragment("observed_hydrograph_1.rvt");
  std::smatch head;
  ASSERT_TRUE(std::regex_search(block, head, std::regex(R"(\n  2005-03-01 00:00:00 1.0 (\d+)\n)"))) << block;
  const std::size_t rows = static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) - 3;
  EXPECT_EQ(std::stoul(head[1].str()), rows) << block;

  auto raven = real_raven();
  if (!raven) GTEST_SKIP() << "the real Raven is not beside the checkout (../shared/engines/raven/Raven)";
  if (run_program(*raven, {"-v"}, workspace_, workspace_ / "raven-version.txt") != 0)
    GTEST_SKIP() << "the real Raven does not start here (it needs libnetcdf19)";
  EXPECT_EQ(raven_verdict(*raven, "raven-hbv-salmon"), "SIMULATION COMPLETE");
  const std::string log = read_text(workspace_ / "raven-out" / "Raven_errors.txt");
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // Each row shows the observation of the step that ends at its time: 2 to 21 March.
  std::vector<std::string> observed_on;
  std::istringstream hydrographs(read_text(workspace_ / "raven-out" / "Hydrographs.csv"));
  std::string line;
  std::getline(hydrographs, line);
  ASSERT_NE(line.find("(observed)"), std::string::npos) << line;
  while (std::getline(hydrographs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto comma = line.rfind(',');
    if (comma != std::string::npos && comma + 1 < line.size()) observed_on.push_back(line.substr(line.find(',') + 1, 10));
  }
  ASSERT_EQ(observed_on.size(), 20u) << observed_on.size();
  EXPECT_EQ(observed_on.front(), "2005-03-02");
  EXPECT_EQ(observed_on.back(), "2005-03-21");
}

// ---- no metadata as the value ----

TEST_F(StationExports, StationMetadataIsNeverTheValueAndNegativePrecipitationIsRefused) {
  auto table = [](const std::string& extra_header, const std::function<std::string(int)>& extra) {
    std::string text = "Station ID,Latitude,Longitude,Elevation (m),Timestamp,Year,Month,Day,Hour,Rain (mm)" +
                       extra_header + "\n";
    for (int d = 1; d <= 5; ++d)
      text += "1096450,54.48,-123.37,691,2005-03-0" + std::to_string(d) + ",2005,3," + std::to_string(d) + ",0," +
              number_text(d) + extra(d) + "\n";
    return text;
  };
  auto one = upload("/normalize-preview", {file_part("rain.csv", table("", [](int) { return std::string(); }))});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json().at("dataset").at("series").at(0).at("source_column"), "Rain (mm)");

  const std::string two = table(",Snow (cm)", [](int) { return std::string(",0.0"); });
  expect_detail(upload("/normalize-preview", {file_part("rain.csv", two)}), 400,
                "Choose the value column: Rain (mm), Snow (cm).");
  auto chosen = upload("/normalize-preview", {file_part("rain.csv", two), text_part("value_col", "Snow (cm)")});
  ASSERT_EQ(chosen.status, 200) << chosen.body;

  const std::string negative = "timestamp,value\n2005-03-01,1\n2005-03-02,-2.5\n2005-03-03,0\n2005-03-04,-1\n";
  const std::string refusal =
      "PRECIP has 2 negative values, the first on 2005-03-02 (-2.5 in column \"value\"). Precipitation cannot be "
      "negative: choose the column that holds it.";
  expect_detail(upload("/normalize-preview", {file_part("rain.csv", negative)}), 400, refusal);
  const auto before = snapshot(workspace_);
  expect_detail(prepare("rain.csv", negative), 400, refusal);
  EXPECT_EQ(snapshot(workspace_), before);
}

// ---- day-first dates ----

TEST_F(StationExports, DayFirstDatesAreReadDayFirstForTheWholeColumn) {
  auto march = [](int last_day, const std::string& bad = "") {
    std::string text = "date,rain\n";
    for (int d = 1; d <= last_day; ++d) text += two_digits(d) + "/03/2021," + std::to_string(d % 4) + "\n";
    return text + bad;
  };
  struct Case {
    std::string name;
    std::string file;
    std::string end;
    std::string warning;
  };
  const Case cases[] = {
      {"a day above 12", march(31), "2021-03-31T00:00:00", "are read day first (dd/mm/yyyy): a first field is above 12"},
      {"every date fits both", march(12), "2021-03-12T00:00:00", "fit both orders; they are read day first"},
      {"month first", "date,rain\n03/01/2021,1\n03/13/2021,2\n", "2021-03-13T00:00:00",
       "are read month first (mm/dd/yyyy): a second field is above 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload("/normalize-preview", {file_part("rain.csv", c.file)});
    ASSERT_EQ(r.status, 200) << r.body;
    const json::value s = r.json().at("dataset").at("series").at(0);
    EXPECT_EQ(s.at("end"), json::value(c.end));
    EXPECT_NE(warnings_of(r.json().at("profile")).find(c.warning), std::string::npos) << r.body;
  }
  auto whole = upload("/normalize-preview", {file_part("rain.csv", march(31))});
  EXPECT_EQ(whole.json().at("dataset").at("series").at(0).at("record_count").to_number<int>(), 31);

  // One unreadable date in 200 rows is counted and named; 2 in 100 refuse the file.
  std::string long_file = "date,rain\n";
  for (int d = 0; d < 199; ++d) long_file += "2021-01-01 " + two_digits(d / 60 % 24) + ":" + two_digits(d % 60) + ",1\n";
  auto counted = prepare("rain.csv", long_file + "n/a,1\n");
  ASSERT_EQ(counted.status, 200) << counted.body;
  EXPECT_NE(warnings_of(counted.json()).find("1 of the 200 rows have no readable date in column \\\"date\\\" (the "
                                             "first: \\\"n/a\\\"); they were left out."),
            std::string::npos)
      << counted.body;
  const auto before = snapshot(workspace_);
  expect_detail(prepare("rain2.csv", march(31, "32/03/2021,1\n")), 400,
                "1 of the 32 rows have no readable date in column \"date\" (the first: \"32/03/2021\"); more than 1 % "
                "cannot be read, so the file is refused.");
  EXPECT_EQ(snapshot(workspace_), before);
}

// ---- a refusal writes nothing ----

TEST_F(StationExports, EveryRefusalOfAWritingRouteLeavesEveryFileAsItWas) {
  write_file(model_dir() / "model.rvi", ":StartDate 2005-03-01 00:00:00\n:Duration 3\n");
  write_file(model_dir() / "model.rvh", ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID\n  1 basin -1\n:EndSubBasins\n");
  write_file(model_dir() / "model.rvt",
             ":Gauge rain_gauge\n  :MultiData\n  2005-03-01 00:00:00 1.0 2\n  :Parameters PRECIP\n  :Units mm/d\n  1\n"
             "  2\n:EndGauge\n");
  store_data_file("rain.csv", "timestamp,value\n2005-03-01,1\n2005-03-03,2\n");
  store_data_file("tmax.csv", "timestamp,value\n2006-03-01,1\n2006-03-02,2\n");
  const std::string rain = "timestamp,value\n2005-03-01,1\n2005-03-02,2\n";

  struct Refusal {
    std::string name;
    std::function<HttpResponse()> send;
    int status;
    std::string detail;
  };
  const std::vector<Refusal> refusals = {
      {"the gauge's block has no end line", [&] { return prepare("rain_gauge.csv", rain); }, 400,
       "The :MultiData block in the gauge of model.rvt has no end line."},
      {"an unknown subbasin", [&] { return prepare("05BB001.csv", std::string(kHydrometricDaily), {text_part("subbasin_id", "7")}); },
       400, "The model has no subbasin 7. Its subbasins are 1."},
      {"forcing with a gap, infill off",
       [&] {
         return prepare("rain_gauge.csv", "timestamp,value\n2005-03-01,1\n2005-03-03,2\n",
                        {text_part("apply_infill", "false")});
       },
       200, ""},
      {"an import without its column",
       [&] {
         return upload("/import", {file_part("rain.csv", rain), text_part("timestamp_col", "timestamp"),
                                   text_part("value_col", "flow")});
       },
       400, ""},
      {"an import with unreadable dates",
       [&] {
         return upload("/import", {file_part("rain.csv", rain + "31/02/2005,3\n"), text_part("timestamp_col", "timestamp"),
                                   text_part("value_col", "value")});
       },
       400,
       "1 of the 3 rows have no readable date in column \"timestamp\" (the first: \"31/02/2005\"); more than 1 % "
       "cannot be read, so the file is refused."},
      {"attaching a file with a missing day",
       [&] { return post("/attach-to-model", R"({"source_file":"rain.csv"})"); }, 400, ""},
      {"attaching under the main file's name",
       [&] { return post("/attach-to-model", R"({"source_file":"tmax.csv","target_name":"model.rvt"})"); }, 409,
       "model.rvt is the main RVT. Choose a different output name."},
      {"merging files that do not overlap",
       [&] { return post("/merge-forcing", R"({"precip_file":"rain.csv","temp_max_file":"tmax.csv"})"); }, 400,
       "The forcing files don't overlap in time."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto before = snapshot(workspace_);
    const HttpResponse r = refusal.send();
    EXPECT_EQ(r.status, refusal.status) << r.body;
    if (r.status == 200) {
      EXPECT_EQ(r.json().at("success"), false) << r.body;
    }
    if (!refusal.detail.empty()) {
      EXPECT_EQ(detail_of(r), refusal.detail);
    }
    EXPECT_EQ(snapshot(workspace_), before);
  }
}

}  // namespace
}  // namespace tolvane::testing
