// The main .rvt before and after an import links its fragment, the backups kept of it and
// the names of fragment files.
#include "services/data_pipeline/rvt_wiring.hpp"

#include "core/app_error.hpp"
#include "services/data_pipeline/forcing_columns.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "import_samples.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::files::read_file;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Replaces the first occurrence only. A missing piece fails the test and returns the text
// unchanged, since replacing at npos would throw. It is EXPECT because the ASSERT macros cannot be
// used in a function that returns a value.
std::string with_replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Also ends a non-empty text with a line break, as a rewritten file has one. The CRLF helper below
// goes through here first, so that a text that already has CRLF does not end up with a doubled
// carriage return.
std::string lf(std::string text) {
  text = std::regex_replace(text, std::regex("\r\n"), "\n");
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// The text with CRLF line endings, as the fixture models write theirs.
std::string crlf(std::string text) { return std::regex_replace(lf(std::move(text)), std::regex("\n"), "\r\n"); }

const std::vector<std::string> kPrecip{"PRECIP"};

// What an import does with a rewiring: writes the files of kept columns, then the new
// text when there is one.
data_pipeline::Wiring written(const fs::path& rvt, data_pipeline::Wiring w) {
  // The kept files go first, so by the time the main file links them they exist. When nothing is
  // to be written, the main file stays untouched, which lets tests compare it byte for byte.
  for (const auto& kept : w.kept_files) write_file(kept.path, kept.text);
  if (w.written) write_file(rvt, w.text);
  return w;
}

// The :Parameters line of a block and the value rows after :Units, as written.
std::vector<std::string> value_rows(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The flag is cleared before a line is collected and set after it, so neither the :EndMultiData
  // nor the :Units line is taken as a row. Lines are split at the line feed alone, so rows of a
  // CRLF file keep their carriage return.
  bool rows = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(":EndMultiData") != std::string::npos) rows = false;
    if (rows) out.push_back(line);
    if (line.find(":Units") != std::string::npos) rows = true;
  }
  return out;
}

// The model of a folder without an .rvi: its files are those a "model.rvi" would read.
model_reader::Model model_of(const fs::path& dir) { return model_reader::read_folder(dir, std::nullopt); }

data_pipeline::Wiring wired(const fs::path& rvt, std::string_view fragment, const fs::path& dir,
                            const std::vector<std::string>& supplies) {
  // For models whose main file is not named model.rvt. No station is passed, and the model is read
  // afresh from its folder at each call.
  return written(rvt, wire_forcing(model_of(dir), rvt, fragment, nullptr, supplies));
}

// Gives the tests a model folder inside the fixture's temporary folder, with model.rvt as its main
// file. A test puts files there, calls forcing and reads them back. Since forcing reads the model
// from disk and writes its result there, a second call sees what the first one left, and the tests
// of repeated imports rest on that.
class MainRvt : public tolvane::testing::ProjectFixture {
 protected:
  fs::path dir() const { return tmp_.path() / "model"; }
  fs::path rvt() const { return dir() / "model.rvt"; }
  void put(const std::string& name, std::string_view text) const { write_file(dir() / name, text); }
  data_pipeline::Wiring forcing(std::string_view fragment, const std::vector<std::string>& supplies = kPrecip,
                                const Station* station = nullptr) const {
    return written(rvt(), wire_forcing(model_of(dir()), rvt(), fragment, station, supplies));
  }
};

}  // namespace

TEST_F(MainRvt, NewGaugeInAMissingFileSitsAtZeroWithAWarning) {
  // No file is put in this test before the first import, so the folder has to be made here; the
  // main file itself stays missing on purpose.
  fs::create_directories(dir());
  auto w = forcing("precip_forcing.rvt");
  EXPECT_TRUE(w.written);
  EXPECT_EQ(read_file(rvt()),
            ":Gauge Gauge1\n  :Latitude 0\n  :Longitude 0\n  :Elevation 0\n  :RedirectToFile precip_forcing.rvt\n"
            ":EndGauge\n");
  ASSERT_EQ(w.warnings.size(), 3u);
  EXPECT_EQ(w.warnings[0], "Gauge Gauge1 reads PRECIP from precip_forcing.rvt.");
  EXPECT_EQ(w.warnings[1],
            "The new gauge Gauge1 has no location (latitude, longitude and elevation 0). Set them in model.rvt.");
  EXPECT_NE(w.warnings[2].find(":MonthlyAveTemperature"), std::string::npos);
  ASSERT_TRUE(w.gauge);
  EXPECT_TRUE(w.gauge->added);

  // Linked already, in any indentation: nothing is written.
  put("model.rvt", ":Gauge G\r\n    :RedirectToFile precip_forcing.rvt  \r\n:EndGauge");
  // The fragment need not exist yet: its link alone counts, and precip_forcing.rvt is absent from
  // the folder here. Contrast a different linked file of the gauge, whose absence refuses the
  // rewiring.
  EXPECT_FALSE(forcing("precip_forcing.rvt").written);
  EXPECT_FALSE(wire_observation(model_of(dir()), rvt(), "precip_forcing.rvt").written);
  EXPECT_EQ(read_file(rvt()), ":Gauge G\r\n    :RedirectToFile precip_forcing.rvt  \r\n:EndGauge");
}

