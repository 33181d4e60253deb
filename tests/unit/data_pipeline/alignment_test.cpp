// Period alignment and the readiness summary on the files of real project folders.
#include "services/data_pipeline/alignment.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// align() asks about the fixture's one project, so a test changes the files of the model folder
// and asks again to see the effect.
class Alignment : public tolvane::testing::ProjectFixture {
 protected:
  json::object align() const { return period_alignment(store_, id_); }
};

// Compared as a whole string, so a new wording in the service has to be made here too. Two rows
// expect it: the empty folder, and the folder with a .rvt but no .rvi.
constexpr std::string_view kNoWindow = "No primary .rvi with a :StartDate was found in the model folder";

// The message names the .rvt that was looked for even though it does not exist: model.rvt in an
// empty folder, but basin.rvt once a basin.rvi gives the stem.
std::string no_forcing(std::string_view rvt) {
  return "No forcing data found in " + std::string(rvt) + " (inline :MultiData/:Data or :RedirectToFile)";
}

TEST_F(Alignment, StatusIssuesAndPeriods) {
  // A row lists the whole model folder and the reply expected for it. A row with a simulation
  // window must list basin.rvi first, because the check of the simulation key below looks at the
  // first file name alone.
  struct Row {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string status;
    std::vector<std::string> issues;
    std::string forcing;  // compact JSON
  };
  // The header alone states the period: 365 steps of one day from 2001-01-01, so the last record
  // starts on 2001-12-31 and the coverage ends a day later, on 2002-01-01. No values follow, so
  // the expected record count can only come from the header.
  const std::string daily365 = ":MultiData\n 2001-01-01 00:00:00 1.0 365\n :Parameters PRECIP\n";
  // The boundary rows fix the comparison with the coverage end, not with the last record: a
  // simulation ending exactly on 2002-01-01 is aligned, one second more is a warning. Missing
  // forcing is a warning when there is a window and unknown when there is neither. The window-only
  // row also has no :EndDate, and that adds no issue of its own.
  for (const Row& row : std::vector<Row>{
           {"nothing", {}, "unknown", {std::string(kNoWindow), no_forcing("model.rvt")}, "null"},
           {"window only",
            {{"basin.rvi", ":StartDate 2001-01-01\n"}},
            "warning",
            {no_forcing("basin.rvt")},
            "null"},
           {"starts early",
            {{"basin.rvi", ":StartDate 2000-10-01 00:00:00\n:EndDate 2002-09-30 00:00:00\n"},
             {"basin.rvt", ":MultiData\n 2001-01-01 00:00:00 1.0 730\n"}},
            "warning",
            {"Simulation starts before forcing data (2000-10-01 00:00:00 vs 2001-01-01)"},
            R"j({"file":"basin.rvt (inline MultiData)","start":"2001-01-01 00:00:00","end":"2003-01-01 00:00:00","last_record":"2002-12-31 00:00:00","records":730})j"},
           {"ends at the coverage end",
            {{"basin.rvi", ":StartDate 2001-01-01\n:EndDate 2002-01-01\n"},
             {"basin.rvt", ":Gauge\n :RedirectToFile forcing.rvt\n:EndGauge\n"},
             {"forcing.rvt", daily365}},
            "aligned",
            {},
            R"j({"file":"forcing.rvt","start":"2001-01-01 00:00:00","end":"2002-01-01 00:00:00","last_record":"2001-12-31 00:00:00","records":365})j"},
           {"one second past the end",
            {{"basin.rvi", ":StartDate 2001-01-01\n:EndDate 2002-01-01 00:00:01\n"}, {"basin.rvt", daily365}},
            "warning",
            {"Simulation ends after forcing data (2002-01-01 00:00:01 vs 2002-01-01)"},
            R"j({"file":"basin.rvt (inline MultiData)","start":"2001-01-01 00:00:00","end":"2002-01-01 00:00:00","last_record":"2001-12-31 00:00:00","records":365})j"},
           {"no stem",
            {{"model.rvt", daily365}},
            "warning",
            {std::string(kNoWindow)},
            R"j({"file":"model.rvt (inline MultiData)","start":"2001-01-01 00:00:00","end":"2002-01-01 00:00:00","last_record":"2001-12-31 00:00:00","records":365})j"},
           {"Latin-1 files",
            {{"basin.rvi", ":StartDate 2001-01-01 # \xb0" "C\n:EndDate 2002-01-01\n"}, {"basin.rvt", "# \xe9t\xe9\n" + daily365}},
            "aligned",
            {},
            R"j({"file":"basin.rvt (inline MultiData)","start":"2001-01-01 00:00:00","end":"2002-01-01 00:00:00","last_record":"2001-12-31 00:00:00","records":365})j"},
       }) {
    // Emptied for each row, or a basin.rvi left by the row before would give the next one a window
    // and a stem.
    fs::remove_all(model());
    fs::create_directories(model());
    for (const auto& [name, text] : row.files) write_model(name, text);
    const json::object reply = align();
    // Built as a JSON array so that the comparison covers the number of issues and their order as
    // well as their text.
    json::array issues;
    for (const auto& i : row.issues) issues.emplace_back(i);
    EXPECT_EQ(reply.at("project_id").as_string(), id_) << row.label;
    EXPECT_EQ(reply.at("status").as_string(), row.status) << row.label;
    // The flag repeats the status: true for "aligned" and false for both "warning" and "unknown".
    EXPECT_EQ(reply.at("aligned").as_bool(), row.status == "aligned") << row.label;
    EXPECT_EQ(json::write_compact(reply.at("issues")), json::write_compact(issues)) << row.label;
    EXPECT_EQ(json::write_compact(reply.at("forcing")), row.forcing) << row.label;
    // Expected null for the rows "nothing" and "no stem". The test for an empty list comes first,
    // since there is no first file to look at in the row "nothing".
    EXPECT_EQ(reply.at("simulation").is_null(), row.files.empty() || row.files[0].first != "basin.rvi")
        << row.label;
    // Problems of alignment go to issues; this separate list stays empty even for the row whose
    // files are not valid UTF-8.
    EXPECT_EQ(json::write_compact(reply.at("warnings")), "[]") << row.label;
  }
  std::vector<std::string> keys;
  // The temporary reply lives until the loop ends, because the range-for binds it to a reference.
  // The folder is still the one of the last row, and the keys are compared in the order the reply
  // holds them.
  for (const auto& kv : align()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "status", "aligned", "simulation", "forcing", "issues",
                                            "warnings"}));
}

