// The batch file against hand-written text: its exact form, the strict reading, the repair
// of batches whose task is gone, and the view's counts, progress and duration.
#include "services/scenarios/scenario_hub.hpp"
#include "support/scenario_hub_access.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Reads a stamp for use in an expectation. Text that does not parse is reported as a test failure
// and the epoch is returned, because the ASSERT macros cannot be used in a function that returns a
// value.
timefmt::TimePoint at(std::string_view text) {
  auto tp = timefmt::parse(text);
  EXPECT_TRUE(tp) << text;
  return tp.value_or(timefmt::TimePoint{});
}

// A stored batch of three jobs, with one key's text replaced when asked.
std::string batch_text(std::string_view replace_from = "", std::string_view replace_to = "") {
  // Spacing and key order are those of the written file, since one test compares the two byte for
  // byte. The jobs cover a finished, a running and a pending one, and the stamps carry 0, 3, 6 and
  // 9 fraction digits. PROJECT is a placeholder that project_text fills in.
  std::string text = R"({
  "batch_id": "7d444840-9dc0-41c7-8d3c-2d4b1c1e0f59",
  "project_id": "PROJECT",
  "name": "Warm years",
  "description": null,
  "status": "running",
  "max_concurrent": 2,
  "created_at": "2026-03-01T10:00:00Z",
  "start_time": "2026-03-01T10:00:00.000123Z",
  "end_time": null,
  "jobs": [
    {
      "job_id": "j1",
      "scenario_id": "s1",
      "scenario_name": "Warm",
      "project_id": "PROJECT",
      "status": "complete",
      "start_time": "2026-03-01T10:00:00.120Z",
      "end_time": "2026-03-01T10:00:02.620Z",
      "duration_seconds": 2.5,
      "error_message": null,
      "output_path": "/out/s1",
      "workspace": null,
      "summary": "temperature +2.0 °C",
      "model_files": "0123456789abcdef"
    },
    {
      "job_id": "j2",
      "scenario_id": "s2",
      "scenario_name": "Dry",
      "project_id": "PROJECT",
      "status": "running",
      "start_time": "2026-03-01T10:00:03.000000001Z",
      "end_time": null,
      "duration_seconds": null,
      "error_message": "an earlier note",
      "output_path": null,
      "workspace": "/scratch/j2",
      "summary": null,
      "model_files": null
    },
    {
      "job_id": "j3",
      "scenario_id": "s3",
      "scenario_name": "Wet",
      "project_id": "PROJECT",
      "status": "pending",
      "start_time": null,
      "end_time": null,
      "duration_seconds": null,
      "error_message": null,
      "output_path": null,
      "workspace": null,
      "summary": null,
      "model_files": null
    }
  ]
})";
  if (!replace_from.empty()) {
    // Only the first match is replaced, so "status": "running" changes the batch and not job j2.
    // Text that is not found fails the test, because otherwise a case would quietly check the
    // unchanged batch.
    const auto at = text.find(replace_from);
    EXPECT_NE(at, std::string::npos) << replace_from;
    if (at != std::string::npos) text.replace(at, replace_from.size(), replace_to);
  }
  return text;
}

// Puts a hub on top of the fixture's project store and writes batch files straight into the folder
// the hub uses, so a test can choose the exact text on disk and look at what the hub makes of it.
class BatchFile : public testing::ProjectFixture {
 protected:
  // The deleter does nothing because the store belongs to the base fixture, which destroys it.
  // hub_ is a member of the derived class and so goes first, before the store it points to.
  std::shared_ptr<scenarios::ScenarioHub> hub_ =
      std::make_shared<scenarios::ScenarioHub>(std::shared_ptr<project_store::ProjectStore>(&store_, [](project_store::ProjectStore*) {}));

  fs::path batches_dir() { return store_.state_dir(id_) / "batches"; }
  // The text stored as a batch file of the fixture's project.
  fs::path stored(const std::string& text, const std::string& name = "7d444840-9dc0-41c7-8d3c-2d4b1c1e0f59") {
    // Without a name the file gets the id used in batch_text, so repeated calls in one test
    // overwrite the same file.
    const fs::path path = batches_dir() / (name + ".json");
    testing::write_file(path, text);
    return path;
  }
  std::string project_text(std::string text) const {
    // The 7 is the length of PROJECT. Each search starts again from the front, so the loop ends
    // only because a project id does not itself contain that word.
    for (auto at = text.find("PROJECT"); at != std::string::npos; at = text.find("PROJECT")) text.replace(at, 7, id_);
    return text;
  }
};

