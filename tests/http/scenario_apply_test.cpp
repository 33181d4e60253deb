// Applying a scenario to a project and the model-inputs overview, against the real server
// on copies of the fixture models: what changes, what is backed up and where, and what is
// left as it was when the apply is refused or fails part-way.
#include "run_support.hpp"
#include "support/folder_contents.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"
#include "support/relay_env.hpp"

#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <utility>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

constexpr const char* kMainRvt = "raven-hbv-salmon.rvt";
constexpr const char* kMeteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
constexpr const char* kClimate = R"({"temperature_delta":2,"precipitation_factor":1.1,"pet_factor":0.9})";
constexpr const char* kWaterUse = R"({"withdrawals":[{"subbasin":"1","value":2.5}]})";

std::vector<std::string> texts(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) out.emplace_back(item.as_string());
  return out;
}

std::set<std::string> text_set(const boost::json::value& v) {
  auto list = texts(v);
  return {list.begin(), list.end()};
}

class ScenarioApply : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  std::string project(const std::string& name, const std::string& fixture = "Salmon_HBV") {
    return open_model(*server_, models(), fixture, name);
  }
  fs::path models() const { return tmp_.path() / "models"; }
  fs::path model(const std::string& name) const { return models() / name; }

  std::string scenario(const std::string& project_id, const std::string& type, const std::string& parameters) {
    object body{{"name", "S " + type}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                {"base_project_id", project_id}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("id").as_string()) : std::string();
  }

  HttpResponse apply(const std::string& scenario_id, const std::string& query = "") const {
    return server_->request("POST", "/api/scenarios/" + scenario_id + "/apply" + query);
  }

  std::string status_of_scenario(const std::string& id) const {
    return std::string(server_->get("/api/scenarios/" + id).json().at("status").as_string());
  }

  // The scratch area holds nothing an apply left behind.
  std::map<std::string, std::string> scratch_files() const { return files_under(server_->store() / "runs"); }

  TempDir tmp_;  // declared first: the server's run tasks end before the models go
  std::shared_ptr<RelayEnv> files_ = std::make_shared<RelayEnv>();
  std::unique_ptr<TestServer> server_ = std::make_unique<TestServer>(relaying(files_));
};

TEST_F(ScenarioApply, AClimateScenarioRewritesTheForcingAndNormalsAndKeepsTheOriginals) {
  const auto p = project("Salmon");
  const auto before = files_under(model("Salmon"));
  const auto id = scenario(p, "climate_change", kClimate);

  auto r = apply(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const object answer = r.json().as_object();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"message", "scenario_id", "source_project_id", "new_project_id",
                                                       "changed_files", "backup_path"}));
  EXPECT_EQ(answer.at("message"),
            "Scenario applied: 104107 forcing values adjusted, monthly temperature normals shifted too (1 line). "
            "Originals backed up.");
  EXPECT_EQ(answer.at("scenario_id"), id.c_str());
  EXPECT_EQ(answer.at("source_project_id"), p.c_str());
  EXPECT_EQ(answer.at("new_project_id"), p.c_str());
  EXPECT_EQ(text_set(answer.at("changed_files")), (std::set<std::string>{kMainRvt, kMeteo}));
  EXPECT_EQ(answer.at("changed_files").as_array().size(), 2u);

  const fs::path backup(std::string(answer.at("backup_path").as_string()));
  EXPECT_EQ(backup.parent_path(), server_->store() / "registry" / p / "backups");
  EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex("scenario-\\d{8}-\\d{6}-" + id.substr(0, 8))))
      << backup;
  // The backup holds the project's files as they were; the project holds the changes.
  const auto kept = files_under(backup);
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{kMainRvt, before.at(kMainRvt)}, {kMeteo, before.at(kMeteo)}}));
  const auto after = files_under(model("Salmon"));
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(after.at(name) != bytes, name == kMainRvt || name == kMeteo);
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(status_of_scenario(id), "applied");
  EXPECT_TRUE(scratch_files().empty());
}

