/*
 * Checks how run records are stored in and read from runs.json, how the history answer compares
 * runs, and how run logs are kept. Most storage tests go the same way: store_record merges a
 * record into the file of a temporary folder, and read_history gives the runs back newest first.
 * Text that cannot be parsed is moved aside on the next store, while a file that cannot be opened
 * makes the store fail and stays as it was. The answer tests pass records straight to
 * run_history_answer, without a file, and rely on their order in the list.
 */
#include "services/execution/history.hpp"
#include "core/file_env.hpp"

#include "core/app_error.hpp"
#include "../model_runner/run_helpers.hpp"
#include "support/test_server.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace tolvane::execution {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// A fixed moment plus an offset, so expected texts can be written out: at(9, 250) is
// 2025-03-01T08:00:09.250Z.
timefmt::TimePoint at(int second, int millis = 0) {
  return *timefmt::parse("2025-03-01T08:00:00Z") + std::chrono::seconds(second) + std::chrono::milliseconds(millis);
}

ExecutionRecord run(std::string id, timefmt::TimePoint created, ExecutionStatus status = ExecutionStatus::Queued) {
  ExecutionRecord r;
  r.execution_id = std::move(id);
  r.project_id = "p1";
  r.created_at = created;
  r.status = status;
  return r;
}

std::vector<std::string> ids_of(const std::vector<ExecutionRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.execution_id);
  return ids;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives names in no set order; sorting makes the list comparable and lets a
  // test pick a name by index.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunHistory, ARecordIsStoredOnceInItsLastStateAndInCreationOrder) {
  testing::TempDir dir;
  // Stored in the opposite order to their creation, so the order read back must come from
  // created_at and not from the order of storing.
  store_record(files::env(), dir.path(), run("b", at(2)));
  store_record(files::env(), dir.path(), run("a", at(1)));
  auto b = run("b", at(2), ExecutionStatus::Running);
  // The same execution_id replaces the stored record instead of adding a second one; b is stored
  // three times and must appear once.
  store_record(files::env(), dir.path(), b);
  b.status = ExecutionStatus::Completed;
  b.completed_at = at(9, 250);
  store_record(files::env(), dir.path(), b);
  store_record(files::env(), dir.path(), run("c", at(2)));  // equal time: the one stored last stands first

  auto stored = read_history(dir.path());
  // c and b were both created at second 2 and a at second 1, so the newest stands first and the
  // tie goes to c.
  EXPECT_EQ(ids_of(stored), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(stored[1].status, ExecutionStatus::Completed);
  EXPECT_EQ(stored[1].completed_at, at(9, 250));

  // The prefix fixes the order of the keys and shows that an unset time is written as null, not
  // left out.
  const std::string text = read_file(dir.path() / "runs.json");
  EXPECT_TRUE(text.starts_with("[{\"execution_id\":\"c\",\"project_id\":\"p1\",\"status\":\"queued\","
                               "\"created_at\":\"2025-03-01T08:00:02Z\",\"started_at\":null,"))
      << text;
  EXPECT_EQ(text, json::write_compact(boost::json::parse(text)));  // compact, no final line break
  // Nothing else may remain in the folder after several stores, such as a temporary file.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"runs.json"}));
}

TEST(RunHistory, EveryFieldSurvivesTheFile) {
  testing::TempDir dir;
  ExecutionRecord r = run("full", at(0, 125), ExecutionStatus::Completed);
  r.started_at = at(1);
  r.completed_at = at(3, 500);
  r.progress = 1.0;
  r.message = "Successful Simulation";
  r.error = "none really";
  r.phase = "completed";
  r.diagnostics_warnings = std::vector<std::string>{"w1", "w2"};
  r.metrics = json::object{{"NSE", 0.5}, {"KGE", 0.25}};
  // One parameter with a class name and one without, since the optional must survive in both
  // forms; read_files does the same with its last field.
  r.parameters = {{"A::X", "A", "X", 1.5}, {"G", "G", std::nullopt, -2.0}};
  r.read_files = std::vector<ReadFile>{{"m.rvp", {1, 2, 3, 4, 5}, true, "00112233aabbccdd"}, {"gone.rvt", {}, false, std::nullopt}};
  store_record(files::env(), dir.path(), r);
  auto back = read_history(dir.path()).at(0);
  // Compared as JSON, which covers the fields in one step. The next check adds that the
  // milliseconds of created_at are kept.
  EXPECT_EQ(to_json(back), to_json(r));
  EXPECT_EQ(format_time(back.created_at), "2025-03-01T08:00:00.125Z");
}

