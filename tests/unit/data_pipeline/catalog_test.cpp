// The data catalogue of a project: two folders, model-folder precedence, byte-order names.
#include "services/data_pipeline/catalog.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

class Catalog : public tolvane::testing::ProjectFixture {
 protected:
  fs::path workspace() const { return store_.workspace(id_); }
};

// Keeps the order of the reply, so the comparisons below also test how the catalogue sorts.
std::vector<std::string> names_of(const json::object& cat) {
  std::vector<std::string> out;
  for (const auto& f : cat.at("files").as_array()) out.emplace_back(f.at("name").as_string());
  return out;
}

// Of the files written here, notes.md, old.xls, model.rvt and the provenance record stay out of
// the list. The extension is matched without regard to case, as y.TXT is listed.
TEST_F(Catalog, ListsBothFoldersWithTheirRecords) {
  const fs::path ws = workspace();
  EXPECT_EQ(list_data_files(store_, id_), (json::object{{"files", json::array()}}));
  write_file(ws / "data" / "x.csv", "timestamp,value\n");
  write_file(ws / "data" / "x.provenance.json",
             R"({"source":"wizard","semantic_type":"flow","raven_column":"HYDROGRAPH","attach_role":"observation"})");
  write_file(ws / "data" / "notes.md", "n");
  write_file(ws / "data" / "b.csv", "1");
  write_file(ws / "data" / "A.csv", "1");
  // The same name is also written to input. The two texts differ in length, 9 bytes here and 5
  // there, so the size below shows which one was listed.
  write_file(ws / "data" / "a.csv", "from data");
  write_file(ws / "data" / "old.xls", "1");
  write_file(ws / "input" / "model.rvt", "x");
  write_file(ws / "input" / "y.TXT", "12345");
  write_file(ws / "input" / "a.csv", "model");
  const json::object cat = catalog(store_, id_);
  EXPECT_EQ(cat.at("model_dir"), "input");
  // Byte order puts "A.csv" before "a.csv", and the two are different files. The indexes used
  // below, 1, 3 and 4, rely on this order.
  EXPECT_EQ(names_of(cat), (std::vector<std::string>{"A.csv", "a.csv", "b.csv", "x.csv", "y.TXT"}));
  const auto& files = cat.at("files").as_array();
  const json::object& a = files[1].as_object();
  EXPECT_EQ(a.at("location"), "input");
  EXPECT_EQ(a.at("in_model_dir"), true);
  // The 5 bytes of "model": the copy in the model folder stands for both, and the name is listed
  // once.
  EXPECT_EQ(a.at("size"), 5);
  const json::object& x = files[3].as_object();
  EXPECT_EQ(x.at("location"), "data");
  EXPECT_EQ(x.at("in_model_dir"), false);
  EXPECT_EQ(x.at("raven_column"), "HYDROGRAPH");
  EXPECT_EQ(x.at("source"), "wizard");
  // The time is given in UTC with its offset written out.
  EXPECT_TRUE(std::string(x.at("modified_at").as_string()).ends_with("+00:00"));
  EXPECT_EQ(files[4].as_object().size(), 5u);  // no record: the five file keys alone
  EXPECT_EQ(list_data_files(store_, id_).at("files").as_array().size(), 5u);
}

TEST_F(Catalog, ModelFolderAtTheWorkspaceRootIsLabelledDot) {
  const fs::path folder = tmp_.path() / "own";
  write_file(folder / "basin.rvi", "x");
  write_file(folder / "obs.csv", "x");
  // The folder is opened as a project of its own, so the catalogue is asked with this id and not
  // with the fixture's id_.
  const std::string id = store_.open_folder(folder.string()).id;
  const json::object cat = catalog(store_, id);
  EXPECT_EQ(cat.at("model_dir"), ".");
  EXPECT_EQ(cat.at("files").as_array().at(0).at("location"), ".");
}