// Two applies in one second would share a backup folder: the name of every second to come
// is taken beforehand, so each apply has to find a free one beside it, never writing into
// a backup that exists.
TEST_F(ScenarioApply, EveryApplyKeepsItsOriginalsInAFolderOfItsOwn) {
  const auto p = project("Salmon");
  const auto original = files_under(model("Salmon"));
  const auto id = scenario(p, "climate_change", kClimate);
  const fs::path backups = server_->store() / "registry" / p / "backups";
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (int s = 0; s < 900; ++s)
    write_file(backups / fmt::format("scenario-{:%Y%m%d-%H%M%S}-{}", now + std::chrono::seconds(s), id.substr(0, 8)) /
                   kMainRvt,
               "an earlier backup");

  auto first = apply(id);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto after_first = files_under(model("Salmon"));
  auto second = apply(id);
  ASSERT_EQ(second.status, 200) << second.body;

  const fs::path a(std::string(first.json().at("backup_path").as_string()));
  const fs::path b(std::string(second.json().at("backup_path").as_string()));
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex(".*-\\d+$"))) << a;
  EXPECT_EQ(files_under(a).at(kMainRvt), original.at(kMainRvt));
  EXPECT_EQ(files_under(a).at(kMeteo), original.at(kMeteo));
  // The second starts from the first one's results.
  EXPECT_EQ(files_under(b).at(kMeteo), after_first.at(kMeteo));
  EXPECT_NE(files_under(model("Salmon")).at(kMeteo), after_first.at(kMeteo));
  for (const auto& e : fs::directory_iterator(backups)) {
    if (e.path() == a || e.path() == b) continue;
    EXPECT_EQ(files_under(e.path()), (std::map<std::string, std::string>{{kMainRvt, "an earlier backup"}}))
        << e.path();
  }
}

TEST_F(ScenarioApply, AFileTheScenarioAddsIsListedAndCopiedButNotBackedUp) {
  const auto p = project("Salmon");
  const auto id = scenario(p, "water_use", kWaterUse);
  auto r = apply(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto changed = text_set(r.json().at("changed_files"));
  EXPECT_TRUE(changed.count("scenario_water_use.rvt")) << r.body;
  EXPECT_TRUE(fs::is_regular_file(model("Salmon") / "scenario_water_use.rvt"));
  const auto kept = files_under(fs::path(std::string(r.json().at("backup_path").as_string())));
  EXPECT_FALSE(kept.count("scenario_water_use.rvt"));
  for (const auto& name : changed)
    if (name != "scenario_water_use.rvt") {
      EXPECT_TRUE(kept.count(name)) << name;
    }
}

// A scenario whose rewrite gives the files back byte for byte: nothing is copied or backed
// up (the backup folder is named but never made), and the scenario still counts as applied.
TEST_F(ScenarioApply, AnApplyThatChangesNoFileCopiesAndBacksUpNothing) {
  const auto p = project("Salmon");
  // The period directives as a rewrite writes them, so that giving the model its own period
  // changes no byte.
  const fs::path rvi = model("Salmon") / "raven-hbv-salmon.rvi";
  std::string text = files::read_file(rvi);
  text = std::regex_replace(text, std::regex(":StartDate[^\r\n]*"), ":StartDate 1954-01-01 00:00:00");
  text = std::regex_replace(text, std::regex(":Duration[^\r\n]*"), ":Duration 20819");
  write_file(rvi, text);
  const auto before = files_under(model("Salmon"));
  const auto id = scenario(p, "climate_change", R"({"period_start":"1954-01-01","period_end":"2010-12-31"})");

  auto r = apply(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json().at("changed_files").as_array().empty()) << r.body;
  EXPECT_TRUE(std::string(r.json().at("message").as_string()).ends_with("Originals backed up.")) << r.body;
  EXPECT_FALSE(fs::exists(std::string(r.json().at("backup_path").as_string())));
  EXPECT_EQ(files_under(model("Salmon")), before);
  EXPECT_EQ(status_of_scenario(id), "applied");
  EXPECT_TRUE(scratch_files().empty());
}

TEST_F(ScenarioApply, ATargetProjectGetsTheChangesWithItsOwnPrimaryRvi) {
  const auto own = project("Salmon");
  const auto other = project("Other", "Salmon_GR4J");
  const auto own_before = files_under(model("Salmon"));
  const auto other_before = files_under(model("Other"));
  const auto id = scenario(own, "climate_change", kClimate);

  auto r = apply(id, "?target_project_id=" + other);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("source_project_id"), other.c_str());
  EXPECT_EQ(r.json().at("new_project_id"), other.c_str());
  EXPECT_TRUE(text_set(r.json().at("changed_files")).count(kMeteo)) << r.body;
  EXPECT_EQ(fs::path(std::string(r.json().at("backup_path").as_string())).parent_path(),
            server_->store() / "registry" / other / "backups");
  EXPECT_EQ(files_under(model("Salmon")), own_before);
  const auto other_after = files_under(model("Other"));
  for (const auto& name : texts(r.json().at("changed_files"))) EXPECT_NE(other_after.at(name), other_before.at(name));

  EXPECT_EQ(apply(id, "?target_project_id=").status, 404);
  EXPECT_EQ(apply(id, "?target_project_id=nope").body, R"({"detail":"Project not found"})");
  EXPECT_EQ(apply(id, "?target_project_id=a&target_project_id=b").status, 400);
  EXPECT_EQ(apply("00000000-0000-4000-8000-000000000000").status, 404);
}

