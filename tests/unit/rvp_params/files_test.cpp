/*
 * Tests RvpDocument against real files: load, edit, save and then compare the bytes on disk. The
 * fixture tests take the .rvp files of the example models, and those that save work on copies in a
 * temporary folder, so the fixtures themselves stay unchanged. Further tests cover read and write
 * errors, a file that is not UTF-8, and a model spread over several files by :RedirectToFile.
 * There the document must write each change to the file that holds the definition, and refuse to
 * save when that file is shared.
 */
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

using namespace tolvane;
namespace fs = std::filesystem;
using tolvane::testing::TempDir;

namespace {

// Binary mode keeps "\r\n" as given on every platform. The stream closes on return, so the file is
// complete before the next load.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as empty, so the comparison in the caller fails instead of
// throwing.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty, or the loop would not end.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

std::vector<fs::path> fixture_rvps() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(*tolvane::testing::fixtures_dir() / "raven-models"))
    if (e.is_regular_file() && e.path().extension() == ".rvp") out.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes each run take the files in the same one.
  std::sort(out.begin(), out.end());
  return out;
}

// Keys whose selection is exactly one cell: a class key unique in the file, or a bare
// name with a single numeric cell.
std::vector<std::pair<std::string, rvp_params::Cell>> single_cell_keys(const rvp_params::RvpDocument& doc) {
  std::vector<std::pair<std::string, rvp_params::Cell>> out;
  for (const auto& e : doc.entries()) {
    std::map<std::string, int> per_class;
    // Cells without a number are counted too, since a key with a class also selects placeholders.
    for (const auto& c : e.cells) ++per_class[c.class_name.value_or("")];
    for (const auto& c : e.cells) {
      if (!c.value) continue;
      if (c.class_name && per_class[*c.class_name] == 1) out.emplace_back(e.name + "::" + *c.class_name, c);
      // A global cell can be reached only by its bare name, which would select the entry's class
      // cells as well, so it must be the entry's single cell.
      if (!c.class_name && e.cells.size() == 1) out.emplace_back(e.name, c);
    }
  }
  return out;
}

// Saves a copy of the text without edits, then once for each key with one value changed, and
// compares all bytes each time. doc itself is not edited, so its lines and spans keep describing
// the original.
void check_fixture_text(const fs::path& path, const std::string& original) {
  SCOPED_TRACE(path.string());
  TempDir dir;
  fs::path copy = dir.path() / path.filename();
  write_bytes(copy, original);

  rvp_params::RvpDocument doc = rvp_params::RvpDocument::load(copy);
  doc.save(files::env());
  EXPECT_EQ(read_bytes(copy), original) << "load and save without edits";

  const std::string le = doc.line_ending();
  for (const auto& [key, cell] : single_cell_keys(doc)) {
    rvp_params::RvpDocument edited = rvp_params::RvpDocument::load(copy);
    // Gives a different number for any value but -0.25, so the edit must count as a change: 0
    // becomes 0.125 and 2 becomes 3.125.
    double next = *cell.value * 1.5 + 0.125;
    // A failed assertion leaves only this helper; the test that called it goes on with the next
    // file.
    ASSERT_EQ(edited.set(key, next), (rvp_params::EditCount{1, 1})) << key;
    edited.save(files::env());

    // Only the token changed: rebuild the expected bytes from the original lines.
    std::vector<std::string> lines = doc.lines();
    lines[cell.line].replace(cell.start, cell.end - cell.start, raven_text::format_value(next));
    std::string expected;
    // One ending is used for all lines, so the texts passed in must not mix endings and must end
    // their last line.
    for (const auto& l : lines) expected += l + le;
    EXPECT_EQ(read_bytes(copy), expected) << key;

    rvp_params::RvpDocument reread = rvp_params::RvpDocument::load(copy);
    // The tolerance grows with the value: 1e-9 up to a size of 1, and 1e-6 for 1000.
    EXPECT_NEAR(*reread.get(key), next, 1e-9 * std::max(1.0, std::fabs(next))) << key;
    // The next key loads this copy again and expects the original values.
    write_bytes(copy, original);
  }
}

}  // namespace

TEST(RvpFixtures, EveryFixtureRoundTripsAndEditsOneTokenAtATime) {
  TOLVANE_REQUIRE_FIXTURES();
  auto files = fixture_rvps();
  // Without a lower limit an empty fixtures folder would let the loop pass without checking a
  // thing. The count of keys at the end guards against the same.
  ASSERT_GE(files.size(), 5u);
  std::size_t edited_keys = 0;
  for (const auto& path : files) {
    std::string original = read_bytes(path);
    ASSERT_NE(original.find("\r\n"), std::string::npos) << path;  // the fixtures are CRLF files
    check_fixture_text(path, original);
    // The same content with bare "\n" endings shows that a save follows the file and not a fixed
    // ending.
    check_fixture_text(path, replace_all(original, "\r\n", "\n"));
    edited_keys += single_cell_keys(rvp_params::RvpDocument::load(path)).size();
  }
  EXPECT_GT(edited_keys, 60u);
}

