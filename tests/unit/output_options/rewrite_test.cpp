/*
 * Checks how Raven .rvi text is turned into a set of output option ids and how such a set is
 * written back as text. The reading side, enabled_ids and own_ids, yields ids; the writing side,
 * patch_rvi, takes the text and the wanted set and returns new text. The test on real models feeds
 * the result of one into the other, so a change to either side has to keep both in step. Smaller
 * tests cover the warnings drawn from a run log, the storage name match and the JSON of the
 * presets. Apart from the real models, the inputs are strings in the tests, and no state passes
 * from one test to the next.
 */
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/output_options/line_rules.hpp"
#include "services/output_options/output_options.hpp"
#include "services/raven_text/raven_text.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::output_options {
namespace {

namespace fs = std::filesystem;

// Joins the ids with commas in the order the set yields them, so a failed comparison prints two
// readable lists. An empty set gives an empty string.
std::string ids_text(const IdSet& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// These ids are expected even for an empty .rvi. They stand in alphabetical order, and "custom_"
// and "flag_" sort before "standard_", so a sorted list of other ids can be put in front and the
// whole stays sorted.
const std::string kStandard = "standard_diagnostics,standard_hydrographs,standard_watershed_storage";

TEST(EnabledIds, ReadSwitchesAndCustomOutputs) {
  struct Row {
    std::string rvi;
    std::string extra;  // ids besides the standard ones
  };
  // The command word has to match in letter case and as a whole word, while leading blanks, a
  // trailing comma, a comment and "\r" do no harm. The arguments of :CustomOutput match in either
  // case, with different periods, statistics and areas. A variable without an option, such as
  // SOIL[2], adds nothing, and MELT and POTENTIAL_MELT both lead to custom_melt. The row with two
  // commands has no final newline, so an unterminated last line must be read too.
  for (const Row& row : std::vector<Row>{
           {"", ""},
           {":WriteForcingFunctions\n", "flag_write_forcing_functions"},
           {"  :WriteForcingFunctions # dump them\r\n", "flag_write_forcing_functions"},
           {":writeforcingfunctions\n", ""},
           {"# :WriteForcingFunctions\n", ""},
           {":WriteNetcdfFormat\n", "flag_write_netcdf"},
           {":CustomOutput MONTHLY MAXIMUM SNOW BY_HRU\n", "custom_snow"},
           // Raven 4.12 ignores a command in another letter case (checked), so it asks for nothing.
           {":customoutput daily average snow entire_watershed\n", ""},
           {":CustomOutput daily average snow entire_watershed\n", "custom_snow"},
           {":WriteNetCDFFormat\n", "flag_write_netcdf"},
           {":WriteForcingFunctionsNow\n", ""},
           {":WriteForcingFunctions, # dump them\n", "flag_write_forcing_functions"},
           {":CustomOutput DAILY AVERAGE\n", ""},
           {":CustomOutput DAILY AVERAGE SOIL[2] ENTIRE_WATERSHED\n", ""},
           {":CustomOutput DAILY AVERAGE Soil[1] ENTIRE_WATERSHED\n:CustomOutput DAILY AVERAGE MELT BY_HRU",
            "custom_melt,custom_soil1"},
           {":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\n", "custom_melt"},
       }) {
    // With an empty extra the comma is left out as well; otherwise the split below would put an
    // empty id into the wanted set.
    std::string expected = row.extra.empty() ? kStandard : row.extra + "," + kStandard;
    IdSet got = enabled_ids(row.rvi);
    // Sets are sorted: compare as sorted lists.
    IdSet want;
    // The bound is <= and a missing comma counts as one at the end, so the last piece is taken
    // too. For "a,b" (size 3) start goes 0, 2, 4: "a" and "b" are inserted, and 4 > 3 ends the
    // loop.
    for (std::size_t start = 0; start <= expected.size();) {
      std::size_t comma = expected.find(',', start);
      if (comma == std::string::npos) comma = expected.size();
      want.insert(expected.substr(start, comma - start));
      start = comma + 1;
    }
    EXPECT_EQ(ids_text(got), ids_text(want)) << row.rvi;
  }
}

// Where enabled_ids accepts a custom output of a known variable whatever its other arguments,
// own_ids wants the option's own daily average over the entire watershed. So the monthly SOIL[0]
// line gives no custom_soil0 here, while the lower-case snow line counts. MELT counts as
// custom_melt although patch_rvi writes POTENTIAL_MELT.
TEST(OwnIds, CountACustomOptionOnlyByItsOwnLine) {
  IdSet got = own_ids(
      ":CustomOutput MONTHLY MAXIMUM SOIL[0] BY_BASIN\n:CustomOutput daily average snow entire_watershed\n"
      ":CustomOutput DAILY AVERAGE MELT ENTIRE_WATERSHED\n:WriteNetcdfFormat\n");
  EXPECT_EQ(ids_text(got), "custom_melt,custom_snow,flag_write_netcdf," + kStandard);
}

// Five log lines lead to two warnings: the second SNOW line repeats the first, and SOIL[7] belongs
// to no option, so there is nothing the user could switch off.
TEST(RunWarnings, NameTheOptionThatAskedForAnUnrecognisedVariable) {
  std::string log =
      "WARNING  : Custom output variable SNOW is unrecognized. No output will be written.\n"
      "WARNING  : Custom output variable MELT is unrecognized. No output will be written.\n"
      "WARNING  : Custom output variable SNOW is unrecognized. No output will be written.\n"
      "WARNING  : Custom output variable SOIL[7] is unrecognized. No output will be written.\n"
      "SIMULATION COMPLETE :)\n";
  auto warnings = unrecognised_output_warnings(log);
  // Stops the test on a wrong count, because the next checks index the first two elements.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("variable SNOW, which the output option \"Snowpack (SNOW)\" asks for"), std::string::npos)
      << warnings[0];
  // The log says MELT while the option's label says POTENTIAL_MELT; the lookup has to join the two
  // names.
  EXPECT_NE(warnings[1].find("variable MELT, which the output option \"Potential melt (POTENTIAL_MELT)\""),
            std::string::npos)
      << warnings[1];
  EXPECT_TRUE(unrecognised_output_warnings("SIMULATION COMPLETE :)\n").empty());
}

// One matching name is enough, as the list with SOIL[1] and Soil[0] shows, and the layer number in
// brackets counts. An empty list of names matches nothing.
TEST(StorageMatch, IgnoresAsciiCaseOnly) {
  IdSet storages{"PONDED_WATER", "SNOW", "SOIL[0]"};
  std::string_view snow[] = {"snow"};
  std::string_view soil1[] = {"SOIL[1]"};
  std::string_view either[] = {"SOIL[1]", "Soil[0]"};
  EXPECT_TRUE(storage_match(snow, storages));
  EXPECT_FALSE(storage_match(soil1, storages));
  EXPECT_TRUE(storage_match(either, storages));
  EXPECT_FALSE(storage_match({}, storages));
}

// patch_rvi receives the complete wanted set, standard ids included, as enabled_ids would return
// it. The standard ids have no line in the .rvi, so none shows up in the expected texts.
IdSet with_standard(std::initializer_list<const char*> ids) {
  IdSet on{"standard_hydrographs", "standard_watershed_storage", "standard_diagnostics"};
  for (const char* id : ids) on.insert(id);
  return on;
}

// Switches and custom outputs are taken from wherever they stand and written again in one or two
// sections. The position depends on the markers found in the text: the processes block, a "#
// Hydrologic Processes" comment, :End, or the end of the text if there is none.
TEST(PatchRvi, GathersTheSwitchesBeforeTheProcesses) {
  struct Row {
    std::string name;
    std::string rvi;
    IdSet on;
    std::string expected;
  };
  // This block splits the output in two: switches go before its first line, custom outputs after
  // its last. In texts without the block both kinds share one section.
  const std::string processes = ":HydrologicProcesses\n  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE\n"
                                ":EndHydrologicProcesses\n";
  // Expected texts are exact, blank lines included: a section gets one blank line before it unless
  // there already is one or it opens the text, and none after it. Custom outputs follow the
  // catalogue (snow, soil, PET, melt), not the set, which would put custom_melt first. An old
  // heading goes even with words added to it, but a comment below it stays. "\r\n" turns into "\n"
  // even when no option is written.
  for (const Row& row : std::vector<Row>{
           {"inserted with a blank line before the block", ":StartDate 2000-01-01\n" + processes,
            with_standard({"flag_write_forcing_functions"}),
            ":StartDate 2000-01-01\n\n# Output Options\n:WriteForcingFunctions\n" + processes},
           {"no blank line after a blank one", ":StartDate 2000-01-01\n\n" + processes,
            with_standard({"flag_write_forcing_functions"}),
            ":StartDate 2000-01-01\n\n# Output Options\n:WriteForcingFunctions\n" + processes},
           {"switches elsewhere are moved", ":A 1\n" + processes + ":WriteNetcdfFormat\n:End\n",
            with_standard({"flag_write_netcdf"}), ":A 1\n\n# Output Options\n:WriteNetcdfFormat\n" + processes + ":End\n"},
           {"custom lines in catalogue order", ":A 1\n:End\n",
            with_standard({"custom_melt", "custom_snow", "custom_pet", "custom_soil0"}),
            ":A 1\n\n# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"
            ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\n:CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\n"
            ":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\n:End\n"},
           {"a comment header is the old section", "# Output Options (mine)\n# keep me\n:WriteForcingFunctions\n",
            with_standard({"flag_write_forcing_functions"}),
            "# keep me\n\n# Output Options\n:WriteForcingFunctions\n"},
           {"no marker: at the end", ":A 1\n:B 2", with_standard({"flag_write_netcdf"}),
            ":A 1\n:B 2\n\n# Output Options\n:WriteNetcdfFormat\n"},
           {"empty file", "", with_standard({"custom_precip"}),
            "# Output Options\n:CustomOutput DAILY AVERAGE PRECIP ENTIRE_WATERSHED\n"},
           {"trailing blank lines stay", ":A 1\n:End\n\n\n", with_standard({"flag_write_netcdf"}),
            ":A 1\n\n# Output Options\n:WriteNetcdfFormat\n:End\n\n\n"},
           {"nothing to write", "# Output Options\n:A 1\r\n", with_standard({}), ":A 1\n"},
           {"CRLF becomes LF", ":A 1\r\n# Hydrologic Processes\r\n:End\r\n", with_standard({"flag_write_netcdf"}),
            ":A 1\n\n# Output Options\n:WriteNetcdfFormat\n# Hydrologic Processes\n:End\n"},
           {"the user's own output of a known variable stays beside the option's",
            ":CustomOutput MONTHLY MAXIMUM SNOW BY_HRU\n:End\n", with_standard({"custom_snow"}),
            ":CustomOutput MONTHLY MAXIMUM SNOW BY_HRU\n\n# Output Options\n"
            ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:End\n"},
           {"a line Raven ignores for its letter case is no line of the section",
            ":customoutput daily average snow entire_watershed # mine\n:End\n", with_standard({"custom_snow"}),
            ":customoutput daily average snow entire_watershed # mine\n\n# Output Options\n"
            ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:End\n"},
           {"the option's own line in other words' case is replaced, not doubled",
            ":CustomOutput daily average snow entire_watershed # mine\n:End\n", with_standard({"custom_snow"}),
            "# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:End\n"},
           {"both spellings Raven takes of the NetCDF switch go", ":WriteNetCDFFormat\n:End\n",
            with_standard({"flag_write_netcdf"}), "# Output Options\n:WriteNetcdfFormat\n:End\n"},
           {"custom outputs go after the processes", ":A 1\n" + processes + ":End\n",
            with_standard({"flag_write_forcing_functions", "custom_snow", "custom_soil0"}),
            ":A 1\n\n# Output Options\n:WriteForcingFunctions\n" + processes +
                "\n# Output Options: custom outputs\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"
                ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\n:End\n"},
           {"a section at the old place is moved",
            ":A 1\n\n# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n" + processes + "\n:End\n",
            with_standard({"custom_snow"}),
            ":A 1\n\n" + processes + "\n# Output Options: custom outputs\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:End\n"},
           {"the melt line of old becomes the potential melt line", ":CustomOutput DAILY AVERAGE MELT ENTIRE_WATERSHED\n" + processes,
            with_standard({"custom_melt"}),
            processes + "\n# Output Options: custom outputs\n:CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\n"},
           {"a custom output no option knows stays", ":A 1\n:CustomOutput DAILY AVERAGE SOIL[2] BY_HRU\n:End\n",
            with_standard({"flag_write_netcdf"}),
            ":A 1\n:CustomOutput DAILY AVERAGE SOIL[2] BY_HRU\n\n# Output Options\n:WriteNetcdfFormat\n:End\n"},
           {"indented switches go too, other cases stay", "  :WriteNetcdfFormat\n:writenetcdfformat\n:End\n",
            with_standard({"flag_write_netcdf"}), ":writenetcdfformat\n\n# Output Options\n:WriteNetcdfFormat\n:End\n"},
       }) {
    EXPECT_EQ(patch_rvi(row.rvi, row.on), row.expected) << row.name;
    // Rewriting what was written changes nothing.
    EXPECT_EQ(patch_rvi(row.expected, row.on), row.expected) << row.name << " (again)";
  }
}

// The lines that are not output switches, blank lines left out, "\r" endings dropped.
std::vector<std::string> other_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // The last line may lack its "\n"; the count npos then takes the rest of the text.
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    // Without the separate case, npos + 1 would wrap round to 0 and the loop would start again
    // from the top for ever.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = line;
    // For a line of blanks the search returns npos, and erasing npos characters empties the
    // string, so the check below drops it as blank.
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    std::string lower = trimmed;
    // The cast matters for bytes above 0x7F, as in Latin-1 comments: std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first prefix covers both headings, with and without ": custom outputs". These lines may
    // be moved, added or rewritten by patch_rvi, so they cannot take part in the comparison;
    // user_custom_lines checks the custom outputs that must survive.
    if (trimmed.find_first_not_of(" \t") == std::string::npos || trimmed.starts_with("# Output Options") ||
        trimmed.starts_with(":WriteForcingFunctions") || trimmed.starts_with(":WriteNetcdfFormat") ||
        lower.starts_with(":customoutput"))
      continue;
    out.push_back(line);
  }
  return out;
}

// The custom output lines that are not the options' own, in order.
std::vector<std::string> user_custom_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split_lines(text)) {
    std::string_view trimmed = text::trim(line);
    // The test is made on the trimmed text but the line is stored as split, so a change in its
    // indentation would show up too.
    if (is_custom_output_line(trimmed) && !is_own_custom_line(trimmed)) out.emplace_back(line);
  }
  return out;
}

TEST(PatchRvi, KeepsEveryOtherLineOfRealModels) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const char* rel : {"Irondequoit/Irondequoit.rvi", "Nith/Nith.rvi", "Salmon_GR4J/raven-gr4j-salmon.rvi",
                          "Salmon_HBV/raven-hbv-salmon.rvi"}) {
    // Real files bring the mix of comments, indentation and line endings that the short strings
    // above do not.
    std::string text = files::read_file(*testing::fixtures_dir() / "raven-models" / rel);
    IdSet on = enabled_ids(text);
    // Starting from the model's own ids means that nothing it asks for is switched off. The three
    // added ids make sure that there is a switch to place before the processes and custom outputs
    // to place after them.
    on.insert({"custom_snow", "custom_soil0", "flag_write_forcing_functions"});
    std::string once = patch_rvi(text, on);
    // The set is read back from the rewritten text instead of reusing the first one, so this also
    // fails if patch_rvi writes a line that enabled_ids does not understand.
    EXPECT_EQ(patch_rvi(once, enabled_ids(once)), once) << rel;
    EXPECT_EQ(once.find('\r'), std::string::npos) << rel;
    EXPECT_EQ(enabled_ids(once), on) << rel;
    EXPECT_EQ(other_lines(once), other_lines(text)) << rel;
    EXPECT_EQ(user_custom_lines(once), user_custom_lines(text)) << rel;
    std::size_t processes_end = once.find(":EndHydrologicProcesses");
    // The order check below compares positions and means nothing without the end of the block.
    ASSERT_NE(processes_end, std::string::npos) << rel;
    EXPECT_GT(once.find(":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED"), processes_end) << rel;
  }
}

