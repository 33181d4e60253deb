// Which files Raven reads, as the interface asks it (GET /api/models/{id}/reads): the main
// file of each kind by Raven's rules, never by the names lying in the folder, and what each
// file Raven reaches holds, against the real server.
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

// One case of the table: the files written to a fresh folder and what the answer must say about
// them. Only the kinds listed in main are checked, so a case can leave out the kinds it is not
// about.
struct Folder {
  const char* what;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> main;  // kind to the path answered; "" for null
  std::vector<std::string> unread;          // files of the folder that no answer names
};

const char* kRvi = ":StartDate 2000-01-01 00:00:00\n:Duration 3\n:TimeStep 1.0\n";
// The redirect makes any .rvt holding this text lead on to met.rvt. Cases that check only main and
// unread can leave met.rvt unwritten.
const char* kGauge = ":Gauge G\n  :Latitude 50\n  :Longitude -120\n  :RedirectToFile met.rvt\n:EndGauge\n";
const char* kMet = ":MultiData\n 2000-01-01 00:00:00 1.0 3\n :Parameters PRECIP\n :Units mm/d\n 1\n 2\n 3\n:EndMultiData\n";

// The order matters in one place: EachFileSaysWhatRavenFindsInIt takes the first entry, so that
// one must keep its gauge, its met.rvt and its absent .rvp.
std::vector<Folder> folders() {
  return {
      {"an old model.rvt beside the .rvt named after the .rvi",
       {{"Salmon.rvi", kRvi}, {"Salmon.rvt", kGauge}, {"met.rvt", kMet}, {"model.rvt", ":Gauge old\n:EndGauge\n"}},
       {{"rvi", "Salmon.rvi"}, {"rvt", "Salmon.rvt"}, {"rvp", "Salmon.rvp"}, {"rvl", ""}},
       {"model.rvt"}},
      {"a .rvp whose name only starts like the .rvi's",
       {{"basin.rvi", kRvi}, {"basin_params.rvp", ":SoilClasses\n:EndSoilClasses\n"}},
       {{"rvp", "basin.rvp"}},
       {"basin_params.rvp"}},
      {"a .rvt the .rvi names with :rvt_Filename",
       {{"Salmon.rvi", std::string(kRvi) + ":rvt_Filename inputs.rvt\n"}, {"inputs.rvt", kGauge}, {"Salmon.rvt", kGauge}},
       {{"rvt", "inputs.rvt"}},
       {"Salmon.rvt"}},
      {"a :RVT_Filename line, which Raven does not know",
       {{"Salmon.rvi", std::string(kRvi) + ":RVT_Filename inputs.rvt\n"}, {"inputs.rvt", kGauge}, {"Salmon.rvt", kGauge}},
       {{"rvt", "Salmon.rvt"}},
       {"inputs.rvt"}},
  };
}

class ModelReads : public ::testing::Test {
 protected:
  TestServer server_;
  TempDir dir_;

  // Writes the files to a new numbered folder, opens it as a project and asks for its reads, so
  // several cases can share one test without mixing files. A failed request gives an empty object,
  // because an ASSERT cannot be used in a function that returns a value.
  object reads_of(const Folder& folder) {
    const fs::path model = dir_.path() / std::to_string(++made_);
    fs::create_directories(model);
    for (const auto& [name, text] : folder.files) files::atomic_write(model / name, text);
    auto opened = server_.post_json("/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    EXPECT_EQ(opened.status, 201) << opened.body;
    auto r = server_.get("/api/models/" + str(opened.json(), "id") + "/reads");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }

 private:
  int made_ = 0;
};

// The pointer leads into reads, so the caller must keep that object alive while using it. Null
// means the answer names no such path; the match is exact, letter case included.
const object* file_named(const object& reads, std::string_view path) {
  for (const auto& f : reads.at("files").as_array())
    if (f.at("path").as_string() == path) return &f.as_object();
  return nullptr;
}

TEST_F(ModelReads, TheMainFilesAreThoseRavenReads) {
  for (const Folder& folder : folders()) {
    SCOPED_TRACE(folder.what);
    const object reads = reads_of(folder);
    // Stops here when reads_of came back empty, since at("main") would throw on a missing key.
    ASSERT_TRUE(reads.contains("main"));
    const object& main = reads.at("main").as_object();
    for (const auto& [kind, path] : folder.main) {
      if (path.empty()) EXPECT_TRUE(main.at(kind).is_null()) << kind;
      else EXPECT_EQ(str(main.at(kind)), path) << kind;
    }
    for (const auto& name : folder.unread) EXPECT_EQ(file_named(reads, name), nullptr) << name;
  }
}

TEST_F(ModelReads, EachFileSaysWhatRavenFindsInIt) {
  const object reads = reads_of(folders().front());
  const object* met = file_named(reads, "met.rvt");
  ASSERT_NE(met, nullptr);
  EXPECT_EQ(str(met->at("kind")), "redirected");
  EXPECT_EQ(str(met->at("main_kind")), "rvt");
  // met.rvt itself names no gauge: G comes from the :Gauge block in Salmon.rvt that redirects to
  // it. Its one :Parameters entry, PRECIP, is the single forcing counted below.
  EXPECT_EQ(str(met->at("gauge")), "G");
  EXPECT_EQ(met->at("forcing").as_int64(), 1);
  EXPECT_EQ(met->at("observations").as_int64(), 0);
  EXPECT_TRUE(met->at("message").is_null());

  // The .rvp Raven reads is not there: the answer says so in Raven's terms.
  const object* rvp = file_named(reads, "Salmon.rvp");
  ASSERT_NE(rvp, nullptr);
  EXPECT_EQ(str(rvp->at("problem")), "missing");
  EXPECT_NE(str(rvp->at("message")).find("Salmon.rvp"), std::string::npos);
}

TEST_F(ModelReads, AFileInAnotherLetterCaseIsNotTheOneRavenOpens) {
  const object reads = reads_of({"", {{"Salmon.rvi", kRvi}, {"Salmon.RVT", kGauge}}, {}, {}});
  EXPECT_EQ(str(reads.at("main").at("rvt")), "Salmon.rvt");
  const object* rvt = file_named(reads, "Salmon.rvt");
  ASSERT_NE(rvt, nullptr);
  EXPECT_EQ(str(rvt->at("problem")), "case_mismatch");
  // Salmon.RVT is not followed, so the met.rvt it redirects to adds no sixth entry.
  EXPECT_EQ(reads.at("files").as_array().size(), 5u);  // the .rvi and the four files it reads by default
}

TEST_F(ModelReads, AnUnknownProjectIsNotFound) {
  EXPECT_EQ(server_.get("/api/models/nope/reads").status, 404);
}

}  // namespace
}  // namespace tolvane::testing