TEST(RvpFixtures, ApplyingEveryValueReadsBackAsSet) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const auto& path : fixture_rvps()) {
    SCOPED_TRACE(path.string());
    rvp_params::RvpDocument doc = rvp_params::RvpDocument::load(path);
    json::object values;
    std::map<std::string, double> expected;
    for (const auto& e : doc.entries())
      for (const auto& c : e.cells)
        if (c.value && c.class_name) {
          std::string key = e.name + "::" + *c.class_name;
          values[key] = *c.value + 0.5;
          expected[key] = *c.value + 0.5;
        }
    // Some files, such as the one with channel sections, hold no parameter values.
    if (values.empty()) continue;
    doc.apply_values(values);
    // The changed text is parsed from memory under the same path. Nothing is saved, as path is the
    // fixture itself.
    rvp_params::RvpDocument reread = rvp_params::RvpDocument::parse(path, doc.text());
    for (const auto& [key, value] : expected)
      for (const auto& [cls, v] : reread.cell_values(key)) EXPECT_NEAR(v, value, 1e-9) << key;
    // Nothing but the values moved: the same entries, the same classes, the same line count.
    EXPECT_EQ(reread.lines().size(), doc.lines().size());
    EXPECT_EQ(reread.entries().size(), rvp_params::RvpDocument::load(path).entries().size());
  }
}

TEST(RvpFixtures, KnownParametersOfTheExampleModels) {
  TOLVANE_REQUIRE_FIXTURES();
  fs::path models = *tolvane::testing::fixtures_dir() / "raven-models";
  auto hbv = rvp_params::RvpDocument::load(models / "Salmon_HBV/raven-hbv-salmon.rvp");
  // Exact comparison is fine: the number in the file and the literal here are the same decimal and
  // give the same double.
  EXPECT_EQ(hbv.get("RAINSNOW_TEMP"), 0.05984519);
  EXPECT_EQ(hbv.get("HBV_BETA::DEFAULT"), 3.438486);
  EXPECT_EQ(hbv.get("BASEFLOW_COEFF::SLOW_RES"), 0.06303738);
  EXPECT_EQ(hbv.get("TFRAIN"), 0.88);
  auto gr4j = rvp_params::RvpDocument::load(models / "Salmon_GR4J/raven-gr4j-salmon.rvp");
  EXPECT_EQ(gr4j.get("GR4J_X2"), -3.396);
  EXPECT_EQ(gr4j.get("gr4j_x4::default"), 1.072);
  // The snow table ends at ":EndSnowParams"; the channel profiles after it hold no values.
  auto nith = rvp_params::RvpDocument::load(models / "Nith/Nith.rvp");
  std::set<std::string> classes;
  // A global cell would show up as "" in the set, and a row wrongly read from the channel profiles
  // under its own first word.
  for (const auto& [cls, v] : nith.cell_values("MELT_FACTOR")) classes.insert(cls.value_or(""));
  EXPECT_EQ(classes, (std::set<std::string>{"DEFAULT"}));
  EXPECT_EQ(nith.get("MELT_FACTOR"), 3.1339);
  EXPECT_TRUE(rvp_params::RvpDocument::load(models / "Nith/channel_sections.rvp").entries().empty());
}

TEST(RvpDocumentFiles, LoadAndSaveFailuresAreIoErrors) {
  TempDir dir;
  // The whole message is compared, so it must name the file alone, without its folder.
  auto expect_io = [](const std::function<void()>& f, std::string_view text) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Io);
      EXPECT_EQ(e.text(), text);
    }
  };
  expect_io([&] { rvp_params::RvpDocument::load(dir.path() / "missing.rvp"); },
            "Could not read missing.rvp: No such file or directory. Check that it was not moved, renamed or deleted.");
  expect_io([&] { rvp_params::RvpDocument::load(dir.path()); },
            "Could not read " + dir.path().filename().string() + ": Is a directory.");
  // A Latin-1 file reads as Windows-1252 and saves in it, every other byte kept.
  write_bytes(dir.path() / "latin1.rvp", ":GlobalParameter A 1 # caf\xE9\r\n");
  // The byte E9 followed by "\r" is not valid UTF-8, which is what leads to the other encoding. In
  // memory the lines are UTF-8, so the character takes two bytes there and one again after saving.
  auto latin1 = rvp_params::RvpDocument::load(dir.path() / "latin1.rvp");
  EXPECT_EQ(latin1.encoding(), text::Encoding::Windows1252);
  EXPECT_EQ(latin1.lines().at(0), ":GlobalParameter A 1 # caf\xC3\xA9");
  latin1.set("A", 2.5);
  latin1.save(files::env());
  EXPECT_EQ(files::read_file(dir.path() / "latin1.rvp"), ":GlobalParameter A 2.5 # caf\xE9\r\n");

  // parse() does not touch the disk, so a document can have a path whose folder is missing, and
  // the error comes only with save(). The text must survive the failed save.
  auto doc = rvp_params::RvpDocument::parse(dir.path() / "no_such_dir" / "x.rvp", ":GlobalParameter A 1\n");
  expect_io([&] { doc.save(files::env()); },
            "Could not write x.rvp: No such file or directory. Check that it was not moved, renamed or deleted.");
  EXPECT_EQ(doc.text(), ":GlobalParameter A 1\n");
}


