/*
 * Checks how stored calibration sessions are read back from disk. The fixture writes a JSON file
 * into a project folder in a temporary store, and the hub then finds it by calibration id alone.
 * The tests follow a complete session into its fields and its history output, and then vary the
 * file: a status left at running, optional or renamed fields, and damaged content. The last ones
 * ask for ids that lead to no session. A damaged file answers with status 500, an unknown id with
 * 404.
 */
#include "services/calibration/calibration_hub.hpp"
#include "support/paths.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
namespace json = tolvane::json;
using tolvane::AppError;
using tolvane::calibration::CalibrationHub;
using tolvane::project_store::ProjectStore;

namespace {

// The id doubles as the file name in put, and both ids are expected back from the loaded session.
const char* kId = "5b1f6c2e-8d3a-4f9b-a217-3c4d5e6f7a8b";
const char* kProject = "9e8d7c6b-5a49-4382-b1a0-f1e2d3c4b5a6";

std::string fixture_text() {
  return tolvane::files::read_file(fs::path(TOLVANE_TESTS_DIR) / "unit/uncertainty/data/session.json");
}

// A store whose one project holds the given session file text.
class SessionStore : public ::testing::Test {
 protected:
  tolvane::testing::TempDir dir;
  // The store is built from the path of dir, so dir must be declared first; it is then also
  // destroyed after the store.
  ProjectStore store{dir.path()};
  CalibrationHub hub;

  // Writing again under the same id replaces the file, which the table of corrupt files relies on.
  // The path is returned for tests that read the file afterwards.
  fs::path put(const std::string& text, const std::string& id = kId, const std::string& project = kProject) {
    auto folder = store.registry_dir() / project / "calibrations";
    fs::create_directories(folder);
    auto path = folder / (id + ".json");
    tolvane::files::atomic_write(path, text);
    return path;
  }

  // The fixture with one change made to its JSON object.
  std::string edited(const std::function<void(json::object&)>& edit) {
    // The text is parsed afresh on each call, so one edit never carries over into the next.
    auto v = json::parse(fixture_text());
    edit(v.as_object());
    return json::write_compact(v);
  }

  AppError load_error(const std::string& id = kId) {
    try {
      hub.load(store, id);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "loaded " << id;
    return AppError::other("loaded");
  }
};

}  // namespace

TEST_F(SessionStore, ReadsTheStoredFixture) {
  put(fixture_text());
  auto s = hub.load(store, kId);
  EXPECT_EQ(s.calibration_id, kId);
  EXPECT_EQ(s.project_id, kProject);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.objective_function, "NSE");
  // The size is asserted before indexing, because reading past the end of the vector would be
  // undefined.
  ASSERT_EQ(s.parameters.size(), 3u);
  EXPECT_EQ(s.parameters[2].name, "MAX_MELT_FACTOR");
  EXPECT_EQ(s.parameters[2].lower, 1.5);
  EXPECT_EQ(s.parameters[2].transform.value_or(""), "log");
  EXPECT_FALSE(s.parameters[0].transform);
  ASSERT_EQ(s.history.size(), 6u);
  // The fourth evaluation failed: it stays in the history with an error text and without an
  // objective value.
  EXPECT_FALSE(s.history[3].objective_value);
  EXPECT_EQ(s.history[3].error.value_or(""), "Raven did not write Hydrographs.csv.");
  EXPECT_EQ(tolvane::timefmt::format(s.created_at, tolvane::timefmt::Offset::Z), "2025-03-01T08:14:02Z");

  auto history = hub.history(store, kId);
  const auto& entries = history.at("history").as_array();
  ASSERT_EQ(entries.size(), 6u);
  // Comparing the whole text fixes the key order, the explicit null for a missing error and the
  // milliseconds in the time.
  EXPECT_EQ(json::write_compact(entries[1]),
            R"({"iteration":2,"objective_value":0.58,"score":0.58,"best_objective":0.58,"improved":true,)"
            R"("parameters":{"HBV_BETA":3.1,"RAINSNOW_TEMP":-0.4,"MAX_MELT_FACTOR":5.5},)"
            R"("metrics":{"NSE":0.58,"KGE":0.61,"RMSE":10.9,"PBIAS":-9.7},"error":null,)"
            R"("at":"2025-03-01T08:16:07.250Z"})");
}

TEST_F(SessionStore, LiveStatusOnDiskReadsAsInterrupted) {
  // After a restart no process is working on a session that the file still calls running, so it
  // must not be shown as live.
  auto path = put(edited([](json::object& o) { o["status"] = "running"; }));
  auto before = tolvane::files::read_file(path);
  auto s = hub.load(store, kId);
  EXPECT_EQ(s.status, "interrupted");
  EXPECT_EQ(s.message.value_or(""), "The app stopped while this calibration was running. Best parameters so far are kept.");
  // The new status exists only in the returned session; loading leaves the file byte for byte as
  // it was.
  EXPECT_EQ(tolvane::files::read_file(path), before);
}

