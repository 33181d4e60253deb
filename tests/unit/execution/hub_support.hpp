#pragma once
// The execution hub over a throw-away project store, with the stand-in Raven, on the
// program's own runtime: projects are copies of the fixture models.
#include "../model_runner/run_helpers.hpp"
#include "support/paths.hpp"
#include "core/runtime.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"
#include "support/test_server.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvane::testing {

namespace fs = std::filesystem;
using execution::ExecutionRecord;
using execution::ExecutionStatus;

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    Runtime::global().start();
    store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
    settings = std::make_shared<settings::SettingsStore>(tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
    slots = std::make_shared<execution::RunSlots>();
    hub = std::make_shared<execution::ExecutionHub>(store, execution::ExecutionHub::Options{{}, slots, linger});
  }

  // A run task outlives its run by the linger and then records the project's last run
  // status; it must be done before the store and its folder go away.
  void TearDown() override {
    if (!hub) return;
    hub->cancel_all();
    for (int i = 0; i < 2000 && hub->has_live_runs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hub->has_live_runs()) << "a run task was still alive 20 s after the test";
  }

  // Sets "simulation" preferences, e.g. R"({"max_parallel_runs": 2})".
  void simulation(std::string_view members) {
    settings->patch_preferences(boost::json::parse("{\"simulation\":" + std::string(members) + "}"));
  }

  // A copy of a fixture model as a project opened in place; returns the project id.
  std::string project(const std::string& fixture, const std::string& name = "") {
    fs::path ws = tmp.path() / "ws" / (name.empty() ? fixture : name);
    fs::create_directories(ws.parent_path());
    fs::copy(*fixtures_dir() / "raven-models" / fixture, ws, fs::copy_options::recursive);
    return store->open_folder(ws.string()).id;
  }
  fs::path workspace(const std::string& project_id) const { return store->workspace(project_id); }

  // The stand-in, or a wrapper that starts it with the given environment switches.
  std::string raven(const std::string& switches = "") {
    if (switches.empty()) return TOLVANE_STAND_IN_RAVEN;
    static int n = 0;
    auto path = tmp.path() / ("raven-" + std::to_string(n++));
    write_script(path, switches + " exec " + std::string(TOLVANE_STAND_IN_RAVEN) + " \"$@\"");
    return path.string();
  }

  std::string start(const std::string& project_id, const std::string& exe) {
    auto view = hub->start(*settings, project_id, exe);
    return std::string(view.at("execution_id").as_string());
  }

  // The record once the predicate holds (fails the test after a minute).
  template <class Pred>
  ExecutionRecord wait_for(const std::string& id, Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    ExecutionRecord r;
    bool ok = eventually([&] {
      r = hub->find(id);
      return pred(r);
    }, limit);
    EXPECT_TRUE(ok) << "run " << id << " stayed " << execution::status_name(r.status);
    return r;
  }
  ExecutionRecord wait_end(const std::string& id) {
    return wait_for(id, [](const ExecutionRecord& r) { return !execution::is_active(r.status); });
  }

  // The run's end as its task finishes it: the live record is final and its view published
  // first, then the history and the log are written, and the project's status is saved last.
  ExecutionRecord wait_settled(const std::string& id, const std::string& project_id) {
    auto r = wait_end(id);
    EXPECT_TRUE(eventually([&] { return store->load(project_id).updated_at >= *r.completed_at; }));
    return r;
  }

  std::chrono::milliseconds linger{300};
  TempDir tmp;
  std::shared_ptr<project_store::ProjectStore> store;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<execution::RunSlots> slots;
  std::shared_ptr<execution::ExecutionHub> hub;
};

}  // namespace tolvane::testing