// Raven takes one minimum flow per subbasin and refuses the whole model with a second: a
// water use applied once more would leave a project that no longer runs.
TEST_F(ScenarioApply, ASecondMinimumFlowAtASubbasinIsRefusedAndTheProjectStillRuns) {
  const auto p = project("Salmon");
  const auto id = scenario(p, "water_use", R"({"withdrawals":[{"subbasin":"1","value":1}],)"
                                           R"("minimum_flows":[{"subbasin":"1","value":0.5}]})");
  ASSERT_EQ(apply(id).status, 200);
  const auto applied = files_under(model("Salmon"));

  auto again = apply(id);
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(again.body, R"({"detail":"Subbasin 1 already has a minimum flow in the model; keep one."})");
  const auto other = scenario(p, "water_use", R"({"minimum_flows":[{"subbasin":"1","value":0.1}]})");
  EXPECT_EQ(apply(other).status, 400);
  EXPECT_EQ(files_under(model("Salmon")), applied);
  EXPECT_TRUE(scratch_files().empty());
  // A withdrawal alone still adds to the water use the project has.
  EXPECT_EQ(apply(scenario(p, "water_use", kWaterUse)).status, 200);

  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  const auto view = wait_run_end(*server_, id_of(start_run(*server_, start_body(p, *real_raven().path))));
  EXPECT_EQ(status_of(view), "completed") << json::write_compact(view);
}

TEST_F(ScenarioApply, NothingToApplyIsRefusedAndLeavesNoScratchFolder) {
  const auto p = project("Salmon");
  const auto before = files_under(model("Salmon"));
  const auto id = scenario(p, "climate_change", R"({"temperature_delta":0})");
  auto r = apply(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"This scenario has no modifications to apply."})");
  EXPECT_TRUE(scratch_files().empty());
  EXPECT_FALSE(fs::exists(server_->store() / "registry" / p / "backups"));
  EXPECT_EQ(files_under(model("Salmon")), before);
  EXPECT_EQ(status_of_scenario(id), "draft");
}

TEST_F(ScenarioApply, AProjectWithALiveRunIsNotChanged) {
  const auto p = project("Salmon");
  const auto before = files_under(model("Salmon"));
  const auto id = scenario(p, "climate_change", kClimate);
  const auto go = tmp_.path() / "go";
  const auto run = id_of(start_run(
      *server_, start_body(p, stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"),
                           R"(,"force":true)")));
  wait_run(*server_, run, [](const object& v) { return v.at("status") == "running"; }, std::chrono::minutes(5));

  auto r = apply(id);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body,
            R"({"detail":"A model run of this project is running; stop it or wait for it to finish before applying a scenario."})");
  write_file(go, "");
  wait_run(*server_, run, [](const object& v) { return !is_active_status(status_of(v)); }, std::chrono::minutes(5));
  // The run writes its output beside the model; the model's input files are as they were.
  auto after = files_under(model("Salmon"));
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
  EXPECT_EQ(status_of_scenario(id), "draft");
  EXPECT_TRUE(scratch_files().empty());

  EXPECT_EQ(apply(id).status, 200);
}

