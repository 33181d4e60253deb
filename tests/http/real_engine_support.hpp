#pragma once
// The real Raven through the real server: what Raven wrote into its output folder, the
// engine processes a case may have left behind, and the fixture of the cases that run it.
// Every model is a fresh copy of a fixture folder; each case skips with the reason where
// Raven is absent or does not start, and after each case no engine process is left in the
// case's folders.
#include "calibration_support.hpp"
#include "services/project_store/project_store.hpp"
#include "support/process_files.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

namespace fs = std::filesystem;

// ---- what Raven wrote ----------------------------------------------------------------------

inline std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  return out;
}

inline std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The output file whose name ends with `ending` ("Diagnostics.csv" also finds
// "run1_Diagnostics.csv"), or an empty path.
inline fs::path output_file(const fs::path& dir, std::string_view ending) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().ends_with(ending)) return e.path();
  return {};
}

// The program's name of each score Raven writes into Diagnostics.csv.
inline const std::map<std::string, std::string> kScoreOf = {
    {"DIAG_NASH_SUTCLIFFE", "NSE"}, {"DIAG_RMSE", "RMSE"},   {"DIAG_PCT_BIAS", "PBIAS"},
    {"DIAG_KLING_GUPTA", "KGE"},    {"DIAG_LOG_NASH", "LOG_NSE"}, {"DIAG_R2", "R2"}};

// One row of Raven's Diagnostics.csv: the observation file and each score as printed.
struct DiagnosticsRow {
  std::string series, file;
  std::map<std::string, double> scores;  // by the program's name
};

inline std::vector<DiagnosticsRow> diagnostics(const fs::path& output_dir) {
  std::vector<DiagnosticsRow> rows;
  auto file = output_file(output_dir, "Diagnostics.csv");
  if (file.empty()) return rows;
  auto lines = lines_of(file);
  if (lines.empty()) return rows;
  const auto header = split(lines[0], ',');
  for (std::size_t l = 1; l < lines.size(); ++l) {
    auto cells = split(lines[l], ',');
    if (cells.size() < 2) continue;
    DiagnosticsRow row{cells[0], cells[1], {}};
    for (std::size_t i = 2; i < std::min(cells.size(), header.size()); ++i)
      if (auto it = kScoreOf.find(header[i]); it != kScoreOf.end()) row.scores[it->second] = std::stod(cells[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ERROR lines of Raven's own log.
inline std::vector<std::string> raven_errors(const fs::path& output_dir) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(output_dir / "Raven_errors.txt"))
    if (line.starts_with("ERROR")) out.push_back(line);
  return out;
}

// Raven's log of the last run: one that did not complete left its output as the partial run.
inline fs::path last_run_log(const fs::path& output_dir) {
  const fs::path partial = output_dir / "partial-run";
  return (fs::is_directory(partial) ? partial : output_dir) / "Raven_errors.txt";
}

inline bool simulation_complete(const fs::path& output_dir) {
  return read_all(output_dir / "Raven_errors.txt").find("SIMULATION COMPLETE") != std::string::npos;
}

// The first simulated column of a hydrograph file, as text cells.
inline std::vector<std::string> simulated_flows(const fs::path& output_dir) {
  std::vector<std::string> out;
  auto lines = lines_of(output_file(output_dir, "Hydrographs.csv"));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto cells = split(lines[i], ',');
    if (cells.size() > 4) out.push_back(cells[4]);
  }
  return out;
}

// ---- processes left behind ---------------------------------------------------------------

// The command lines of the engine processes (Raven, Ostrich, the trial script) whose
// working folder lies under one of `roots`.
inline std::vector<std::string> engines_under(const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const auto cwd = fs::read_symlink(it->path() / "cwd", link_ec).string();
    if (link_ec) continue;
    const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) {
      return cwd == r.string() || cwd.starts_with(r.string() + "/");
    });
    if (!inside) continue;
    std::string cmdline = tolvane::testing::process_file_text(it->path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("Raven") != std::string::npos || cmdline.find("Ostrich") != std::string::npos ||
        cmdline.find("trial.sh") != std::string::npos)
      out.push_back(cmdline);
  }
  return out;
}

// ---- the fixture ---------------------------------------------------------------------------

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    start_server({});
  }
  void TearDown() override {
    if (!server_) return;
    const std::vector<fs::path> roots = {fs::canonical(tmp_.path()), fs::canonical(server_->store())};
    server_->state().calibration->cancel_all();
    EXPECT_TRUE(eventually([&] { return server_->state().calibration->idle(); }, std::chrono::seconds(60)));
    // A killed child is gone at once; only the kernel's clean-up may lag a moment.
    EXPECT_TRUE(eventually([&] { return engines_under(roots).empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(engines_under(roots), std::vector<std::string>{});
    server_.reset();
  }

  void start_server(ServerConfig config) {
    config.run_linger = std::chrono::milliseconds(200);
    server_ = std::make_unique<TestServer>(std::move(config));
    set_engine("/api/settings/raven", *real_raven().path);
  }
  void set_engine(const std::string& route, const std::string& path) const {
    auto r = server_->put_json(route, json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }

  std::string open(const std::string& fixture, const std::string& name = "") {
    return open_model(*server_, tmp_.path() / "models", fixture, name.empty() ? fixture : name);
  }
  fs::path model_dir(const std::string& project) const { return server_->state().projects->model_dir(project); }
  fs::path output_dir(const std::string& project) const {
    return server_->state().projects->workspace(project) / "output";
  }

  // A project run to its end; answers the final view.
  boost::json::object run(const std::string& project) const {
    auto view = start_run(*server_, start_body(project, *real_raven().path));
    return wait_run_end(*server_, id_of(view));
  }
  boost::json::object completed_run(const std::string& project) const {
    auto done = run(project);
    EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
    EXPECT_TRUE(simulation_complete(output_dir(project))) << read_all(output_dir(project) / "Raven_errors.txt");
    return done;
  }
  // The newest row of the run history, once it is there.
  json::value newest_history_row(const std::string& project, std::size_t runs = 1) const {
    json::value answer;
    EXPECT_TRUE(eventually([&] {
      answer = server_->get("/api/results/" + project + "/run-history").json();
      return answer.at("runs").as_array().size() >= runs;
    }));
    const auto& runs_listed = answer.at("runs").as_array();
    return runs_listed.empty() ? json::value() : runs_listed.at(0);
  }

  TempDir tmp_;  // declared first: the server's tasks end before the models go
  std::unique_ptr<TestServer> server_;
};

inline double listed_metric(const json::value& metrics_answer, std::string_view name) {
  for (const auto& m : metrics_answer.at("metrics").as_array())
    if (m.at("name").as_string() == name && m.at("value").is_number()) return m.at("value").to_number<double>();
  return std::nan("");
}

// The program scores the flows of the hydrograph file, printed to six digits like Raven's
// scores: over Nith's small flows their rounding moves a score by up to about one unit of
// Raven's last printed digit.
#define EXPECT_AS_RAVEN_SCORES(value, printed) \
  EXPECT_NEAR((value), (printed), 1.5 * ::tolvane::testing::raven_print_digit(printed))

}  // namespace tolvane::testing