TEST_F(MainRvt, NewGaugeLocatedFromTheStationOrTheHrus) {
  // The blank and the opening bracket each become an underscore and the closing bracket at the end
  // is dropped, which gives Ottawa_River__at_X. The elevation is unknown and written as 0, but
  // with a latitude and longitude there is no warning about a missing location.
  Station ottawa{"Ottawa River (at X)", std::nullopt, 45.5, -75.25, std::nullopt};
  // A new gauge has to stand before :End, so it goes between the last link and that line, with the
  // file's CRLF endings.
  put("model.rvt", "# data\r\n:RedirectToFile obs.rvt\r\n:End\r\n");
  auto w = forcing("f.rvt", kPrecip, &ottawa);
  EXPECT_EQ(read_file(rvt()),
            "# data\r\n:RedirectToFile obs.rvt\r\n:Gauge Ottawa_River__at_X\r\n  :Latitude 45.5\r\n  :Longitude -75.25\r\n"
            "  :Elevation 0\r\n  :RedirectToFile f.rvt\r\n:EndGauge\r\n:End\r\n");
  EXPECT_EQ(w.warnings.size(), 2u);  // what it reads, and the monthly normals

  struct Case {
    const char* rvh;
    GaugeLocation expected;
  };
  // Expected values are latitude, longitude, elevation. The first row reads 350.5, 44.1, -79.3
  // after the id and the area, and gives 44.1, -79.3, 350.5. In the third table the row with north
  // as latitude is passed over, and the next row gives its position although its elevation x is
  // unreadable and becomes 0. Rows that are too short or come after :EndHRUs give nothing.
  const Case cases[] = {
      {":HRUs\n  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE\n  :Units, km2, m, deg, deg\n"
       "  1, 100.0, 350.5, 44.1, -79.3\n:EndHRUs\n",
       {44.1, -79.3, 350.5}},
      // Raven reads the rows by position, whatever :Attributes says, and no ":hrus" table.
      {":HRUs\n:Attributes ID LATITUDE LONGITUDE\n7 1.5 50 45 -120 # comment\n:EndHRUs\n", {45, -120, 50}},
      {":HRUs\n:Attributes LATITUDE LONGITUDE ELEVATION\n1 1 5 north -80\n2 1 x 43 -81\n:EndHRUs\n", {43, -81, 0}},
      {":hrus\n:Attributes AREA ELEVATION LATITUDE LONGITUDE\n7 1.5 50 45 -120\n:EndHRUs\n", {0, 0, 0}},
      {":HRUs\n:Attributes AREA ELEVATION\n1 10 200\n:EndHRUs\n", {0, 0, 0}},
      {":HRUs\n:EndHRUs\n1 2 3\n", {0, 0, 0}},
  };
  // The station counts whole or not at all: its longitude -75 and elevation 3 do not fill gaps
  // either, as the cases with elevation 0 show.
  Station nameless{"Bow", std::nullopt, std::nullopt, -75.0, 3.0};  // no latitude: the .rvh counts
  for (const auto& c : cases) {
    put("model.rvh", c.rvh);  // the .rvh the model reads
    EXPECT_EQ(gauge_location(dir(), &nameless), c.expected) << c.rvh;
  }
  fs::remove(dir() / "basin.rvh");
  EXPECT_EQ(gauge_location(dir(), nullptr), GaugeLocation{});
  // A folder that does not exist gives zeros, not an error.
  EXPECT_EQ(gauge_location(tmp_.path() / "none", nullptr), GaugeLocation{});
}

