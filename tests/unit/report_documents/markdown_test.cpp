// The Markdown writer's exact texts.
#include "services/report_documents/markdown.hpp"

#include <gtest/gtest.h>

using namespace tolvane::report_documents;

namespace {

Document one_section(std::vector<Block> blocks) {
  Document d{"Q1", "", {}};
  d.sections.push_back({"data", "Data", std::move(blocks)});
  return d;
}

std::string body_of(std::vector<Block> blocks) {
  const std::string head = "# Q1\n\n## Data\n\n";
  const std::string text = markdown(one_section(std::move(blocks)));
  EXPECT_EQ(text.substr(0, head.size()), head);
  return text.substr(head.size());
}

}  // namespace

TEST(Markdown, TitleAloneWithoutEmptySubtitle) {
  EXPECT_EQ(markdown(Document{"Q1", "", {}}), "# Q1\n\n");
  EXPECT_EQ(markdown(Document{"Q1", "Basin | 2024", {}}), "# Q1\n\n_Basin | 2024_\n\n");
}

TEST(Markdown, BlocksAsWritten) {
  auto chart = Chart::create("Hydrograph", "Date", "Flow (m3/s)", {"a", "b"},
                             {{"Observed", {{1.0, 2.0}}}, {"Simulated", {{1.5, 2.5}}}});
  ASSERT_TRUE(chart);
  struct {
    Block block;
    std::string text;
  } cases[] = {
      {Block::text("Plain *as is* | kept"), "Plain *as is* | kept\n\n"},
      {Block::note("Line one\nline two"), "> Line one\nline two\n\n"},
      {Block::facts({}), "\n"},
      {Block::facts({{"Area", "12 km²"}, {"Gauge", "—"}}), "- **Area:** 12 km²\n- **Gauge:** —\n\n"},
      {Block::table({"A", "B"}, {{"x", "y"}}), "| A | B |\n| --- | --- |\n| x | y |\n\n"},
      {Block::table({"A|B", "C"}, {{"a|b"}, {"1", "2", "3"}}),
       "| A\\|B | C |\n| --- | --- |\n| a\\|b |\n| 1 | 2 | 3 |\n\n"},
      {Block::table({}, {{"only"}, {}}), "|  |\n|\n| only |\n|  |\n\n"},
      {Block::chart(*chart),
       "_Chart: Hydrograph (Flow (m3/s) vs Date; Observed, Simulated). Charts are drawn in the PDF, Word and "
       "PowerPoint versions._\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of({c.block}), c.text);
}

TEST(Markdown, SectionsInOrder) {
  Document d{"Report", "Made today", {}};
  d.sections.push_back({"overview", "Overview", {Block::text("One")}});
  d.sections.push_back({"warnings", "Warnings", {}});
  d.sections.push_back({"data", "Data", {Block::note("Two"), Block::text("Three")}});
  EXPECT_EQ(markdown(d),
            "# Report\n\n_Made today_\n\n## Overview\n\nOne\n\n## Warnings\n\n## Data\n\n> Two\n\nThree\n\n");
}
