/*
 * Checks how :EvaluationPeriod lines of a Raven .rvi become named date ranges, and which times
 * such a range holds. The first tests give text straight to parse_evaluation_periods; the fixture
 * tests at the end go through a stored project, where the model's files are found, read and
 * followed through redirects. Both compare compact JSON, so names, dates and order are checked
 * together.
 */
#include "services/results/evaluation_periods.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::results {
namespace {

using namespace std::chrono;

// Joins the periods' JSON without a separator, so text that yields no period compares equal to "".
std::string as_text(const std::vector<EvaluationPeriod>& periods) {
  std::string out;
  for (const auto& p : periods) out += json::write_compact(to_json(p));
  return out;
}

// Covers an indented line, a lower-case name that comes out in capitals, and a trailing comment.
TEST(EvaluationPeriods, ReadsDeclarationsInFileOrder) {
  const std::string text =
      ":EvaluationPeriod CALIBRATION 2001-10-01 2005-09-30\n"
      "  :EvaluationPeriod validation 2005-10-01 2008-09-30 # the rest\n";
  EXPECT_EQ(as_text(parse_evaluation_periods(text)),
            R"({"name":"CALIBRATION","start":"2001-10-01","end":"2005-09-30"})"
            R"({"name":"VALIDATION","start":"2005-10-01","end":"2008-09-30"})");
  // The same text with Windows line ends must read the same; a carriage return left on the line
  // would cling to the end date 2005-09-30.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(as_text(parse_evaluation_periods(crlf)), as_text(parse_evaluation_periods(text)));
}

// A bad line is dropped without an error. An end before its start is refused, but a period of a
// single day is kept. Dates must exist and use dashes, though 2001-1-5 passes without padding. A
// "#" that begins a word cuts off the rest, so "CAL #2001-01-01" leaves a name without dates.
TEST(EvaluationPeriods, SkipsWhatIsNotADeclaration) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"# :EvaluationPeriod CAL 2001-01-01 2001-12-31", ""},
      {":EvaluationPeriod CAL 2001-01-02 2001-01-01", ""},
      {":EvaluationPeriod CAL 2001-01-01 2001-01-01", R"({"name":"CAL","start":"2001-01-01","end":"2001-01-01"})"},
      {":EvaluationPeriod CAL 2001-01-01", ""},
      {":EvaluationPeriod", ""},
      // "#" inside a word starts no comment.
      {":EvaluationPeriod CA#L 2001-01-01 2001-12-31", R"({"name":"CA#L","start":"2001-01-01","end":"2001-12-31"})"},
      {":EvaluationPeriod CAL #2001-01-01 2001-12-31", ""},
      {":EvaluationPeriod CAL 2001-02-30 2001-12-31", ""},
      {":EvaluationPeriod CAL 2001/01/01 2001/12/31", ""},
      {":EvaluationPeriod CAL 2001-1-5 2001-12-31 extra", R"({"name":"CAL","start":"2001-01-05","end":"2001-12-31"})"},
      // Raven accepts commas between the tokens.
      {":EvaluationPeriod, CAL_A, 2001-01-01, 2001-12-31", R"({"name":"CAL_A","start":"2001-01-01","end":"2001-12-31"})"},
      {":EvaluationPeriodX CAL 2001-01-01 2001-12-31", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_text(parse_evaluation_periods(c.line)), c.expected) << c.line;
  // A repeated name is no duplicate to remove: both periods stay, in file order.
  auto twice = parse_evaluation_periods(":EvaluationPeriod cal 2001-01-01 2001-12-31\n"
                                        ":EvaluationPeriod cal 2002-01-01 2002-12-31");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[1].name, "CAL");
}