TEST(RunHistory, ItHoldsAtMostTwoHundredRuns) {
  testing::TempDir dir;
  // One run more than the limit, each a second later than the last: storing r200 pushes out r0,
  // the oldest, and leaves r1 at the end.
  for (int i = 0; i < 201; ++i) store_record(files::env(), dir.path(), run("r" + std::to_string(i), at(i)));
  auto stored = read_history(dir.path());
  ASSERT_EQ(stored.size(), 200u);
  EXPECT_EQ(stored.front().execution_id, "r200");
  EXPECT_EQ(stored.back().execution_id, "r1");
}

// The next record joins the history as the file holds it, whatever another writer made of
// it since the last store, even with the same size.
TEST(RunHistory, AFileChangedSinceTheLastStoreIsReadAgain) {
  // A change made to the file behind the store's back, and the ids expected after the next store.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> want;
  };
  // "new" is created at second 9 and so leads each result. Run "a" must not return: each change
  // replaces, renames or drops it, and a copy remembered from the first store would bring it back.
  const std::vector<Case> cases = {
      {"replaced", [](const fs::path& f) { write_file(f, serialize_records({run("x", at(5))})); }, {"new", "x"}},
      {"same size in place",
       [](const fs::path& f) {
         auto text = read_file(f);
         // The first "a" in quotes is the execution_id, as that key opens the record. Three
         // characters replace three, so the file size gives no hint of the change.
         text.replace(text.find("\"a\""), 3, "\"z\"");
         write_file(f, text);
       },
       {"new", "z"}},
      {"removed", [](const fs::path& f) { fs::remove(f); }, {"new"}},
      {"emptied", [](const fs::path& f) { write_file(f, ""); }, {"new"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    store_record(files::env(), dir.path(), run("a", at(1)));
    c.change(dir.path() / "runs.json");
    store_record(files::env(), dir.path(), run("new", at(9)));
    EXPECT_EQ(ids_of(read_history(dir.path())), c.want) << c.name;
  }
}

TEST(RunHistory, AnUnreadableFileIsKeptAsideNotOverwritten) {
  // Well-formed JSON with the expected keys; what makes it unreadable is a status that the reader
  // does not know.
  const std::string bad_record =
      R"([{"execution_id":"old","project_id":"p1","status":"exploded","created_at":"2025-01-01T00:00:00Z","progress":0}])";
  // Three ways to fail: an unknown status, text that is not JSON, and a record that lacks required
  // keys.
  for (const std::string& old_text : {bad_record, std::string("{not json"), std::string(R"([{"execution_id":"x"}])")}) {
    testing::TempDir dir;
    write_file(dir.path() / "runs.json", old_text);
    // Read, it says why instead of answering no runs.
    EXPECT_THROW(read_history(dir.path()), AppError) << old_text;

    // Storing succeeds where reading was refused: the old file is moved aside and a new history
    // starts with this one run.
    store_record(files::env(), dir.path(), run("new", at(0)));
    EXPECT_EQ(ids_of(read_history(dir.path())), (std::vector<std::string>{"new"}));
    auto names = files_in(dir.path());
    ASSERT_EQ(names.size(), 2u) << old_text;
    // The kept file's name begins with "runs.json" and is longer, so it sorts after the new
    // history and stands at index 1.
    EXPECT_TRUE(names[1].starts_with("runs.json.unreadable-")) << names[1];
    EXPECT_EQ(read_file(dir.path() / names[1]), old_text);
  }
}

// A history that cannot be opened is no history to start again: the store fails, naming the
// file and the system's error, and leaves the file and its runs as they are.
TEST(RunHistory, AFileThatCannotBeOpenedIsNeverSetAside) {
  testing::TempDir dir;
  store_record(files::env(), dir.path(), run("old", at(0)));
  const std::string before = read_file(dir.path() / "runs.json");
  // A failed stat must not pass for a missing file. For a missing file the store begins a new
  // history, which here would cost the old run.
  for (const char* plan : {"denied read 1 runs.json", "io read 1 runs.json", "denied stat 1 runs.json"}) {
    SCOPED_TRACE(plan);
    files::FaultPlanEnv refused(plan);
    try {
      store_record(refused, dir.path(), run("new", at(1)));
      ADD_FAILURE() << "stored through an unreadable history";
    } catch (const AppError& e) {
      EXPECT_NE(e.text().find("runs.json"), std::string::npos) << e.text();
    }
    // Neither a file set aside nor a leftover of the failed store may appear.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"runs.json"}));
    EXPECT_EQ(read_file(dir.path() / "runs.json"), before);
    // A new environment from the same plan, so that this read meets the plan from its start and
    // not what the store has left of it.
    files::FaultPlanEnv refused_again(plan);
    EXPECT_THROW(read_history(refused_again, dir.path()), AppError);
  }
  // The loop above already checks that such a read throws; this part looks at the wording, which
  // must carry the system's own reason.
  files::FaultPlanEnv denied("denied read 1 runs.json");
  try {
    (void)read_history(denied, dir.path());
  } catch (const AppError& e) {
    EXPECT_NE(e.text().find("Permission denied"), std::string::npos) << e.text();
  }
}

// A stored record with only the keys every writer gave; the others read as absent or empty.
TEST(RunHistory, StoredRecordsReadTheirOptionalKeysAsAbsent) {
  // Covers both ways to be absent: started_at is there as null, while completed_at and message are
  // missing from the first record.
  const auto records = parse_records(
      R"([{"execution_id":"old","project_id":"p1","status":"paused","created_at":"2025-03-01T09:00:00+01:00",)"
      R"("progress":0,"started_at":null,"diagnostics_warnings":null},)"
      R"({"execution_id":"b","project_id":"p1","status":"completed","created_at":"2025-03-01T08:00:00Z",)"
      R"("completed_at":"2025-03-01T08:00:09.250Z","progress":1,"parameters":[{"key":"G","name":"G","value":3}]}])");
  ASSERT_EQ(records.size(), 2u);
  const auto& old = records[0];
  EXPECT_EQ(old.status, ExecutionStatus::Paused);
  // 09:00 at offset +01:00 is 08:00 UTC, so the offset must be applied and not dropped.
  EXPECT_EQ(old.created_at, at(0));
  EXPECT_FALSE(old.started_at);
  EXPECT_FALSE(old.completed_at);
  EXPECT_FALSE(old.message);
  EXPECT_FALSE(old.diagnostics_warnings);
  EXPECT_TRUE(old.metrics.empty());
  EXPECT_TRUE(old.parameters.empty());
  EXPECT_FALSE(old.read_files);  // a record from before they were kept
  const auto& b = records[1];
  EXPECT_EQ(b.status, ExecutionStatus::Completed);
  EXPECT_EQ(b.completed_at, at(9, 250));
  // The file holds the integer 1 here and 3 for the parameter's value; both must be accepted where
  // a double is expected.
  EXPECT_EQ(b.progress, 1.0);
  ASSERT_EQ(b.parameters.size(), 1u);
  EXPECT_EQ(b.parameters[0].value, 3.0);
  EXPECT_FALSE(b.parameters[0].class_name);
}

// Every refusal is the reader's AppError with its sentence, whichever record holds the fault.
TEST(RunHistory, StoredRecordsThatCantBeReadAreRefusedWithTheirSentence) {
  const std::string good =
      R"({"execution_id":"a","project_id":"p1","status":"queued","created_at":"2025-03-01T08:00:00Z","progress":0})";
  // The date faults give just the refused text, and a date without a time is refused as well. The
  // type faults add the path of the field and its position.
  const struct {
    std::string record;
    std::string sentence;
  } cases[] = {
      {R"({"execution_id":"b","project_id":"p1","status":"queued","created_at":"soon","progress":0})",
       "invalid date-time `soon`"},
      {R"({"execution_id":"b","project_id":"p1","status":"completed","created_at":"2025-03-01T08:00:00Z",)"
       R"("completed_at":"2025-03-01","progress":1})",
       "invalid date-time `2025-03-01`"},
      {R"({"execution_id":"b","project_id":"p1","status":"queued","created_at":"2025-03-01T08:00:00Z","progress":"half"})",
       "[1].progress: invalid type: string \"half\", expected f64 at line 1 column 216"},
      {R"({"execution_id":"b","project_id":"p1","status":"queued","created_at":"2025-03-01T08:00:00Z","progress":0,)"
       R"("parameters":[{"key":"G","name":"G","value":"3"}]})",
       "[1].parameters[0].value: invalid type: string \"3\", expected f64 at line 1 column 259"},
  };
  for (const auto& c : cases) {
    // The good record comes first, so the fault lies at index 1, as in "[1].progress". Columns
    // count through the whole text: 107 characters precede the second record, its "progress": key
    // ends 103 further on, and the six characters of "half" in quotes end at 107 + 103 + 6 = 216.
    // Changing the good record shifts both expected columns.
    const auto text = "[" + good + "," + c.record + "]";
    try {
      parse_records(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Json) << text;
      EXPECT_EQ(e.text(), c.sentence) << text;
    }
  }
}

TEST(RunHistory, AnEmptyFileIsAnEmptyHistory) {
  testing::TempDir dir;
  write_file(dir.path() / "runs.json", "");
  EXPECT_TRUE(read_history(dir.path()).empty());
  store_record(files::env(), dir.path(), run("only", at(0)));
  EXPECT_EQ(ids_of(read_history(dir.path())), (std::vector<std::string>{"only"}));
  // An empty file is not treated as unreadable: the store writes over it and sets nothing aside,
  // unlike with broken JSON.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"runs.json"}));
}

// Makes a completed run for the answer tests. They all share one creation and one completion time,
// so the order in the list decides which run counts as older.
ExecutionRecord completed(std::string id, std::optional<double> kge, std::vector<ParameterSnapshot> params) {
  ExecutionRecord r = run(std::move(id), at(0), ExecutionStatus::Completed);
  r.completed_at = at(5);
  // Without a KGE the key is left out of the metrics, which is not the same as a score of zero.
  if (kge) r.metrics["KGE"] = *kge;
  r.parameters = std::move(params);
  return r;
}

TEST(RunHistoryAnswer, EachCompletedRunIsComparedWithTheNextOlderOne) {
  // A moves by 1e-13 between middle and newest and counts as unchanged; B::X moves by about 1e-11
  // and is reported. The failed run between them is skipped, so newest is compared with middle.
  std::vector<ExecutionRecord> saved{
      completed("newest", 0.8, {{"A", "A", std::nullopt, 1.0 + 1e-13}, {"B::X", "B", "X", 2.0 + 1e-11}}),
      run("failed", at(0), ExecutionStatus::Failed),
      completed("middle", 0.5, {{"A", "A", std::nullopt, 1.0}, {"B::X", "B", "X", 2.0}, {"C", "C", {}, 3.0}}),
      completed("no-kge", std::nullopt, {}),
      completed("oldest", 0.1, {{"A", "A", std::nullopt, 9.0}}),
  };
  auto answer = run_history_answer(saved, 10);
  // The comparison goes to the next older completed run and no further: middle has a null delta
  // because no-kge has no score, though oldest has one. A parameter that the older run lacks is a
  // change from null, as with the three of middle. One that only the older run has is not
  // reported: newest says nothing of C, nor no-kge of A. The last row has nothing to be compared
  // with and lists no changes.
  auto expected = boost::json::parse(R"({"runs":[
    {"execution_id":"newest","completed_at":"2025-03-01T08:00:05Z","kge":0.8,"gauge":null,"delta_kge":0.30000000000000004,
     "pair_kge":[{"pair_id":"obs-sim-0","kge":0.8}],
     "parameters":[{"key":"A","name":"A","class_name":null,"value":1.0000000000001},
                   {"key":"B::X","name":"B","class_name":"X","value":2.00000000001}],
     "changed":[{"key":"B::X","name":"B","class_name":"X","from_value":2.0,"to_value":2.00000000001}]},
    {"execution_id":"middle","completed_at":"2025-03-01T08:00:05Z","kge":0.5,"gauge":null,"delta_kge":null,
     "pair_kge":[{"pair_id":"obs-sim-0","kge":0.5}],
     "parameters":[{"key":"A","name":"A","class_name":null,"value":1.0},
                   {"key":"B::X","name":"B","class_name":"X","value":2.0},
                   {"key":"C","name":"C","class_name":null,"value":3.0}],
     "changed":[{"key":"A","name":"A","class_name":null,"from_value":null,"to_value":1.0},
                {"key":"B::X","name":"B","class_name":"X","from_value":null,"to_value":2.0},
                {"key":"C","name":"C","class_name":null,"from_value":null,"to_value":3.0}]},
    {"execution_id":"no-kge","completed_at":"2025-03-01T08:00:05Z","kge":null,"gauge":null,"delta_kge":null,"pair_kge":[],
     "parameters":[],"changed":[]},
    {"execution_id":"oldest","completed_at":"2025-03-01T08:00:05Z","kge":0.1,"gauge":null,"delta_kge":null,
     "pair_kge":[{"pair_id":"obs-sim-0","kge":0.1}],
     "parameters":[{"key":"A","name":"A","class_name":null,"value":9.0}],"changed":[]}]})");
  EXPECT_EQ(json::value(answer), expected) << json::write_compact(answer);

  auto one = run_history_answer(saved, 0);  // a limit of 0 still gives one row
  ASSERT_EQ(one.at("runs").as_array().size(), 1u);
  // The limit cuts the rows, not the comparison: the one row still gets its delta from middle, 0.8
  // - 0.5, although middle itself is not shown.
  EXPECT_EQ(one.at("runs").as_array()[0].at("delta_kge"), json::value(0.30000000000000004));
  EXPECT_EQ(json::value(run_history_answer({run("q", at(0))}, 10)), boost::json::parse(R"({"runs":[]})"));
}