TEST_F(Alignment, UnknownProjectFailsAsTheStoreReportsIt) {
  // Only the status is compared, so the wording stays free to change in the store.
  EXPECT_EQ(app_failure([&] { period_alignment(store_, "nope"); }).first, 404);
  EXPECT_EQ(app_failure([&] { raven_readiness(store_, "nope"); }).first, 404);
}

TEST_F(Alignment, EveryFixtureModelIsAligned) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const std::string name : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_GR4J_weighted", "Salmon_HBV"}) {
    use_model(name);
    // The whole reply goes into the failure message below, so a model that is not aligned shows
    // its issues at once.
    const json::object reply = align();
    EXPECT_EQ(reply.at("status").as_string(), "aligned") << name << " " << json::write_compact(reply);
  }
}

class Readiness : public tolvane::testing::ProjectFixture {
 protected:
  fs::path data() const { return store_.workspace(id_) / "data"; }
  json::object ready() const { return raven_readiness(store_, id_); }
};

// A manifest is found by the ending .raven_pipeline.json, and what stands before it names the
// series file. No such series file has to exist: of the names expected here, only x.csv is ever
// written.
TEST_F(Readiness, ListsEveryManifestWithItsParts) {
  EXPECT_EQ(json::write_compact(ready().at("pipeline_entries")), "[]");  // no data folder yet

  write_file(data() / "x.csv", "timestamp,value\n2001-01-01,1\n");
  write_file(data() / "x.provenance.json", "{}");
  write_file(data() / "x.raven_pipeline.json",
             R"({"continuity":{"blocking":false},"infill_audit":[{"variable":"PRECIP"}],"artifacts":{"rvt_updated":true}})");
  // A pass-through preparation stores no series file; its manifest is listed all the same.
  write_file(data() / "gauge.raven_pipeline.json",
             R"({"continuity":{"role":"forcing"},"infill_audit":[],"artifacts":{"passthrough":true}})");
  // Unreadable JSON, null parts and a manifest that is not an object are still listed, each with
  // the same empty parts, so one bad file does not hide the others or fail the call.
  write_file(data() / "broken.raven_pipeline.json", "{not json");
  write_file(data() / "nulls.raven_pipeline.json", R"({"continuity":null,"artifacts":null,"infill_audit":null})");
  write_file(data() / "list.raven_pipeline.json", "[]");
  // Nothing stands before the ending here, so the series name comes out as a bare ".csv".
  write_file(data() / ".raven_pipeline.json", "{}");
  // A folder with a matching name is listed too, with empty parts, since there is no text to read
  // from it.
  fs::create_directories(data() / "dir.raven_pipeline.json");
  // This name lacks the leading dot and the next one ends in .bak, so neither has the full ending
  // and neither may appear below.
  write_file(data() / "raven_pipeline.json", "{}");
  write_file(data() / "x.raven_pipeline.json.bak", "{}");

  const json::object reply = ready();
  // Keyed by file name, so the expectation does not depend on the order of the listing.
  std::map<std::string, std::string> entries;
  for (const auto& e : reply.at("pipeline_entries").as_array()) {
    const auto& o = e.as_object();
    // The sidecar path is worked back from the file name by cutting the four characters of ".csv":
    // "x.csv" gives "data/x.raven_pipeline.json", and ".csv" gives "data/.raven_pipeline.json".
    EXPECT_EQ(o.at("sidecar").as_string(),
              "data/" + std::string(o.at("file").as_string().subview().substr(0, o.at("file").as_string().size() - 4)) +
                  ".raven_pipeline.json");
    // The remaining keys are compared as text, which also fixes their order: the manifest of x has
    // infill_audit before artifacts, the reply has it after.
    json::object rest;
    for (const auto& kv : o)
      if (kv.key() != "file" && kv.key() != "sidecar") rest[kv.key()] = kv.value();
    entries[std::string(o.at("file").as_string())] = json::write_compact(rest);
  }
  // A missing audit becomes an empty array while the other two parts become null, so a reader can
  // loop over infill_audit without testing it first.
  const std::string empty = R"({"continuity":null,"artifacts":null,"infill_audit":[]})";
  EXPECT_EQ(entries, (std::map<std::string, std::string>{
                         {"x.csv", R"({"continuity":{"blocking":false},"artifacts":{"rvt_updated":true},"infill_audit":[{"variable":"PRECIP"}]})"},
                         {"gauge.csv", R"({"continuity":{"role":"forcing"},"artifacts":{"passthrough":true},"infill_audit":[]})"},
                         {"broken.csv", empty},
                         {"nulls.csv", empty},
                         {"list.csv", empty},
                         {".csv", empty},
                         {"dir.csv", empty},
                     }));

  std::vector<std::string> keys;
  for (const auto& kv : reply) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "pipeline_entries", "catalog", "period_alignment"}));
  EXPECT_EQ(reply.at("catalog").at("project_id").as_string(), id_);
  // The summary carries the alignment reply inside it; no model file was written here, so it is
  // the "unknown" of the empty folder.
  EXPECT_EQ(reply.at("period_alignment").at("status").as_string(), "unknown");
}

}  // namespace