TEST_F(MainRvt, EachQuantityTheFragmentBringsIsReadFromItAlone) {
  // Rainfall and snowfall are the parts of precipitation, so a fragment that brings PRECIP
  // replaces both, although neither has that name.
  put("rain.rvt", ":MultiData\n:Parameters RAINFALL,SNOWFALL\n:EndMultiData\n");
  put("temps.rvt", ":MultiData\n:Parameters TEMP_DAILY_MAX TEMP_DAILY_MIN\n:EndMultiData\n");
  const std::string gauge_b = ":Gauge B\n  :RedirectToFile rain.rvt\n:EndGauge\n";
  // Gauge A has four sources: an inline PRECIP block, temps.rvt, an inline block of TEMP_AVE and
  // PET, and rain.rvt. Together they cover a source replaced whole, one kept and one split by
  // column.
  put("model.rvt",
      ":Gauge A\n  :Latitude 1\n  :Data PRECIP mm/d\n    1\n  :EndData\n  :RedirectToFile temps.rvt\n"
      "  :MultiData\n  2021-03-01 00:00:00 1.0 1\n  :Parameters, TEMP_AVE, PET\n  :Units, C, mm/d\n  1, 2 # day 1\n"
      "  :EndMultiData\n  :RedirectToFile rain.rvt # both parts of the precipitation\n  :Longitude 2\n:EndGauge\n" +
          gauge_b);
  auto w = forcing("new.rvt", {"PRECIP", "TEMP_AVE"});
  EXPECT_TRUE(w.written);
  // Tells that this call added the link to the fragment. It differs from written, which also holds
  // when only other sources of the gauge change.
  EXPECT_TRUE(w.linked_now);
  EXPECT_TRUE(w.kept_files.empty());
  // The PRECIP block and the file of rainfall and snowfall go, the fragment in the first's
  // place; the inline block keeps its PET column alone; the temperatures, another quantity,
  // stay as they are; the second gauge is not touched.
  EXPECT_EQ(read_file(rvt()),
            ":Gauge A\n  :Latitude 1\n  :RedirectToFile new.rvt\n  :RedirectToFile temps.rvt\n"
            "  :MultiData\n  2021-03-01 00:00:00 1.0 1\n  :Parameters PET\n  :Units mm/d\n  2\n"
            "  :EndMultiData\n  :Longitude 2\n:EndGauge\n" +
                gauge_b);
  ASSERT_TRUE(w.gauge);
  // The same change as data: dropped variables name what replaces them, and sources follow their
  // order in the gauge, with replaced, kept or split as the outcome.
  EXPECT_EQ(json::write_compact(change_json(*w.gauge)),
            R"({"gauge":"A","added":false,"file":"new.rvt","from_new":["PRECIP","TEMP_AVE"],)"
            R"("kept":[{"variable":"TEMP_DAILY_MAX","file":"temps.rvt","kept_in":null},)"
            R"({"variable":"TEMP_DAILY_MIN","file":"temps.rvt","kept_in":null},)"
            R"({"variable":"PET","file":"the inline :MultiData block","kept_in":null}],)"
            R"("dropped":[{"variable":"PRECIP","file":"the inline :Data block","replaced_by":["PRECIP"]},)"
            R"({"variable":"TEMP_AVE","file":"the inline :MultiData block","replaced_by":["TEMP_AVE"]},)"
            R"({"variable":"RAINFALL","file":"rain.rvt","replaced_by":["PRECIP"]},)"
            R"({"variable":"SNOWFALL","file":"rain.rvt","replaced_by":["PRECIP"]}],)"
            R"("sources":[{"file":"the inline :Data block","linked":false,"variables":["PRECIP"],"change":"replaced","kept_in":null},)"
            R"({"file":"temps.rvt","linked":true,"variables":["TEMP_DAILY_MAX","TEMP_DAILY_MIN"],"change":"kept","kept_in":null},)"
            R"({"file":"the inline :MultiData block","linked":false,"variables":["TEMP_AVE","PET"],"change":"split","kept_in":null},)"
            R"({"file":"rain.rvt","linked":true,"variables":["RAINFALL","SNOWFALL"],"change":"replaced","kept_in":null}]})");
  // The first sentence says what is read from the fragment; the others follow the sources in gauge
  // order. A split source gives two, one for what went and one for what stayed.
  EXPECT_EQ(w.warnings,
            (std::vector<std::string>{
                "Gauge A reads PRECIP and TEMP_AVE from new.rvt.",
                "Gauge A no longer reads PRECIP (replaced by PRECIP) of the inline :Data block.",
                "TEMP_DAILY_MAX and TEMP_DAILY_MIN stay in use from temps.rvt, which gives nothing new.rvt brings.",
                "Gauge A no longer reads TEMP_AVE (replaced by TEMP_AVE) of the inline :MultiData block.",
                "PET stays in use from the inline :MultiData block of gauge A, which keeps only that column.",
                "Gauge A no longer reads RAINFALL (replaced by PRECIP) and SNOWFALL (replaced by PRECIP) of rain.rvt, "
                "which is unlinked from model.rvt."}));

  // A linked file that also gives another quantity is left as it is; its other column is
  // copied into a file of its own, linked in its place. A file that gives nothing of the
  // fragment's stays, with a word.
  const std::string meteo = ":MultiData\n  1954-01-01 00:00:00 1 3\n  :Parameters RAINFALL SNOWFALL PET\n"
                            "  :Units mm/d mm/d mm/d\n  0.000000 6.664471 0.1\n  1,2,0.25\n  0 0 -1.2345\n"
                            ":EndMultiData\n";
  // The rows mix blanks and commas on purpose. The copied column keeps its numbers as written, so
  // 1,2,0.25 leaves 0.25 and nothing is rounded.
  put("data/meteo.rvt", meteo);
  put("model.rvt", ":Gauge\n  :RedirectToFile data/meteo.rvt\n  :RedirectToFile temps.rvt\n"
                   "  :Latitude 1\n:EndGauge\n");
  w = forcing("precip.rvt", {"PRECIP"});
  // The link to the copy takes the place of the meteo link. No source is removed without a
  // successor here, so the fragment has no free place to take and goes just before :EndGauge.
  EXPECT_EQ(read_file(rvt()), ":Gauge\n  :RedirectToFile meteo_kept.rvt\n"
                              "  :RedirectToFile temps.rvt\n  :Latitude 1\n  :RedirectToFile precip.rvt\n:EndGauge\n");
  EXPECT_EQ(read_file(dir() / "data/meteo.rvt"), meteo);
  EXPECT_EQ(read_file(dir() / "meteo_kept.rvt"),
            "# Kept in use from data/meteo.rvt: the columns that later imports did not bring.\n"
            ":MultiData\n  1954-01-01 00:00:00 1 3\n  :Parameters PET\n  :Units mm/d\n  0.1\n  0.25\n  -1.2345\n"
            ":EndMultiData\n");
  EXPECT_EQ(w.warnings,
            (std::vector<std::string>{
                "Gauge Gauge1 reads PRECIP from precip.rvt.",
                "Gauge Gauge1 no longer reads RAINFALL (replaced by PRECIP) and SNOWFALL (replaced by PRECIP) of "
                "data/meteo.rvt.",
                "PET stays in use from data/meteo.rvt: its column is copied into meteo_kept.rvt, linked in its place; "
                "data/meteo.rvt itself is left as it was.",
                "TEMP_DAILY_MAX and TEMP_DAILY_MIN stay in use from temps.rvt, which gives nothing precip.rvt brings."}));

  // Imported again with PET as well, the file of kept columns goes too; imported without
  // anything new, nothing is written.
  w = forcing("precip.rvt", {"PRECIP", "PET"});
  EXPECT_TRUE(w.written);
  // precip.rvt was linked by the import before, so no link is added; the main file still changes,
  // because the link to meteo_kept.rvt is removed.
  EXPECT_FALSE(w.linked_now);
  EXPECT_EQ(read_file(rvt()), ":Gauge\n  :RedirectToFile temps.rvt\n  :Latitude 1\n"
                              "  :RedirectToFile precip.rvt\n:EndGauge\n");
  w = forcing("precip.rvt", {"PRECIP", "PET"});
  EXPECT_FALSE(w.written);
}