namespace {

// A .rvp whose soil table goes on in a redirected file, and a global defined again in
// another: the definitions Raven uses are read and changed where they stand, and only a
// file whose values changed is written.
TEST(RvpDocumentRedirects, DefinitionsAreReadAndChangedWhereRavenReadsThem) {
  TempDir dir;
  const fs::path main = dir.path() / "m.rvp", globals = dir.path() / "globals.rvp", soil = dir.path() / "soil.rvp",
                 shared = dir.path() / "shared.rvp";
  write_bytes(main,
              ":GlobalParameter A 1\r\n:RedirectToFile globals.rvp\r\n:SoilParameterList\r\n:Parameters, P\r\n"
              ":RedirectToFile soil.rvp\r\nZ, 5\r\n:EndSoilParameterList\r\n:RedirectToFile shared.rvp\r\n");
  write_bytes(globals, ":GlobalParameter A 2\n");
  write_bytes(soil, "X, 0.3\nY, 0.4\n");
  write_bytes(shared, ":GlobalParameter B 7\n");
  const std::vector<rvp_params::RedirectedRvp> redirects = {{0, 2, globals, "globals.rvp", std::nullopt},
                                                            {0, 5, soil, "soil.rvp", std::nullopt},
                                                            {0, 8, shared, "../shared.rvp", std::string("shared")}};
  auto doc = rvp_params::RvpDocument::load(main, redirects);

  // The redirect stands below the main file's own definition, so the value in globals.rvp comes
  // later and counts.
  EXPECT_EQ(doc.get("A"), 2.0);
  // X and Y come from soil.rvp, which has no header of its own and continues the table opened in
  // the main file. Z follows in the main file after the redirect.
  EXPECT_EQ(doc.cell_values("P").size(), 3u);
  const auto rows = doc.list_parameters("m.rvp");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("source"), "globals.rvp");
  // P has cells in two files; the source named is that of its first cell, X.
  EXPECT_EQ(rows[1].at("source"), "soil.rvp");
  EXPECT_EQ(rows[2].at("source"), "../shared.rvp");
  EXPECT_EQ(rows[0].at("note"),
            "A is defined more than once: Raven uses the last definition, on line 1 of globals.rvp, and not line 1 of "
            "m.rvp. Remove the definitions Raven does not use.");

  EXPECT_EQ(doc.set("A", 3), (rvp_params::EditCount{1, 1}));
  // One edit reaches both files: 0.3 and 0.4 become 0.6 and 0.8 in soil.rvp, and 5 becomes 10 in
  // the main file.
  EXPECT_EQ(doc.scale("P", 2), (rvp_params::EditCount{3, 3}));
  doc.save(files::env(), files::Flush::None);
  EXPECT_EQ(read_bytes(globals), ":GlobalParameter A 3\n");
  EXPECT_EQ(read_bytes(soil), "X, 0.6\nY, 0.8\n");
  EXPECT_EQ(read_bytes(main),
            ":GlobalParameter A 1\r\n:RedirectToFile globals.rvp\r\n:SoilParameterList\r\n:Parameters, P\r\n"
            ":RedirectToFile soil.rvp\r\nZ, 10\r\n:EndSoilParameterList\r\n:RedirectToFile shared.rvp\r\n");
  // The list is still filled after the save. The main file comes first, and shared.rvp is absent
  // because none of its values changed.
  EXPECT_EQ(doc.changed_files(), (std::vector<fs::path>{main, globals, soil}));

  // A file shared with other models is never written: the save is refused, nothing written.
  auto again = rvp_params::RvpDocument::load(main, redirects);
  again.set("B", 8);
  // globals.rvp could be written on its own; changing it as well shows that the refusal covers the
  // whole save and comes before the first write.
  again.set("A", 4);
  EXPECT_THROW(again.save(files::env(), files::Flush::None), AppError);
  EXPECT_EQ(read_bytes(shared), ":GlobalParameter B 7\n");
  EXPECT_EQ(read_bytes(globals), ":GlobalParameter A 3\n");
}

}  // namespace