TEST(EvaluationPeriods, OnlyThoseRavenHonours) {
  // Another letter case is an unrecognised command to Raven, and periods before
  // :SoilModel are ignored.
  const std::string text =
      ":StartDate 2000-01-01 00:00:00\n"
      ":EvaluationPeriod EARLY 2001-01-01 2001-12-31\n"
      "# :SoilModel SOIL_ONE in a comment counts for nothing\n"
      ":SoilModel SOIL_MULTILAYER 3\n"
      ":evaluationperiod LOWER 2001-01-01 2001-12-31\n"
      ":EVALUATIONPERIOD UPPER 2001-01-01 2001-12-31\n"
      ":EvaluationPeriod KEPT 2002-01-01 2002-12-31\n";
  // LOWER and UPPER stand after :SoilModel, so only their spelling can rule them out, and EARLY
  // only its place. The texts of the other tests hold no :SoilModel and their periods count, so
  // the cut applies only where that command is present.
  EXPECT_EQ(as_text(parse_evaluation_periods(text)), R"({"name":"KEPT","start":"2002-01-01","end":"2002-12-31"})");
}

// The window is open at the start date's midnight and closed at the end date's. For 1 to 31
// January, daily rows stamped 2 to 31 January fall inside, 30 in all, and the hours after midnight
// on the 31st do not count.
TEST(EvaluationPeriods, RavenWindowEndsAtTheLastMidnight) {
  EvaluationPeriod p{"CAL", year{2001} / 1 / 1, year{2001} / 1 / 31};
  auto at = [](int d, int h) { return tabular::DateTime{local_days{year{2001} / 1 / d}} + hours{h}; };
  EXPECT_FALSE(p.contains(at(1, 0)));  // holds the step that ends at the first midnight
  EXPECT_TRUE(p.contains(at(1, 1)));
  EXPECT_TRUE(p.contains(at(2, 0)));
  EXPECT_TRUE(p.contains(at(30, 23)));
  EXPECT_TRUE(p.contains(at(31, 0)));
  EXPECT_FALSE(p.contains(at(31, 1)));
}

using EvaluationPeriodsOfProject = testing::ProjectFixture;

// A model that declares no period answers with an empty list, not an error. The files are
// rewritten between calls, so each call must show their present content.
TEST_F(EvaluationPeriodsOfProject, ReadsThePrimaryRvi) {
  EXPECT_EQ(json::write_compact(evaluation_periods(store_, id_)),
            R"({"project_id":")" + id_ + R"(","periods":[]})");
  write_model("model.rvi", ":EvaluationPeriod CAL 2001-01-01 2001-12-31\n");
  EXPECT_EQ(json::write_compact(evaluation_periods(store_, id_).at("periods")),
            R"([{"name":"CAL","start":"2001-01-01","end":"2001-12-31"}])");
  // Raven reads a file the .rvi redirects to as the .rvi's own lines.
  write_model("periods.rvi", ":EvaluationPeriod VAL 2002-01-01 2002-12-31\n");
  // The redirect stands after CAL, so VAL comes second: redirected lines take the place of the
  // redirect line.
  write_model("model.rvi", ":EvaluationPeriod CAL 2001-01-01 2001-12-31\n:RedirectToFile periods.rvi\n");
  EXPECT_EQ(json::write_compact(evaluation_periods(store_, id_).at("periods")),
            R"([{"name":"CAL","start":"2001-01-01","end":"2001-12-31"},)"
            R"({"name":"VAL","start":"2002-01-01","end":"2002-12-31"}])");
  EXPECT_EQ(testing::app_failure([&] { evaluation_periods(store_, "nope"); }),
            std::make_pair(404, std::string("Project not found")));
}

// A missing .rvi must surface as a failure and not pass for a model without periods. The test
// needs a file system that tells letter case apart; elsewhere Model.RVI would open as Model.rvi.
TEST_F(EvaluationPeriodsOfProject, AnUnreadableRviIsAnIoError) {
  write_model("Model.RVI", "");
  // The stem's ".rvi" in lower case is read: a file named only in upper case is missing.
  auto [status, text] = testing::app_failure([&] { load_evaluation_periods(store_, id_); });
  EXPECT_EQ(status, 500);
  EXPECT_EQ(text,
            "Could not read Model.rvi: No such file or directory. Check that it was not moved, renamed or deleted.");
}

}  // namespace
}  // namespace tolvane::results
