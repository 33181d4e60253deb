// The data folder, stored series files and their provenance records, on real project stores.
#include "services/data_pipeline/data_folder.hpp"
#include "core/file_env.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "support/json_fields.hpp"
#include "support/project_fixture.hpp"
#include "support/workbook_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;
namespace wb = tolvane::testing::workbook;

namespace {

// Opens the file in binary mode so line ends are compared as they were written. A file that cannot
// be opened gives an empty text, so the comparison in the test fails instead of an exception being
// thrown.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a local date-time without a time zone, as the stored series use; tod is the time since
// midnight and is zero by default.
tabular::DateTime time_at(int y, unsigned m, unsigned d, std::chrono::nanoseconds tod = {}) {
  return tabular::DateTime{std::chrono::local_days{std::chrono::year{y} / m / d}} + tod;
}

// 2024-05-06T07:08:09.250+00:00
timefmt::TimePoint fixed_now() {
  using namespace std::chrono;
  // Passed to the functions under test as a function in place of their clock, so imported_at can
  // be compared exactly. The 250 milliseconds check that the fraction is kept in the record.
  return timefmt::TimePoint{sys_days{year{2024} / 5 / 6}} + hours{7} + minutes{8} + seconds{9} + milliseconds{250};
}

using tolvane::testing::keys_of;

// Works on a real project store; store_, id_ and model() come from the base fixture, and the
// helpers here only build paths, files and small datasets in it.
class DataFolder : public tolvane::testing::ProjectFixture {
 protected:
  fs::path workspace() const { return store_.workspace(id_); }
  void put(const fs::path& p, std::string_view text = "timestamp,value\n2020-01-01,1\n") const { write_file(p, text); }

