// The calibration routes and WebSocket against the real server, on copies of a fixture
// project; live calibrations are registered in the hub as a calibration task does.
#include "run_support.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WsEvent::Kind;

// Used both to reach the file in the model folder and as the expected value in answers. Several
// expected messages below spell the same name out, so a renamed fixture file has to be changed in
// both places.
constexpr const char* kRvp = "raven-gr4j-salmon.rvp";

// Each test gets its own server, temporary folder and project. Calibrations are made up rather
// than run: stored() puts one on disk only, live() also registers it in the hub. No task works on
// a live one, so the test has to play that part itself, changing the session with edit() and
// ending it with hub().finish().
class CalibrationRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path(), "Salmon_GR4J", "salmon");
    // Has to agree with the folder name given to open_model() above, since the apply tests read
    // and rewrite the .rvp through this path.
    model_ = tmp_.path() / "salmon";
  }

  const project_store::ProjectStore& store() const { return *server_->state().projects; }
  calibration::CalibrationHub& hub() const { return *server_->state().calibration; }
  fs::path calibrations() const { return store().state_dir(project_) / "calibrations"; }

  // Builds a session that agrees with itself: one evaluation done out of 50, whose objective 0.8
  // and parameters are also the best ones. No gauge is set, which StatusHistoryAndRefusals relies
  // on. Nothing is written or registered here.
  calibration::CalibrationSession session(const std::string& id, const std::string& status,
                             json::object best = {{"MELT_FACTOR", 4.0}, {"RAINSNOW_TEMP", 1.0}}) const {
    calibration::CalibrationSession s;
    s.calibration_id = id;
    s.project_id = project_;
    s.status = status;
    s.algorithm = "DDS";
    s.objective_function = "NSE";
    s.engine = "builtin";
    s.max_iterations = 50;
    s.current_iteration = 1;
    s.best_objective = 0.8;
    s.best_parameters = std::move(best);
    calibration::HistoryEntry e;
    e.iteration = 1;
    e.objective_value = 0.8;
    e.improved = true;
    // Copied from the session and not from `best`, which was moved from a few lines above.
    e.parameters = s.best_parameters;
    e.at = timefmt::now();
    s.history = {e};
    s.created_at = s.updated_at = timefmt::now();
    return s;
  }
  // Leaves a record on disk with no live entry behind it. Stored as "running", it is what a
  // program that ended mid-run leaves, and the server reports it as interrupted.
  void stored(const calibration::CalibrationSession& s) const { calibration::persist(store(), s); }
  // Returns the same entry the hub holds, so a test's edit() shows in the server's next answer. A
  // test that calls this ends the entry with hub().finish().
  std::shared_ptr<calibration::LiveSession> live(const std::string& id, const std::string& status = "running") const {
    auto s = session(id, status);
    // The file has to be written first: the next statement moves the session into the live entry.
    stored(s);
    auto entry = std::make_shared<calibration::LiveSession>(std::move(s));
    hub().insert(entry);
    return entry;
  }

  // For ids that must exist. On any other answer the test is marked failed and the empty object
  // makes the caller's at() throw, so no later check passes by accident. Tests that expect a 404
  // call the server directly.
  boost::json::object status(const std::string& id) const {
    auto r = server_->get("/api/calibration/" + id + "/status");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  std::string detail(const HttpResponse& r) const { return std::string(r.json().at("detail").as_string()); }

  std::unique_ptr<WsClient> follow(const std::string& id) const {
    return std::make_unique<WsClient>(server_->port(), "/api/calibration/" + id + "/ws", server_->token());
  }

  // Declared before the server so that it is destroyed after it: members go in reverse order, and
  // the server must not outlive the folder its project lies in.
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  fs::path model_;
};

// Returns a copy, because callers pass a freshly parsed temporary and a view into it would dangle.
std::string status_text(const boost::json::value& v) { return std::string(v.at("status").as_string()); }

