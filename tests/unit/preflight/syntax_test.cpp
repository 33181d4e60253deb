/*
 * Passes short texts straight to the syntax checker and its two parsing helpers, so no files are
 * needed. A parameterised suite decides line by line whether check_syntax reports anything, and
 * the SyntaxIssues tests then pin message, file, line number and appending to an existing list.
 * The tests of command and leading_number cover how a line is split into name and argument and how
 * a number is read from the start of a text.
 */
#include "core/json.hpp"
#include "services/preflight/syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::preflight {
namespace {

// Starts from an empty array on each call, so whatever it returns came from this text alone.
json::array errors_of(std::string_view text, std::string_view file = "model.rvi") {
  json::array errors;
  check_syntax(file, text, errors);
  return errors;
}

struct Case {
  std::string line;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It makes a failing parameter show as its line, not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SyntaxCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SyntaxCheck, AcceptsWhatRavenReads) {
  const Case& c = GetParam();
  // The streamed part is evaluated only on failure, so the second errors_of call costs nothing
  // when the check passes.
  EXPECT_EQ(errors_of(c.line).empty(), c.accepted) << c.line << " -> " << json::write_compact(errors_of(c.line));
}

// An accepted line yields no errors, which also holds for lines that are no command or an
// unchecked one, such as :SoilModel. The rejected ":duration 0" shows that names match in any
// letter case. A time step of 0 is refused but 0:0:0 passes, and text after a complete date and
// time is ignored. ":Duration 0 # ..." fails because of the 0, not the comment.
INSTANTIATE_TEST_SUITE_P(
    Values, SyntaxCheck,
    ::testing::Values(Case{":Duration 365", true}, Case{":Duration .5", true}, Case{":Duration 10days", true},
                      Case{":Duration 0", false}, Case{":Duration -3", false}, Case{":Duration abc", false},
                      Case{":Duration", false}, Case{":Duration 1e3", true}, Case{":Duration 1.2.3", false},
                      Case{":duration 0", false}, Case{":TimeStep 1.0", true}, Case{":TimeStep 00:30:00", true},
                      Case{":TimeStep 0:0:0", true}, Case{":TimeStep 1:00", false}, Case{":TimeStep 0", false},
                      Case{":TimeStep 1:a:00", false}, Case{":TimeStep", false},
                      Case{":StartDate 2001-1-1", true}, Case{":StartDate 2001-01-01 24:00", true},
                      Case{":StartDate 2001-01-01 00:00:00.000", true}, Case{":EndDate 2001-01-01 00:00:00 extra", true},
                      Case{":StartDate 01-01-2001", false}, Case{":StartDate 2001/01/01", false},
                      Case{":StartDate 2001-01-01 123:00", false}, Case{":StartDate", false},
                      Case{":EndDate 2001-001-01", false}, Case{":StartDate \"2001-01-01\",", true},
                      Case{":Duration 0 # a comment after the value", false}, Case{"# :Duration 0", true},
                      Case{"  :Duration\t0  ", false}, Case{":Duration 10 # 0", true},
                      Case{":SoilModel SOIL_TWO_LAYER", true}, Case{"Duration 0", true}));

TEST(SyntaxIssues, CarryTheMessageFileAndLine) {
  json::array errors = errors_of("# header\n:StartDate 2000-01-01\r\n:Duration 0\n:TimeStep 1:00\n:startdate 20010101\n",
                                 "basin.rvi");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(json::write_compact(errors[0]),
            R"({"severity":"error","category":"syntax","message":":Duration \"0\" is not a positive number of days",)"
            R"("file":"basin.rvi","line":3,"suggestion":null})");
  EXPECT_EQ(errors[1].at("message").as_string(), ":TimeStep \"1:00\" is not a time step (days, e.g. 1.0, or hh:mm:ss)");
  EXPECT_EQ(errors[1].at("line").as_uint64(), 4u);
  // The message repeats the command name as written in the text, here in lower case.
  EXPECT_EQ(errors[2].at("message").as_string(),
            ":startdate \"20010101\" is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)");
  EXPECT_EQ(errors[2].at("line").as_uint64(), 5u);
}

TEST(SyntaxIssues, KeepWhatWasAlreadyInTheList) {
  json::array errors{json::value("earlier")};
  // The text has to contain an error: only then does the size of 2 show that the new entry was
  // added after the old one.
  check_syntax("a.rvi", ":Duration 0\n", errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].as_string(), "earlier");
}

TEST(Command, ReadsNameAndArgument) {
  struct Row {
    std::string line;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Quotes and a trailing comma are stripped from the argument while the backslash inside stays. A
  // lone colon is still a command, with an empty name. C2 A0 is a no-break space and counts as
  // blank; its literal is split because the digits of 2001 would otherwise be read as part of the
  // hex escape.
  for (const Row& row : std::vector<Row>{
           {":RedirectToFile \"data\\obs.rvt\",", std::pair{"RedirectToFile", "data\\obs.rvt"}},
           {"  :SilentMode  ", std::pair{"SilentMode", ""}},
           {":Duration\t 10 # days", std::pair{"Duration", "10"}},
           {":", std::pair{"", ""}},
           {"\xC2\xA0:EndDate\xC2\xA0" "2001-01-01", std::pair{"EndDate", "2001-01-01"}},
           {"# :Duration 0", std::nullopt},
           {"Duration 0", std::nullopt},
           {"", std::nullopt},
       }) {
    auto c = command(row.line);
    // Stops the test on a mismatch, so below this line c and row.expected are either both set or
    // both empty.
    ASSERT_EQ(c.has_value(), row.expected.has_value()) << row.line;
    if (!c) continue;
    EXPECT_EQ(c->name, row.expected->first) << row.line;
    EXPECT_EQ(c->argument, row.expected->second) << row.line;
  }
}

TEST(LeadingNumber, ReadsTheStartOfTheFirstWord) {
  struct Row {
    std::string text;
    std::optional<double> expected;
  };
  // "10days" gives 10 and "1e3" gives 1, since reading stops at the letter, yet a second decimal
  // point as in 1.2.3 voids the whole number. Four hundred nines exceed the range of a double and
  // give no value instead of infinity.
  for (const Row& row : std::vector<Row>{{"365", 365.0}, {"+2.5 days", 2.5}, {"-3", -3.0}, {".5", 0.5}, {"5.", 5.0},
                                         {"10days", 10.0}, {"1e3", 1.0}, {"abc", std::nullopt}, {"", std::nullopt},
                                         {".", std::nullopt}, {"-", std::nullopt}, {"1.2.3", std::nullopt},
                                         {"e5", std::nullopt}, {std::string(400, '9'), std::nullopt}}) {
    // Exact equality works without a tolerance because values such as 2.5 and 0.5 have exact
    // binary forms.
    EXPECT_EQ(leading_number(row.text), row.expected) << row.text;
  }
}

}  // namespace
}  // namespace tolvane::preflight
