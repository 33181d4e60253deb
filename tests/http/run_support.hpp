#pragma once
// Project runs against the real server: copies of the fixture models opened as projects,
// the stand-in Raven behind a wrapper that sets its switches, and waiting for a run.
#include "../unit/model_runner/run_helpers.hpp"
#include "support/paths.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace tolvane::testing {

// A server over the store at `store`, changing files through `env` when one is given: what
// a restart over the same store starts again with.
inline ServerConfig store_at(const std::filesystem::path& store, std::shared_ptr<files::Env> env = nullptr) {
  ServerConfig c;
  c.env = {{"RAVEN_PROJECT_STORE_DIR", store.string()}};
  c.file_env = std::move(env);
  return c;
}

// A copy of a fixture model under `root`, opened in place; answers the project id.
inline std::string open_model(const TestServer& server, const std::filesystem::path& root, const std::string& fixture,
                              const std::string& name) {
  auto folder = root / name;
  std::filesystem::create_directories(root);
  std::filesystem::copy(*fixtures_dir() / "raven-models" / fixture, folder, std::filesystem::copy_options::recursive);
  auto r = server.post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", folder.string()}}));
  EXPECT_EQ(r.status, 201) << r.body;
  return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
}

// Gives a copied model another time step and length (":TimeStep 1:00:00", ":Duration 40"):
// a sub-daily copy of a daily fixture.
inline void set_time_step(const std::filesystem::path& rvi, const std::string& step, const std::string& duration) {
  std::string text = read_file(rvi);
  text = std::regex_replace(text, std::regex(":Duration[^\\n]*"), ":Duration " + duration);
  text = std::regex_replace(text, std::regex(":TimeStep[^\\n]*"), ":TimeStep " + step);
  files::atomic_write(rvi, text);
}

// A script that starts the stand-in Raven with the given environment switches
// ("STAND_IN_RAVEN_DELAY_MS=20"), or the stand-in itself without any.
inline std::string stand_in_raven(const std::filesystem::path& dir, const std::string& switches = "") {
  if (switches.empty()) return TOLVANE_STAND_IN_RAVEN;
  static int n = 0;
  auto path = dir / ("raven-" + std::to_string(n++));
  write_script(path, switches + " exec " + std::string(TOLVANE_STAND_IN_RAVEN) + " \"$@\"");
  return path.string();
}

// Sets the Raven executable in the settings, as the Settings page does.
inline void use_raven_executable(const TestServer& server, const std::string& path) {
  auto r = server.put_json("/api/settings/raven",
                           json::write_compact(boost::json::object{{"executable_path", path}}));
  ASSERT_EQ(r.status, 200) << r.body;
}

// The start body for a project with the given executable; `extra` members go after them
// (",\"force\":true").
inline std::string start_body(const std::string& project_id, const std::string& exe, const std::string& extra = "") {
  auto head = json::write_compact(boost::json::object{{"project_id", project_id}, {"raven_executable", exe}});
  head.pop_back();
  return head + extra + "}";
}

// Starts a run that must be accepted; answers its view.
inline boost::json::object start_run(const TestServer& server, const std::string& body) {
  auto r = server.post_json("/api/execution", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? r.json().as_object() : boost::json::object{};
}

inline std::string id_of(const boost::json::object& view) {
  const auto* id = view.if_contains("execution_id");
  return id ? std::string(id->as_string()) : std::string();
}

inline std::string status_of(const boost::json::object& view) {
  const auto* s = view.if_contains("status");
  return s && s->is_string() ? std::string(s->as_string()) : std::string();
}

inline bool is_active_status(const std::string& s) {
  return s == "pending" || s == "queued" || s == "running" || s == "paused";
}

// The run's view once the predicate holds for it (fails the test after `limit`).
template <class Pred>
boost::json::object wait_run(const TestServer& server, const std::string& id, Pred pred,
                             std::chrono::seconds limit = std::chrono::seconds(300)) {
  boost::json::object view;
  bool ok = eventually(
      [&] {
        auto r = server.get("/api/execution/" + id);
        if (r.status != 200) return false;
        view = r.json().as_object();
        return pred(view);
      },
      limit);
  EXPECT_TRUE(ok) << "run " << id << " stayed " << status_of(view);
  return view;
}

inline boost::json::object wait_run_end(const TestServer& server, const std::string& id) {
  return wait_run(server, id, [](const boost::json::object& v) { return !is_active_status(status_of(v)); });
}

// Sets "simulation"."max_parallel_runs" (read again by the next start).
inline void set_run_slots(const TestServer& server, int n) {
  auto r = server.put_json("/api/settings/preferences", "{\"simulation\":{\"max_parallel_runs\":" + std::to_string(n) + "}}");
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace tolvane::testing
