// The parameters object: its normal form, the checks before a scenario is saved, the
// simulation period it asks for, and whether it changes the model's conditions.
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/period/period.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_changes {
namespace {

using testing::app_failure;

// Lets each row hold its JSON as plain text, so key order and number forms are visible in the
// table.
json::value parse(std::string_view text) { return json::parse(text); }

// Builds the whole refusal, known keys included and in their order. The rows for "extra" and "x"
// compare it in full, so adding, renaming or moving a key in the service's list makes those two
// rows fail until this text follows.
std::string unknown_key(const std::string& key) {
  // The key goes in without quotes, so "extra" reads "have no key extra; the keys they know are
  // ...".
  return "The scenario's parameters have no key " + key + "; the keys they know are replace_files, period_start, period_end, temperature_delta, precipitation_factor, monthly_temperature_delta, monthly_precipitation_factor, pet_factor, shift_temperature_normals, start_year, end_year, stress_grid, stress_group, stress_name, stress_temperature_deltas, stress_precipitation_factors, land_use_changes, land_use_percent_changes, urbanization_percent, deforestation_percent, agriculture_change_percent, parameter_values, parameter_changes, parameter_mode, parameters, ranges, num_samples, ensemble_group, member_index, member_count, sampling_method, withdrawals, minimum_flows, combined_from, calibration_label, calibration_id.";
}

// Each row is checked three ways: normalize gives the expected form, a second normalize changes
// nothing, and validate_modifications takes or refuses the same input. The last two are
// independent: a row can have a normal form and still be refused, as the one with "extra" is.
TEST(Normalize, TableOfNormalForms) {
  struct Row {
    std::string type;
    // JSON text handed both to normalize and, without being normalized first, to
    // validate_modifications.
    std::string given;
    // The expected form, also as JSON text, with its keys in the order normalize is to leave them:
    // appended ones last, a replaced one in its old place.
    std::string normal;
    // What the store refuses it with: a field the form would not read. Empty: taken.
    std::string refused = {};
  };
  // A sensitivity change is the middle of its range: [0.6,1.6] gives (0.6 + 1.6) / 2 = 1.1, and
  // the texts "0.5" and "1.5" give 1.0. With ["low",2] the result is 1.4, the middle of 0.8 and 2,
  // so 0.8 stands in for the unreadable low end. A range of one number counts as no range and
  // gives 1. In the list of names, the number 3 is skipped and the second "A" adds nothing. For
  // land use, percentages that are all zero or unreadable add no land_use_percent_changes at all.
  for (const Row& row : std::vector<Row>{
           // Anything but an object is an empty object.
           {"custom", "null", "{}"},
           {"parameters", "[1,2]", "{}"},
           {"climate_change", "\"x\"", "{}"},
           // Other types keep their keys as written, unknown ones included, and gain nothing; a new
           // scenario with a key no step reads is refused by name.
           {"parameters", R"({"parameter_changes":{"A":2},"extra":[1]})", R"({"parameter_changes":{"A":2},"extra":[1]})",
            unknown_key("extra")},
           {"custom", R"({"urbanization_percent":10})", R"({"urbanization_percent":10})",
            "urbanization_percent is read only by a land_use scenario. Give the change as land_use_percent_changes, or "
            "make the scenario a land_use one."},
           // Land use: the three percentages, urbanization first, appended at the end.
           {"land_use", R"({"urbanization_percent":"10","x":1})",
            R"({"urbanization_percent":"10","x":1,"land_use_percent_changes":{"urbanization":10.0,"deforestation":0,"agriculture":0}})",
            unknown_key("x")},
           {"land_use", R"({"agriculture_change_percent":-5,"deforestation_percent":2.5})",
            R"({"agriculture_change_percent":-5,"deforestation_percent":2.5,"land_use_percent_changes":{"urbanization":0,"deforestation":2.5,"agriculture":-5}})"},
           // A text is read as written: a leading blank doesn't parse; nor does a word.
           {"land_use", R"({"urbanization_percent":" 10","deforestation_percent":"abc"})",
            R"({"urbanization_percent":" 10","deforestation_percent":"abc"})", R"(urbanization_percent is " 10", not a number.)"},
           {"land_use", R"({"urbanization_percent":0,"deforestation_percent":"0"})",
            R"({"urbanization_percent":0,"deforestation_percent":"0"})"},
           // Explicit changes, even empty or null, stop the percentages.
           {"land_use", R"({"land_use_changes":{},"urbanization_percent":10})",
            R"({"land_use_changes":{},"urbanization_percent":10})",
            "urbanization_percent and land_use_changes were both given, and only land_use_changes would be applied. "
            "Send one of them."},
           {"land_use", R"({"land_use_changes":null,"urbanization_percent":10})",
            R"({"land_use_changes":null,"urbanization_percent":10})",
            "urbanization_percent and land_use_changes were both given, and only land_use_changes would be applied. "
            "Send one of them."},
           // An existing key is replaced where it stands.
           {"land_use", R"({"land_use_percent_changes":{"old":1},"urbanization_percent":20})",
            R"({"land_use_percent_changes":{"urbanization":20,"deforestation":0,"agriculture":0},"urbanization_percent":20})"},
           // Sensitivity: range middles, 1 without a range, and the multiplier mode.
           {"parameter_sensitivity", R"({"parameters":["A","B"],"ranges":{"A":[0.6,1.6]}})",
            R"({"parameters":["A","B"],"ranges":{"A":[0.6,1.6]},"parameter_changes":{"A":1.1,"B":1.0},"parameter_mode":"multiplier"})"},
           {"parameter_sensitivity", R"({"parameters":["A"],"ranges":{"A":["low",2]}})",
            R"({"parameters":["A"],"ranges":{"A":["low",2]},"parameter_changes":{"A":1.4},"parameter_mode":"multiplier"})"},
           {"parameter_sensitivity", R"({"parameters":["A"],"ranges":{"A":["0.5","1.5"]}})",
            R"({"parameters":["A"],"ranges":{"A":["0.5","1.5"]},"parameter_changes":{"A":1.0},"parameter_mode":"multiplier"})"},
           {"parameter_sensitivity", R"({"parameters":["A",3,"B","A"],"ranges":{"A":[1]}})",
            R"({"parameters":["A",3,"B","A"],"ranges":{"A":[1]},"parameter_changes":{"A":1.0,"B":1.0},"parameter_mode":"multiplier"})"},
           // No name found: no changes, still the mode; a mode already there stays.
           {"parameter_sensitivity", R"({"parameters":[1]})", R"({"parameters":[1],"parameter_mode":"multiplier"})"},
           {"parameter_sensitivity", R"({"parameters":["A"],"parameter_mode":"absolute"})",
            R"({"parameters":["A"],"parameter_mode":"absolute","parameter_changes":{"A":1.0}})"},
           {"parameter_sensitivity", R"({"parameter_changes":null,"parameters":["A"],"parameter_mode":7})",
            R"({"parameter_changes":null,"parameters":["A"],"parameter_mode":7})",
            R"(parameter_mode is 7: it is "absolute" or "multiplier".)"},
       }) {
    const json::value normal = normalize(row.type, parse(row.given));
    // Compares written text, so that the place of a key counts as well as its value. The expected
    // text goes through the same parser and writer as the result, so spacing and the way a double
    // is printed can't make a difference.
    EXPECT_EQ(json::write_compact(normal), json::write_compact(parse(row.normal))) << row.type << " " << row.given;
    // Normalizing what is already normal must give the same value. In the row with {"old":1}, the
    // second pass finds its own percentages under land_use_percent_changes and works them out
    // again from urbanization_percent, which is still there, as 20, 0 and 0.
    EXPECT_EQ(normalize(row.type, normal), normal) << "twice: " << row.given;
    // A call that doesn't fail is reported as status 0 with an empty message, which is what a row
    // without a refusal expects. Otherwise the status must be 400 and the message must match to
    // the letter.
    EXPECT_EQ(testing::app_failure([&] { validate_modifications(row.type, parse(row.given)); }),
              row.refused.empty() ? std::pair(0, std::string()) : std::pair(400, row.refused))
        << row.given;
  }
}

// Every row goes through period_from and through validate_modifications, so the check before
// saving can't drift from the reading of the period.
TEST(PeriodFrom, TableOfPeriodsAndRefusals) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  using std::chrono::year_month_day;
  // year_month_day doesn't check that the date exists, so a mistyped date in a row still builds
  // and shows up only as a failed comparison.
  const auto ymd = [](int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; };
  struct Row {
    std::string given;
    // Empty both when no period is asked for and when the input is refused; the refusal tells the
    // two apart.
    std::optional<model_changes::period::Period> period;
    // Empty when the input is taken. When it is set, the period of the row isn't looked at.
    std::string refusal;
  };
  // Blank text and null count as not given, so a blank start with a null end is no period at all,
  // while one date alone is refused. The number 2001 isn't taken as a date either and gets the
  // same refusal as a missing one. Blanks around a date are dropped, also in the message, and so
  // is a time of day: "2001-02-01 12:00" gives 1 February. Start and end may be the same day. An
  // unreadable start is reported even when the end is missing, as " 1 May 2001 " shows.
  for (const Row& row : std::vector<Row>{
           {"{}", std::nullopt, ""},
           {R"({"period_start":"  ","period_end":null})", std::nullopt, ""},
           {R"({"period_start":"2001-01-01","period_end":"2005-12-31"})",
            model_changes::period::Period{ymd(2001, 1, 1), ymd(2005, 12, 31)}, ""},
           {R"({"period_start":" 2001-03-04 ","period_end":"2001-03-04"})",
            model_changes::period::Period{ymd(2001, 3, 4), ymd(2001, 3, 4)}, ""},
           {R"({"period_start":"2001-01-01T00:00:00","period_end":"2001-02-01 12:00"})",
            model_changes::period::Period{ymd(2001, 1, 1), ymd(2001, 2, 1)}, ""},
           {R"({"period_start":"2001-2-3","period_end":"2004-02-29"})",
            model_changes::period::Period{ymd(2001, 2, 3), ymd(2004, 2, 29)}, ""},
           {R"({"period_start":2001,"period_end":"2001-12-31"})", std::nullopt,
            "Give the period both a start and an end date."},
           {R"({"period_start":"2001-01-01"})", std::nullopt, "Give the period both a start and an end date."},
           {R"({"period_start":"2001-01-02","period_end":"2001-01-01"})", std::nullopt,
            "The period ends before it starts."},
           {R"({"period_start":"2001-02-30","period_end":"2001-03-01"})", std::nullopt,
            "The start date \u201c2001-02-30\u201d isn't a date (YYYY-MM-DD)."},
           {R"({"period_start":" 1 May 2001 "})", std::nullopt,
            "The start date \u201c1 May 2001\u201d isn't a date (YYYY-MM-DD)."},
           {R"({"period_start":"2001-01-01","period_end":"01/02/2001"})", std::nullopt,
            "The end date \u201c01/02/2001\u201d isn't a date (YYYY-MM-DD)."},
           // A date followed by a character that ten bytes would cut is read whole.
           {R"({"period_start":"2001-01-0\u00e9x"})", std::nullopt,
            "The start date \u201c2001-01-0\u00e9x\u201d isn't a date (YYYY-MM-DD)."},
       }) {
    const json::value given = parse(row.given);
    if (row.refusal.empty()) {
      EXPECT_EQ(model_changes::period::period_from(given), row.period) << row.given;
      // These inputs hold nothing but the period, so a failure here can only come from the period
      // check.
      EXPECT_NO_THROW(validate_modifications("custom", given)) << row.given;
    } else {
      EXPECT_EQ(app_failure([&] { model_changes::period::period_from(given); }), std::make_pair(400, row.refusal))
          << row.given;
      // The type differs from the one used for the accepted rows; the period is checked for this
      // type too, and its message comes through unchanged.
      EXPECT_EQ(app_failure([&] { validate_modifications("inputs", given); }), std::make_pair(400, row.refusal))
          << row.given;
    }
  }
}

TEST(ValidateModifications, RefusesUnreadableWaterUseAfterThePeriod) {
  // The withdrawal has a value but names no subbasin.
  EXPECT_EQ(app_failure([] { validate_modifications("water_use", parse(R"({"withdrawals":[{"value":1}]})")); }),
            std::make_pair(400, std::string("Choose a subbasin for every withdrawal and minimum flow.")));
  // A negative minimum flow is refused although its subbasin is given. Only the status is
  // compared, so the wording may change freely.
  EXPECT_EQ(app_failure([] {
              validate_modifications("water_use", parse(R"({"minimum_flows":[{"subbasin":1,"value":-1}]})"));
            }).first,
            400);
  // The period is checked first.
  EXPECT_EQ(app_failure([] {
              // Both parts are wrong here: the period has no start and the withdrawal is empty.
              // The message that comes back shows which check ran first.
              validate_modifications("custom", parse(R"({"period_end":"2001-01-01","withdrawals":[{}]})"));
            }).second,
            "Give the period both a start and an end date.");
  // Nothing else is checked before applying: unknown classes, names and files pass.
  EXPECT_NO_THROW(validate_modifications(
      "custom", parse(R"({"land_use_changes":{"A":"no such"},"parameter_values":{"NONE":1},"replace_files":[1]})")));
}

// Covers which parameters count as a change of the model's conditions; a period, replaced files
// and parameter values don't.
TEST(ChangesConditions, LandUseWaterUseAndClimateOnly) {
  struct Row {
    std::string type;
    std::string given;
    bool changes;
  };
  // A factor of 1.0000000000001 counts as 1, so the comparison leaves room for rounding. Numbers
  // given as text count, as "0.5" does, and one month of twelve that differs from 1 is enough.
  // Empty lists and objects change nothing. The same urbanization_percent counts for land_use but
  // not for custom, so the answer depends on the type as well as on the keys.
  for (const Row& row : std::vector<Row>{
           {"custom", "{}", false},
           {"climate_change", R"({"temperature_delta":0,"precipitation_factor":1.0000000000001})", false},
           {"climate_change", R"({"temperature_delta":"0.5"})", true},
           {"climate_change", R"({"pet_factor":0.9})", true},
           {"climate_change", R"({"monthly_precipitation_factor":[1,1,1,1,1,1,1,1,1,1,1,1.2]})", true},
           {"water_use", R"({"minimum_flows":[{"subbasin":1,"value":2}]})", true},
           {"water_use", R"({"withdrawals":[]})", false},
           {"custom", R"({"land_use_changes":{"FOREST":"URBAN"}})", true},
           {"custom", R"({"land_use_changes":{}})", false},
           {"land_use", R"({"urbanization_percent":"10"})", true},
           {"custom", R"({"urbanization_percent":"10"})", false},
           {"custom", R"({"period_start":"2001-01-01","period_end":"2001-12-31","replace_files":[{"target":"a.rvt","file":"b"}],"parameter_values":{"A":1}})",
            false},
           {"parameter_sensitivity", R"({"parameters":["A"]})", false},
       }) {
    // The parameters go in as given, not normalized, so changes_conditions itself has to take
    // account of land-use percentages that haven't yet become land_use_percent_changes.
    EXPECT_EQ(changes_conditions(row.type, parse(row.given)), row.changes) << row.type << " " << row.given;
  }
}

TEST(ScenarioTypes, TheSevenLowerCaseTexts) {
  // Runs over the service's own list, so a type added there is covered without a change here.
  for (auto type : kScenarioTypes) EXPECT_TRUE(is_scenario_type(type));
  // Letter case counts: "custom" is a type, "Custom" is not.
  EXPECT_FALSE(is_scenario_type("Custom"));
  // The parameters know keys such as stress_grid and stress_name, but that doesn't make
  // stress_test a scenario type.
  EXPECT_FALSE(is_scenario_type("stress_test"));
}

}  // namespace
}  // namespace tolvane::model_changes