// The list joins records on disk with live ones and sorts them by creation time. Eight files end
// up in the folder and three rows must come out.
TEST_F(CalibrationRoutes, SessionsListNewestFirstAndNeverAnError) {
  // An unknown project is an empty list here, while the parameters route answers 404 for one.
  auto r = server_->get("/api/calibration/projects/no-such-project/sessions");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"sessions":[]})");

  auto older = session("c-old", "completed");
  older.created_at = *timefmt::parse("2025-01-01T00:00:00Z");
  stored(older);
  stored(session("c-new", "failed"));
  auto running = live("c-live");
  // live() stored this calibration with the present time and one history entry. The row must show
  // the edited values instead: three entries, and a 2024 date that puts it last although it was
  // added last.
  running->edit([](calibration::CalibrationSession& s) {
    s.created_at = *timefmt::parse("2024-01-01T00:00:00Z");
    // Adds two default entries; only the count is looked at.
    s.history.resize(3);
  });
  // None of these four may add a row or turn the answer into an error: a record cut short, a
  // leftover temporary file, a file of another kind and an ending in capitals.
  write_file(calibrations() / "c-corrupt.json", "{\"calibration_id\":");
  write_file(calibrations() / "c-new.json.tmp", "{}");
  write_file(calibrations() / "notes.txt", "x");
  write_file(calibrations() / "C-UPPER.JSON", "{}");
  // A record of another project that ended up in this folder is that project's.
  auto foreign = session("c-foreign", "completed");
  foreign.project_id = "another-project";
  // Written by hand because stored() takes no folder, and the point is a record whose project_id
  // disagrees with the folder it lies in.
  write_file(calibrations() / "c-foreign.json", calibration::session_text(foreign));

  r = server_->get("/api/calibration/projects/" + project_ + "/sessions");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto body = r.json();
  const auto& rows = body.at("sessions").as_array();
  ASSERT_EQ(rows.size(), 3u) << r.body;
  EXPECT_EQ(rows[0].at("calibration_id"), "c-new");
  EXPECT_EQ(rows[1].at("calibration_id"), "c-old");
  EXPECT_EQ(rows[2].at("calibration_id"), "c-live");
  EXPECT_EQ(rows[2].at("status"), "running");
  EXPECT_EQ(rows[2].at("history_length"), 3);
  // The JSON object keeps its keys in insertion order, so the last key shows that history_length
  // closes the row.
  EXPECT_EQ(rows[0].as_object().rbegin()->key(), "history_length");
  // Loading the foreign record by id still answers it.
  EXPECT_EQ(status("c-foreign").at("project_id"), "another-project");
  hub().finish(store(), running);
}

// Reading a calibration must not change it: a "running" record without a live entry is answered as
// interrupted, with the matching message, while its bytes on disk stay the same.
TEST_F(CalibrationRoutes, StatusHistoryAndRefusals) {
  auto s = session("c-run", "running");
  stored(s);
  const auto file = calibrations() / "c-run.json";
  const auto before = read_file(file);
  auto st = status("c-run");
  EXPECT_EQ(st.at("status"), "interrupted");
  EXPECT_EQ(st.at("message").as_string(), calibration::kInterrupted);
  // Pins the number of fields in the answer, so a field added to or dropped from the status has to
  // be changed here too.
  EXPECT_EQ(st.size(), 29u);
  EXPECT_TRUE(st.at("gauge").is_null()) << "a session stored without a gauge names none";
  EXPECT_EQ(read_file(file), before);  // the file keeps "running"

  auto h = server_->get("/api/calibration/c-run/history");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.json().at("history").as_array().size(), 1u);

  for (const std::string path : {"/api/calibration/nothing/status", "/api/calibration/nothing/history"}) {
    auto r = server_->get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(detail(r), "Calibration not found");
  }

  // Valid JSON with a number where the id's text belongs. Asked for by id it is a 500 that names
  // the corruption; in the list it is passed over, which leaves only c-run.
  write_file(calibrations() / "c-bad.json", "{\"calibration_id\": 5}");
  auto bad = server_->get("/api/calibration/c-bad/status");
  EXPECT_EQ(bad.status, 500);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(detail(bad).rfind("Corrupt calibration session: ", 0), 0u) << bad.body;
  auto list = server_->get("/api/calibration/projects/" + project_ + "/sessions").json();
  EXPECT_EQ(list.at("sessions").as_array().size(), 1u);
}