// The file of kept columns never overwrites another file, and a file of kept columns split
// again is rewritten in place, so that imports one after the other leave one such file.
TEST_F(MainRvt, FilesOfKeptColumnsTakeAFreeNameOrTheirOwn) {
  put("meteo.rvt", ":MultiData\n 2000-01-01 00:00:00 1.0 1\n:Parameters PRECIP TEMP_MAX PET\n:Units mm/d C mm/d\n"
                   " 1 2 3\n:EndMultiData\n");
  // Occupies the first name the copy would take, so the wiring has to move on to meteo_kept_2.rvt
  // and leave this file alone.
  put("meteo_kept.rvt", "# the user's own file\n");
  put("model.rvt", ":Gauge G\n  :RedirectToFile meteo.rvt\n:EndGauge\n");
  auto w = forcing("p.rvt", {"PRECIP"});
  // Stops here when there is no kept file, since the next line indexes the list.
  ASSERT_EQ(w.kept_files.size(), 1u);
  EXPECT_EQ(w.kept_files[0].path, dir() / "meteo_kept_2.rvt");
  EXPECT_EQ(read_file(dir() / "meteo_kept.rvt"), "# the user's own file\n");
  EXPECT_EQ(value_rows(read_file(dir() / "meteo_kept_2.rvt")), std::vector<std::string>{" 2 3"});

  // From here on p.rvt is an ordinary linked file of the gauge, and the next fragment is t.rvt. It
  // has to exist, or the rewiring would be refused for a file it cannot find.
  put("p.rvt", ":Data PRECIP mm/d\n 2000-01-01 00:00:00 1.0 1\n 1\n:EndData\n");  // as the import writes it
  w = forcing("t.rvt", {"TEMP_MAX"});
  ASSERT_EQ(w.kept_files.size(), 1u);
  // The same name again, not a copy of the copy: the row 2 3 of this file loses its TEMP_MAX value
  // and leaves 3.
  EXPECT_EQ(w.kept_files[0].path, dir() / "meteo_kept_2.rvt");
  EXPECT_EQ(read_file(rvt()), ":Gauge G\n  :RedirectToFile meteo_kept_2.rvt\n  :RedirectToFile p.rvt\n"
                              "  :RedirectToFile t.rvt\n:EndGauge\n");
  const std::string kept = read_file(dir() / "meteo_kept_2.rvt");
  // The heading still names meteo.rvt, where the column first came from, not the kept file it was
  // last cut from.
  EXPECT_TRUE(kept.starts_with("# Kept in use from meteo.rvt: ")) << kept;
  EXPECT_EQ(value_rows(kept), std::vector<std::string>{" 3"});
  EXPECT_NE(kept.find(":Parameters PET\n"), std::string::npos) << kept;
  // The wording differs from a first split, as no new file is made. The sentence is searched for
  // in the list, so its position is left open.
  EXPECT_NE(std::find(w.warnings.begin(), w.warnings.end(),
                      "PET stays in use from meteo_kept_2.rvt, which keeps only that column."),
            w.warnings.end());
}

