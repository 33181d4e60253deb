// Recording one evaluation into a session, the completion messages, and the stored text
// built from entries serialised once.
#include "services/calibration/calibration_task.hpp"
#include "services/calibration/session_store.hpp"

#include <gtest/gtest.h>

namespace tolvane::calibration {
namespace {

TrialOutcome ok(double objective) { return {objective, {{"NSE", objective}}, std::nullopt, false}; }

// Ten evaluations with first_is_baseline set, so the first recorded score also becomes
// baseline_objective unless a test clears the flag.
CalibrationSession session(std::string objective = "NSE") {
  CalibrationSession s;
  s.calibration_id = "c";
  s.project_id = "p";
  s.objective_function = std::move(objective);
  s.max_iterations = 10;
  s.first_is_baseline = true;
  return s;
}

TEST(RecordOutcome, ATieKeepsTheEarlierBestAndFailuresCount) {
  auto s = session();
  auto first = record_outcome(s, ok(0.5), {{"A", 1.0}});
  EXPECT_EQ(first.kind, Evaluation::Kind::Scored);
  EXPECT_EQ(s.baseline_objective, 0.5);  // the first trial ran the current values
  // An equal score is not an improvement: a trial must beat the best strictly, so the parameters
  // of the first 0.5 (A = 1.0) stay.
  auto tie = record_outcome(s, ok(0.5), {{"A", 2.0}});
  EXPECT_EQ(tie.kind, Evaluation::Kind::Scored);
  EXPECT_EQ(s.best_parameters.at("A"), 1.0);
  EXPECT_FALSE(s.history[1].improved);
  EXPECT_EQ(s.message, "Evaluation 2 of 10 \u00b7 best NSE 0.5000");
  // A failed run still uses up an iteration: current_iteration goes to 3 and failed_evaluations to
  // 1. Its history entry carries the best so far, 0.5, and the baseline does not move.
  auto failed = record_outcome(s, TrialOutcome::failure("Raven crashed"), {{"A", 3.0}});
  EXPECT_EQ(failed.kind, Evaluation::Kind::Unscored);
  EXPECT_EQ(failed.error, "Raven crashed");
  EXPECT_EQ(s.failed_evaluations, 1u);
  EXPECT_EQ(s.current_iteration, 3u);
  EXPECT_EQ(s.message, "Evaluation 3 failed: Raven crashed");
  EXPECT_EQ(s.history[2].best_objective, 0.5);
  EXPECT_EQ(s.baseline_objective, 0.5);
}

// For RMSE lower is better, so scores of 3.0, 2.0 and 2.5 leave 2.0 as the best; the last one is
// worse and changes nothing.
TEST(RecordOutcome, AMinimisedObjectiveKeepsTheSmallest) {
  auto s = session("RMSE");
  s.first_is_baseline = false;
  record_outcome(s, {3.0, {}, std::nullopt, false}, {{"A", 1.0}});
  record_outcome(s, {2.0, {}, std::nullopt, false}, {{"A", 2.0}});
  record_outcome(s, {2.5, {}, std::nullopt, false}, {{"A", 3.0}});
  EXPECT_EQ(s.best_objective, 2.0);
  // With first_is_baseline off, the first score is not taken as the baseline, which stays empty.
  EXPECT_FALSE(s.baseline_objective);
  EXPECT_EQ(s.history[0].iteration, 1u);
}

// The baseline picks the wording: none set, one that the best has beaten, or one that it only
// equals. The note on skipped runs is added when failures were counted.
TEST(CompletionMessage, ThreeForms) {
  auto s = session();
  s.current_iteration = 50;
  s.best_objective = 0.81234;
  EXPECT_EQ(completion_message(s), "Best NSE 0.8123 after 50 evaluations.");
  s.baseline_objective = 0.5;
  s.failed_evaluations = 3;
  EXPECT_EQ(completion_message(s), "Best NSE 0.8123 after 50 evaluations (current model 0.5000) (3 failed Raven runs skipped).");
  // A best equal to the baseline means the search gained nothing, so the message advises keeping
  // the current parameters.
  s.baseline_objective = 0.81234;
  s.failed_evaluations = 0;
  EXPECT_EQ(completion_message(s),
            "No improvement on the current model (NSE 0.8123); the best found was 0.8123. Keep your current parameters.");
}

TEST(StoredText, EntriesSerialisedOnceGiveTheWholeText) {
  auto s = session();
  s.message = "history \"history\":[],\"message\": inside";
  for (int i = 0; i < 3; ++i) record_outcome(s, ok(0.1 * i), {{"A", 1.0 * i}});
  std::vector<std::string> entries;
  // Each entry is serialised on its own here; joined into the session text they must give exactly
  // what serialising the whole session gives.
  for (const auto& e : s.history) entries.push_back(json::write_compact(e.to_json()));
  const auto whole = session_text(s);
  // The head is the same session with an empty history, and with_history fills that empty array
  // with the ready-made entries.
  auto head = s;
  head.history.clear();
  EXPECT_EQ(with_history(session_text(head), entries), whole);
  // With no entries to insert, the text must come back unchanged.
  EXPECT_EQ(with_history(session_text(head), {}), session_text(head));
}

}  // namespace
}  // namespace tolvane::calibration
