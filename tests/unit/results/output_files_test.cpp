/*
 * Checks how result files are found in a run's output folder, how that folder is listed and how
 * one file of it is read as text. The finder tests build throwaway folders and compare just the
 * chosen file name, so an expectation reads as a contest between names, endings, file types or
 * write times. The listing and reading tests go through a project store, because those calls take
 * a store and a project id and work out the folder from them.
 */
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <fstream>

#include <unistd.h>

namespace tolvane::results {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;
using testing::write_file;

class Finders : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  void files(std::initializer_list<const char*> names) {
    for (const char* n : names) write_file(dir_.path() / n, "x");
  }
  // An absent result becomes "-", so found and not found fit the same string comparison, and the
  // temporary folder's path stays out of it.
  std::string name_of(const std::optional<fs::path>& p) const { return p ? p->filename().string() : "-"; }
};

// An unprefixed name is chosen over a prefixed one. Among prefixed names the first in byte order
// is taken: "Run2" comes before "run1" because R is 82 and r is 114. Letter case does not prevent
// a match, another extension does.
TEST_F(Finders, HydrographFilePreferredNamesThenByteOrder) {
  struct Case {
    std::vector<const char*> names;
    const char* expected;
  };
  const Case cases[] = {
      {{"run1_Hydrographs.csv", "Hydrographs.csv"}, "Hydrographs.csv"},
      {{"run1_Hydrographs.csv", "Run2_hydrographs.csv"}, "Run2_hydrographs.csv"},
      {{"HYDROGRAPHS.CSV"}, "HYDROGRAPHS.CSV"},
      {{"watershed_Hydrographs.csv", "Hydrograph.csv"}, "Hydrograph.csv"},
      {{"hydrographs.txt", "hydrograph_plot.png"}, "-"},
      {{}, "-"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, or files left by the case before would compete with this one's.
    testing::TempDir d;
    for (const char* n : c.names) write_file(d.path() / n, "x");
    EXPECT_EQ(name_of(find_hydrograph_file(d.path())), c.expected) << (c.names.empty() ? "" : c.names[0]);
  }
  EXPECT_EQ(name_of(find_hydrograph_file(dir_.path() / "missing")), "-");

  // A folder with a matching name is passed over: a_Hydrographs.csv would come first in byte
  // order, yet the regular file after it is the answer.
  testing::TempDir with_folder;
  fs::create_directory(with_folder.path() / "a_Hydrographs.csv");
  write_file(with_folder.path() / "b_Hydrographs.csv", "x");
  EXPECT_EQ(name_of(find_hydrograph_file(with_folder.path())), "b_Hydrographs.csv");
}

// Raven leaves the files of an earlier run in place: of the two forms, the newer one is the
// run's, and the EnSim one where there is no CSV.
TEST_F(Finders, TheEnsimFormWhereItIsTheRunsOutput) {
  testing::TempDir d;
  write_file(d.path() / "run1_Hydrographs.tb0", "x");
  write_file(d.path() / "run1_WatershedStorage.tb0", "x");
  EXPECT_EQ(name_of(find_hydrograph_file(d.path())), "run1_Hydrographs.tb0");
  EXPECT_EQ(name_of(find_watershed_storage_file(d.path())), "run1_WatershedStorage.tb0");
  write_file(d.path() / "run1_Hydrographs.csv", "x");
  write_file(d.path() / "run1_WatershedStorage.csv", "x");
  // Files written moments apart may carry equal times, so the ages are set by hand. First the .tb0
  // is one hour old against a fresh CSV and loses; then the CSV is put back to two hours old and
  // the .tb0 wins.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(d.path() / "run1_Hydrographs.tb0", past);
  fs::last_write_time(d.path() / "run1_WatershedStorage.tb0", past);
  EXPECT_EQ(name_of(find_hydrograph_file(d.path())), "run1_Hydrographs.csv");
  EXPECT_EQ(name_of(find_watershed_storage_file(d.path())), "run1_WatershedStorage.csv");
  fs::last_write_time(d.path() / "run1_Hydrographs.csv", past - std::chrono::hours(1));
  fs::last_write_time(d.path() / "run1_WatershedStorage.csv", past - std::chrono::hours(1));
  EXPECT_EQ(name_of(find_hydrograph_file(d.path())), "run1_Hydrographs.tb0");
  EXPECT_EQ(name_of(find_watershed_storage_file(d.path())), "run1_WatershedStorage.tb0");
}

// The plain name wins over a prefixed one in whichever order the files were created, and the match
// is on the whole ending, so diagnostics.csv.bak does not qualify.
TEST_F(Finders, DiagnosticsAndStorageFilesByEnding) {
  struct Case {
    std::vector<const char*> names;
    const char* diagnostics;
  };
  const Case cases[] = {
      {{"Diagnostics.csv", "run2_Diagnostics.csv"}, "Diagnostics.csv"},
      {{"abc_Diagnostics.csv", "Diagnostics.csv"}, "Diagnostics.csv"},
      {{"abc_Diagnostics.csv"}, "abc_Diagnostics.csv"},
      {{"diagnostics.csv.bak", "Diagnostics.txt"}, "-"},
      {{"DIAGNOSTICS.CSV"}, "DIAGNOSTICS.CSV"},
  };
  for (const auto& c : cases) {
    testing::TempDir d;
    for (const char* n : c.names) write_file(d.path() / n, "x");
    EXPECT_EQ(name_of(find_diagnostics_file(d.path())), c.diagnostics);
  }
  // The two finders treat a folder with a matching name differently: the diagnostics finder skips
  // it, the storage finder returns it.
  fs::create_directories(dir_.path() / "Diagnostics.csv");
  fs::create_directories(dir_.path() / "run1_WatershedStorage.csv");
  EXPECT_EQ(name_of(find_diagnostics_file(dir_.path())), "-");
  EXPECT_EQ(name_of(find_watershed_storage_file(dir_.path())), "run1_WatershedStorage.csv");
  EXPECT_EQ(name_of(find_watershed_storage_file(dir_.path() / "missing")), "-");
  EXPECT_EQ(name_of(find_diagnostics_file(dir_.path() / "missing")), "-");
}

using OutputFiles = testing::ProjectFixture;

TEST_F(OutputFiles, ListingHoldsRegularFilesOnly) {
  write_output("a.csv", "12345");
  write_output("b.txt", "");
  fs::create_directories(output() / "sub");
  write_output("sub/c.csv", "x");
  auto list = list_result_files(store_, id_);
  std::set<std::string> names;
  for (const auto& e : list) {
    const auto& o = e.as_object();
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "size", "modified", "path"}));
    names.insert(std::string(o.at("filename").as_string()));
    EXPECT_EQ(o.at("path").as_string(), (output() / std::string(o.at("filename").as_string())).string());
    EXPECT_TRUE(o.at("modified").as_string().ends_with("+00:00"));
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.csv", "b.txt"}));
  // Summed so that the order of the two entries does not matter: 5 bytes and an empty file.
  EXPECT_EQ(list[0].at("size").as_uint64() + list[1].at("size").as_uint64(), 5u);

  // Without an "output" folder the workspace itself is listed.
  fs::remove_all(output());
  names.clear();
  for (const auto& e : list_result_files(store_, id_)) names.insert(std::string(e.at("filename").as_string()));
  EXPECT_EQ(names, (std::set<std::string>{"raven-project.json"}));
  EXPECT_EQ(app_failure([&] { list_result_files(store_, "nope"); }), std::make_pair(404, std::string("Project not found")));
}