// The replacements of the project's files fail at the second one: the first is put back
// (or removed, for a file the scenario added), and the scenario stays as it was.
TEST_F(ScenarioApply, AFailedWriteLeavesEveryProjectFileAsItWas) {
  struct FailingSecondReplacement : files::Env {
    std::atomic<int> model_writes{0};
    void rename(const fs::path& from, const fs::path& to) override {
      if (to.filename() != "scenario.json" && ++model_writes == 2)
        throw AppError::io(std::make_error_code(std::errc::no_space_on_device));
      files::Env::rename(from, to);
    }
  };
  for (const auto& [type, parameters] : {std::pair{"climate_change", kClimate}, std::pair{"water_use", kWaterUse}}) {
    SCOPED_TRACE(type);
    const auto env = std::make_shared<FailingSecondReplacement>();
    const std::string name = std::string("Salmon-") + type;
    const auto p = project(name);
    const auto before = files_under(model(name));
    const auto id = scenario(p, type, parameters);

    HttpResponse r;
    {
      Relaying failing(*files_, env);
      r = apply(id);
    }
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(env->model_writes, 2);
    EXPECT_EQ(files_under(model(name)), before);
    EXPECT_EQ(status_of_scenario(id), "draft");
    EXPECT_TRUE(scratch_files().empty());
  }
}

// The modifications are made in a scratch copy of the model through the server's own file
// environment: a disk that fills there is answered with the disk-full sentence, and the
// project's files, the scenario and the scratch area are as they were.
TEST_F(ScenarioApply, AFullDiskInTheScratchCopyIsAnsweredAndChangesNothing) {
  for (const auto& [type, parameters] : {std::pair{"climate_change", kClimate}, std::pair{"water_use", kWaterUse}}) {
    SCOPED_TRACE(type);
    const std::string name = std::string("Full-") + type;
    const auto p = project(name);
    const auto before = files_under(model(name));
    const auto id = scenario(p, type, parameters);
    HttpResponse r;
    {
      Relaying full(*files_, std::make_shared<files::FaultPlanEnv>("nospace write 1 /runs/"));
      r = apply(id);
    }
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("The disk is full ("), std::string::npos) << r.body;
    EXPECT_EQ(files_under(model(name)), before);
    EXPECT_EQ(status_of_scenario(id), "draft");
    EXPECT_TRUE(scratch_files().empty());
  }
}

// Only the Salmon case needs the fixtures.
class ModelInputs : public ScenarioApply {
 protected:
  void SetUp() override {}
};

TEST_F(ModelInputs, SalmonHbvOffersItsFilesSubbasinPeriodsNormalsAndEvaporation) {
  TOLVANE_REQUIRE_FIXTURES();
  const auto p = project("Salmon");
  auto r = server_->get("/api/scenarios/model-inputs?project_id=" + p);
  ASSERT_EQ(r.status, 200) << r.body;
  const object o = r.json().as_object();
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"files", "subbasins", "simulation", "forcing", "temperature_normals",
                                                  "evaporation_method", "land_use_changes"}));
  EXPECT_EQ(texts(o.at("files")),
            (std::vector<std::string>{"raven-hbv-salmon.rvi", "raven-hbv-salmon.rvp", "raven-hbv-salmon.rvh",
                                      "raven-hbv-salmon.rvt", kMeteo,
                                      "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt",
                                      "raven-hbv-salmon.rvc"}));
  EXPECT_EQ(o.at("subbasins"), json::parse(R"([{"id":"1","name":"hbv","withdrawal_note":null}])"));
  EXPECT_EQ(o.at("simulation"), json::parse(R"({"start":"1954-01-01","end":"2010-12-31","days":20819.0})"));
  EXPECT_TRUE(o.at("simulation").at("days").is_double());
  EXPECT_EQ(o.at("forcing"), json::parse(R"({"start":"1954-01-01","end":"2010-12-31"})"));
  EXPECT_EQ(o.at("temperature_normals"), true);
  EXPECT_EQ(o.at("evaporation_method"), json::value("PET_FROMMONTHLY"));
  // One class, LU_ALL, and no class of any cover to turn it into.
  EXPECT_EQ(o.at("land_use_changes").at("urbanization"), nullptr);
}