TEST_F(CalibrationRoutes, AnIdWithASlashNamesNothing) {
  // A file that "a/b" would reach if it were joined as a path.
  auto s = session("b", "completed");
  write_file(calibrations() / "a" / "b.json", calibration::session_text(s));
  // %2F reaches the handler as a slash inside the id instead of splitting the path. Reading,
  // stopping, applying and deleting must each refuse it, and the last check shows that the DELETE
  // did not reach the file.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/calibration/a%2Fb/status"},
           {"POST", "/api/calibration/a%2Fb/stop"},
           {"POST", "/api/calibration/a%2Fb/apply"},
           {"DELETE", "/api/calibration/a%2Fb"}}) {
    auto r = server_->request(method, path);
    EXPECT_EQ(r.status, 404) << method << " " << path << " " << r.body;
    EXPECT_EQ(detail(r), "Calibration not found");
  }
  EXPECT_TRUE(fs::exists(calibrations() / "a" / "b.json"));
}

// Stopping a calibration that has ended succeeds and changes nothing, not even the file's bytes.
// The body is not JSON on purpose: the route must not try to read it.
TEST_F(CalibrationRoutes, StopAStoredOrALiveCalibration) {
  stored(session("c-done", "completed"));
  const auto before = read_file(calibrations() / "c-done.json");
  auto r = server_->post_json("/api/calibration/c-done/stop", "ignored body");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("status"), "completed");
  EXPECT_EQ(read_file(calibrations() / "c-done.json"), before);

  auto running = live("c-live");
  // A second stop must give the same answer as the first. The status stays "stopping" because no
  // task is there to act on the cancel.
  for (int i = 0; i < 2; ++i) {
    auto stop = server_->post_json("/api/calibration/c-live/stop", "");
    ASSERT_EQ(stop.status, 200) << stop.body;
    EXPECT_EQ(stop.json().at("status"), "stopping");
    EXPECT_EQ(stop.json().at("message").as_string(), calibration::kStopping);
  }
  EXPECT_TRUE(running->cancel.is_cancelled());
  hub().finish(store(), running);
}

// Three refusals: the calibration is still live, it has no best parameters, or a parameter is
// absent from the .rvp.
TEST_F(CalibrationRoutes, ApplyRefusals) {
  auto running = live("c-live");
  auto r = server_->post_json("/api/calibration/c-live/apply", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "Wait for the calibration to finish or stop it before applying parameters.");
  hub().finish(store(), running);

  stored(session("c-empty", "failed", {}));
  r = server_->post_json("/api/calibration/c-empty/apply", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "No best parameters available to apply");

  const auto rvp_before = read_file(model_ / kRvp);
  // MELT_FACTOR could be written and NO_SUCH could not. The apply is all or nothing, so the file
  // must keep its bytes, and no backups folder may appear: names are checked before anything is
  // saved.
  stored(session("c-missing", "completed", {{"MELT_FACTOR", 5.0}, {"NO_SUCH", 1.0}}));
  r = server_->post_json("/api/calibration/c-missing/apply", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "Parameter(s) not found in raven-gr4j-salmon.rvp: NO_SUCH");
  EXPECT_EQ(read_file(model_ / kRvp), rvp_before);
  EXPECT_FALSE(fs::exists(store().state_dir(project_) / "backups"));
}