  // The role is always forcing and the unit always mm/d, whatever the variable. The record tests
  // rely on that: where they expect observation or deg_C, it cannot have been copied from the
  // series.
  Dataset dataset_of(std::string variable, std::vector<Point> points) const {
    Dataset d;
    d.series.push_back({std::move(variable), "forcing", "mm/d", std::nullopt, std::move(points)});
    return d;
  }
};

TEST_F(DataFolder, FindsTheFourCandidatesInOrder) {
  // The file is added from the last candidate to the first: the workspace root, then the model
  // folder, then data. After each step the newly added file must win over those already there,
  // which proves the order without removing files in between.
  const fs::path ws = workspace();
  fs::create_directories(ws / "input");
  // The rest of the test rests on this: the model folder and workspace/input are the same place
  // here, so only three of the four candidates can be told apart. The next test separates the two.
  ASSERT_EQ(model(), ws / "input");
  put(ws / "a.csv");
  EXPECT_EQ(find_data_file(store_, id_, "a.csv"), ws / "a.csv");
  put(model() / "a.csv");  // model() is workspace/input here
  EXPECT_EQ(find_data_file(store_, id_, "a.csv"), model() / "a.csv");
  fs::create_directories(ws / "data" / "a.csv");  // a folder of that name is skipped
  EXPECT_EQ(find_data_file(store_, id_, "a.csv"), model() / "a.csv");
  // Deletes the folder so that a file can take its name; fs::remove can do this because the folder
  // is empty.
  fs::remove(ws / "data" / "a.csv");
  put(ws / "data" / "a.csv");
  EXPECT_EQ(find_data_file(store_, id_, "a.csv"), ws / "data" / "a.csv");
  EXPECT_EQ(app_failure([&] { find_data_file(store_, id_, "b.csv"); }),
            std::make_pair(404, std::string("Data file b.csv not found")));
}

TEST_F(DataFolder, ModelFolderBeforeInputWhenTheModelIsTheWorkspaceRoot) {
  const fs::path folder = tmp_.path() / "own";
  // An .rvi at the top of the opened folder makes that folder the model folder, so input is now a
  // different candidate behind it. Deleting the upper a.csv later lets the search fall through to
  // input.
  put(folder / "basin.rvi", "x");
  const std::string id = store_.open_folder(folder.string()).id;
  ASSERT_EQ(store_.model_dir(id), folder);
  put(folder / "input" / "a.csv");
  put(folder / "a.csv", "timestamp,value\n");
  EXPECT_EQ(find_data_file(store_, id, "a.csv"), folder / "a.csv");
  fs::remove(folder / "a.csv");
  EXPECT_EQ(find_data_file(store_, id, "a.csv"), folder / "input" / "a.csv");
}

TEST_F(DataFolder, RefusesPathsBeforeLookingUpTheProject) {
  const std::pair<int, std::string> refused{400, "Invalid filename: directory components are not allowed."};
  // Covers a step to the parent, both kinds of slash, two dots in the middle of a name, and an
  // empty name. Each is tried on a project that does not exist as well: still getting 400 instead
  // of 404 shows that the name is checked first.
  for (const char* name : {"../x.csv", "sub/x.csv", "sub\\x.csv", "x..csv", ""}) {
    EXPECT_EQ(app_failure([&] { find_data_file(store_, id_, name); }), refused) << name;
    EXPECT_EQ(app_failure([&] { find_data_file(store_, "no-such-project", name); }), refused) << name;
  }
  // With an acceptable name the same unknown project gives 404, so the 400 above came from the
  // name alone.
  EXPECT_EQ(app_failure([&] { find_data_file(store_, "no-such-project", "x.csv"); }).first, 404);
}

TEST_F(DataFolder, LoadsStoredFilesAndHandMadeVariants) {
  const fs::path d = workspace() / "data";
  struct Case {
    const char* name;
    std::string text;
  };
  // All five files hold the same two days and must load to the same points. They differ in row
  // order, in the case and wording of the headings, in an extra column, in a semicolon with a
  // decimal comma (1,5 is 1.5), and in a workbook, where the day number 43831 is 2020-01-01. An
  // empty cell and the word x both become a point without a value; the row is not dropped.
  const Case cases[] = {
      {"stored.csv", "timestamp,value\n2020-01-02,\n2020-01-01,1.5\n"},
      {"date_flow.csv", "Date,Flow\n2020-01-01,1.5\n2020-01-02,x\n"},
      {"upper.csv", "Extra,TIMESTAMP,VALUE\n9,2020-01-01,1.5\n9,2020-01-02,\n"},
      {"semicolon.csv", "timestamp;value\n2020-01-01;1,5\n2020-01-02;\n"},
      {"sheet.xlsx", wb::write_xlsx({{"S",
                                      {{wb::text("timestamp"), wb::text("value")},
                                       {wb::date(43831), wb::num(1.5)},
                                       {wb::date(43832), wb::empty()}}}})},
  };
  const std::vector<Point> expected{{time_at(2020, 1, 1), 1.5}, {time_at(2020, 1, 2), std::nullopt}};
  for (const auto& c : cases) {
    put(d / c.name, c.text);
    EXPECT_EQ(load_series(d / c.name), expected) << c.name;
  }
  put(d / "only.csv", "timestamp\n2020-01-01\n");
  // The two failures name the file differently: a missing value column is reported with the full
  // path, unreadable dates with the file name alone.
  EXPECT_EQ(app_failure([&] { load_series(d / "only.csv"); }),
            std::make_pair(400, (d / "only.csv").string() + " has no value column"));
  put(d / "nodate.csv", "timestamp,value\nsoon,1\n");
  EXPECT_EQ(app_failure([&] { load_series(d / "nodate.csv"); }),
            std::make_pair(400, std::string("nodate.csv has no rows with a readable date")));
}

TEST_F(DataFolder, StoresEverySeriesWithItsRecord) {
  using namespace std::chrono;
  // Each point tests one rule of the stored text: a plain value, a missing one, a time of day with
  // a fraction of a second, and numbers that are very small or very large.
  Dataset d = dataset_of("PRECIP", {{time_at(2020, 1, 1), 1.5},
                                    {time_at(2020, 1, 2), std::nullopt},
                                    {time_at(2020, 1, 3, hours{6} + milliseconds{250}), 0.00012345678},
                                    {time_at(2020, 1, 4), 25000000.0}});
  d.series.push_back({"TEMP_MAX", "forcing", "deg_C", std::nullopt, {{time_at(2020, 1, 1), 3.0}}});
  d.provenance["station"] = "Banff";
  d.provenance["source"] = json::value(7);  // not a text: the default source is used
  d.provenance["skipped"] = nullptr;
  const std::vector<fs::path> csvs = save_normalized_csv(store_, id_, d, "bow", fixed_now);
  // With two series, each file name gets the variable in lower case, and the paths come back in
  // the order of the series. No file is written under the plain name bow.csv.
  EXPECT_EQ(csvs, (std::vector<fs::path>{workspace() / "data" / "bow_precip.csv", workspace() / "data" / "bow_temp_max.csv"}));
  EXPECT_FALSE(fs::exists(workspace() / "data" / "bow.csv"));
  EXPECT_EQ(read_text(csvs[1]), "timestamp,value\n2020-01-01,3\n");
  // Midnight is written as a date alone, and other times to the second, so the 250 milliseconds
  // are lost. Values keep six significant digits: 0.00012345678 becomes 0.000123457 and 25000000
  // becomes 2.5e7. A missing value leaves its field empty, and its row still counts in the
  // record_count of 4.
  EXPECT_EQ(read_text(csvs[0]),
            "timestamp,value\n2020-01-01,1.5\n2020-01-02,\n2020-01-03 06:00:00,0.000123457\n2020-01-04,2.5e7\n");

  const std::string record_text = read_text(workspace() / "data" / "bow_precip.provenance.json");
  EXPECT_NE(record_text.back(), '\n');
  const json::object record = json::parse(record_text).as_object();
  // Compares the order of the keys as well as their presence. The dataset's own station comes
  // after the fixed keys, and the key called skipped is absent because its value was null.
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"source", "semantic_type", "raven_column", "attach_role", "units",
                                                       "imported_at", "record_count", "file", "station"}));
  EXPECT_EQ(record.at("source"), "raven_import_pipeline");
  EXPECT_EQ(record.at("semantic_type"), "precipitation");
  EXPECT_EQ(record.at("raven_column"), "PRECIP");
  EXPECT_EQ(record.at("imported_at"), "2024-05-06T07:08:09.250+00:00");
  EXPECT_EQ(record.at("record_count"), 4);
  EXPECT_EQ(record.at("file"), "data/bow_precip.csv");
  const json::object second = json::parse(read_text(workspace() / "data" / "bow_temp_max.provenance.json")).as_object();
  EXPECT_EQ(second.at("raven_column"), "TEMP_MAX");
  EXPECT_EQ(second.at("record_count"), 1);
}