// Gauge data whose columns cannot be told apart are refused before anything is written,
// with the file and the line named; the rest of a file stays as it was written.
TEST_F(MainRvt, OnlyDataWhoseColumnsAreKnownAreTakenApart) {
  // Names both the precipitation total and its rainfall part, because without_variables is given
  // the full set of names to remove.
  const std::set<std::string> precip{"PRECIP", "RAINFALL"};
  auto lines = [](std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  struct Case {
    const char* text;
    const char* expected;  // the text left, or the refusal's reason
  };
  const Case cases[] = {
      {"# notes\n:MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters,RAINFALL,TEMP_DAILY_MIN,PET\n:Units,mm/d,C,mm/d\n"
       "\t0.05,-0.8,0.6,\n\t3.8,2.2,0.7,\n:EndMultiData\n:Data PRECIP mm/d\n 2000-01-01 00:00:00 1.0 1\n 4\n:EndData\n"
       ":Data PET mm/d # kept\n 1\n:EndData\n",
       "# notes\n:MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters TEMP_DAILY_MIN PET\n:Units C mm/d\n"
       "\t-0.8 0.6\n\t2.2 0.7\n:EndMultiData\n:Data PET mm/d # kept\n 1\n:EndData\n"},
      {":MultiData\n2000-01-01 00:00:00 1.0 1\n:Parameters PRECIP\n:Units mm/d\n1\n:EndMultiData\n:Latitude 4\n",
       ":Latitude 4\n"},
      {":MultiData\n2000-01-01 00:00:00 1.0 1\n:Parameters PRECIP PET\n:Units mm/d\n1 2\n:EndMultiData\n",
       "its :Units line names 1 columns where :Parameters names 2"},
      {":MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters PRECIP PET\n:Units mm/d mm/d\n1 2\n3\n:EndMultiData\n",
       "line 6 holds 1 values for the 2 columns of its :MultiData block"},
      {":MultiData\n:Parameters PRECIP PET\n", "its :MultiData block on line 1 has no end line"},
      {":RedirectToFile more.rvt\n", "it links a further file on line 1"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      std::string joined;
      for (const auto& l : without_variables(lines(c.text), precip, "meteo.rvt")) joined += l + "\n";
      got = joined;
    } catch (const AppError& e) {
      got = e.text();
    }
    const std::string expected = c.expected;
    // Tells the two kinds of expectation apart by their first words. This holds as long as the
    // model texts in the table begin with a colon or a hash sign.
    if (expected.starts_with("its ") || expected.starts_with("line ") || expected.starts_with("it "))
      EXPECT_EQ(got, "meteo.rvt cannot be taken apart by column: " + expected +
                         ". Fix it, or remove its link from the gauge, and import again.")
          << c.text;
    else
      EXPECT_EQ(got, expected) << c.text;
  }

  // Through the wiring: refused, and nothing is written.
  put("meteo.rvt", ":MultiData\n:Parameters PRECIP PET\n:Units mm/d\n:EndMultiData\n");
  put("model.rvt", ":Gauge G\n  :RedirectToFile meteo.rvt\n:EndGauge\n");
  // The number is the status the failure carries, the string beside it the message. Only the
  // status is compared here, as the wording is covered by the table.
  EXPECT_EQ(app_failure([&] { forcing("p.rvt"); }).first, 400);
  EXPECT_EQ(read_file(rvt()), ":Gauge G\n  :RedirectToFile meteo.rvt\n:EndGauge\n");
}

TEST_F(MainRvt, RefusesABrokenGaugeAndWritesNothing) {
  // The block is still open when :EndGauge comes, so its end cannot be told from the end of the
  // gauge.
  const std::string open_block = ":Gauge A\n  :MultiData\n  :Parameters PRECIP\n  1\n:EndGauge\n";
  // x.rvt is not in the folder either. The expected message shows that the missing :EndGauge is
  // reported ahead of the missing file.
  const std::string no_end = ":Gauge A\n  :RedirectToFile x.rvt\n";
  put("model.rvt", open_block);
  EXPECT_EQ(app_failure([&] { forcing("p.rvt"); }),
            std::make_pair(400, std::string("The :MultiData block in the gauge of model.rvt has no end line.")));
  EXPECT_EQ(read_file(rvt()), open_block);
  put("model.rvt", no_end);
  EXPECT_EQ(app_failure([&] { forcing("p.rvt"); }),
            std::make_pair(400, std::string("Missing :EndGauge in the model RVT.")));
  EXPECT_EQ(read_file(rvt()), no_end);
}

TEST_F(MainRvt, ObservationReferenceGoesBeforeTheEnd) {
  // :EndX begins like :End but does not end the file, whereas :End followed by a comment does. The
  // link must come after the one and before the other, since what follows :End would not be read.
  put("model.rvt", ":Gauge A\r\n:EndGauge\r\n:EndX\r\n:End # last\r\n");
  EXPECT_TRUE(written(rvt(), wire_observation(model_of(dir()), rvt(), "observed_hydrograph_1.rvt")).written);
  EXPECT_EQ(read_file(rvt()),
            ":Gauge A\r\n:EndGauge\r\n:EndX\r\n:RedirectToFile observed_hydrograph_1.rvt\r\n:End # last\r\n");
  // Raven takes the rest of the line as the name, up to a comment: these link obs.rvt already.
  for (const char* linked : {":RedirectToFile  obs.rvt\n", ":RedirectToFile obs.rvt # observed\n"}) {
    put("obs.rvt", "");
    put("model.rvt", linked);
    EXPECT_FALSE(wire_observation(model_of(dir()), rvt(), "obs.rvt").written) << linked;
  }
  // A glued "#" is part of the name Raven opens: obs.rvt is not linked yet.
  put("obs.rvt#observed", "");
  put("model.rvt", ":RedirectToFile obs.rvt#observed\n");
  EXPECT_TRUE(written(rvt(), wire_observation(model_of(dir()), rvt(), "obs.rvt")).written);
  // With no :End in the file, the link is added as its last line.
  EXPECT_EQ(read_file(rvt()), ":RedirectToFile obs.rvt#observed\n:RedirectToFile obs.rvt\n");
}

// Precipitation and then temperatures imported into the Salmon model: after both, the
// gauge reads the model's PET alone from its meteo file's values and every other quantity
// from the new files; the meteo file itself is never written.
TEST_F(MainRvt, SalmonMeteoFileGivesOnlyWhatTheImportsDoNotBring) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Salmon_HBV");
  const fs::path main = model() / "raven-hbv-salmon.rvt";
  const fs::path meteo_file = model() / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // Both texts are read before the first import: the expected main file is built from the
  // untouched one, and the meteo file is compared with its old text at the end.
  const std::string original = read_file(main), meteo_text = read_file(meteo_file);
  const std::string meteo = "  :RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  const std::string kept = "Salmon_River_Near_Prince_George_meteo_daily_kept.rvt";

  auto w = wired(main, "precip_forcing.rvt", model(), {"PRECIP"});
  // The expected text differs from the original in one line, which becomes two links, so a change
  // anywhere else in the file fails the comparison too.
  EXPECT_EQ(read_file(main),
            crlf(with_replaced(original, meteo, "  :RedirectToFile " + kept + "\n  :RedirectToFile precip_forcing.rvt")));
  EXPECT_EQ(w.warnings[1], "Gauge Gauge1 no longer reads RAINFALL (replaced by PRECIP) and SNOWFALL (replaced by "
                           "PRECIP) of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt.");
  // Three values are left in the row: the columns for rainfall and snowfall are gone, the others
  // have not been replaced yet.
  EXPECT_EQ(value_rows(read_file(model() / kept)).front(), "-17.991528 -4.024469 0.000000");
  // The next rewiring reads the files the gauge links, so this one must exist by then. A
  // :Parameters line is enough, because its quantity is not among those the second import brings
  // and the file is kept as it is.
  write_file(model() / "precip_forcing.rvt", ":MultiData\n  :Parameters PRECIP\n:EndMultiData\n");

  w = wired(main, "temps_forcing.rvt", model(), {"TEMP_MAX", "TEMP_MIN"});
  // Compared with the original again, not with the result of the first import: two imports still
  // leave one file of kept columns, under the same name.
  EXPECT_EQ(read_file(main), crlf(with_replaced(original, meteo,
                                         "  :RedirectToFile " + kept +
                                             "\n  :RedirectToFile precip_forcing.rvt\n  :RedirectToFile temps_forcing.rvt")));
  const std::string pet = read_file(model() / kept);
  // The line with the start, the step and the count of 20819 rows is copied with its spacing,
  // since taking columns away changes neither the dates nor the number of rows.
  EXPECT_NE(pet.find("\n 1954-01-01  0:00:00   1  20819\n:Parameters PET\n:Units mm/d\n"), std::string::npos)
      << pet.substr(0, 400);
  // Every day's PET as the meteo file has it, in its own column.
  std::vector<std::string> pets;
  // PET is the last column of the meteo file, so the text after the last blank of a row is its
  // value. Comparing text and not numbers shows that no digit was changed on the way.
  for (const auto& row : value_rows(meteo_text)) pets.push_back(row.substr(row.find_last_of(' ') + 1));
  EXPECT_EQ(value_rows(pet), pets);
  EXPECT_EQ(pets.size(), 20819u);
  EXPECT_EQ(read_file(meteo_file), meteo_text);
}