TEST_F(CalibrationRoutes, ApplyBacksUpAndKeepsCrlfEndings) {
  auto text = read_file(model_ / kRvp);
  // The optional \r makes this work whichever endings the fixture has: "\n" and "\r\n" both become
  // "\r\n", and no \r is doubled.
  text = std::regex_replace(text, std::regex("\r?\n"), "\r\n");
  write_file(model_ / kRvp, text);
  stored(session("c-best", "completed"));

  auto r = server_->post_json("/api/calibration/c-best/apply", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json().as_object();
  EXPECT_EQ(answer.at("values_changed"), 2);
  EXPECT_EQ(answer.at("message"), "Updated 2 value(s) in raven-gr4j-salmon.rvp. Backup saved.");
  const fs::path backup(std::string(answer.at("backup_path").as_string()));
  // The name is the .rvp's own name, then date, time and milliseconds, as in
  // raven-gr4j-salmon.rvp.20250101-000000-000.bak.
  EXPECT_TRUE(std::regex_match(backup.filename().string(),
                               std::regex(R"(raven-gr4j-salmon\.rvp\.\d{8}-\d{6}-\d{3}\.bak)")))
      << backup;
  // The backup holds the text from before the apply, byte for byte, line endings included.
  EXPECT_EQ(read_file(backup), text);
  const auto after = read_file(model_ / kRvp);
  // With every CRLF pair taken out, a newline that is left must have stood without its \r.
  EXPECT_EQ(std::regex_replace(after, std::regex("\r\n"), "").find('\n'), std::string::npos) << "a bare LF crept in";
  EXPECT_NE(after.find(":GlobalParameter RAINSNOW_TEMP       1"), std::string::npos);

  auto st = status("c-best");
  EXPECT_EQ(st.at("parameters_applied"), true);
  EXPECT_EQ(st.at("rvp_file"), kRvp);

  // The values are already in place, so the second apply changes none, and then no backup is made
  // and its path is null. The empty body is accepted just as "{}" was above.
  r = server_->post_json("/api/calibration/c-best/apply", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("values_changed"), 0);
  EXPECT_TRUE(r.json().at("backup_path").is_null());
  EXPECT_EQ(r.json().at("message"), "No changes: raven-gr4j-salmon.rvp already has these values.");
}

TEST_F(CalibrationRoutes, ApplyStepsPastTakenBackupNames) {
  // Every stamp of the next seconds is taken, and so is its "-2": the backup gets "-3".
  const auto backups = store().state_dir(project_) / "backups";
  fs::create_directories(backups);
  // Stamps are taken until they reach 3 s past the current time, however long the writing
  // itself takes on a slow (sanitized, loaded) machine.
  using namespace std::chrono_literals;
  // A lambda and not a fixed time, because the goal moves on with the clock while the files are
  // written.
  const auto ahead = [] { return std::chrono::system_clock::now() + 3s; };
  auto t = std::chrono::system_clock::now();
  // Each pass takes one millisecond of stamps. If a pass needs 0.25 ms, the lead grows by 0.75 ms
  // each time and reaches 3 s after 4000 passes. A machine that needs 1 ms or more never gets
  // there, and the cap of 30000 passes ends the loop.
  for (int taken = 0; t < ahead() && taken < 30000; ++taken, t += 1ms) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // The stamps have to be in UTC, like the names the server gives its backups; in local time
    // they would block nothing.
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char stamp[48];
    // Milliseconds are padded to three digits, so 7 becomes 007; without the padding the name
    // would not collide. The cast gives %lld the exact type it expects.
    std::snprintf(stamp, sizeof stamp, "%s-%03lld", buf, static_cast<long long>(millis));
    write_file(backups / (std::string(kRvp) + "." + stamp + ".bak"), "");
    write_file(backups / (std::string(kRvp) + "." + stamp + "-2.bak"), "");
  }
  // With less than a second of lead, the apply could fall on a stamp that is still free and get a
  // name without a suffix, so the test would fail for no fault of the server.
  if (t < std::chrono::system_clock::now() + 1s) GTEST_SKIP() << "writing the stamps ahead is slower than the clock here";
  stored(session("c-best", "completed"));
  auto r = server_->post_json("/api/calibration/c-best/apply", "");
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path backup(std::string(r.json().at("backup_path").as_string()));
  EXPECT_TRUE(backup.filename().string().ends_with("-3.bak")) << backup;
  // The files that hold the names are empty, so content here shows that the backup was really
  // written to the new name.
  EXPECT_FALSE(read_file(backup).empty());
}

TEST_F(CalibrationRoutes, DeleteAStoredCalibration) {
  stored(session("c-done", "completed"));
  auto r = server_->del("/api/calibration/c-done");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(fs::exists(calibrations() / "c-done.json"));
  EXPECT_EQ(server_->get("/api/calibration/c-done/status").status, 404);
  // A second delete is a 404, not a repeated success.
  EXPECT_EQ(server_->del("/api/calibration/c-done").status, 404);
}

