#pragma once
// Scenario runs made for the analysis routes without running a batch: a scenario record
// created through the create route, then given what a finished job leaves (its output
// folder and the record's run fields), and Raven-style hydrograph files written here.
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::testing {

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The date of day i from 2000-01-01, as Raven writes it.
inline std::string day_text(std::size_t i) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{2000} / January / 1} + days{static_cast<int>(i)}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

using Flow = std::function<std::optional<double>(std::size_t)>;

// A daily Hydrographs.csv as Raven writes it: the simulated column of one subbasin and,
// when given, its observed column (an empty field where a value is missing).
inline std::string hydrographs(std::size_t steps, const Flow& simulated, const Flow& observed = {},
                               std::size_t first_day = 0) {
  std::string text = "time,date,hour,precip [mm/day],basin [m3/s]";
  if (observed) text += ",basin (observed) [m3/s]";
  text += "\n";
  auto cell = [](std::optional<double> v) { return v ? json::format_double(*v) : std::string(); };
  for (std::size_t i = 0; i < steps; ++i) {
    text += std::to_string(i) + "," + day_text(first_day + i) + ",00:00:00.00," + (i == 0 ? "---" : "0") + "," + cell(simulated(i));
    if (observed) text += "," + cell(observed(i));
    text += "\n";
  }
  return text;
}

// A flow with a yearly wave, never zero.
inline std::optional<double> seasonal(std::size_t i) { return 10.0 + 5.0 * std::sin(static_cast<double>(i) / 58.0); }

class ScenarioRunsFixture : public ::testing::Test {
 protected:
  TempDir tmp_;  // declared first: the server's run tasks end before the models go
  TestServer server_;
  std::string project_ = new_project("Basin");

  scenarios::ScenarioHub& hub() const { return *server_.state().scenarios; }
  const project_store::ProjectStore& projects() const { return *server_.state().projects; }

  std::string new_project(const std::string& name) {
    auto r = server_.post_json("/api/projects", R"({"name":")" + name + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
  }

  // Answers the created scenario (the first member of a group).
  boost::json::object create(const std::string& name, const std::string& type, const std::string& parameters = "null",
                             const std::optional<std::string>& project = std::nullopt) {
    boost::json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project.value_or(project_)}};
    auto r = server_.post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  std::string create_id(const std::string& name, const std::string& type, const std::string& parameters = "null",
                        const std::optional<std::string>& project = std::nullopt) {
    auto s = create(name, type, parameters, project);
    return s.contains("id") ? std::string(s.at("id").as_string()) : std::string();
  }

  // What a succeeded job leaves: the output folder replaced by the given files, and the
  // record marked complete.
  void finish(const std::string& id, const std::string& hydrograph_text) const {
    scenarios::Scenario s = scenarios::find(hub().projects(), id);
    const auto out = scenarios::output_dir(hub().projects(), s);
    std::filesystem::remove_all(out);
    write_text(out / "Hydrographs.csv", hydrograph_text);
    mark(s, "complete", std::nullopt);
    s.last_output_path = out.string();
    scenarios::save(hub().projects(), s);
  }
  // The same with the files of a folder (real Raven output) copied in.
  void finish_with_folder(const std::string& id, const std::filesystem::path& from) const {
    scenarios::Scenario s = scenarios::find(hub().projects(), id);
    const auto out = scenarios::output_dir(hub().projects(), s);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    for (const auto& e : std::filesystem::directory_iterator(from)) {
      std::filesystem::copy_file(e.path(), out / e.path().filename());
      std::filesystem::permissions(out / e.path().filename(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    mark(s, "complete", std::nullopt);
    scenarios::save(hub().projects(), s);
  }
  // What a failed job leaves in the record.
  void fail(const std::string& id, const std::optional<std::string>& error) const {
    scenarios::Scenario s = scenarios::find(hub().projects(), id);
    mark(s, "failed", error);
    scenarios::save(hub().projects(), s);
  }
  static void mark(scenarios::Scenario& s, const std::string& status, const std::optional<std::string>& error) {
    s.status = status;
    s.last_run_status = status;
    s.last_run_at = timefmt::now();
    s.last_error = error;
  }

  // The project's own latest run.
  void write_baseline(const std::string& project, const std::string& hydrograph_text) const {
    write_text(projects().output_dir(project) / "Hydrographs.csv", hydrograph_text);
  }
};

}  // namespace tolvane::testing