TEST_F(MainRvt, IrondequoitGaugeFileWithCommasKeepsOnlyItsPet) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Irondequoit");
  const fs::path main = model() / "Irondequoit.rvt";
  const std::string original = read_file(main);
  // One import brings the three quantities at once, so the copy is left with a single column after
  // one split.
  auto w = wired(main, "p.rvt", model(), {"PRECIP", "TEMP_MAX", "TEMP_MIN"});
  EXPECT_EQ(read_file(main), crlf(with_replaced(original, "  :RedirectToFile IrondequoitGauge.rvt",
                                         "  :RedirectToFile IrondequoitGauge_kept.rvt\n  :RedirectToFile p.rvt")));
  const auto rows = value_rows(read_file(model() / "IrondequoitGauge_kept.rvt"));
  // Has to stop the test on a wrong count, because front is undefined on an empty list.
  ASSERT_EQ(rows.size(), 4749u);
  // Written with the gauge file's own CRLF line endings.
  EXPECT_EQ(rows.front(), "\t0.609100652\r");
  EXPECT_EQ(w.warnings.back(), "PET stays in use from IrondequoitGauge.rvt: its column is copied into "
                               "IrondequoitGauge_kept.rvt, linked in its place; IrondequoitGauge.rvt itself is left "
                               "as it was.");
}

