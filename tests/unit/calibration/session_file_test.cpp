// The stored calibration record: what the writer puts into a file and what the reader
// accepts back.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/calibration/session_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Builds one completed session that the tests below write, edit or change. It mixes set and unset
// optionals: the history entry has no score, best_objective or error, so a written file shows both
// values and nulls.
calibration::CalibrationSession sample() {
  calibration::CalibrationSession s;
  s.calibration_id = "c1";
  s.project_id = "p1";
  s.status = "completed";
  s.algorithm = "DDS";
  s.algorithm_settings = {{"r", 0.2}};
  s.objective_function = "NSE";
  s.engine = "builtin";
  s.current_iteration = 2;
  s.max_iterations = 50;
  s.best_objective = 0.75;
  s.best_score = 0.75;
  s.best_parameters = {{"MELT_FACTOR", 4.0}};
  // The fields are name, lower, upper, initial and transform. The unset initial is written as
  // null, and the bounds 1.0 and 8.0 keep their decimal form.
  s.parameters = {{"MELT_FACTOR", 1.0, 8.0, std::nullopt, std::string("log")}};
  calibration::HistoryEntry e;
  e.iteration = 1;
  e.objective_value = 0.75;
  e.improved = true;
  e.parameters = {{"MELT_FACTOR", 4.0}};
  // This time has milliseconds and created_at below has none, so the expected text covers both
  // written forms, `00.250Z` and `02Z`.
  e.at = *timefmt::parse("2025-03-01T08:15:00.250Z");
  s.history = {e};
  s.created_at = *timefmt::parse("2025-03-01T08:14:02Z");
  s.updated_at = e.at;
  // Set to true, against the value a read session has, so that the read-back test can tell a
  // dropped flag from a stored one.
  s.first_is_baseline = true;
  return s;
}

// Starts from text the writer itself made and changes only what the edit touches, so a case that
// fails to read does so because of its edit. The edit works in place on the parsed object.
std::string edited(const std::function<void(json::object&)>& edit) {
  auto v = json::parse(calibration::session_text(sample()));
  edit(v.as_object());
  return json::write_compact(v);
}

// An empty result means the text was accepted. Just AppError is caught; an exception of another
// type escapes and fails the test that called this.
std::string reader_error(const std::string& text) {
  try {
    calibration::parse_session(text);
  } catch (const AppError& e) {
    return e.text();
  }
  return "";
}

TEST(SessionFile, WritesAllKeysCompactInTheirOrder) {
  auto s = sample();
  // JSON has no infinity, so the expected text holds `"best_score":null` here although
  // best_objective next to it keeps 0.75.
  s.best_score = std::numeric_limits<double>::infinity();
  // The comparison is on the whole string, so a key that is added, renamed or moved breaks it.
  // Unset optionals appear as null and empty maps as {}; neither is left out of the file.
  EXPECT_EQ(calibration::session_text(s),
            R"({"calibration_id":"c1","project_id":"p1","status":"completed","algorithm":"DDS",)"
            R"("algorithm_settings":{"r":0.2},"objective_function":"NSE","gauge":{},"engine":"builtin","current_iteration":2,)"
            R"("max_iterations":50,"best_objective":0.75,"best_score":null,"best_parameters":{"MELT_FACTOR":4.0},)"
            R"("best_metrics":{},"parameters":[{"name":"MELT_FACTOR","lower":1.0,"upper":8.0,"initial":null,)"
            R"("transform":"log"}],"history":[{"iteration":1,"objective_value":0.75,"score":null,)"
            R"("best_objective":null,"improved":true,"parameters":{"MELT_FACTOR":4.0},"metrics":{},"error":null,)"
            R"("at":"2025-03-01T08:15:00.250Z"}],"message":null,"rvp_file":null,"parameters_applied":false,)"
            R"("failed_evaluations":0,"baseline_objective":null,"baseline_metrics":{},"parameter_modes":{},)"
            R"("created_at":"2025-03-01T08:14:02Z","updated_at":"2025-03-01T08:15:00.250Z"})");
}

TEST(SessionFile, ReadsBackWhatItWrote) {
  const auto text = calibration::session_text(sample());
  const auto back = calibration::parse_session(text);
  // Comparing the two texts covers each key the writer stores without comparing structs. A field
  // the writer skips can't show up this way, which is why the flag is checked separately.
  EXPECT_EQ(calibration::session_text(back), text);
  EXPECT_FALSE(back.first_is_baseline);  // never stored
}