TEST_F(DataFolder, NamesEachStoredSeries) {
  // Builds a dataset with nothing but variable names, as the stems depend on those and on the base
  // name. One series keeps the base name; with several, each gets its variable, and repeats are
  // numbered from 2 so that no two series would share a file.
  const auto stems = [&](std::vector<std::string> variables) {
    Dataset d;
    for (auto& v : variables) d.series.push_back({std::move(v), "forcing", "mm/d", std::nullopt, {}});
    return stored_series_stems(d, "Bow_River");
  };
  EXPECT_EQ(stems({"PRECIP"}), (std::vector<std::string>{"Bow_River"}));
  EXPECT_EQ(stems({"TEMP_MAX", "TEMP_MIN", "TEMP_AVE", "PRECIP"}),
            (std::vector<std::string>{"Bow_River_temp_max", "Bow_River_temp_min", "Bow_River_temp_ave", "Bow_River_precip"}));
  EXPECT_EQ(stems({"PRECIP", "PRECIP", "PRECIP"}),
            (std::vector<std::string>{"Bow_River_precip", "Bow_River_precip_2", "Bow_River_precip_3"}));
}

TEST_F(DataFolder, RecordsTheSeriesOwnVariable) {
  struct Case {
    const char* variable;
    const char* semantic_type;
    const char* role;  // nullptr: no temperature_role key
    const char* attach_role;
    const char* units;
  };
  // TEMP_AVE is recorded with the role max but keeps its own raven_column, so the column cannot be
  // worked out from the role alone. The two observation rows are given as forcing in the dataset,
  // and the record must correct that from the variable.
  const Case cases[] = {
      {"TEMP_AVE", "temperature", "max", "forcing", "deg_C"},
      {"TEMP_MIN", "temperature", "min", "forcing", "deg_C"},
      {"RAINFALL", "precipitation", nullptr, "forcing", "mm/d"},
      {"HYDROGRAPH", "flow", nullptr, "observation", "m3/s"},
      {"STAGE", "water_level", nullptr, "observation", "m"},
  };
  for (const auto& c : cases) {
    Dataset d = dataset_of(c.variable, {{time_at(2020, 1, 1), 1.0}});
    d.provenance["source"] = "eccc";
    // A single series keeps the stem s, so each pass overwrites the record of the one before; it
    // has to be read back within the same pass.
    save_normalized_csv(store_, id_, d, "s");
    const json::object r = json::parse(read_text(workspace() / "data" / "s.provenance.json")).as_object();
    EXPECT_EQ(r.at("raven_column"), c.variable);
    EXPECT_EQ(r.at("semantic_type"), c.semantic_type) << c.variable;
    EXPECT_EQ(r.at("attach_role"), c.attach_role) << c.variable;
    EXPECT_EQ(r.at("units"), c.units) << c.variable;
    EXPECT_EQ(r.at("source"), "eccc");
    EXPECT_EQ(r.contains("temperature_role"), c.role != nullptr) << c.variable;
    // at() throws on a missing key, so the role is looked up only for the rows that expect one.
    if (c.role) {
      EXPECT_EQ(r.at("temperature_role"), c.role);
    }
  }
}