TEST_F(BatchFile, IsWrittenInItsExactFormAndReadsBackTheSame) {
  scenarios::Batch empty;
  empty.batch_id = "0d5b6c3e-4a1f-4c5e-9a57-1c2d3e4f5a6b";
  empty.project_id = id_;
  empty.name = "Nothing yet";
  empty.max_concurrent = 1;
  empty.created_at = at("2026-03-01T14:02:33.120Z");
  // Times that were never set must appear as null and the empty job list as [], so no key is left
  // out of the file.
  hub_->write_batch(empty);
  const fs::path path = batches_dir() / "0d5b6c3e-4a1f-4c5e-9a57-1c2d3e4f5a6b.json";
  EXPECT_EQ(files::read_file(path), R"({
  "batch_id": "0d5b6c3e-4a1f-4c5e-9a57-1c2d3e4f5a6b",
  "project_id": ")" + id_ + R"(",
  "name": "Nothing yet",
  "description": null,
  "status": "running",
  "max_concurrent": 1,
  "created_at": "2026-03-01T14:02:33.120Z",
  "start_time": null,
  "end_time": null,
  "jobs": []
})");

  // Every value of a full batch survives a write and a read: 3, 6 and 9 fraction digits,
  // a duration that is a whole number keeps its ".0", a text with a non-ASCII character.
  auto full = scenarios::parse_batch(project_text(batch_text()));
  ASSERT_TRUE(full);
  // The only value changed after parsing, so the written file must equal the original text except
  // for this number.
  full->jobs[0].duration_seconds = 2.0;
  hub_->write_batch(*full);
  const std::string written = files::read_file(batches_dir() / (full->batch_id + ".json"));
  EXPECT_EQ(written, project_text(batch_text("\"duration_seconds\": 2.5", "\"duration_seconds\": 2.0")));
  // The file ends with the closing brace, with no line break after it.
  EXPECT_EQ(written.back(), '}');
  auto again = scenarios::parse_batch(written);
  ASSERT_TRUE(again);
  // Comparing the JSON of both batches covers every written field at once; the two times after it
  // are checked as points in time, down to the nanosecond.
  EXPECT_EQ(json::write_compact(scenarios::to_json(*again)), json::write_compact(scenarios::to_json(*full)));
  EXPECT_EQ(again->jobs[1].start_time, at("2026-03-01T10:00:03.000000001Z"));
  EXPECT_EQ(again->start_time, at("2026-03-01T10:00:00.000123Z"));
}

TEST_F(BatchFile, AnythingButAWholeBatchReadsAsNone) {
  // Apart from the array, each row is the good text with one thing spoiled, so a refusal can be
  // put down to that thing. The row without jobs cuts before the comma to leave valid JSON. The
  // literal with \xff is split because the "a" after it would be read as another hex digit.
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"duplicate key", batch_text("\"max_concurrent\": 2,", "\"max_concurrent\": 2, \"max_concurrent\": 3,")},
      {"missing max_concurrent", batch_text("\"max_concurrent\": 2,", "")},
      {"missing jobs", batch_text().substr(0, batch_text().find(",\n  \"jobs\"")) + "\n}"},
      {"missing created_at", batch_text("\"created_at\": \"2026-03-01T10:00:00Z\",", "")},
      {"null name", batch_text("\"name\": \"Warm years\"", "\"name\": null")},
      {"text max_concurrent", batch_text("\"max_concurrent\": 2", "\"max_concurrent\": \"2\"")},
      {"negative max_concurrent", batch_text("\"max_concurrent\": 2", "\"max_concurrent\": -1")},
      {"fractional max_concurrent", batch_text("\"max_concurrent\": 2", "\"max_concurrent\": 1.5")},
      {"job without its status", batch_text("\"status\": \"pending\",", "")},
      {"text duration", batch_text("\"duration_seconds\": 2.5", "\"duration_seconds\": \"2.5\"")},
      {"a date that is none", batch_text("2026-03-01T10:00:00Z", "2026-02-30T10:00:00Z")},
      {"the record as an array", R"(["b", "p", "n", null, "running", 2, "2026-03-01T10:00:00Z", null, null, []])"},
      {"something after the batch", batch_text() + " {}"},
      {"not UTF-8", batch_text("Warm years", "Warm y\xff" "ars")},
  };
  for (const auto& c : refused) EXPECT_FALSE(scenarios::parse_batch(c.text)) << c.what;

  // Optional keys may be missing, unknown keys are ignored, and white space around is fine.
  std::string lean_text = batch_text("\"description\": null,", "\"extra\": {\"a\": [1]},");
  // end_time is searched together with the jobs key behind it, which ties the match to the batch's
  // own end and not to that of a job.
  for (std::string_view key : {"\"start_time\": \"2026-03-01T10:00:00.000123Z\",", "\"end_time\": null,\n  \"jobs\""}) {
    const auto from = lean_text.find(key);
    ASSERT_NE(from, std::string::npos) << key;
    // The second match took the name of the jobs list with it, so the name is put back; without it
    // the text would lose a required key.
    lean_text.replace(from, key.size(), key.ends_with("\"jobs\"") ? "\"jobs\"" : "");
  }
  auto lean = scenarios::parse_batch("\n " + lean_text + "\n");
  ASSERT_TRUE(lean);
  EXPECT_FALSE(lean->description);
  EXPECT_FALSE(lean->start_time);
  EXPECT_FALSE(lean->end_time);
  EXPECT_EQ(lean->jobs.size(), 3u);
  // Any offset is taken and turned into UTC.
  auto offset = scenarios::parse_batch(batch_text("2026-03-01T10:00:00Z", "2026-03-01T12:00:00+02:00"));
  ASSERT_TRUE(offset);
  // 12:00 at an offset of +02:00 is 10:00 in UTC.
  EXPECT_EQ(offset->created_at, at("2026-03-01T10:00:00Z"));
}