TEST_F(SessionStore, LenientWhereTheFormatAllows) {
  put(edited([](json::object& o) {
    for (const char* key : {"algorithm_settings", "best_objective", "best_score", "best_metrics", "message", "rvp_file",
                            "baseline_objective", "baseline_metrics", "parameter_modes"})
      o.erase(key);
    o["unknown_extra"] = json::array{1, "x"};
    // This key was erased above and is put back, so what it tests is the number type and not its
    // absence.
    o["best_objective"] = 1;  // an integer where a double is expected
    o["created_at"] = "2025-03-01T12:00:00+02:00";
    // min, max and default are accepted as other names for lower, upper and initial.
    o["parameters"].as_array()[0] = json::object{{"name", "X"}, {"min", 0.1}, {"max", 2}, {"default", 1}};
    auto& first = o["history"].as_array()[0].as_object();
    for (const char* key : {"metrics", "error", "objective_value", "score", "best_objective"}) first.erase(key);
  }));
  auto s = hub.load(store, kId);
  // 12:00 at offset +02:00 is the same instant as 10:00 in UTC.
  EXPECT_EQ(tolvane::timefmt::format(s.created_at, tolvane::timefmt::Offset::Z), "2025-03-01T10:00:00Z");
  EXPECT_EQ(s.parameters[0].lower, 0.1);
  EXPECT_EQ(s.parameters[0].upper, 2.0);
  EXPECT_EQ(s.parameters[0].initial, 1.0);
  EXPECT_TRUE(s.history[0].metrics.empty());
  EXPECT_FALSE(s.history[0].score);
  EXPECT_FALSE(s.message);
}

TEST_F(SessionStore, CorruptFilesAreReportedWithTheReadersMessage) {
  struct Case {
    const char* what;
    std::function<void(json::object&)> edit;
    const char* message_part;
  };
  for (const auto& c : std::vector<Case>{
           {"no parameters_applied", [](json::object& o) { o.erase("parameters_applied"); },
            "missing field `parameters_applied`"},
           {"no failed_evaluations", [](json::object& o) { o.erase("failed_evaluations"); },
            "missing field `failed_evaluations`"},
           {"no best_parameters", [](json::object& o) { o.erase("best_parameters"); }, "missing field `best_parameters`"},
           {"fractional count", [](json::object& o) { o["current_iteration"] = 3.0; }, "floating point `3.0`, expected u32"},
           {"negative count", [](json::object& o) { o["current_iteration"] = -1; }, "integer `-1`, expected u32"},
           {"bounds twice",
            [](json::object& o) {
              // max already fills the upper bound, so the later upper counts as a second value for
              // one field instead of overriding it.
              o["parameters"].as_array()[0] = json::object{{"name", "X"}, {"lower", 0}, {"max", 2}, {"upper", 3}};
            },
            "duplicate field `upper`"},
           {"entry without at", [](json::object& o) { o["history"].as_array()[2].as_object().erase("at"); },
            "missing field `at`"},
           {"unreadable date", [](json::object& o) { o["updated_at"] = "yesterday"; }, "yesterday"},
       }) {
    // All cases use the same id, so this works only if each load reads the file again.
    put(edited(c.edit));
    auto e = load_error();
    EXPECT_EQ(e.status(), 500) << c.what;
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(e.text().rfind("Corrupt calibration session: ", 0), 0u) << e.text();
    EXPECT_NE(e.text().find(c.message_part), std::string::npos) << c.what << ": " << e.text();
  }
  // Valid JSON of the wrong kind is tried here, then text that breaks off and does not parse.
  put("\"just a text\"");
  EXPECT_NE(load_error().text().find("struct CalibrationSession"), std::string::npos);
  put("{\"calibration_id\":");
  EXPECT_EQ(load_error().status(), 500);
}

TEST_F(SessionStore, IdsThatAreNoPlainFileNameMatchNothing) {
  put(fixture_text());
  // A session file one folder up must stay out of reach of a crafted id.
  tolvane::files::atomic_write(store.registry_dir() / kProject / "escape.json", fixture_text());
  // The explicit length 3 keeps the NUL inside the string; without it the id would be just "a".
  // With ../escape a real file exists at the target, so the 404 cannot come from a missing file.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../escape", "..\\escape", std::string("a\0b", 3), "nope"}) {
    auto e = load_error(id);
    EXPECT_EQ(e.status(), 404) << id;
    EXPECT_EQ(e.text(), "Calibration not found");
  }
  // The proper id still loads, so the refusals above are not caused by an unreadable store.
  EXPECT_EQ(hub.load(store, kId).calibration_id, kId);
}

TEST(SessionStoreEmpty, NoRegistryMeansNoCalibration) {
  tolvane::testing::TempDir dir;
  ProjectStore store(dir.path());
  // Removed after the store is constructed, so the lookup itself meets the missing folder. It must
  // answer 404 and not let a filesystem exception through, which the handler below would not
  // catch.
  fs::remove_all(store.registry_dir());
  try {
    CalibrationHub().load(store, kId);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 404);
  }
}