TEST_F(DataFolder, RefusesADatasetWithoutSeriesBeforeWriting) {
  EXPECT_EQ(app_failure([&] { save_normalized_csv(store_, id_, Dataset{}, "x"); }),
            std::make_pair(400, std::string("The file gave no series to store.")));
  // Neither the series nor its record may be left behind, so the refusal has to come before the
  // first write.
  EXPECT_FALSE(fs::exists(workspace() / "data" / "x.csv"));
  EXPECT_FALSE(fs::exists(workspace() / "data" / "x.provenance.json"));
}

TEST(Provenance, KeyOrderRolesAndExtras) {
  tolvane::testing::TempDir tmp;
  const fs::path csv = tmp.path() / "x.csv";
  // The extras try to replace semantic_type, source and temperature_role. Fixed fields win and a
  // null is ignored, so only timestamp_col and value_col are added, at the end. The fields hold a
  // pointer to this object, so it must outlive the call.
  json::object extra{{"semantic_type", "ignored"}, {"temperature_role", nullptr}, {"timestamp_col", "Date"},
                     {"value_col", "Tmin"}, {"source", "other"}};
  ProvenanceFields f{"data/x.csv", "temperature", 365, "raven_import_pipeline", "min", std::nullopt, &extra};
  json::object r = write_provenance(files::env(), csv, f, fixed_now);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"source", "semantic_type", "raven_column", "attach_role", "units",
                                                  "imported_at", "record_count", "file", "temperature_role",
                                                  "timestamp_col", "value_col"}));
  // No raven column was given, so it is derived from the type and role: temperature with min gives
  // TEMP_MIN. Without a role, the case further down gives TEMP_MAX.
  EXPECT_EQ(r.at("raven_column"), "TEMP_MIN");
  EXPECT_EQ(r.at("source"), "raven_import_pipeline");
  EXPECT_EQ(json::parse(read_text(tmp.path() / "x.provenance.json")), r);

  EXPECT_EQ(write_provenance(files::env(), csv, {"f", "temperature", 1, "s", std::nullopt, std::nullopt, nullptr}).at("raven_column"),
            "TEMP_MAX");
  // A role given for a type other than temperature is left out of the record. The next line shows
  // that the type is matched by letter case: Flow is not flow, and its unit comes out as mm/d.
  EXPECT_FALSE(write_provenance(files::env(), csv, {"f", "flow", 1, "s", "min", std::nullopt, nullptr}).contains("temperature_role"));
  EXPECT_EQ(write_provenance(files::env(), csv, {"f", "Flow", 1, "s", std::nullopt, std::nullopt, nullptr}).at("units"), "mm/d");
  // A name without an extension keeps all of it; for x.csv, above, the extension is replaced.
  EXPECT_EQ(provenance_path(tmp.path() / "noext"), tmp.path() / "noext.provenance.json");
}

TEST_F(DataFolder, ListsRecordsOfDataThenInput) {
  const fs::path ws = workspace();
  EXPECT_EQ(provenance(store_, id_).at("count"), 0);
  // The doubled backslash is a JSON escape in a raw string, so the stored name holds one. The
  // listing must return file with it unchanged, but turn it into a forward slash in relative_path.
  put(ws / "data" / "x.provenance.json", R"({"file":"data\\z.csv","source":"s"})");
  put(ws / "data" / ".provenance.json", "{}");
  put(ws / "data" / "a.provenance.jsonx", "{}");
  put(ws / "data" / "e.provenance.json", R"({"file":""})");
  fs::create_directories(ws / "data" / "dir.provenance.json");
  put(ws / "input" / "y.provenance.json", "not json");
  const json::object listing = provenance(store_, id_);
  EXPECT_EQ(listing.at("project_id"), id_.c_str());
  // The five are x, the record with nothing before its suffix, e, the folder dir and y. The name
  // ending in jsonx does not match. A folder or unreadable JSON is still listed, with empty
  // metadata, so one bad record does not hide the others.
  EXPECT_EQ(listing.at("count"), 5);
  std::map<std::string, json::object> by_record;
  std::vector<std::string> folders;
  for (const auto& e : listing.at("entries").as_array()) {
    const auto& o = e.as_object();
    by_record[std::string(o.at("provenance_path").as_string())] = o;
    // Five characters are enough to tell "data/" from "input". The last entry must come from
    // input, which holds one record; the order inside data is not checked, so the entries are
    // looked up by path.
    folders.push_back(std::string(o.at("provenance_path").as_string()).substr(0, 5));
  }
  EXPECT_EQ(folders.back(), "input");
  EXPECT_EQ(by_record["data/x.provenance.json"].at("file"), "data\\z.csv");
  EXPECT_EQ(by_record["data/x.provenance.json"].at("relative_path"), "data/z.csv");
  EXPECT_EQ(by_record["data/.provenance.json"].at("file"), "data");
  EXPECT_EQ(by_record["data/.provenance.json"].at("relative_path"), "data/");
  EXPECT_TRUE(by_record["data/e.provenance.json"].at("file").is_null());
  EXPECT_EQ(by_record["data/dir.provenance.json"].at("metadata"), json::object());
  // A record that cannot be read has no file field, so the name is taken from the record's own
  // file name without its suffix.
  EXPECT_EQ(by_record["input/y.provenance.json"].at("file"), "y");
  EXPECT_EQ(by_record["input/y.provenance.json"].at("relative_path"), "input/y");
  EXPECT_EQ(by_record["input/y.provenance.json"].at("metadata"), json::object());
}

