// A user's names set apart as runs of their own, cut with "…", and a report's days in the
// settings' date format with the names left as they stand.
#include "services/report_documents/document.hpp"
#include "services/report_documents/user_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvane::report_documents;

namespace {

constexpr const char* kFsi = "\u2068";
constexpr const char* kPdi = "\u2069";

TEST(UserText, EveryRunANameOpensIsClosedWithinIt) {
  struct Case {
    const char* what;
    std::string name;
    std::string isolated;
  };
  const std::string fsi = kFsi, pdi = kPdi;
  for (const auto& c : std::vector<Case>{
           {"plain", "Salmon River", "Salmon River"},
           {"Latin-1", "Rivi\u00e8re", "Rivi\u00e8re"},
           {"right-to-left letters", "\u05E0\u05D4\u05E8", fsi + "\u05E0\u05D4\u05E8" + pdi},
           {"unclosed override", "Projet \u202E\u2026", fsi + "Projet \u202E\u2026\u202C" + pdi},
           {"embedding in an isolate", "\u2067a\u202Bb", fsi + "\u2067a\u202Bb\u202C\u2069" + pdi},
           {"closed override", "\u202Dab\u202C", fsi + "\u202Dab\u202C" + pdi},
           {"stray closing marks", "a\u2069b\u202C\u200F", fsi + "ab\u200F" + pdi},
           {"empty", "", ""},
       }) {
    EXPECT_EQ(isolated(c.name), c.isolated) << c.what;
  }
}

// A name wrapped over two lines: each line, laid out on its own, opens again what the line
// before left open and closes what it leaves open; lines without marks stay as they are.
TEST(UserText, EachLineOfAWrappedNameIsADirectionalWhole) {
  std::vector<std::string> lines{"Fit at \u2068Sub\u202E36", "gauge\u202C\u2069 (subbasin 1)", "plain words"};
  close_each_line(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Fit at \u2068Sub\u202E36\u202C\u2069",
                                             "\u2068\u202Egauge\u202C\u2069 (subbasin 1)", "plain words"}));
  // Nested runs close innermost first, and a run closed on its own line is carried no further.
  std::vector<std::string> nested{"\u2068a\u202Bb\u2067c", "d\u2069e\u202C", "f\u2069 g", "h"};
  close_each_line(nested);
  EXPECT_EQ(nested, (std::vector<std::string>{"\u2068a\u202Bb\u2067c\u2069\u202C\u2069",
                                              "\u2068\u202B\u2067d\u2069e\u202C\u2069", "\u2068f\u2069 g", "h"}));
}

TEST(UserText, ALongNameIsCutWithAnEllipsisNeverBeforeAMark) {
  EXPECT_EQ(shortened("Salmon", 10), "Salmon");
  EXPECT_EQ(shortened("Salmon River near Prince George", 13), "Salmon River\u2026");
  // "e" and its combining acute stay together: the cut comes before them.
  EXPECT_EQ(shortened("abcde\u0301fgh", 6), "abcd\u2026");
  EXPECT_EQ(shortened("\u202Eabcdefgh", 4), std::string(kFsi) + "\u202Eab\u2026\u202C" + kPdi);
}

TEST(UserText, DaysAreWrittenInTheDateFormatExceptInANamesRun) {
  const std::string name = isolated("\u05D0 2001-02-03");
  const std::string text = "From 1954-01-01 to 2010-12-31 at 14:42:07, " + name + ", 20100-01-01, 2010-13-01";
  EXPECT_EQ(dates_in_text(text, "DD/MM/YYYY"),
            "From 01/01/1954 to 31/12/2010 at 14:42:07, " + name + ", 20100-01-01, 2010-13-01");
  EXPECT_EQ(dates_in_text("1954-01-01", "MM/DD/YYYY"), "01/01/1954");
  EXPECT_EQ(dates_in_text("1954-01-31", "YYYY/MM/DD"), "1954/01/31");
  EXPECT_EQ(dates_in_text(text, "YYYY-MM-DD"), text);
  EXPECT_EQ(dates_in_text(text, "DD.MM.YY"), text);  // not a format of the settings
}

TEST(UserText, EveryTextOfADocumentAndItsChartCaptionsTakeTheFormat) {
  auto chart = Chart::create("Flow to 2010-12-31", "Date", "Q", {"2010-12-30", "2010-12-31"},
                             {ChartSeries{"Simulated", {1.0, 2.0}}});
  ASSERT_TRUE(chart);
  Document d{"T 2010-12-31", "S 2010-12-31",
             {{"a", "H 2010-12-31",
               {Block::text("x 2010-12-31"), Block::facts({{"Period", "2010-12-31"}}),
                Block::table({"2010-12-31"}, {{"2010-12-31"}}, "c 2010-12-31"), Block::chart(*chart)}}},
             "f 2010-12-31", "n 2010-12-31"};
  localise_dates(d, "DD/MM/YYYY");
  const std::string day = "31/12/2010";
  EXPECT_EQ(d.title, "T " + day);
  EXPECT_EQ(d.subtitle, "S " + day);
  EXPECT_EQ(d.footer, "f " + day);
  EXPECT_EQ(d.notice, "n " + day);
  const auto& blocks = d.sections[0].blocks;
  EXPECT_EQ(std::get<Block::Text>(blocks[0].content).text, "x " + day);
  EXPECT_EQ(std::get<Block::Facts>(blocks[1].content).items[0].second, day);
  const auto& table = std::get<Block::Table>(blocks[2].content);
  EXPECT_EQ(table.rows[0][0], day);
  EXPECT_EQ(table.caption, "c " + day);
  const auto& c = std::get<Chart>(blocks[3].content);
  EXPECT_EQ(c.title(), "Flow to " + day);
  EXPECT_EQ(c.caption().substr(0, 34), "Date from 30/12/2010 to " + day);
  EXPECT_EQ(c.x().back(), "2010-12-31");  // the labels stay data
}

}  // namespace