// Compares the whole compact JSON as text, so the order of presets, keys and ids counts, not just
// their values. The option ids have to be ones that enabled_ids and patch_rvi use, or a preset
// would switch on nothing.
TEST(Presets, ListThreeBundles) {
  EXPECT_EQ(json::write_compact(presets()),
            R"([{"id":"results_essentials","label":"Results essentials",)"
            R"("description":"Enable forcing dumps when input CSV forcings are not available",)"
            R"("option_ids":["flag_write_forcing_functions"],)"
            R"("results_summary":"Supports watershed forcings and Explore when forcing CSVs are missing"},)"
            R"({"id":"snowpack_storage","label":"Snowpack + storage",)"
            R"("description":"Highlight snow and soil storage for Results storage plots",)"
            R"("option_ids":["custom_snow","custom_soil0","custom_soil1"],)"
            R"("results_summary":"Snowpack tab and storage series in Explore"},)"
            R"({"id":"watershed_forcings","label":"Watershed forcings",)"
            R"("description":"Dump forcings and key flux outputs for Results forcing stack",)"
            R"("option_ids":["flag_write_forcing_functions","custom_precip","custom_pet","custom_melt"],)"
            R"("results_summary":"Watershed forcings preset and forcing series in Explore"}])");
}

}  // namespace
}  // namespace tolvane::output_options