TEST_F(BatchFile, AnUnfinishedBatchWithoutItsTaskReadsAsFailedAndTheFileStaysAsItWas) {
  const std::string text = project_text(batch_text());
  const fs::path path = stored(text);
  // The file's own time stands for the end that was never written.
  const auto written = fs::last_write_time(path) - std::chrono::hours(3);
  // Set three hours back so that the expected end cannot be confused with the moment of reading.
  fs::last_write_time(path, written);

  auto first = hub_->load_batch(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "failed");
  ASSERT_TRUE(first->end_time);
  // The file clock may count from another epoch than the system clock, so the file's time is
  // converted before the two are compared.
  EXPECT_EQ(*first->end_time, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                  std::chrono::file_clock::to_sys(written)));
  EXPECT_EQ(first->jobs[0].status, "complete");
  EXPECT_FALSE(first->jobs[0].error_message);
  // Both the running and the pending job become failed, and for j2 the new message takes the place
  // of "an earlier note". The finished job above keeps its state.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(first->jobs[i].status, "failed");
    EXPECT_EQ(first->jobs[i].error_message, "The app closed before this job finished.");
  }
  EXPECT_EQ(first->jobs[1].start_time, at("2026-03-01T10:00:03.000000001Z"));
  EXPECT_FALSE(first->jobs[2].start_time);
  // j2 has a start, but no duration is made up for it from the file's time.
  EXPECT_FALSE(first->jobs[1].duration_seconds);
  // Every read shows the same end, and nothing is written back.
  auto second = hub_->load_batch(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->end_time, first->end_time);
  // The two calls pass different current times, so equal durations show that the batch's end is
  // used and not the clock.
  EXPECT_EQ(second->to_response(timefmt::now()).at("duration_seconds"),
            first->to_response(timefmt::now()).at("duration_seconds"));
  EXPECT_EQ(files::read_file(path), text);

  // A stored end stays.
  auto ended = hub_->load_batch(stored(project_text(batch_text("\"end_time\": null,\n  \"jobs\"",
                                                               "\"end_time\": \"2026-03-01T11:00:00Z\",\n  \"jobs\""))));
  ASSERT_TRUE(ended);
  // The stored status is still running, so this batch counts as unfinished too, but the end it
  // carries wins over the file's time.
  EXPECT_EQ(ended->end_time, at("2026-03-01T11:00:00Z"));

  // While the batch is live, its file is read as it stands.
  scenarios::HubTestAccess::live_batches(*hub_).insert_or_assign("7d444840-9dc0-41c7-8d3c-2d4b1c1e0f59", scenarios::LiveBatch{});
  // The same text as at the start of the test. The only difference is the entry in the live
  // batches, and that alone keeps the status, the open end and the job's earlier note.
  auto live = hub_->load_batch(stored(text));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, "running");
  EXPECT_FALSE(live->end_time);
  EXPECT_EQ(live->jobs[1].status, "running");
  EXPECT_EQ(live->jobs[1].error_message, "an earlier note");
  // Taken out again so that the loads below meet a batch without a task.
  scenarios::HubTestAccess::live_batches(*hub_).erase("7d444840-9dc0-41c7-8d3c-2d4b1c1e0f59");

  // The older spelling of an end state reads as today's; the file keeps it.
  const std::string older = batch_text("\"status\": \"running\"", "\"status\": \"completed_with_errors\"");
  auto renamed = hub_->load_batch(stored(older));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, "complete_with_errors");
  // The batch itself is in an end state, so its jobs are not repaired, although one still says
  // running and no task is live.
  EXPECT_EQ(renamed->jobs[1].status, "running");
  EXPECT_EQ(files::read_file(stored(older)), older);
  // A file that is no batch is an error naming it; only a missing one is none.
  try {
    // Has to throw; reaching the next line is the failure. The empty object lacks every key, and
    // the message names the file and the first missing field.
    hub_->load_batch(stored("{}"));
    ADD_FAILURE() << "a file that is no batch was read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_TRUE(e.text().starts_with("Could not read 7d444840-9dc0-41c7-8d3c-2d4b1c1e0f59.json: missing field `batch_id`"))
        << e.text();
  }
  EXPECT_FALSE(hub_->load_batch(batches_dir() / "missing.json"));
}

