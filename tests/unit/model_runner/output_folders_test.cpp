#include "services/model_runner/output_folders.hpp"
#include "core/file_env.hpp"
#include "services/model_runner/outside_names.hpp"
#include "run_helpers.hpp"
#include "support/test_server.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::model_runner {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

model_reader::Model model_at(const fs::path& model_dir) { return model_reader::read_folder(model_dir, std::nullopt); }

TEST(PrepareScratch, CopiesFourLevelsWithoutOutputAndToolFolders) {
  testing::TempDir tmp;
  const auto model = tmp.path() / "model";
  write_file(model / "model.rvi", "rvi");
  write_file(model / "Output" / "Hydrographs.csv", "x");
  write_file(model / "node_modules" / "pkg.json", "x");
  write_file(model / ".git" / "HEAD", "x");
  write_file(model / "data" / "obs.rvt", "obs");
  write_file(model / "a" / "b" / "c" / "four.txt", "depth 4");
  write_file(model / "a" / "b" / "c" / "d" / "e.txt", "depth 5");
  // A model file shared with other models through a link is copied, so that a writer of the
  // copy never reaches the shared file; a linked data file is linked where it lies.
  write_file(tmp.path() / "shared" / "main.rvt", "shared");
  write_file(tmp.path() / "shared" / "grid.nc", "CDF");
  fs::create_symlink(tmp.path() / "shared" / "main.rvt", model / "link.rvt");
  fs::create_symlink(tmp.path() / "shared" / "grid.nc", model / "grid.nc");
  fs::create_symlink(tmp.path() / "shared", model / "folder_link");
  fs::create_symlink(tmp.path() / "nothing.rvt", model / "dangling.rvt");

  const auto scratch = tmp.path() / "scratch";
  write_file(scratch / "model" / "stale.txt", "from an earlier trial");
  auto [copy, out] = prepare_scratch(files::env(), model_at(model), scratch);

  EXPECT_EQ(copy, scratch / "model");
  EXPECT_EQ(out, scratch / "output");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(names_in(copy), (std::set<std::string>{"a", "data", "grid.nc", "link.rvt", "model.rvi"}));
  EXPECT_FALSE(fs::is_symlink(copy / "link.rvt"));
  EXPECT_EQ(read_file(copy / "link.rvt"), "shared");
  EXPECT_EQ(fs::read_symlink(copy / "grid.nc"), fs::canonical(tmp.path() / "shared" / "grid.nc"));
  EXPECT_EQ(read_file(copy / "data" / "obs.rvt"), "obs");
  EXPECT_EQ(read_file(copy / "a" / "b" / "c" / "four.txt"), "depth 4");
  EXPECT_TRUE(fs::is_directory(copy / "a" / "b" / "c" / "d"));
  EXPECT_FALSE(fs::exists(copy / "a" / "b" / "c" / "d" / "e.txt"));
}

