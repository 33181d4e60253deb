// The Markdown writer's exact texts.
#include "services/report_documents/markdown.hpp"

#include "core/atomic_write.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

using namespace tolvane;
using namespace tolvane::report_documents;
namespace fs = std::filesystem;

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

// The HTML that Debian's Python-Markdown (python3-markdown, with pipe tables) makes of a
// Markdown file; none when it is not installed.
std::optional<std::string> rendered_html(const fs::path& file) {
  const std::string command = "/usr/bin/python3 -c 'import sys, markdown; "
                              "print(markdown.markdown(open(sys.argv[1], encoding=\"utf-8\").read(), "
                              "extensions=[\"tables\"]))' '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

}  // namespace

TEST(Markdown, TitleAloneWithoutEmptySubtitle) {
  EXPECT_EQ(markdown(Document{"Q1", "", {}}), "# Q1\n\n");
  EXPECT_EQ(markdown(Document{"Q1", "Basin | 2024", {}}), "# Q1\n\n_Basin \\| 2024_\n\n");
}

TEST(Markdown, BlocksAsWritten) {
  auto chart = Chart::create("Hydrograph", "Date", "Flow (m3/s)", {"a", "b"},
                             {{"Observed", {{1.0, 2.0}}}, {"Simulated", {{1.5, 2.5}}}});
  ASSERT_TRUE(chart);
  struct {
    Block block;
    std::string text;
  } cases[] = {
      {Block::text("Plain *as is* | kept"), "Plain \\*as is\\* \\| kept\n\n"},
      {Block::note("Line one\nline two"), "> Line one\nline two\n\n"},
      {Block::facts({}), "\n"},
      {Block::facts({{"Area", "12 km²"}, {"Gauge", "—"}}), "- **Area:** 12 km²\n- **Gauge:** —\n\n"},
      // Tables and charts are numbered (each body here is the first of its kind), a table by
      // its own caption or else its section's heading.
      {Block::table({"A", "B"}, {{"x", "y"}}), "**Table 1.** Data\n\n| A | B |\n| --- | --- |\n| x | y |\n\n"},
      {Block::table({"A|B", "C"}, {{"a|b"}, {"1", "2", "3"}}, "Fit by gauge"),
       "**Table 1.** Fit by gauge\n\n| A\\|B | C |\n| --- | --- |\n| a\\|b |\n| 1 | 2 | 3 |\n\n"},
      {Block::table({}, {{"only"}, {}}), "**Table 1.** Data\n\n|  |\n|\n| only |\n|  |\n\n"},
      {Block::table({}, {{}}), ""},  // nothing to show, as in the other formats
      {Block::chart(*chart),
       "**Figure 1.** Hydrograph (Flow (m3/s) vs Date; Observed, Simulated). " + chart->caption() +
           ". _Charts are drawn in the PDF, Word and PowerPoint versions._\n\n"},
      {Block::heading("Upstream gauge"), "### Upstream gauge\n\n"},
      {Block::notice("Results are out of date.\nRun the model again."),
       "> **Results are out of date.**\n> **Run the model again.**\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of({c.block}), c.text);
}

// The notice stands under the title and subtitle, before the first section; tables and
// figures are numbered through the whole document.
TEST(Markdown, NoticeUnderTheTitleAndNumbersThroughTheDocument) {
  auto chart = Chart::create("Hydrograph", "Date", "Flow", {"a", "b"}, {{"Observed", {{1.0, 2.0}}}});
  ASSERT_TRUE(chart);
  Document d{"Report", "Made today", {}};
  d.notice = "This model has not been run.";
  d.sections.push_back({"a", "A", {Block::table({"x"}, {{"1"}}), Block::chart(*chart)}});
  d.sections.push_back({"b", "B", {Block::chart(*chart), Block::table({"y"}, {{"2"}}, "Second")}});
  const std::string text = markdown(d);
  EXPECT_TRUE(text.starts_with("# Report\n\n_Made today_\n\n> **This model has not been run.**\n\n## A\n\n**Table 1.** A"))
      << text;
  const auto at = [&](std::string_view s) { return text.find(s); };
  EXPECT_LT(at("**Table 1.** A"), at("**Figure 1.** Hydrograph"));
  EXPECT_LT(at("**Figure 1.** Hydrograph"), at("**Figure 2.** Hydrograph"));
  EXPECT_LT(at("**Figure 2.** Hydrograph"), at("**Table 2.** Second"));
  EXPECT_NE(at("**Table 2.** Second"), std::string::npos);
}

TEST(Markdown, SectionsInOrder) {
  Document d{"Report", "Made today", {}};
  d.sections.push_back({"overview", "Overview", {Block::text("One")}});
  d.sections.push_back({"warnings", "Warnings", {}});
  d.sections.push_back({"data", "Data", {Block::note("Two"), Block::text("Three")}});
  EXPECT_EQ(markdown(d),
            "# Report\n\n_Made today_\n\n## Overview\n\nOne\n\n## Warnings\n\n## Data\n\n> Two\n\nThree\n\n");
}

// Names come from users' files: rendered by a Markdown viewer that passes inline HTML, a
// report of hostile project, scenario, gauge and series names holds only the writer's own
// elements, and each name reads back as written.
TEST(Markdown, HostileNamesRenderAsTheirText) {
  const std::string script = "<script>alert(1)</script>";
  const std::string image = "<img src=x onerror=alert(2)>";
  const std::vector<std::string> names{script, image, "a_b_ *c* `d` [e](f) &amp; <b>g</b>", "~~h~~ \\ i"};
  auto chart = Chart::create(script, image, "Flow " + image, {"a", "b"}, {{script, {{1.0, 2.0}}}});
  ASSERT_TRUE(chart);
  Document d{script, image, {}};
  d.notice = "Scenario " + image + " is out of date.";
  d.sections.push_back({"overview", image,
                        {Block::text(script + "\n# " + image + "\n- " + script + "\n1. " + image + "\n=== x"),
                         Block::note(image + "\n> " + script), Block::facts({{script, image}}),
                         Block::heading(script), Block::table({image, "NSE | KGE"}, {{script, "0.61"}, {names[2], names[3]}}, image),
                         Block::chart(*chart)}});
  tolvane::testing::TempDir tmp;
  const fs::path file = tmp.path() / "report.md";
  files::atomic_write(file, markdown(d));
  const auto html = rendered_html(file);
  ASSERT_TRUE(html) << "Python-Markdown is not installed: scripts/install-deps.sh installs it (Debian: python3-markdown)";

  const std::set<std::string> own{"h1", "h2", "h3", "p", "em", "strong", "blockquote", "ul", "li",
                                  "table", "thead", "tbody", "tr", "th", "td"};
  const std::regex tag(R"(<\s*/?\s*([A-Za-z][A-Za-z0-9]*))");
  for (std::sregex_iterator it(html->begin(), html->end(), tag), end; it != end; ++it)
    EXPECT_TRUE(own.contains((*it)[1].str())) << (*it)[0] << " in\n" << *html;

  // The text of the page, tags dropped and entities read, holds every name as written.
  std::string text = std::regex_replace(*html, std::regex("<[^>]*>"), "");
  for (const auto& [entity, c] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#126;", "~"}, {"&#61;", "="}, {"&amp;", "&"}})
    text = std::regex_replace(text, std::regex(entity), c);
  for (const auto& name : names) EXPECT_NE(text.find(name), std::string::npos) << name << " not in\n" << text;
}