TEST(Manifest, ReadsMissingAsEmptyAndRefusesAFolder) {
  tolvane::testing::TempDir tmp;
  EXPECT_EQ(read_manifest(tmp.path() / "none.json"), "");
  // A missing manifest reads as empty text, but a path that exists and cannot be read as a file is
  // an error, so a real fault is not taken for a first run.
  EXPECT_EQ(app_failure([&] { read_manifest(tmp.path()); }).first, 500);
  const fs::path m = manifest_path(tmp.path(), "bow");
  write_manifest(files::env(), m, json::object{{"continuity", json::object()}});
  // The text is indented by two spaces and has no line end after the last brace.
  EXPECT_EQ(read_manifest(m), "{\n  \"continuity\": {}\n}");
}

TEST(TextAndPoints, SlugAndDedupe) {
  // Each character that is not a letter or digit becomes an underscore, so the blank and the
  // bracket give two, and underscores at either end are cut off. If nothing is left, the slug is
  // station.
  EXPECT_EQ(slug("Bow River (Banff)"), "Bow_River__Banff");
  EXPECT_EQ(slug("Station-07"), "Station_07");
  EXPECT_EQ(slug("__x__"), "x");
  EXPECT_EQ(slug("\xC3\xA9\xC3\xA8"), "station");
  // The accented letter takes two bytes in UTF-8 but gives one underscore. The literal is split in
  // two because b is a hex digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(slug("a\xC3\xA9" "b"), "a_b");
  EXPECT_EQ(slug(""), "station");
  const auto t1 = time_at(2020, 1, 1), t2 = time_at(2020, 1, 2);
  // The input is out of order and t2 comes twice. The later value in the input, 3.0, wins, the
  // result is sorted by time, and one point is counted as removed.
  auto [points, removed] = dedupe({{t2, 1.0}, {t1, 2.0}, {t2, 3.0}});
  EXPECT_EQ(points, (std::vector<Point>{{t1, 2.0}, {t2, 3.0}}));
  EXPECT_EQ(removed, 1u);
}

// In order or not, repeated time stamps keep their last value and are counted.
TEST(Dedupe, KeepsTheLastValueOfEachTimeStampInTimeOrder) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<Point> expected;
    std::size_t dropped;
  };
  const auto d1 = time_at(2024, 1, 1), d2 = time_at(2024, 1, 2), d3 = time_at(2024, 1, 3);
  // The second row has three points on d2, so two are dropped and the last, 5.0, stays. Last means
  // last in the input even when that point has no value: a missing value replaces the 1.0 before
  // it. In the unsorted row the 4.0 on d3 wins over the 3.0, so sorting must not change the order
  // of equal time stamps.
  const Case cases[] = {
      {"in order", {{d1, 1.0}, {d2, 2.0}, {d3, 3.0}}, {{d1, 1.0}, {d2, 2.0}, {d3, 3.0}}, 0},
      {"in order, repeated", {{d1, 1.0}, {d2, 2.0}, {d2, std::nullopt}, {d2, 5.0}, {d3, 3.0}},
       {{d1, 1.0}, {d2, 5.0}, {d3, 3.0}}, 2},
      {"a repeat ending with no value", {{d1, 1.0}, {d1, std::nullopt}}, {{d1, std::nullopt}}, 1},
      {"out of order, repeated", {{d3, 3.0}, {d1, 1.0}, {d3, 4.0}, {d2, 2.0}}, {{d1, 1.0}, {d2, 2.0}, {d3, 4.0}}, 1},
      {"empty", {}, {}, 0},
  };
  for (const Case& c : cases) {
    auto [points, dropped] = dedupe(c.points);
    EXPECT_EQ(points, c.expected) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
  }
}

}  // namespace