// The order matters: the delete comes while the entry is live, and only then does the test act as
// the task that notices the cancel. Its late writes must not bring the calibration back.
TEST_F(CalibrationRoutes, DeletingARunningCalibrationKeepsItDeleted) {
  auto running = live("c-live");
  const auto scratch = store().scratch_dir(project_, "c-live");
  write_file(scratch / "model" / kRvp, "in use by Raven");

  auto r = server_->del("/api/calibration/c-live");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(running->cancel.is_cancelled());
  EXPECT_FALSE(fs::exists(calibrations() / "c-live.json"));
  // Raven may still run there: the task removes its own scratch folder when it ends.
  EXPECT_TRUE(fs::exists(scratch / "model" / kRvp));
  EXPECT_EQ(server_->get("/api/calibration/c-live/status").status, 404);

  // The task records its last evaluation and its end, as it does after a cancel.
  running->edit([](calibration::CalibrationSession& s) {
    s.current_iteration = 2;
    s.status = "stopped";
  });
  // The test still holds the entry, as a task would, so saving and finishing both run on a
  // calibration that is already deleted. If either wrote the file, it would show up again in the
  // status and the list.
  calibration::CalibrationHub::store(store(), *running);
  hub().finish(store(), running);
  EXPECT_FALSE(fs::exists(calibrations() / "c-live.json"));
  auto after = server_->get("/api/calibration/c-live/status");
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(detail(after), "Calibration not found");
  EXPECT_EQ(server_->get("/api/calibration/projects/" + project_ + "/sessions").body, R"({"sessions":[]})");
}

TEST_F(CalibrationRoutes, WebSocketOfAnUnknownOrFinishedCalibrationSendsOneFrame) {
  write_file(calibrations() / "c-bad.json", "not json");
  // An unknown id and an unreadable record look the same to a follower: both send this one failed
  // frame.
  for (const std::string id : {"nothing", "c-bad"}) {
    auto events = follow(id)->until_end(10s);
    // The end of the connection counts as an event too, so one frame makes two events.
    ASSERT_EQ(events.size(), 2u) << id;
    EXPECT_EQ(events[0].text, R"({"type":"status","status":"failed","message":"Calibration not found"})");
    EXPECT_EQ(events[1].kind, Kind::Dropped);
  }
  stored(session("c-done", "completed"));
  auto events = follow("c-done")->until_end(10s);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(status_text(boost::json::parse(events[0].text)), "completed");
  EXPECT_EQ(events[1].kind, Kind::Dropped);
}

// Follows one connection from running through stopping to the final frame, with the test changing
// the live entry between frames.
TEST_F(CalibrationRoutes, WebSocketFollowsALiveCalibrationThroughStopping) {
  auto running = live("c-live");
  auto ws = follow("c-live");
  auto first = ws->next(5s);
  // Taken once the first frame has arrived, so the gap is the pace between two frames and leaves
  // out the time to connect. The lower limit catches a server that floods its followers; the upper
  // one leaves room for a loaded machine.
  const auto t0 = std::chrono::steady_clock::now();
  auto second = ws->next(5s);
  const auto gap = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(first.kind, Kind::Text);
  ASSERT_EQ(second.kind, Kind::Text);
  EXPECT_EQ(status_text(boost::json::parse(second.text)), "running");
  EXPECT_GE(gap, 400ms);
  EXPECT_LE(gap, 1500ms);

  ASSERT_EQ(server_->post_json("/api/calibration/c-live/stop", "").status, 200);
  bool saw_stopping = false;
  // A frame that still says "running" may already be on its way when the stop is answered, so up
  // to three frames are looked at.
  for (int i = 0; i < 3 && !saw_stopping; ++i) {
    auto e = ws->next(5s);
    ASSERT_EQ(e.kind, Kind::Text);
    saw_stopping = status_text(boost::json::parse(e.text)) == "stopping";
  }
  EXPECT_TRUE(saw_stopping);

  // The final status is set before finish() takes the entry out of the hub, so the follower's last
  // frame can carry it.
  running->edit([](calibration::CalibrationSession& s) { s.status = "stopped"; });
  hub().finish(store(), running);
  auto rest = ws->until_end(5s);
  ASSERT_GE(rest.size(), 2u);
  // The last event is the end of the connection, so the final status is in the one before it. The
  // size check above keeps this index in range.
  EXPECT_EQ(status_text(boost::json::parse(rest[rest.size() - 2].text)), "stopped");
  EXPECT_EQ(rest.back().kind, Kind::Dropped);
}

// ---- parameters, pairs and observed data ----