// The copy lies elsewhere than the model, so the names that climb out of the model folder
// must lead to the same files from there: the copy names them by absolute path, and reads
// back in the project's words. Names inside the folder, missing files, comments and lines
// Raven does not read as names (another letter case, a glued "#", a file the model does not
// read) stay.
TEST(PrepareScratch, NamesOutsideTheModelFolderLeadToTheSameFiles) {
  testing::TempDir tmp;
  const auto model = tmp.path() / "basin" / "model";
  write_file(tmp.path() / "basin" / "forcing" / "meteo.rvt", ":MultiData\n");
  write_file(tmp.path() / "shared data" / "flow.rvt", ":ObservationData\n");
  write_file(model / "data" / "inside.rvt", ":GriddedForcing G\n  :FileNameNC   ../forcing/grid.nc\n:EndGriddedForcing\n");
  const std::string absolute_flow = (tmp.path() / "shared data" / "flow.rvt").string();
  const std::string rvt = ":Gauge\r\n  :RedirectToFile ../forcing/meteo.rvt # shared forcing\r\n:EndGauge\r\n"
                          ":RedirectToFile data/inside.rvt\r\n:RedirectToFile ../forcing/missing.rvt\r\n"
                          ":RedirectToFile " + absolute_flow + "\r\n"
                          "# :RedirectToFile ../forcing/meteo.rvt\r\n"
                          ":redirecttofile ../forcing/meteo.rvt\r\n"
                          ":RedirectToFile ../forcing/meteo.rvt#daily\r\n";
  write_file(model / "model.rvt", rvt);
  write_file(model / "model.rvi", ":rvh_Filename ../shared.rvh\n:RVP_Filename ../shared.rvp\n");
  write_file(model / "stray.rvt", ":RedirectToFile ../forcing/meteo.rvt\n");
  write_file(tmp.path() / "basin" / "forcing" / "grid.nc", "CDF\x01");
  write_file(tmp.path() / "basin" / "shared.rvh", "");
  write_file(tmp.path() / "basin" / "shared.rvp", "");

  const auto copy = prepare_scratch(files::env(), model_at(model), tmp.path() / "scratch").first;
  const std::string forcing = (tmp.path() / "basin" / "forcing" / "meteo.rvt").string();
  EXPECT_EQ(read_file(copy / "model.rvt"),
            ":Gauge\r\n  :RedirectToFile " + forcing + " # shared forcing\r\n:EndGauge\r\n"
            ":RedirectToFile data/inside.rvt\r\n:RedirectToFile ../forcing/missing.rvt\r\n"
            ":RedirectToFile " + absolute_flow + "\r\n# :RedirectToFile ../forcing/meteo.rvt\r\n"
            ":redirecttofile ../forcing/meteo.rvt\r\n:RedirectToFile ../forcing/meteo.rvt#daily\r\n");
  const std::string rvh = (tmp.path() / "basin" / "shared.rvh").string();
  EXPECT_EQ(read_file(copy / "model.rvi"), ":rvh_Filename " + rvh + "\n:RVP_Filename ../shared.rvp\n");
  EXPECT_EQ(read_file(copy / "data" / "inside.rvt"), ":GriddedForcing G\n  :FileNameNC   " +
                                                       (tmp.path() / "basin" / "forcing" / "grid.nc").string() +
                                                       "\n:EndGriddedForcing\n");
  EXPECT_EQ(read_file(copy / "stray.rvt"), ":RedirectToFile ../forcing/meteo.rvt\n");

  // Raven reads the names a file outside gives from the copy's folder too: a link leads
  // there, beside the copy, never into its output.
  write_file(tmp.path() / "basin" / "forcing" / "meteo.rvt", ":RedirectToFile ../forcing/daily.rvt\n"
                                                              ":RedirectToFile ../output/x.rvt\n:MultiData\n");
  write_file(tmp.path() / "basin" / "forcing" / "daily.rvt", "daily");
  write_file(tmp.path() / "basin" / "output" / "x.rvt", "x");
  const auto relinked = prepare_scratch(files::env(), model_at(model), tmp.path() / "scratch").first;
  EXPECT_EQ(read_file(relinked / ".." / "forcing" / "daily.rvt"), "daily");
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "scratch" / "forcing" / "daily.rvt"));
  EXPECT_FALSE(fs::exists(tmp.path() / "scratch" / "output" / "x.rvt"));
  EXPECT_EQ(read_file(tmp.path() / "basin" / "forcing" / "daily.rvt"), "daily");

  // A model folder reached through a link: ".." leaves the folder the link leads to, as
  // for Raven, and a model file that is a link to a file elsewhere is named by that file.
  fs::create_directories(tmp.path() / "projects");
  fs::create_directory_symlink(model, tmp.path() / "projects" / "model");
  fs::create_symlink(tmp.path() / "basin" / "forcing" / "daily.rvt", model / "daily.rvt");
  const std::string inside = read_file(model / "data" / "inside.rvt");
  write_file(model / "data" / "inside.rvt", ":RedirectToFile daily.rvt\n:MultiData\n");
  const auto through_link =
      prepare_scratch(files::env(), model_at(tmp.path() / "projects" / "model"), tmp.path() / "scratch-2").first;
  EXPECT_NE(read_file(through_link / "model.rvt").find(":RedirectToFile " + forcing + " # shared forcing"),
            std::string::npos);
  EXPECT_EQ(read_file(through_link / "data" / "inside.rvt"),
            ":RedirectToFile " + (tmp.path() / "basin" / "forcing" / "daily.rvt").string() + "\n:MultiData\n");
  fs::remove(model / "daily.rvt");
  write_file(model / "data" / "inside.rvt", inside);

  EXPECT_EQ(in_project_words(model_at(model), "model.rvt", read_file(copy / "model.rvt")), rvt);
  EXPECT_EQ(in_project_words(model_at(model), "model.rvi", read_file(copy / "model.rvi")),
            ":rvh_Filename ../shared.rvh\n:RVP_Filename ../shared.rvp\n");
  // A name the project's file doesn't give stays as it is.
  EXPECT_EQ(in_project_words(model_at(model), "new.rvt", ":RedirectToFile " + forcing), ":RedirectToFile " + forcing);
}

// A copy's file against the project's: the same bytes, or the same but for the absolute names
// the copy was given, are no change; a change of a small file comes in the project's words; a
// change of a file too large to hold comes without bytes, for the caller to copy.
TEST(ChangeFromCopy, SameFilesAreNoChangeAndALargeChangedFileComesWithoutItsBytes) {
  testing::TempDir tmp;
  const auto model = tmp.path() / "basin" / "model";
  const auto copy = tmp.path() / "copy";
  write_file(tmp.path() / "basin" / "forcing" / "meteo.rvt", ":MultiData\n");
  const std::string named = ":RedirectToFile ../forcing/meteo.rvt\n";
  const std::string absolute = ":RedirectToFile " + (tmp.path() / "basin" / "forcing" / "meteo.rvt").string() + "\n";
  const std::uint64_t large = text::kMaxWholeModelFileBytes + 1;
  struct Case {
    const char* what;
    std::optional<std::string> project;  // none: the project has no file there
    std::string copied;
    std::uint64_t size = 0;              // > 0: both made that large, a hole after the text
    bool changed;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases{
      {"same bytes", "a\n", "a\n", 0, false, std::nullopt},
      {"same but for the absolute names", named, absolute, 0, false, std::nullopt},
      {"changed", "a\n", "b\n", 0, true, "b\n"},
      {"changed beside an absolute name", named, absolute + "b\n", 0, true, named + "b\n"},
      {"new in the copy", std::nullopt, "n\n", 0, true, "n\n"},
      {"large and the same", "big\n", "big\n", large, false, std::nullopt},
      {"large and changed", "big\n", "bag\n", large, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The model's .rvt redirects to the case's file, so that the model reads its names.
    const fs::path relative = std::string(c.what) + ".rvt";
    write_file(model / "model.rvt", ":RedirectToFile " + relative.string() + "\n");
    fs::remove(model / relative);
    if (c.project) write_file(model / relative, *c.project);
    write_file(copy / relative, c.copied);
    if (c.size > 0) {
      fs::resize_file(model / relative, c.size);
      fs::resize_file(copy / relative, c.size);
    }
    const auto change = change_from_copy(model_at(model), relative, copy / relative);
    EXPECT_EQ(change.has_value(), c.changed);
    if (change) {
      EXPECT_EQ(change->bytes, c.bytes);
    }
  }
}

}  // namespace
}  // namespace tolvane::model_runner