TEST_F(MainRvt, NamesTargetsAndBackups) {
  EXPECT_EQ(primary_rvt(store_, id_, dir()), dir() / "model.rvt");
  // An unknown project id gives the default name model.rvt, not an error.
  EXPECT_EQ(primary_rvt(store_, "no-such-project", dir()), dir() / "model.rvt");
  // Once the model has an .rvi, the main .rvt takes its stem: basin.rvi leads to basin.rvt.
  write_model("basin.rvi", ":StartDate 2000-01-01\n");
  EXPECT_EQ(primary_rvt(store_, id_, model()), model() / "basin.rvt");

  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("   ")})
    EXPECT_EQ(rvt_target_name(blank, "forcing_data"), "forcing_data.rvt");
  // Blanks around the name are dropped and the inner one becomes an underscore. The extension is
  // cut before the name is cleaned and .rvt is put back, so a.b.rvt gives a_b.rvt and a folder in
  // front is left out.
  EXPECT_EQ(rvt_target_name("  My Forcing.rvt ", "x"), "My_Forcing.rvt");
  EXPECT_EQ(rvt_target_name("a.b.rvt", "x"), "a_b.rvt");
  EXPECT_EQ(rvt_target_name("dir/x.csv", "x"), "x.rvt");
  // Nothing usable remains of two dots, and the result is data, not the fallback x, which is for a
  // blank name.
  EXPECT_EQ(rvt_target_name("..", "x"), "data.rvt");

  EXPECT_EQ(fragment_target(dir() / "Model.rvt", dir(), "other.rvt"), dir() / "other.rvt");
  // Model.rvt and model.rvt differ only in letter case, yet they count as one file, as they would
  // on a file system that ignores case. Writing the fragment there would replace the main file.
  EXPECT_EQ(app_failure([&] { fragment_target(dir() / "Model.rvt", dir(), "model.rvt"); }),
            std::make_pair(409, std::string("model.rvt is the main RVT. Choose a different output name.")));

  EXPECT_EQ(backup_file(store_, id_, dir() / "missing.rvt"), std::nullopt);
  // A missing file has nothing to back up, and not even the backup folder is made for it.
  EXPECT_FALSE(fs::exists(store_.backups_dir(id_)));
  put("model.rvt", "x\n");
  auto copy = backup_file(store_, id_, rvt());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), store_.backups_dir(id_));
  EXPECT_TRUE(std::regex_match(copy->filename().string(), std::regex(R"(model\.rvt\.\d{8}-\d{6}-\d{3}\.bak)")))
      << *copy;
  EXPECT_EQ(read_file(*copy), "x\n");
}

TEST_F(MainRvt, SubbasinsOfTheModel) {
  // The first field of a row is the id, whether commas or blanks follow it. The HRU row 5 must not
  // be taken for a subbasin, and the linked file adds 30 although its extension is in capitals.
  put("a.rvh", ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID\n  :Units none none\n  1, hbv, -1\n  12 x 1\n"
               ":EndSubBasins\n:HRUs\n  5 1 2\n:EndHRUs\n:RedirectToFile more/b.RVH\n");
  put("more/b.RVH", ":SubBasins\n 30 a b\n:EndSubBasins\n");
  put("old.rvh", ":SubBasins\n 99 old x\n:EndSubBasins\n");  // named by no file of the model
  put("a.rvi", "");
  // The empty a.rvi names no other file, so a.rvh is found through the shared stem. Ids come in
  // the order in which the files are read.
  EXPECT_EQ(model_subbasins(model_reader::read(dir(), "a.rvi")), (std::vector<std::string>{"1", "12", "30"}));
  // A missing folder gives an empty list instead of a failure.
  EXPECT_TRUE(model_subbasins(model_reader::read(tmp_.path() / "none", "a.rvi")).empty());
}

TEST_F(MainRvt, ALatin1RvtIsWiredAndWrittenBackInLatin1) {
  // The comment in Latin-1 bytes; the gauge's location comes from a Latin-1 .rvh.
  put("model.rvt", "# Temp\xe9rature en \xb0" "C\r\n:Gauge G\r\n  :Latitude 53.9\r\n:EndGauge\r\n");
  put("model.rvh", "# Bassin versant \xe0 l'\xe9tude\n:HRUs\n:Attributes AREA ELEVATION LATITUDE LONGITUDE\n"
                   ":Units km2 m deg deg\n1 100 700 53.9 -122.7\n:EndHRUs\n");
  // The result is not written to disk, so the second wiring below starts from the same untouched
  // file as this one.
  const auto observed = wire_observation(model_of(dir()), rvt(), "obs.rvt");
  ASSERT_TRUE(observed.written);
  // The encoding is returned beside the text, because whoever writes the file needs it to turn the
  // text back into the bytes it came from.
  EXPECT_EQ(observed.encoding, text::Encoding::Windows1252);
  // Its CRLF line endings stay, the new line's too.
  EXPECT_EQ(text::model_bytes(observed.text, observed.encoding, "model.rvt"),
            "# Temp\xe9rature en \xb0" "C\r\n:Gauge G\r\n  :Latitude 53.9\r\n:EndGauge\r\n:RedirectToFile obs.rvt\r\n");

  const auto forced = wire_forcing(model_of(dir()), rvt(), "precip_forcing.rvt", nullptr, kPrecip);
  ASSERT_TRUE(forced.written);
  EXPECT_EQ(forced.encoding, text::Encoding::Windows1252);
  const std::string bytes = text::model_bytes(forced.text, forced.encoding, "model.rvt");
  // The literal is split after \xb0 because C is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  EXPECT_TRUE(bytes.starts_with("# Temp\xe9rature en \xb0" "C\r\n")) << bytes;
  EXPECT_NE(bytes.find(":RedirectToFile precip_forcing.rvt\r\n"), std::string::npos) << bytes;
  // The first line feed must be the second half of the first CRLF; a bare line feed before it
  // would give a smaller position.
  EXPECT_EQ(bytes.find_first_of('\n'), bytes.find("\r\n") + 1) << bytes;
}