TEST_F(CalibrationRoutes, ParametersOfTheProjectsRvp) {
  auto r = server_->get("/api/calibration/projects/" + project_ + "/parameters");
  ASSERT_EQ(r.status, 200) << r.body;
  // Kept in a variable because `rows` refers into it.
  const auto body = r.json();
  const auto& rows = body.as_array();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].at("source"), kRvp);
  EXPECT_EQ(server_->get("/api/calibration/projects/nothing/parameters").status, 404);
}

TEST_F(CalibrationRoutes, ParametersTheLastRunSaysTheModelDoesNotUse) {
  // Gives the row's "unused" value: null, or the reason the model does not use the parameter. A
  // missing row gives a text instead of null, so the is_null() checks fail on a misspelled name
  // rather than pass.
  const auto unused_of = [&](const char* name) -> boost::json::value {
    auto r = server_->get("/api/calibration/projects/" + project_ + "/parameters");
    EXPECT_EQ(r.status, 200) << r.body;
    const auto rows = r.json();
    for (const auto& row : rows.as_array())
      if (row.at("name") == name) return row.at("unused");
    return "no such row";
  };
  EXPECT_TRUE(unused_of("GR4J_X3").is_null());
  // The answer is expected to drop the leading "ADVISORY : ParseClassPropertiesFile: " and keep
  // the sentence after it. GR4J_X2 is not named in the file, so it stays null.
  write_file(store().output_dir(project_) / "Raven_errors.txt",
             "ADVISORY : ParseClassPropertiesFile: Soil parameter GR4J_X3 specified in .rvp file, but is not used within this model formulation.\n");
  EXPECT_EQ(unused_of("GR4J_X3"), "Soil parameter GR4J_X3 specified in .rvp file, but is not used within this model formulation.");
  EXPECT_TRUE(unused_of("GR4J_X2").is_null());
}

