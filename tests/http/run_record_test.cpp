// A run whose record cannot be stored when it ends (a full disk, a history that cannot be
// opened) is still the run it was: its view says the record is not saved, and once the
// disk lets it, the record is stored; after a restart the run is in the history, completed,
// beside the runs stored before it, and no history was set aside.
#include "run_support.hpp"
#include "support/relay_env.hpp"
#include "support/small_disk.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Refuses every read of a run history while `denied` is set, as an unprivileged server
// meets a history it may not open.
class HistoryDenied : public files::EnvWrapper {
 public:
  std::atomic<bool> denied{false};

  std::string read(const fs::path& file) override {
    if (denied && file.filename() == "runs.json") throw AppError::io_from_errno(EACCES, file, "read");
    return files::plain_env()->read(file);
  }

 protected:
  std::shared_ptr<files::Env> target() override { return files::plain_env(); }
};

std::vector<std::string> history_ids(const TestServer& server, const std::string& project) {
  const auto r = server.get("/api/results/" + project + "/run-history?limit=50");
  EXPECT_EQ(r.status, 200) << r.body;
  const auto answer = r.json();
  std::vector<std::string> ids;
  for (const auto& row : answer.at("runs").as_array()) ids.emplace_back(row.at("execution_id").as_string());
  return ids;
}

class RunRecord : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  ServerConfig config(std::shared_ptr<files::Env> env = nullptr) const { return store_at(store_, std::move(env)); }

  // A run held after its first progress line until `fault` is set, then let go: its final view.
  boost::json::object run_through(const TestServer& server, const std::function<void()>& fault) {
    const fs::path release = tmp_.path() / ("release-" + std::to_string(++runs_));
    const std::string exe = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL=" + release.string());
    const auto id = id_of(start_run(server, start_body(project_, exe)));
    fs::path waiting = release;
    waiting += ".waiting";
    EXPECT_TRUE(eventually([&] { return fs::exists(waiting); }, std::chrono::seconds(60)));
    fault();
    std::ofstream(release) << "go";
    return wait_run_end(server, id);
  }

  // The run completed, its view saying its record is not saved, for `reason` (the record
  // is stored a moment after the completed view: its failure shows then).
  static void expect_unsaved(const TestServer& server, boost::json::object& view, const std::string& reason) {
    EXPECT_EQ(view.at("status"), "completed") << json::write_compact(view);
    view = wait_run(server, id_of(view), [](const boost::json::object& v) { return v.contains("record_error"); });
    const auto* error = view.if_contains("record_error");
    ASSERT_TRUE(error && error->is_string()) << json::write_compact(view);
    EXPECT_TRUE(std::string(error->as_string()).starts_with("This run's record could not be saved: " + reason))
        << error->as_string();
  }

  void expect_in_history_after_restart(const std::vector<std::string>& ids) const {
    TestServer again(config());
    EXPECT_EQ(history_ids(again, project_), ids);
    for (const auto& id : ids) {
      const auto r = again.get("/api/execution/" + id);
      EXPECT_EQ(r.json().at("status"), "completed") << r.body;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(store_, ec), end; !ec && it != end; it.increment(ec))
      EXPECT_EQ(it->path().filename().string().find("unreadable"), std::string::npos) << it->path();
  }

  TempDir tmp_;
  fs::path store_ = tmp_.path() / "store";
  std::string project_;
  int runs_ = 0;
};

TEST_F(RunRecord, ADiskFullAtTheRunsEndKeepsTheRunCompleted) {
  std::string first, second;
  {
    TestServer server(config());
    project_ = open_model(server, tmp_.path() / "models", "Irondequoit", "Irondequoit");
    first = id_of(wait_run_end(server, id_of(start_run(server, start_body(project_, stand_in_raven(tmp_.path()))))));
    // The project's record folder on a disk of its own, 1 MB, full once the run is under way.
    const fs::path record = store_ / "registry" / project_, kept = tmp_.path() / "record";
    fs::copy(record, kept, fs::copy_options::recursive);
    SmallDisk disk(record, "1m");
    ASSERT_TRUE(disk.mounted()) << "a tmpfs could not be mounted here: the test suite runs as root";
    fs::copy(kept, record, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto view = run_through(server, [&] {
      fill_leaving(record, 0);
      // The last page too: a history of a few records fits in one.
      std::ofstream last(record / "filler", std::ios::binary | std::ios::app);
      while (last.put('f') && last.flush()) {
      }
    });
    second = id_of(view);
    expect_unsaved(server, view, "The disk is full");
    // Kept in memory meanwhile: the history shows it.
    EXPECT_EQ(history_ids(server, project_), (std::vector<std::string>{second, first}));
    fs::remove(record / "filler");
    // Room again: the next look at the runs stores it.
    EXPECT_EQ(history_ids(server, project_), (std::vector<std::string>{second, first}));
    EXPECT_FALSE(server.get("/api/execution/" + second).json().as_object().contains("record_error"));
    // What the small disk holds goes back under its name before it is unmounted.
    fs::remove_all(kept);
    fs::copy(record, kept, fs::copy_options::recursive);
  }
  fs::remove_all(store_ / "registry" / project_);
  fs::copy(tmp_.path() / "record", store_ / "registry" / project_, fs::copy_options::recursive);
  expect_in_history_after_restart({second, first});
}

TEST_F(RunRecord, AHistoryThatCannotBeOpenedAtTheRunsEndIsNotSetAside) {
  auto env = std::make_shared<HistoryDenied>();
  std::string first, second;
  {
    TestServer server(config(env));
    project_ = open_model(server, tmp_.path() / "models", "Irondequoit", "Irondequoit");
    first = id_of(wait_run_end(server, id_of(start_run(server, start_body(project_, stand_in_raven(tmp_.path()))))));
    auto view = run_through(server, [&] { env->denied = true; });
    second = id_of(view);
    expect_unsaved(server, view, "Could not read");
    EXPECT_NE(view.at("record_error").as_string().find("runs.json"), std::string::npos);
    // The history says it could not be read, and still shows the run kept in memory.
    const auto history = server.get("/api/results/" + project_ + "/run-history").json();
    EXPECT_NE(std::string(history.at("warning").as_string()).find("runs.json"), std::string::npos);
    EXPECT_EQ(history.at("runs").at(0).at("execution_id").as_string(), second);
    EXPECT_EQ(history.at("runs").at(0).at("record_error"), view.at("record_error"));
    EXPECT_FALSE(history.at("runs").at(1).as_object().contains("record_error"));
    env->denied = false;
  }  // the way out stores what was kept
  expect_in_history_after_restart({second, first});
}

}  // namespace
}  // namespace tolvane::testing
