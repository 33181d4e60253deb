/*
 * Checks the functions that sort output settings: which lines of an .rvi text lie outside its
 * output section, which options of a table are custom or standard outputs, and which warnings
 * carry a text. The option tests share one constant table, whose order decides the order of the
 * results. The line filter works on text alone and is told which ":CustomOutput" lines count as
 * its own.
 */
#include "services/rvp_params/output_lists.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

using namespace tolvane;

namespace {

// The four words that follow ":CustomOutput" in the .rvi text, in the order they are written
// there.
struct CustomOutput {
  const char* period;
  const char* statistic;
  const char* variable;
  const char* region;
};

// The option functions accept a span of this local type, so they are generic and depend on these
// field names. The words are present only for the custom rows of kTable.
struct Option {
  const char* id;
  const char* kind;
  std::optional<CustomOutput> custom_output;
};

constexpr CustomOutput daily(const char* variable) { return {"DAILY", "AVERAGE", variable, "ENTIRE_WATERSHED"}; }

// Snow stands before melt here, while their ids sort the other way round; the order test below
// relies on that.
const std::array<Option, 11> kTable{{
    {"standard_hydrographs", "standard", std::nullopt},
    {"standard_watershed_storage", "standard", std::nullopt},
    {"standard_diagnostics", "standard", std::nullopt},
    {"flag_write_forcing_functions", "flag", std::nullopt},
    {"flag_write_netcdf", "flag", std::nullopt},
    {"custom_snow", "custom", daily("SNOW")},
    {"custom_soil0", "custom", daily("SOIL[0]")},
    {"custom_soil1", "custom", daily("SOIL[1]")},
    {"custom_pet", "custom", daily("PET")},
    {"custom_precip", "custom", daily("PRECIP")},
    {"custom_melt", "custom", daily("POTENTIAL_MELT")},
}};

}  // namespace

// Keywords must match in case and as whole words, so ":writenetcdfformat" and
// ":WriteForcingFunctionsNow" stay. Blanks around a line are ignored when matching, even the UTF-8
// em space (E2 80 83), and so is a trailing comment. The heading matches by its beginning, so "#
// Output Options of my own" goes too. Lines that stay keep their leading blanks and lose only the
// line end.
TEST(OutputSectionFilter, DropsTheSectionLinesAndKeepsEverythingElse) {
  std::string rvi =
      ":StartDate 2000-01-01\r\n"
      "# Output Options\r\n"
      "# written by hand\r\n"
      ":WriteForcingFunctions\r\n"
      "   :WriteNetcdfFormat yes\r\n"
      ":writenetcdfformat\r\n"
      ":CustomOutputX DAILY AVERAGE SNOW ENTIRE_WATERSHED\r\n"
      "\t:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\xE2\x80\x83\r\n"
      ":customoutput daily average snow entire_watershed # Raven ignores this case: the user's line\r\n"
      ":CustomOutput daily average snow entire_watershed # the same in other words' case\r\n"
      ":WriteNetCDFFormat\r\n"
      ":WriteForcingFunctionsNow\r\n"
      ":CustomOutput DAILY AVERAGE SNOW BY_HRU\r\n"
      ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED extra\r\n"
      "# Output Options of my own\r\n"
      "  # Output options lower case\r\n"
      "\r\n"
      ":EndPause";
  // After the keyword the words are compared in any letter case, so the "daily average snow" line
  // goes. BY_HRU or an extra word makes it a different output, which stays.
  const std::vector<std::string> own{":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED"};
  EXPECT_EQ(rvp_params::lines_outside_output_section(rvi, own),
            (std::vector<std::string>{":StartDate 2000-01-01", "# written by hand", ":writenetcdfformat",
                                      ":CustomOutputX DAILY AVERAGE SNOW ENTIRE_WATERSHED",
                                      ":customoutput daily average snow entire_watershed # Raven ignores this "
                                      "case: the user's line",
                                      ":WriteForcingFunctionsNow", ":CustomOutput DAILY AVERAGE SNOW BY_HRU",
                                      ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED extra",
                                      "  # Output options lower case", "", ":EndPause"}));
  // Empty text gives no lines at all, not one empty line.
  EXPECT_TRUE(rvp_params::lines_outside_output_section("", own).empty());
}

TEST(OptionLists, CustomOutputsFollowTheTableOrder) {
  // The set iterates by id, custom_melt first, so the expected order can only come from the table.
  // Unknown ids and ids of other kinds add nothing.
  std::set<std::string> enabled{"custom_melt", "custom_snow", "flag_write_netcdf", "standard_hydrographs", "unknown"};
  std::vector<std::string> ids;
  for (const Option* o : rvp_params::enabled_custom_outputs(std::span<const Option>(kTable), enabled)) ids.push_back(o->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"custom_snow", "custom_melt"}));

  // A custom option without its ":CustomOutput" words is never written.
  std::array<Option, 2> odd{{{"custom_x", "custom", std::nullopt}, {"custom_y", "Custom", daily("Y")}}};
  // custom_y has its words but is left out as well, because the kind is compared with its letter
  // case.
  EXPECT_TRUE(rvp_params::enabled_custom_outputs(std::span<const Option>(odd), std::set<std::string>{"custom_x", "custom_y"})
                  .empty());

  // This takes no set of enabled ids: each standard row is returned, in table order.
  EXPECT_EQ(rvp_params::standard_option_ids(std::span<const Option>(kTable)),
            (std::vector<std::string>{"standard_hydrographs", "standard_watershed_storage", "standard_diagnostics"}));
}

TEST(OptionLists, WarningTextsKeepStringMessagesOnly) {
  // Entries that are no object, lack the key or hold null or a number are skipped without an
  // error. An empty string is still a string and stays in the list.
  json::array warnings{json::object{{"severity", "warning"}, {"message", "First"}},
                       json::object{{"message", nullptr}},
                       json::object{{"message", 3}},
                       json::object{{"severity", "warning"}},
                       json::value("not an object"),
                       json::object{{"message", ""}},
                       json::object{{"message", "Last"}}};
  EXPECT_EQ(rvp_params::warning_texts(warnings), (std::vector<std::string>{"First", "", "Last"}));
}
