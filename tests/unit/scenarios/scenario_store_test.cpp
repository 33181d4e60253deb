// The scenario record and the store: reading and writing records, the folder rule for
// ids, a group whose save fails part-way, and the live-batch checks of the hub.
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "services/project_store/project_store.hpp"
#include "support/project_fixture.hpp"
#include "support/scenario_hub_access.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;

// A record as the program writes it, with one key's text replaced or removed.
std::string record_text(std::string_view replace_from = "", std::string_view replace_to = "") {
  // The raw literal is compared and edited as text, so the key order, the two-space indent and the
  // line ends are part of it: callers cut out whole lines, and a change of layout here would break
  // their search strings.
  std::string text = R"({
  "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "name": "Warm",
  "description": "two degrees",
  "scenario_type": "climate_change",
  "parameters": {"temperature_delta": 2},
  "base_project_id": "p1",
  "created_at": "2026-03-01T12:00:00Z",
  "updated_at": "2026-03-01T12:00:00.250Z",
  "status": "draft",
  "last_output_path": null,
  "last_run_status": null,
  "last_run_at": null,
  "last_run_summary": null,
  "last_error": null,
  "ensemble_group": null,
  "last_run_inputs": ["model.rvt"]
})";
  // Only the first match is changed, and text that does not occur makes replace throw
  // std::out_of_range, so a mistyped pattern stops the test instead of testing the plain record.
  // Replacing "2026-03-01T12:00:00Z" touches created_at alone, because updated_at ends in ".250Z".
  if (!replace_from.empty()) text.replace(text.find(replace_from), replace_from.size(), replace_to);
  return text;
}

// Hands back the message of a parse that must fail, and checks the 500 status here so that each
// caller compares only the wording.
std::string corrupt_reason(const std::string& text) {
  auto [status, message] = app_failure([&] { scenarios::parse(text); });
  EXPECT_EQ(status, 500);
  return message;
}

TEST(ScenarioRecord, OptionalKeysReadAsAbsentAndAreWrittenBack) {
  const scenarios::Scenario full = scenarios::parse(record_text());
  const std::string written_text = json::write_pretty(scenarios::to_json(full));
  // What was written is read and written once more, and the second text must equal the first. A
  // field lost or reformatted on the way would show up as a difference.
  EXPECT_EQ(json::write_pretty(scenarios::to_json(scenarios::parse(written_text))), written_text);
  EXPECT_EQ(full.last_run_inputs, std::vector<std::string>{"model.rvt"});
  // Missing description and last_run_inputs read as null and [], and are written so.
  std::string sparse = record_text("  \"description\": \"two degrees\",\n", "");
  // This is the last key, so the comma before it goes with it; left behind, it would end the
  // object with a comma, which is not valid JSON.
  const std::string inputs = ",\n  \"last_run_inputs\": [\"model.rvt\"]";
  sparse.erase(sparse.find(inputs), inputs.size());
  const scenarios::Scenario s = scenarios::parse(sparse);
  EXPECT_FALSE(s.description);
  EXPECT_TRUE(s.last_run_inputs.empty());
  const auto written = scenarios::to_json(s);
  EXPECT_TRUE(written.at("description").is_null());
  EXPECT_EQ(json::write_compact(written.at("last_run_inputs")), "[]");
  // The 16 keys of record_text plus last_run_model_files. Keys missing from the input still count,
  // since they are written as null or [].
  EXPECT_EQ(written.size(), 17u);
  EXPECT_TRUE(written.at("last_run_model_files").is_null());  // a record from before fingerprints were kept
  // null and absent are one for description; an extra key is read past and not kept.
  const scenarios::Scenario with_null = scenarios::parse(record_text("\"two degrees\"", "null"));
  EXPECT_FALSE(with_null.description);
  // The new text both changes status and slips in the unknown key, so one parse shows that a known
  // key next to it is still read.
  const scenarios::Scenario extra = scenarios::parse(record_text("\"status\": \"draft\",", "\"status\": \"applied\", \"colour\": \"red\","));
  EXPECT_EQ(extra.status, "applied");
  EXPECT_FALSE(scenarios::to_json(extra).contains("colour"));
}