// Plain byte order would put B.txt and Raven_errors.txt ahead of a.csv. Names equal but for case
// still get a fixed order, B.txt before b.txt.
TEST_F(OutputFiles, ListingGoesByNameWhateverTheLetterCase) {
  for (const char* name : {"run1_WatershedStorage.csv", "Raven_errors.txt", "run1_Hydrographs.csv", "b.txt", "B.txt", "a.csv"})
    write_output(name, "x");
  std::vector<std::string> names;
  for (const auto& e : list_result_files(store_, id_)) names.emplace_back(e.at("filename").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.csv", "B.txt", "b.txt", "Raven_errors.txt", "run1_Hydrographs.csv", "run1_WatershedStorage.csv"}));
}

// Before any run the output folder of an opened model folder is the model folder itself:
// the files Raven reads are not results, its solution.rvc is.
TEST_F(OutputFiles, AModelFoldersOwnFilesAreNoResults) {
  testing::TempDir folder;
  // The extension is judged without regard to case (m.RVT is dropped), and .rvc alone does not
  // decide: m.rvc goes, run1_solution.rvc stays.
  for (const char* name : {"m.rvi", "m.rvp", "m.rvh", "m.RVT", "m.rvc", "run1_solution.rvc", "Raven_errors.txt",
                           "run1_Hydrographs.csv"})
    write_file(folder.path() / name, "x");
  const auto opened = store_.open_folder(folder.path().string());
  // The premise of the test: were the output folder another one, the missing model files would
  // prove nothing.
  ASSERT_EQ(store_.output_dir(opened.id), folder.path());
  std::set<std::string> names;
  for (const auto& e : list_result_files(store_, opened.id)) names.insert(std::string(e.at("filename").as_string()));
  EXPECT_EQ(names, (std::set<std::string>{"Raven_errors.txt", "run1_Hydrographs.csv", "run1_solution.rvc"}));
}

TEST_F(OutputFiles, ReadingTakesTheBareNameInsideTheOutputFolder) {
  write_output("Hydrographs.csv", "date,q\n");
  auto read = read_output_file(store_, id_, "sub/Hydrographs.csv");
  EXPECT_EQ(read.at("filename").as_string(), "Hydrographs.csv");
  EXPECT_EQ(read.at("content").as_string(), "date,q\n");
  EXPECT_EQ(read.at("size").as_uint64(), 7u);
  EXPECT_TRUE(read.at("modified").is_string());
  EXPECT_EQ(read_output_file(store_, id_, "./Hydrographs.csv/.").at("filename").as_string(), "Hydrographs.csv");

  // Reduced to its last part, the name is looked up in the output folder, so the message speaks of
  // metadata.json without the dots.
  EXPECT_EQ(app_failure([&] { read_output_file(store_, id_, "../metadata.json"); }),
            std::make_pair(404, std::string("File not found: metadata.json")));
  // Nothing that names a file is left of these once folder parts and dots are resolved, hence 400
  // and not 404.
  for (std::string_view bad : {"", ".", "..", "/", "a/..", "./"})
    EXPECT_EQ(app_failure([&] { read_output_file(store_, id_, bad); }), std::make_pair(400, std::string("Invalid filename")))
        << bad;
}

TEST_F(OutputFiles, FilesThatCannotBeShownAreRefusedWithAReason) {
  write_output("solution.nc", std::string("CDF\x01\xff\xfe", 6));
  auto [status, text] = app_failure([&] { read_output_file(store_, id_, "solution.nc"); });
  EXPECT_EQ(status, 400);
  EXPECT_EQ(text, "solution.nc is not a text file, so it can't be shown here. Open it from the output folder: " +
                      (output() / "solution.nc").string());

  fs::create_directories(output() / "folder");
  EXPECT_EQ(app_failure([&] { read_output_file(store_, id_, "folder"); }).first, 400);

  {
    // Seeking to the limit and writing one byte gives the smallest size that is refused, limit
    // plus 1, without writing 50 MiB of data. The block closes the stream so that the byte is
    // flushed before the read.
    std::ofstream big(output() / "big.csv", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kMaxShownFileBytes));
    big.put('x');
  }
  auto [big_status, big_text] = app_failure([&] { read_output_file(store_, id_, "big.csv"); });
  EXPECT_EQ(big_status, 413);
  EXPECT_EQ(big_text, "big.csv is 50.0 MiB, too large to show here (the limit is 50 MiB). Open it from the output "
                      "folder: " + (output() / "big.csv").string());

  write_output("locked.txt", "secret");
  fs::permissions(output() / "locked.txt", fs::perms::none);
  if (::access((output() / "locked.txt").c_str(), R_OK) != 0) {  // not when the tests run as root
    EXPECT_EQ(app_failure([&] { read_output_file(store_, id_, "locked.txt"); }).first, 500);
  }
}

}  // namespace
}  // namespace tolvane::results