// Each case edits a good file and then takes one of two paths: a non-empty error_part expects a
// refusal with that text, an empty one expects a successful read whose result goes to check.
TEST(SessionFile, ReaderTable) {
  struct Case {
    const char* what;
    std::function<void(json::object&)> edit;
    const char* error_part;  // "" when the file reads
    std::function<void(const calibration::CalibrationSession&)> check;
  };
  // Fills the check column of the refused cases, where it is not called.
  auto none = [](const calibration::CalibrationSession&) {};
  const std::vector<Case> cases{
      {"no calibration_id", [](json::object& o) { o.erase("calibration_id"); }, "missing field `calibration_id`", none},
      {"no engine", [](json::object& o) { o.erase("engine"); }, "missing field `engine`", none},
      {"no best_parameters", [](json::object& o) { o.erase("best_parameters"); }, "missing field `best_parameters`",
       none},
      {"no history", [](json::object& o) { o.erase("history"); }, "missing field `history`", none},
      {"no parameters_applied", [](json::object& o) { o.erase("parameters_applied"); },
       "missing field `parameters_applied`", none},
      {"no updated_at", [](json::object& o) { o.erase("updated_at"); }, "missing field `updated_at`", none},
      {"entry without improved", [](json::object& o) { o["history"].as_array()[0].as_object().erase("improved"); },
       "missing field `improved`", none},
      {"an entry's unreadable time", [](json::object& o) { o["history"].as_array()[0].as_object()["at"] = "soon"; },
       "invalid date-time `soon` in history[0].at", none},
      {"an unreadable creation time", [](json::object& o) { o["created_at"] = "2025-03-01 08:14"; },
       "invalid date-time `2025-03-01 08:14` in created_at", none},
      {"a count past its range", [](json::object& o) { o["max_iterations"] = 4294967296; },
       "invalid value: integer `4294967296`, expected u32", none},
      {"bounds under two names",
       [](json::object& o) {
         // `min` is read into the same field as `lower`, so giving both is a duplicate even though
         // the keys differ. The message uses the name `lower`, not the alias.
         o["parameters"] = json::array{json::object{{"name", "X"}, {"min", 0.1}, {"lower", 0.2}, {"upper", 1}}};
       },
       "duplicate field `lower`", none},
      {"defaulted keys",
       [](json::object& o) {
         // These keys may be absent from a file, unlike best_parameters or history in the cases
         // above, whose absence is an error. Moving a key from one group to the other changes
         // which stored files can be read.
         for (const char* key : {"algorithm_settings", "best_objective", "best_score", "best_metrics", "message",
                                 "rvp_file", "baseline_objective", "baseline_metrics", "parameter_modes"})
           o.erase(key);
       },
       "",
       [](const calibration::CalibrationSession& s) {
         EXPECT_TRUE(s.algorithm_settings.empty());
         EXPECT_TRUE(s.parameter_modes.empty());
         EXPECT_TRUE(s.baseline_metrics.empty());
         EXPECT_FALSE(s.best_objective);
         EXPECT_FALSE(s.rvp_file);
       }},
      {"an entry's defaulted keys",
       [](json::object& o) {
         // Has to be a reference: a copy would take the erasures and leave the file unchanged.
         auto& entry = o["history"].as_array()[0].as_object();
         for (const char* key : {"objective_value", "score", "best_objective", "metrics", "error"}) entry.erase(key);
       },
       "",
       [](const calibration::CalibrationSession& s) {
         ASSERT_EQ(s.history.size(), 1u);
         EXPECT_FALSE(s.history[0].objective_value);
         EXPECT_TRUE(s.history[0].metrics.empty());
         EXPECT_FALSE(s.history[0].error);
         // The keys that were kept must still be read correctly beside the missing ones.
         EXPECT_EQ(s.history[0].at, *timefmt::parse("2025-03-01T08:15:00.250Z"));
       }},
      {"aliases of a parameter",
       [](json::object& o) {
         // `min`, `max` and `default_value` stand in for lower, upper and initial. The integers 2
         // and 1 must come back as the doubles 2.0 and 1.0.
         o["parameters"] = json::array{json::object{{"name", "X"}, {"min", 0.1}, {"max", 2}, {"default_value", 1}}};
       },
       "",
       [](const calibration::CalibrationSession& s) {
         ASSERT_EQ(s.parameters.size(), 1u);
         EXPECT_EQ(s.parameters[0].lower, 0.1);
         EXPECT_EQ(s.parameters[0].upper, 2.0);
         EXPECT_EQ(s.parameters[0].initial, 1.0);
         EXPECT_FALSE(s.parameters[0].transform);
       }},
      {"non-finite best objective stored as null", [](json::object& o) { o["best_objective"] = nullptr; }, "",
       [](const calibration::CalibrationSession& s) { EXPECT_FALSE(s.best_objective); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = edited(c.edit);
    // Tests the first character: it is the terminating zero, and so false, just for an empty
    // string.
    if (*c.error_part) {
      const auto error = reader_error(text);
      // rfind with position 0 can match only at the very start, so a result of 0 means that the
      // message begins with this prefix.
      EXPECT_EQ(error.rfind("Corrupt calibration session: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    } else {
      c.check(calibration::parse_session(text));
    }
  }
}

TEST(SessionFile, NonFiniteBestObjectiveReadsBackAsNone) {
  auto s = sample();
  // NaN can't be stored as a number either. It comes back as an unset optional, so after a reload
  // it looks the same as an objective that was never computed.
  s.best_objective = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(calibration::parse_session(calibration::session_text(s)).best_objective);
}

}  // namespace
}  // namespace tolvane