TEST_F(Catalog, MetadataDefaults) {
  const fs::path ws = workspace();
  // No record at all gives an empty object, while a record that cannot be used as one, as in the
  // next step, gives the full set of defaults.
  EXPECT_EQ(catalog_metadata(ws, "none.csv"), json::object());
  write_file(ws / "data" / "arr.provenance.json", "[1]");
  EXPECT_EQ(catalog_metadata(ws, "arr.csv"), (json::object{{"semantic_type", "other"},
                                                           {"raven_column", "PRECIP"},
                                                           {"attach_role", "forcing"},
                                                           {"source", nullptr}}));
  // The broken record in data is passed over and the one in input is used. Records are found by
  // the stem, so q.xlsx finds q.provenance.json.
  write_file(ws / "data" / "q.provenance.json", "{broken");
  write_file(ws / "input" / "q.provenance.json", R"({"parameter":"Discharge","source":3})");
  // The older style key "parameter" is enough to work out the rest: Discharge gives HYDROGRAPH,
  // and with it the flow type and the observation role. The source is handed on as it stands, here
  // a number.
  EXPECT_EQ(catalog_metadata(ws, "q.xlsx"), (json::object{{"semantic_type", "flow"},
                                                          {"raven_column", "HYDROGRAPH"},
                                                          {"attach_role", "observation"},
                                                          {"source", 3}}));
  // Records beside the two folders, at the workspace root, are found too. With no attach_role in
  // the record the column decides it: STAGE is an observation, TEMP_AVE a forcing.
  write_file(ws / "s.provenance.json", R"({"raven_column":"STAGE"})");
  EXPECT_EQ(catalog_metadata(ws, "s.csv").at("attach_role"), "observation");
  write_file(ws / "t.provenance.json", R"({"raven_column":"TEMP_AVE"})");
  EXPECT_EQ(catalog_metadata(ws, "t.csv").at("attach_role"), "forcing");
}

TEST_F(Catalog, FilledGapsAreTheValuesTheImportFilled) {
  const fs::path ws = workspace();
  // `audit` is one entry of the infill_audit list; `filled` is the expected summary, with "none"
  // for a key that must be absent. In the older record the count is 0 nulls plus 4 missing rows
  // less 1 left empty, so 3.
  struct Case {
    const char* audit;
    const char* filled;
  } cases[] = {
      {R"({"variable":"PRECIP","method":"zero","original_nulls":2,"missing_timestamps_filled":1,"values_filled":3,"final_nulls":0})",
       R"({"method":"zero","rows":3})"},
      // A record written before the audit counted its values: its empty rows less those left empty.
      {R"({"variable":"PRECIP","method":"mean","original_nulls":0,"missing_timestamps_filled":4,"final_nulls":1})",
       R"({"method":"mean","rows":3})"},
      {R"({"variable":"PRECIP","method":"zero","original_nulls":0,"missing_timestamps_filled":0,"values_filled":0,"final_nulls":0})",
       "none"},
  };
  for (const auto& c : cases) {
    // The same record is rewritten for each case, so a result kept from the case before would show
    // up as a failure.
    write_file(ws / "data" / "p.provenance.json", std::string(R"({"raven_column":"PRECIP","infill_audit":[)") + c.audit + "]}");
    const json::object meta = catalog_metadata(ws, "p.csv");
    EXPECT_EQ(meta.contains("filled_gaps") ? json::write_compact(meta.at("filled_gaps")) : "none", c.filled) << c.audit;
  }
}

// Readers without lock see whole records while the import rewrites them.
TEST_F(Catalog, ReadersNeverSeeAPartialRecord) {
  Dataset d;
  d.series.push_back({"PRECIP", "forcing", "mm/d", std::nullopt, {}});
  for (int i = 0; i < 200; ++i)
    d.series[0].points.push_back({tabular::DateTime{std::chrono::local_days{std::chrono::year{2000} / 1 / 1} +
                                                    std::chrono::days{i}},
                                  1.0 * i});
  // The long note makes the record several thousand bytes, which gives a reader more chance to
  // meet a half-written one.
  d.provenance["note"] = std::string(4000, 'n');
  // Saved once before the reader starts; otherwise its first listings could find no record and
  // count that as bad.
  save_normalized_csv(store_, id_, d, "rain");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The reader only counts what it finds wrong, and the main thread checks the count after the
  // join. It reads by both routes, the catalogue and the provenance listing. A cut record would
  // lack its raven_column or have fewer than 9 keys.
  std::thread reader([&] {
    while (!done) {
      const json::object cat = catalog(store_, id_);
      for (const auto& f : cat.at("files").as_array())
        if (!f.as_object().contains("raven_column")) ++bad;
      const json::object listing = provenance(store_, id_);
      for (const auto& e : listing.at("entries").as_array())
        if (e.at("metadata").as_object().size() < 9) ++bad;
    }
  });
  for (int i = 0; i < 300; ++i) save_normalized_csv(store_, id_, d, "rain");
  // Must come before the join, as the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