// Each row names the gauge its KGE scores; a KGE of another gauge before it is no change.
TEST(RunHistoryAnswer, EachRowNamesItsGaugeAndComparesOnlyTheSameGauge) {
  auto at_gauge = [](std::string id, double kge, std::optional<std::string> gauge) {
    ExecutionRecord r = completed(std::move(id), kge, {});
    r.scored_gauge = std::move(gauge);
    return r;
  };
  // Newest first: the first pair differs in gauge, the second pair shares gauge 36.
  const std::vector<ExecutionRecord> saved{at_gauge("sub43", 0.6, "43"), at_gauge("sub36", 0.2, "36"),
                                           at_gauge("older36", 0.1, "36")};
  const auto runs = run_history_answer(saved, 10).at("runs").as_array();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].at("gauge"), "43");
  EXPECT_EQ(runs[0].at("pair_kge").at(0).at("subbasin_id"), "43");
  // Subtracting across gauges would give 0.6 - 0.2 = 0.4, a difference between two places and not
  // between two runs.
  EXPECT_TRUE(runs[0].at("delta_kge").is_null()) << json::write_compact(runs[0]);
  EXPECT_EQ(runs[1].at("gauge"), "36");
  // 0.2 - 0.1 in doubles, hence the tolerance instead of an exact comparison.
  EXPECT_NEAR(runs[1].at("delta_kge").as_double(), 0.1, 1e-12);

  // The gauge is stored with the run and read back.
  testing::TempDir dir;
  store_record(files::env(), dir.path(), saved[0]);
  const auto read = read_history(dir.path());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].scored_gauge, std::optional<std::string>("43"));
}