TEST(ScenarioRecord, TimesAreReadWithAnyOffsetAndWrittenInUtcWithTheFewestFractionDigits) {
  // An offset is taken off to reach UTC: 14:00 at +02:00 is 12:00Z, and 12:00 at -00:30 is 12:30Z.
  // Fractions are written in groups of three digits, as few groups as hold the value: .5 becomes
  // .500, .000120 needs six digits and .123456789 all nine.
  const struct {
    const char* stored;
    const char* written;
  } cases[] = {
      {"2026-03-01T14:00:00+02:00", "2026-03-01T12:00:00Z"},
      {"2026-03-01T12:00:00.5Z", "2026-03-01T12:00:00.500Z"},
      {"2026-03-01T12:00:00.000120Z", "2026-03-01T12:00:00.000120Z"},
      {"2026-03-01T12:00:00.123456789-00:30", "2026-03-01T12:30:00.123456789Z"},
  };
  for (const auto& c : cases) {
    const scenarios::Scenario s = scenarios::parse(record_text("2026-03-01T12:00:00Z", c.stored));
    EXPECT_EQ(scenarios::to_json(s).at("created_at"), c.written) << c.stored;
  }
}

TEST(ScenarioRecord, UnreadableRecordsNameTheirFault) {
  // Each reason is only the beginning of the message, because the parser may go on with a position
  // that depends on the layout of the text. A null last_run_inputs is refused although a missing
  // one reads as empty, and a time without an offset, such as the one ending in .250, is no valid
  // time.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {record_text("  \"status\": \"draft\",\n", ""), "Corrupt scenario: missing field `status` at line"},
      {record_text("\"name\": \"Warm\",", "\"name\": \"Warm\", \"name\": \"Cold\","), "Corrupt scenario: duplicate field `name`"},
      {record_text("[\"model.rvt\"]", "null"), "Corrupt scenario: last_run_inputs: invalid type: null, expected a sequence"},
      {record_text("\"2026-03-01T12:00:00Z\"", "\"yesterday\""), "Corrupt scenario: invalid date-time `yesterday` in created_at"},
      {record_text("12:00:00.250Z", "12:00:00.250"), "Corrupt scenario: invalid date-time `2026-03-01T12:00:00.250` in updated_at"},
      {record_text("\"last_run_at\": null", "\"last_run_at\": \"soon\""), "Corrupt scenario: invalid date-time `soon` in last_run_at"},
      {record_text("\"status\": \"draft\"", "\"status\": 3"), "Corrupt scenario: status: invalid type: integer `3`"},
      {"{\"id\": ", "Corrupt scenario: id: EOF while parsing a value at line 1"},
  };
  for (const auto& c : cases) EXPECT_TRUE(corrupt_reason(c.text).starts_with(c.reason)) << corrupt_reason(c.text);
}

TEST(ScenarioRecord, AnswerFormAddsTheMembers) {
  const scenarios::Scenario s = scenarios::parse(record_text());
  const auto alone = scenarios::scenario_response(s);
  // The 17 keys of the stored form plus ensemble_member_ids and ensemble_member_count. A scenario
  // given without a member list is answered as a group of one, itself.
  EXPECT_EQ(alone.size(), 19u);
  EXPECT_EQ(json::write_compact(alone.at("ensemble_member_ids")), "[\"0f8fad5b-d9cb-469f-a165-70867728950e\"]");
  EXPECT_EQ(alone.at("ensemble_member_count"), 1);
  // An empty list counts the same as no list: 1, not 0.
  EXPECT_EQ(scenarios::scenario_response(s, {}).at("ensemble_member_count"), 1);
  EXPECT_EQ(scenarios::scenario_response(s, {"a", "b", "c"}).at("ensemble_member_count"), 3);
}

// Fails the n-th write of a scenario record (counted from 1) with an I/O error; 0 fails none.
struct FailingRecordWrites : files::Env {
  std::atomic<int> fail_write{0};
  // Counts on after the chosen write has failed, so exactly one write fails per run. It has to be
  // set back to 0 before each new run.
  std::atomic<int> writes{0};
  void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
    // The name is tested first, so writes of other files neither fail nor move the count. The
    // error is thrown before the real write, so the failing record leaves no file of its own. With
    // fail_write at 0 nothing matches, as the first count compared is 1.
    if (target.filename() == scenarios::kRecordFile && ++writes == fail_write) throw AppError::io_from_errno(ENOSPC, target, "write");
    files::Env::write(target, bytes, flush, mode);
  }
};