TEST_F(ModelInputs, AFolderWithOnlyAnRviAnswersWhatItHas) {
  write_file(model("Bare") / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 1.5\n");
  auto opened = server_->post_json("/api/projects/open-folder",
                                   json::write_compact(object{{"path", model("Bare").string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string p(opened.json().at("id").as_string());
  auto r = server_->get("/api/scenarios/model-inputs?project_id=" + p);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), json::parse(R"({"files":["model.rvi"],"subbasins":[],
      "simulation":{"start":"2000-01-01","end":"2000-01-01","days":1.5},"forcing":null,"temperature_normals":false,
      "evaporation_method":null,
      "land_use_changes":{"urbanization":[],"deforestation":[],"agriculture":[],"de-urbanization":[],
                          "reforestation":[],"agriculture reduction":[]}})"));

  write_file(model("Bare") / "model.rvi", ":RunName bare\n  :Evaporation   pet_hargreaves_1985 # daily\n");
  const auto bare = server_->get("/api/scenarios/model-inputs?project_id=" + p).json();
  EXPECT_EQ(bare.at("simulation"), nullptr);
  EXPECT_EQ(bare.at("evaporation_method"), json::value("PET_HARGREAVES_1985"));
  // Raven ignores a command in another letter case ("IGNORING unrecognized command: :evaporation").
  write_file(model("Bare") / "model.rvi", ":RunName bare\n  :evaporation   PET_HARGREAVES_1985\n");
  EXPECT_EQ(server_->get("/api/scenarios/model-inputs?project_id=" + p).json().at("evaporation_method"), nullptr);
}

TEST_F(ModelInputs, TheProjectIsRequiredAndMustExist) {
  auto missing = server_->get("/api/scenarios/model-inputs");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.header("content-type").value_or("").find("text/plain"), std::string::npos);
  auto unknown = server_->get("/api/scenarios/model-inputs?project_id=nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"detail":"Project not found"})");
}

// Each original the apply replaces is copied once, into the apply's backup folder, and the
// change then renames the new file over it: no second copy of it is kept beside it.
TEST_F(ScenarioApply, EachReplacedOriginalIsCopiedOnceIntoTheBackupFolder) {
  struct CopyLog : files::Env {
    std::mutex mutex;
    std::vector<std::pair<fs::path, fs::path>> copies;
    void copy(const fs::path& from, const fs::path& to, files::Flush flush) override {
      {
        std::lock_guard lock(mutex);
        copies.emplace_back(from, to);
      }
      files::Env::copy(from, to, flush);
    }
  };
  const auto p = project("Salmon");
  const auto id = scenario(p, "climate_change", kClimate);
  const auto env = std::make_shared<CopyLog>();
  HttpResponse r;
  {
    Relaying watching(*files_, env);
    r = apply(id);
  }
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path backup(std::string(r.json().at("backup_path").as_string()));
  // The scratch copy of the whole model is where the modifications are made; every other
  // copy of a model file is its backup.
  std::multiset<std::string> kept;
  for (const auto& [from, to] : env->copies) {
    const auto relative = from.lexically_relative(model("Salmon"));
    if (relative.empty() || relative.native().starts_with("..")) continue;
    if (to.lexically_relative(server_->store() / "runs").native().starts_with("..")) {
      EXPECT_EQ(to, backup / relative) << from;
      kept.insert(relative.generic_string());
    }
  }
  EXPECT_EQ(kept, (std::multiset<std::string>{kMainRvt, kMeteo}));
}

}  // namespace
}  // namespace tolvane::testing