TEST(RunLog, TheRingKeepsTheNewestLinesAndTheFileReadsBack) {
  LogRing ring;
  for (int i = 1; i <= 5000; ++i) ring.push("line " + std::to_string(i));
  ASSERT_EQ(ring.size(), 4000u);
  EXPECT_EQ(ring.lines().front(), "line 1001");
  const auto text = ring.joined();
  // The joined text ends with the last line itself, without a line break after it.
  EXPECT_TRUE(text.ends_with("line 5000"));

  testing::TempDir dir;
  auto path = log_path(files::env(), dir.path(), "run-1");
  EXPECT_EQ(path, dir.path() / "run-logs" / "run-1.log");
  write_file(path, text);
  auto lines = read_log_lines(path);
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.back(), "line 5000");

  // Both kinds of line end are removed and a blank line in the middle is kept, but the final line
  // break does not add a fifth, empty line.
  write_file(path, "a\r\nb\n\nc\n");
  EXPECT_EQ(read_log_lines(path), (std::vector<std::string>{"a", "b", "", "c"}));
  // 0xff cannot occur in UTF-8. One such byte empties the whole answer instead of giving the
  // readable part, and nothing is thrown; a missing file reads the same way.
  write_file(path, "bad \xff byte");
  EXPECT_TRUE(read_log_lines(path).empty());
  EXPECT_TRUE(read_log_lines(dir.path() / "missing.log").empty());
  EXPECT_EQ(LogRing{}.joined(), "");
}

TEST(RunLog, AnIdThatIsNoPlainFileNameNamesNoLog) {
  testing::TempDir dir;
  // The id becomes part of a file name, so one with a separator could point outside run-logs. Such
  // ids, ".." and the empty id throw instead of giving a path.
  for (auto id : {"../escape", "a/b", "..", ""}) EXPECT_THROW(log_path(files::env(), dir.path(), id), AppError) << id;
}

}  // namespace
}  // namespace tolvane::execution