// Goes through the sources of a pair in turn: the model files alone, no observations at all, a run
// without an observed column, a run with two gauges, then each fixture run. The steps share one
// project, so each sets up or restores what the next one reads.
TEST_F(CalibrationRoutes, PairsOfTheFixtureOutputs) {
  const auto output = store().output_dir(project_);
  // No run yet: the model's gauge is named from the .rvh and the .rvt's observations, as a
  // run will name its columns.
  const auto model_pairs = server_->get("/api/calibration/projects/" + project_ + "/pairs").json().as_object();
  ASSERT_EQ(model_pairs.at("pairs").as_array().size(), 1u) << json::write_compact(model_pairs);
  const auto& gauge = model_pairs.at("pairs").at(0).as_object();
  EXPECT_EQ(gauge.at("subbasin_id"), "1");
  EXPECT_EQ(gauge.at("label"), "gr4j-salmon (observed) [m3/s] vs gr4j-salmon [m3/s]");
  EXPECT_EQ(gauge.at("observed_file"), "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt");
  EXPECT_EQ(gauge.at("ready"), true);
  EXPECT_EQ(gauge.at("observed_count"), 19122);  // the file's values, Raven's blanks left out
  EXPECT_EQ(model_pairs.at("default_pair_id"), "pair-0");
  EXPECT_TRUE(model_pairs.at("message").is_null());
  EXPECT_EQ(model_pairs.at("needs_run"), false);
  const auto model_preview = server_->get("/api/calibration/projects/" + project_ + "/observed-data").json();
  EXPECT_EQ(model_preview.at("available"), true);
  EXPECT_EQ(model_preview.at("subbasin_id"), "1");

  // Without observations in the .rvt either, there is nothing to pair until a run.
  const auto rvt = store().model_dir(project_) / "raven-gr4j-salmon.rvt";
  const std::string rvt_text = read_file(rvt);
  // Takes out the redirects to the Qobs files. [^\n]* keeps each match within its line, so the
  // other redirects stay.
  write_file(rvt, std::regex_replace(rvt_text, std::regex(":RedirectToFile data_obs/[^\n]*Qobs[^\n]*"), ""));
  auto r = server_->get("/api/calibration/projects/" + project_ + "/observed-data");
  ASSERT_EQ(r.status, 200) << r.body;
  auto none = r.json().as_object();
  EXPECT_EQ(none.size(), 3u);
  EXPECT_EQ(none.at("available"), false);
  EXPECT_EQ(none.at("count"), 0);
  EXPECT_EQ(none.at("message"),
            "There is no completed run to pair the observations with. Run the model, then calibrate against its "
            "hydrographs.");
  auto before_run = server_->get("/api/calibration/projects/" + project_ + "/pairs").json().as_object();
  EXPECT_EQ(before_run.at("needs_run"), true);
  // Puts the observations back, so that the next steps differ from the first only by the run's
  // output.
  write_file(rvt, rvt_text);
  // A run whose hydrographs hold no observed column: the observations are what is missing.
  fs::create_directories(output);
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the server is asked for it.
    std::ofstream(output / "Hydrographs.csv") << "time,date,hour,precip [mm/day],sub1 [m3/s]\n0,2001-01-01,00:00:00.00,---,1\n"
                                                 "1,2001-01-02,00:00:00.00,1,2\n";
  }
  auto unobserved = server_->get("/api/calibration/projects/" + project_ + "/pairs").json().as_object();
  EXPECT_EQ(unobserved.at("needs_run"), false);
  EXPECT_NE(std::string(unobserved.at("message").as_string()).find("No observed flow found."), std::string::npos);
  // Two gauges: the observed series goes with its own station's simulated series, not the first.
  {
    // Opening the file again empties it first. In the first row Sub36 is 1, Sub43 is 5 and the
    // observed Sub43 is 4: pairing by position would pick Sub36, pairing by name picks Sub43. Two
    // observed values are enough for the pair to be ready.
    std::ofstream(output / "Hydrographs.csv")
        << "time,date,hour,precip [mm/day],Sub36 [m3/s],Sub43 [m3/s],Sub43 (observed) [m3/s]\n"
           "0,2001-01-01,00:00:00.00,---,1,5,4\n1,2001-01-02,00:00:00.00,1,2,6,5\n";
  }
  auto two_gauges = server_->get("/api/calibration/projects/" + project_ + "/pairs").json();
  const auto& two_gauge_pairs = two_gauges.at("pairs").as_array();
  ASSERT_EQ(two_gauge_pairs.size(), 1u);
  EXPECT_EQ(two_gauge_pairs[0].at("simulated_label"), "Sub43 [m3/s]");
  EXPECT_EQ(two_gauge_pairs[0].at("ready"), true);

  for (const auto& run : fs::directory_iterator(*fixtures_dir() / "raven-output")) {
    // Output may carry a run name as a prefix; folders with neither form of the hydrograph file
    // are passed over.
    if (!fs::exists(run.path() / "Hydrographs.csv") && !fs::exists(run.path() / "run1_Hydrographs.csv")) continue;
    SCOPED_TRACE(run.path().filename().string());
    // Emptied for each run, or files of the previous one would mix with those copied next.
    fs::remove_all(output);
    fs::create_directories(output);
    fs::copy(run.path(), output, fs::copy_options::recursive);
    auto pairs = server_->get("/api/calibration/projects/" + project_ + "/pairs");
    ASSERT_EQ(pairs.status, 200) << pairs.body;
    const auto body = pairs.json();
    const auto& answer = body.as_object();
    const auto& list = answer.at("pairs").as_array();
    ASSERT_FALSE(list.empty());
    // Pair ids are positions in the answer, counted from 0 without gaps.
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].at("pair_id").as_string(), "pair-" + std::to_string(i));
    EXPECT_EQ(answer.at("default_pair_id"), "pair-0");
    EXPECT_TRUE(answer.at("message").is_null());
    EXPECT_EQ(list[0].at("ready"), true);
    EXPECT_GE(list[0].at("observed_count").as_int64(), 2);

    // Asked without naming a pair, the preview must describe the default one, so its count equals
    // that of pair-0. The message field is left out altogether when data is available.
    auto preview = server_->get("/api/calibration/projects/" + project_ + "/observed-data").json().as_object();
    EXPECT_EQ(preview.at("available"), true);
    EXPECT_EQ(preview.at("count"), list[0].at("observed_count"));
    EXPECT_EQ(preview.at("calibration_pair_id"), "pair-0");
    EXPECT_FALSE(preview.contains("message"));
  }
}

}  // namespace
}  // namespace tolvane::testing