// Runs the store on the project of the base fixture while its file writes pass through env_, which
// lets a test pick the record write that fails. The tests use store_ directly; hub_ serves those
// about live batches.
class ScenarioStore : public testing::ProjectFixture {
 protected:
  void SetUp() override { files_->relay_to(env_); }
  // Runs before the members of this class are destroyed, so the relay is taken off while env_
  // still exists.
  void TearDown() override { files_->relay_to(nullptr); }

  std::shared_ptr<FailingRecordWrites> env_ = std::make_shared<FailingRecordWrites>();
  // The hub wants a shared pointer, but store_ is a member of the fixture, so the deleter does
  // nothing; the default one would delete an object that was not made with new. hub_ is destroyed
  // before the base class and its store_.
  scenarios::ScenarioHub hub_{std::shared_ptr<project_store::ProjectStore>(&store_, [](project_store::ProjectStore*) {})};

  fs::path scenarios_dir() { return store_.state_dir(id_) / "scenarios"; }

  scenarios::ScenarioCreate request(std::string type, std::string_view parameters) const {
    scenarios::ScenarioCreate c;
    c.name = "Group";
    c.scenario_type = std::move(type);
    c.parameters = json::parse(parameters);
    c.base_project_id = id_;
    return c;
  }

  // Counts the entries on disk rather than asking the store, so a folder left without a readable
  // record is counted too. When the scenarios folder does not exist, the iterator starts at its
  // end with ec set and the answer is 0.
  std::size_t folders() {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(scenarios_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST_F(ScenarioStore, ASaveFailingPartWayThroughAGroupLeavesNoMemberBehind) {
  // The grid has 3 x 3 = 9 pairs but makes 8 members; the second request gets one member for each
  // of its 6 samples. These counts also choose the last write to fail below, so they must match
  // what create saves.
  const struct {
    const char* type;
    const char* parameters;
    int members;
  } groups[] = {
      {"climate_change", R"({"stress_grid": {"temperature_deltas": [-1, 0, 1], "precipitation_factors": [0.9, 1, 1.1]}})", 8},
      {"parameter_sensitivity", R"({"parameters": ["A"], "ranges": {"A": [0.5, 1.5]}, "num_samples": 6})", 6},
  };
  for (const auto& g : groups) {
    // The first write fails with nothing saved yet, the fourth with three members on disk, and the
    // last with all members but one. In each case the saved ones must be gone again.
    for (int failing : {1, 4, g.members}) {
      // Without this the count of the last round would carry over, and the write meant to fail
      // might already be passed.
      env_->writes = 0;
      env_->fail_write = failing;
      auto [status, message] = app_failure([&] { scenarios::create(store_, request(g.type, g.parameters)); });
      EXPECT_EQ(status, 500) << g.type << " failing " << failing;
      EXPECT_EQ(message, "Could not write scenario.json: No space left on device. Free some space on the disk and try "
                         "again.");
      EXPECT_EQ(folders(), 0u) << g.type << " failing " << failing;
      EXPECT_EQ(scenarios::list(store_, id_, std::nullopt).size(), 0u);
    }
    // The same request saves every member when the disk lets it.
    env_->fail_write = 0;
    const auto answer = scenarios::create(store_, request(g.type, g.parameters));
    EXPECT_EQ(answer.at("ensemble_member_count").to_number<int>(), g.members);
    EXPECT_EQ(folders(), static_cast<std::size_t>(g.members));
    // The next group expects to find 0 folders after its failures, so the members just saved have
    // to go.
    fs::remove_all(scenarios_dir());
  }
}

TEST_F(ScenarioStore, FindFollowsNoPathOutOfTheScenarioFolders) {
  // A record beside the registry that a path could reach.
  testing::write_file(store_.registry_dir() / id_ / "outside" / "scenario.json", record_text());
  // The length 3 keeps the zero byte inside the last id; without it the string would end after
  // "a". An id that cannot name a folder gets the same 404 as an unknown one, with the id repeated
  // unchanged in the message.
  for (std::string id : {std::string("../outside"), std::string(".."), std::string("."), std::string(""),
                         "../" + id_ + "/outside", std::string("a\0b", 3)}) {
    auto [status, message] = app_failure([&] { scenarios::find(store_, id); });
    EXPECT_EQ(status, 404) << id;
    EXPECT_EQ(message, "Scenario " + id + " not found");
  }
  // A stored record whose id names no folder is not saved under it.
  scenarios::Scenario s = scenarios::parse(record_text("\"0f8fad5b-d9cb-469f-a165-70867728950e\"", "\"../../escape\""));
  // Points the record at a project that exists, so that the id is the only thing left to refuse.
  // Unlike find, save answers with 500, because here the bad id sits in the record and not in a
  // request.
  s.base_project_id = id_;
  auto [status, message] = app_failure([&] { scenarios::save(store_, s); });
  EXPECT_EQ(status, 500);
  EXPECT_EQ(message, "Corrupt scenario: the id `../../escape` can't name a scenario folder");
  EXPECT_FALSE(fs::exists(store_.registry_dir() / "escape"));
}

TEST_F(ScenarioStore, AFolderInPlaceOfTheRecordIsAbsentAndCorruptRecordsAreReported) {
  const std::string id = ids::new_uuid();
  const fs::path folder = scenarios_dir() / id;
  // A folder where the record should be is no record.
  fs::create_directories(folder / "scenario.json");
  EXPECT_EQ(app_failure([&] { scenarios::find(store_, id); }).first, 404);
  EXPECT_EQ(scenarios::list(store_, id_, std::nullopt).size(), 0u);
  // The folder has to go first, because the loop below writes a file at the same path.
  fs::remove(folder / "scenario.json");
  // Text that is not UTF-8, and text that is no record: each is an error, and listed so,
  // but not run or compared.
  for (const auto& [text, reason] : {std::pair{record_text("Warm", "W\xffrm"), std::string("Could not read scenario.json: ")},
                                     std::pair{record_text("\"draft\"", "null"),
                                               std::string("Corrupt scenario: status: invalid type: null, expected a string")}}) {
    testing::write_file(folder / "scenario.json", text);
    auto [status, message] = app_failure([&] { scenarios::find(store_, id); });
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(message.starts_with(reason)) << message;
    const auto listed = scenarios::list(store_, id_, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    // The id in the listing is the folder's name: the stored text holds 0f8fad5b-..., which
    // differs from the new id made above.
    EXPECT_EQ(listed[0].at("id").as_string(), id);
    EXPECT_EQ(listed[0].at("base_project_id").as_string(), id_);
    EXPECT_TRUE(std::string(listed[0].at("error").as_string()).starts_with(reason)) << listed[0];
    // list shows a broken record with its error, while scenarios_for, which returns parsed
    // records, leaves it out.
    EXPECT_EQ(scenarios::scenarios_for(store_, id_).size(), 0u);
  }
  // Whatever the folder is named, the record inside it counts.
  testing::write_file(scenarios_dir() / "any-name" / "scenario.json", record_text());
  // The broken record from the loop is still in its own folder, so the one result also shows that
  // it does not hide its neighbour.
  ASSERT_EQ(scenarios::scenarios_for(store_, id_).size(), 1u);
  EXPECT_EQ(scenarios::scenarios_for(store_, id_)[0].id, "0f8fad5b-d9cb-469f-a165-70867728950e");
}

// A record that cannot be read for an error of the disk is that error, never "not found":
// here a folder that leads to itself.
TEST_F(ScenarioStore, ALookupThatCannotReadTheRecordSaysSo) {
  const std::string id = ids::new_uuid();
  fs::create_directories(scenarios_dir());
  // The target is relative and equal to the link's own name, so following it comes back to the
  // same link until the system gives up with an error. That is a failure to read, unlike a path
  // that is simply absent.
  fs::create_directory_symlink(id, scenarios_dir() / id);
  auto [status, message] = app_failure([&] { scenarios::find(store_, id); });
  EXPECT_EQ(status, 500) << message;
  EXPECT_EQ(message.find("not found"), std::string::npos) << message;
}

TEST_F(ScenarioStore, AProjectOfManyScenariosListsThemAllNewestFirstAndEqualTimesInListingOrder) {
  scenarios::Scenario s = scenarios::parse(record_text());
  s.base_project_id = id_;
  for (int i = 0; i < 300; ++i) {
    // A fresh id for each round gives each record its own folder; with the same id the saves would
    // all aim at one.
    s.id = ids::new_uuid();
    s.name = "S" + std::to_string(i);
    // Two creation times; a few records in between that don't read.
    s.created_at = timefmt::TimePoint(std::chrono::seconds(i % 2 ? 2000000000 : 1000000000));
    scenarios::save(store_, s);
    // Happens for i = 0, 50, 100, 150, 200 and 250, so there are 6 broken records beside the 300
    // good ones.
    if (i % 50 == 0) testing::write_file(scenarios_dir() / ("broken-" + std::to_string(i)) / "scenario.json", "{");
  }
  // The order in which a directory is listed is not specified, so the expected order is taken from
  // the same folder at run time. The size check skips the broken records, whose text is the single
  // byte "{".
  std::vector<std::string> listing_order;
  for (const auto& e : fs::directory_iterator(scenarios_dir()))
    if (auto text = files::try_read_file(e.path() / "scenario.json"); text && text->size() > 1)
      listing_order.push_back(scenarios::parse(*text).name);
  // Two passes over the listing, first the odd numbers with the later time, then the even ones.
  // Each pass keeps the listing order, which is what a stable sort by time gives.
  std::vector<std::string> expected;
  for (int newer : {1, 0})
    for (const auto& name : listing_order)
      if ((std::stoi(name.substr(1)) % 2) == newer) expected.push_back(name);
  std::vector<std::string> got;
  for (const auto& r : scenarios::scenarios_for(store_, id_)) got.push_back(r.name);
  EXPECT_EQ(got, expected);
  // The list orders equal times by name, and lists the records that don't read after them.
  const auto list = scenarios::list(store_, id_, std::nullopt);
  // 300 readable records and 6 broken ones.
  ASSERT_EQ(list.size(), 306u);
  // The names are ordered as text, not as numbers: among the odd ones S1 is followed by S101, not
  // S3. The even ones come after them, and the greatest of those as text is S98, at index 299.
  EXPECT_EQ(list[0].at("name"), "S1");
  EXPECT_EQ(list[1].at("name"), "S101");
  EXPECT_EQ(list[299].at("name"), "S98");
  for (std::size_t i = 300; i < list.size(); ++i) {
    EXPECT_TRUE(std::string(list[i].at("id").as_string()).starts_with("broken-")) << list[i];
    EXPECT_TRUE(list[i].as_object().contains("error")) << list[i];
  }
}

// A save must not bring a project folder back into being, so the last check looks at the disk as
// well as at the error.
TEST_F(ScenarioStore, SavingForARemovedProjectWritesNothing) {
  scenarios::Scenario s = scenarios::parse(record_text());
  s.base_project_id = "no-such-project";
  auto [status, message] = app_failure([&] { scenarios::save(store_, s); });
  EXPECT_EQ(status, 404);
  EXPECT_EQ(message, "Project not found");
  EXPECT_FALSE(fs::exists(store_.registry_dir() / "no-such-project"));
}

TEST_F(ScenarioStore, LiveBatchesMakeTheirProjectBusyAndAreCancelledTogether) {
  // Puts a batch straight into the hub's table of live batches, without running anything, and
  // returns a copy of the entry. The copy shares the batch and its cancel state with the one in
  // the table, so a test can watch what the hub does to it.
  auto live = [&](std::string project, std::string status) {
    scenarios::Batch b;
    b.batch_id = ids::new_uuid();
    b.project_id = std::move(project);
    b.status = std::move(status);
    scenarios::LiveBatch entry{std::make_shared<scenarios::GuardedBatch>(std::move(b)), concurrency::CancelToken()};
    scenarios::HubTestAccess::live_batches(hub_).insert_or_assign(entry.batch->copy().batch_id, entry);
    return entry;
  };
  EXPECT_FALSE(hub_.busy_with(id_));
  const auto done = live(id_, "complete");
  const auto other = live("another", "running");
  EXPECT_FALSE(hub_.busy_with(id_));
  for (const char* status : {"queued", "pending", "running"}) {
    const auto entry = live(id_, status);
    EXPECT_TRUE(hub_.busy_with(id_)) << status;
    // Each status must make the project busy by itself; an entry left from the round before would
    // hide a status that does not count.
    scenarios::HubTestAccess::live_batches(hub_).erase(entry.batch->copy().batch_id);
  }
  // Reaches each entry still in the table, whatever its project or status: done is complete and
  // other belongs to another project, yet both tokens are cancelled.
  hub_.cancel_all();
  EXPECT_TRUE(done.cancel.is_cancelled());
  EXPECT_TRUE(other.cancel.is_cancelled());
}

}  // namespace
}  // namespace tolvane