TEST_F(BatchFile, TheViewCountsFinishedJobsAndTimesTheBatchToTheMillisecond) {
  auto batch = scenarios::parse_batch(batch_text());
  ASSERT_TRUE(batch);
  // With j1 complete this gives one job in each end state. Finished means complete or failed, so
  // the cancelled job is left out: 1 + 1 = 2 of 3, a progress of 66.67 percent.
  batch->jobs[1].status = "failed";
  batch->jobs[2].status = "cancelled";
  // From 0.0009 s to 1 s is 999.1 ms, shown as 0.999. The difference is taken from the full times:
  // cutting the start to milliseconds first would give 1.0.
  batch->start_time = at("2026-03-01T10:00:00.0009Z");
  batch->end_time = at("2026-03-01T10:00:01Z");
  // A current time years later must not matter, because the batch has an end.
  const auto view = batch->to_response(at("2030-01-01T00:00:00Z"));
  std::vector<std::string> keys;
  for (const auto& kv : view) keys.emplace_back(kv.key());
  // Compared as a list, so the order of the keys is part of the check.
  EXPECT_EQ(keys, (std::vector<std::string>{"batch_id", "project_id", "name", "description", "status", "total_jobs",
                                            "completed_jobs", "succeeded_jobs", "failed_jobs", "cancelled_jobs",
                                            "finished_jobs", "progress", "start_time", "end_time", "duration_seconds",
                                            "max_concurrent", "jobs", "on_cluster", "model_files_note"}));
  EXPECT_EQ(json::write_compact(view.at("total_jobs")), "3");
  EXPECT_EQ(view.at("completed_jobs"), 1);
  EXPECT_EQ(view.at("succeeded_jobs"), 1);
  EXPECT_EQ(view.at("failed_jobs"), 1);
  EXPECT_EQ(view.at("cancelled_jobs"), 1);
  EXPECT_EQ(view.at("finished_jobs"), 2);
  EXPECT_EQ(json::write_compact(view.at("progress")), "66.66666666666666");
  EXPECT_EQ(json::write_compact(view.at("duration_seconds")), "0.999");
  // Four fraction digits are needed, and the text is filled up to six.
  EXPECT_EQ(view.at("start_time"), "2026-03-01T10:00:00.000900Z");
  EXPECT_EQ(view.at("description"), nullptr);
  EXPECT_EQ(view.at("jobs"), scenarios::to_json(*batch).at("jobs"));
  EXPECT_FALSE(view.contains("created_at"));
  // One job's files known, the others' not (yet): nothing to say.
  EXPECT_EQ(view.at("model_files_note"), nullptr);

  // Jobs that ran on the same files say nothing; a job on other files is named.
  batch->jobs[2].model_files = "0123456789abcdef";
  EXPECT_EQ(batch->to_response().at("model_files_note"), nullptr);
  // j1 and j3 share one value and j2 now has another. The note names the first job, Warm, and the
  // one that differs from it, Dry.
  batch->jobs[1].model_files = "fedcba9876543210";
  EXPECT_EQ(batch->to_response().at("model_files_note"),
            "The jobs of this batch ran on different model files: the model changed between the start of “Warm” "
            "and the start of “Dry”, so their results do not come from one model. Run the batch again to compare "
            "them.");

  // Without an end the duration runs to now; without a start there is none.
  batch->end_time.reset();
  // 60.5 s minus the start's 0.0009 s is 60.4991 s, again given to the millisecond.
  EXPECT_EQ(json::write_compact(batch->to_response(at("2026-03-01T10:01:00.5Z")).at("duration_seconds")), "60.499");
  batch->start_time.reset();
  // An end without a start gives null, not a duration counted from some default time.
  batch->end_time = at("2026-03-01T10:00:01Z");
  EXPECT_EQ(batch->to_response().at("duration_seconds"), nullptr);
  // A batch without jobs is all done.
  batch->jobs.clear();
  // With no jobs the share would be 0 / 0, so this case has to give a fixed 100.0.
  EXPECT_EQ(json::write_compact(batch->to_response().at("progress")), "100.0");
  EXPECT_EQ(batch->to_response().at("total_jobs"), 0);
}

}  // namespace
}  // namespace tolvane