TEST_F(MainRvt, EachRewrittenFileKeepsItsOwnLineEndings) {
  // A CRLF main .rvt whose gauge links an LF file of precipitation and temperatures.
  put("model.rvt", ":Gauge G\r\n  :Latitude 1\r\n  :RedirectToFile met.rvt\r\n:EndGauge\r\n");
  put("met.rvt", ":MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters PRECIP TEMP_AVE\n:Units mm/d C\n1 2\n3 4\n:EndMultiData\n");
  const auto w = forcing("precip_forcing.rvt");
  ASSERT_TRUE(w.written);
  EXPECT_EQ(w.text.find('\n'), w.text.find("\r\n") + 1) << w.text;
  // Looks at each line break in turn, so a single added line with a bare line feed is found
  // wherever it stands.
  for (std::size_t at = w.text.find('\n'); at != std::string::npos; at = w.text.find('\n', at + 1))
    EXPECT_EQ(w.text[at - 1], '\r') << w.text;
  ASSERT_EQ(w.kept_files.size(), 1u);
  // The copy follows met.rvt, which it was cut from, and not the CRLF main file that links it.
  EXPECT_EQ(w.kept_files[0].text.find('\r'), std::string::npos) << w.kept_files[0].text;
}

TEST_F(MainRvt, TheGaugeAskedForReadsTheFragment) {
  put("model.rvt", ":Gauge\n  :Latitude 1\n:EndGauge\n:Gauge North\n  :Latitude 2\n:EndGauge\n:Gauge South\n:EndGauge\n");
  // The gauge without a name is listed by its number as Gauge1, so it can be asked for and shown
  // in messages like the others.
  EXPECT_EQ(model_gauges(rvt()), (std::vector<std::string>{"Gauge1", "North", "South"}));
  // North is the second gauge. With no name given, the fragment would go to the first, as it does
  // for gauge A in the test of two gauges above.
  const auto w = written(rvt(), wire_forcing(model_of(dir()), rvt(), "p.rvt", nullptr, kPrecip, std::string("North")));
  ASSERT_TRUE(w.gauge);
  EXPECT_EQ(w.gauge->gauge, "North");
  EXPECT_EQ(read_file(rvt()), ":Gauge\n  :Latitude 1\n:EndGauge\n:Gauge North\n  :Latitude 2\n  :RedirectToFile p.rvt\n"
                              ":EndGauge\n:Gauge South\n:EndGauge\n");
  // The refusal lists the gauges there are, under the same names that model_gauges gives.
  const auto [status, text] = app_failure([&] { wire_forcing(model_of(dir()), rvt(), "p.rvt", nullptr, kPrecip, std::string("East")); });
  EXPECT_EQ(status, 400);
  EXPECT_EQ(text, "The model has no gauge East. Its gauges are Gauge1, North, South.");
}

// A rewiring reads the main .rvt and the files its gauge links: a line of them Raven cannot
// read as written refuses it, naming the line, before anything is worked out to write.
TEST_F(MainRvt, ALineRavenCannotReadRefusesTheRewiring) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string refusal;
  };
  const std::string gauge = ":Gauge G\n  :RedirectToFile met.rvt\n:EndGauge\n";
  // A valid file that the cases spoil in one way at a time. Replacing :MultiData changes the
  // opening line alone, since :EndMultiData does not contain that text with its colon.
  const std::string met = ":MultiData\n2000-01-01 00:00:00 1.0 1\n:Parameters PRECIP\n:Units mm/d\n1\n:EndMultiData\n";
  const std::vector<Case> cases = {
      {"a missing file", {{"model.rvt", gauge}},
       "Cannot find file met.rvt, named by :RedirectToFile on line 2 of model.rvt. Check the name: relative names "
       "start from the model folder."},
      {"a byte-order mark", {{"model.rvt", gauge}, {"met.rvt", "\xEF\xBB\xBF" + met}},
       "met.rvt starts with a UTF-8 byte-order mark, which Raven rejects (\"Unrecognized command\"). Save it without "
       "the mark."},
      {"a lower-case block in the linked file", {{"model.rvt", gauge}, {"met.rvt", with_replaced(met, ":MultiData", ":multidata")}},
       "Raven does not know :multidata on line 1 of met.rvt: it reads commands only in their own letter case, so it "
       "ignores the line. Write :MultiData."},
      {"lines skipped in the main file",
       {{"model.rvt", ":RedirectToFile a.rvt\n" + gauge}, {"a.rvt", ":RedirectToFile b.rvt\n"}, {"b.rvt", "# b\n"},
        {"met.rvt", met}},
       "Raven skips line 2 and every line after it in model.rvt: a.rvt, which line 1 redirects to, ends on a "
       ":RedirectToFile of its own, and that ends Raven's reading of model.rvt. Add a line after the last "
       ":RedirectToFile of a.rvt, or move the lines before line 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left behind; a stray file would change which files the model
    // finds. Removing a folder that is not there yet is no error, which the first case needs.
    fs::remove_all(dir());
    for (const auto& [name, text] : c.files) put(name, text);
    // The whole message is compared, with the file and line it names, so the reading must blame
    // the linked file when the fault is there and the main file otherwise.
    EXPECT_EQ(app_failure([&] { forcing("precip_forcing.rvt"); }), std::make_pair(400, c.refusal));
  }
  // The observation's wiring reads the main file alone.
  put("model.rvt", ":gauge G\n:EndGauge\n");
  EXPECT_EQ(app_failure([&] { wire_observation(model_of(dir()), rvt(), "obs.rvt"); }),
            std::make_pair(400, std::string("Raven does not know :gauge on line 1 of model.rvt: it reads commands only "
                                            "in their own letter case, so it ignores the line. Write :Gauge.")));
}
