// The Word and PowerPoint writers read back from their packages: the elements in order
// with their sizes, colours and positions, the pictures, the texts XML cannot carry, and
// the chart pictures of a presentation, none left behind. Every file is also kept for the
// real readers' check that runs after these tests.
#include "services/report_documents/chart_image.hpp"
#include "core/file_env.hpp"
#include "services/report_documents/docx.hpp"
#include "services/report_documents/office_package.hpp"
#include "services/report_documents/pdf_font.hpp"
#include "services/report_documents/pptx.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "gauge_tables.hpp"
#include "support/office_files.hpp"
#include "support/office_reading.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <variant>

using namespace tolvane;
using namespace tolvane::report_documents;
using tolvane::testing::keep_bytes_for_readers;
using tolvane::testing::keep_for_readers;
using tolvane::testing::office::Package;
namespace fs = std::filesystem;

namespace {

Chart flow_chart(std::string title, std::size_t points = 400) {
  std::vector<std::string> days;
  Values observed, simulated;
  for (std::size_t i = 0; i < points; ++i) {
    days.push_back("day " + std::to_string(i + 1));
    const double base = 20 + 15 * std::sin(2 * 3.14159265 * (static_cast<double>(i) - 60) / 365.0);
    observed.push_back(i % 90 < 5 ? std::nullopt : std::optional<double>(base + (i % 37 == 0 ? 25 : 0)));
    simulated.push_back(0.9 * base + 2);
  }
  auto c = Chart::create(std::move(title), "Date", "Flow (m\u00b3/s)", std::move(days),
                         {{"Observed flow", observed}, {"Simulated flow", simulated}});
  EXPECT_TRUE(c);
  return *c;
}

std::vector<std::vector<std::string>> station_rows(int n) {
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < n; ++k) rows.push_back({"Station " + std::to_string(k), format_number(k * 1.5), "ok"});
  return rows;
}

// Every block kind, a table longer than a page, a chart among texts and a section of charts
// alone.
Document full_document() {
  Document d{"Grand River technical report", "Grand River \u00b7 hbv \u00b7 generated 2024-05-01", {}};
  d.sections.push_back({"overview", "Overview",
                        {Block::text("The model covers the upper basin \u2014 Raven\u2019s HBV-EC."),
                         Block::note("Values in m\u00b3/s are daily means."),
                         Block::facts({{"Area", "6800 km\u00b2"}, {"Gauge", "\u2014"}, {"Model type", "hbv"}})}});
  auto rows = station_rows(70);
  rows[3] = {"Station 3", "4.500"};  // a row keeps its own number of cells
  d.sections.push_back({"data", "Data", {Block::table({"Station", "Mean flow", "Remarks"}, rows)}});
  d.sections.push_back({"performance", "Performance", {Block::chart(flow_chart("Hydrograph at the outlet")),
                                                        Block::text("NSE 0.61 over the whole run.")}});
  d.sections.push_back({"scenarios", "Scenarios", {Block::chart(flow_chart("Scenario A", 120)),
                                                   Block::chart(flow_chart("Scenario B", 90))}});
  return d;
}

// ---- Word ----------------------------------------------------------------------------

// One line per body element: "p:Title[b sz=40]Title" (a paragraph with its style and each
// run with its look; a field's instruction and marks are not runs of text), "p" (no run),
// "p[picture 5486400x2514600]", "tbl".
std::vector<std::string> body_outline(const pugi::xml_document& doc) {
  std::vector<std::string> out;
  for (auto node : doc.child("w:document").child("w:body").children()) {
    const std::string name = node.name();
    if (name == "w:sectPr") continue;  // the page set-up, checked on its own
    if (name == "w:tbl") {
      out.push_back("tbl");
      continue;
    }
    std::string line = "p";
    if (auto style = node.child("w:pPr").child("w:pStyle")) line += std::string(":") + style.attribute("w:val").value();
    for (auto run : node.children("w:r")) {
      if (!run.child("w:t") && !run.child("w:drawing")) continue;
      if (auto inline_ = run.child("w:drawing").child("wp:inline")) {
        line += std::string("[picture ") + inline_.child("wp:extent").attribute("cx").value() + "x" +
                inline_.child("wp:extent").attribute("cy").value() + "]";
        continue;
      }
      std::string look;
      auto props = run.child("w:rPr");
      if (props.child("w:b")) look += "b";
      if (auto sz = props.child("w:sz")) look += (look.empty() ? "" : " ") + std::string("sz=") + sz.attribute("w:val").value();
      if (auto c = props.child("w:color")) look += (look.empty() ? "" : " ") + std::string("c=") + c.attribute("w:val").value();
      line += "[" + look + "]" + run.child("w:t").text().get();
    }
    out.push_back(line);
  }
  return out;
}

struct CellText {
  std::string text;
  bool bold = false;
  std::string size;
};

std::vector<std::vector<CellText>> table_cells(pugi::xml_node table) {
  std::vector<std::vector<CellText>> rows;
  for (auto tr : table.children("w:tr")) {
    auto& row = rows.emplace_back();
    for (auto tc : tr.children("w:tc")) {
      auto run = tc.child("w:p").child("w:r");
      row.push_back({run.child("w:t").text().get(), bool(run.child("w:rPr").child("w:b")),
                     run.child("w:rPr").child("w:sz").attribute("w:val").value()});
    }
  }
  return rows;
}

std::vector<pugi::xml_node> tables_of(const pugi::xml_document& doc) {
  std::vector<pugi::xml_node> out;
  for (auto t : doc.child("w:document").child("w:body").children("w:tbl")) out.push_back(t);
  return out;
}

TEST(Docx, ElementsInDocumentOrder) {
  const auto doc = full_document();
  const std::string bytes = docx(doc);
  keep_bytes_for_readers(bytes, "full.docx",
                         {{"Grand River technical report", "Station 69", "6800 km\u00b2", "Hydrograph at the outlet"},
                          {0},
                          "report-docx-page1"});
  Package package(bytes);
  tolvane::testing::office::expect_sound_package(package);
  const auto xml = package.xml("word/document.xml");
  const auto& chart = std::get<Chart>(doc.sections[2].blocks[0].content);
  const auto& a = std::get<Chart>(doc.sections[3].blocks[0].content);
  const auto& b = std::get<Chart>(doc.sections[3].blocks[1].content);
  const std::string picture = "p[picture 5486400x2514600]";
  const std::vector<std::string> expected{
      "p:Title[b sz=40]Grand River technical report",
      "p:Subtitle[sz=18 c=666666]Grand River \u00b7 hbv \u00b7 generated 2024-05-01",
      "p:Heading1[]Overview",
      "p[]The model covers the upper basin \u2014 Raven\u2019s HBV-EC.", "p",
      "p:Note[]Values in m\u00b3/s are daily means.", "p",
      "tbl", "p",
      "p:Heading1[]Data",
      "p:Caption[]Table []1[]. Data", "tbl", "p",
      "p:Heading1[]Performance",
      picture, "p:Caption[]Figure []1[]. Hydrograph at the outlet", "p[sz=18 c=666666]" + chart.legend(),
      "p[sz=18 c=666666]" + chart.caption(), "p",
      "p[]NSE 0.61 over the whole run.", "p",
      "p:Heading1[]Scenarios",
      picture, "p:Caption[]Figure []2[]. Scenario A", "p[sz=18 c=666666]" + a.legend(),
      "p[sz=18 c=666666]" + a.caption(), "p",
      picture, "p:Caption[]Figure []3[]. Scenario B", "p[sz=18 c=666666]" + b.legend(),
      "p[sz=18 c=666666]" + b.caption(), "p"};
  EXPECT_EQ(body_outline(*xml), expected);
}

TEST(Docx, FactsAreTwoCellRowsAndTablesKeepEveryRowWithABoldHeader) {
  const std::string bytes = docx(full_document());
  Package package(bytes);
  const auto xml = package.xml("word/document.xml");
  const auto tables = tables_of(*xml);
  ASSERT_EQ(tables.size(), 2u);

  const auto facts = table_cells(tables[0]);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0][0].text, "Area");
  EXPECT_EQ(facts[0][1].text, "6800 km\u00b2");
  EXPECT_EQ(facts[2][1].text, "hbv");
  for (const auto& row : facts) {
    ASSERT_EQ(row.size(), 2u);
    for (const auto& cell : row) {
      EXPECT_FALSE(cell.bold) << cell.text;
      EXPECT_EQ(cell.size, "18") << cell.text;
    }
  }

  const auto table = table_cells(tables[1]);
  ASSERT_EQ(table.size(), 71u);  // the header and all 70 rows
  EXPECT_EQ(table[0][1].text, "Mean flow");
  for (const auto& cell : table[0]) EXPECT_TRUE(cell.bold) << cell.text;
  EXPECT_FALSE(table[1][0].bold);
  EXPECT_EQ(table[1][0].size, "18");
  EXPECT_EQ(table[70][0].text, "Station 69");
  EXPECT_EQ(table[4].size(), 2u);  // the short row is not padded
  EXPECT_EQ(table[5].size(), 3u);
  // The grid spans the widest row; the table takes the package's table look, with no
  // widths or borders of its own.
  EXPECT_EQ(std::distance(tables[1].child("w:tblGrid").children("w:gridCol").begin(),
                          tables[1].child("w:tblGrid").children("w:gridCol").end()),
            3);
  EXPECT_FALSE(tables[1].child("w:tblPr").child("w:tblBorders"));
  EXPECT_STREQ(tables[1].child("w:tblPr").child("w:tblStyle").attribute("w:val").value(), "TableGrid");
}

// Laid out for reading: an A4 page with the PDF's margins, table rows that never split and a
// header row repeated on each page, columns as wide as their texts, and a chart's title,
// picture and legend kept on one page with its caption, as a heading with what follows it.
TEST(Docx, PagesTablesAndChartsAreLaidOutForReading) {
  Package package(docx(full_document()));
  const auto xml = package.xml("word/document.xml");
  const auto body = xml->child("w:document").child("w:body");
  const auto section = body.last_child();
  ASSERT_STREQ(section.name(), "w:sectPr");
  EXPECT_STREQ(section.child("w:pgSz").attribute("w:w").value(), "11906");
  EXPECT_STREQ(section.child("w:pgSz").attribute("w:h").value(), "16838");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"})
    EXPECT_STREQ(section.child("w:pgMar").attribute(side).value(), "1000") << side;

  const auto table = tables_of(*xml)[1];
  std::vector<int> widths;
  for (auto col : table.child("w:tblGrid").children("w:gridCol")) widths.push_back(col.attribute("w:w").as_int());
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_EQ(widths[0] + widths[1] + widths[2], 11906 - 2000);
  {
    Document d{"Widths", "", {{"data", "Data", {Block::table({"Id", "Description"}, {{"7", std::string(40, 'x')}})}}}};
    Package narrow(docx(d));
    const auto narrow_xml = narrow.xml("word/document.xml");
    const auto sized = tables_of(*narrow_xml)[0].child("w:tblGrid");
    EXPECT_GT(sized.last_child().attribute("w:w").as_int(), 5 * sized.first_child().attribute("w:w").as_int());
  }
  std::size_t rows = 0;
  for (auto tr : table.children("w:tr")) {
    EXPECT_TRUE(tr.child("w:trPr").child("w:cantSplit"));
    EXPECT_EQ(bool(tr.child("w:trPr").child("w:tblHeader")), rows == 0);
    ++rows;
  }
  EXPECT_EQ(rows, 71u);
  // Only the header of a long table keeps with the next row; every row of a short one but its
  // last does, so that it is not split.
  const auto kept_rows = [](pugi::xml_node table) {
    std::vector<bool> out;
    for (auto tr : table.children("w:tr")) out.push_back(bool(tr.child("w:tc").child("w:p").child("w:pPr").child("w:keepNext")));
    return out;
  };
  const auto long_kept = kept_rows(table);
  EXPECT_EQ(std::count(long_kept.begin(), long_kept.end(), true), 1);
  {
    Document d{"Short", "", {{"data", "Data", {Block::table({"Gauge", "NSE"}, station_rows(6))}}}};
    Package short_table(docx(d));
    const auto short_xml = short_table.xml("word/document.xml");
    EXPECT_EQ(kept_rows(tables_of(*short_xml)[0]), (std::vector<bool>{true, true, true, true, true, true, false}));
  }

  // A table's caption, a chart's picture, caption and legend each keep with the next
  // paragraph; headings do so by their style.
  std::vector<std::string> kept;
  for (auto p : body.children("w:p"))
    if (p.child("w:pPr").child("w:keepNext")) {
      std::string text;
      for (auto t : p.select_nodes(".//w:t")) text += t.node().text().get();
      kept.push_back(p.child("w:r").child("w:drawing") ? "picture" : text);
    }
  const auto doc = full_document();
  const auto& chart = std::get<Chart>(doc.sections[2].blocks[0].content);
  EXPECT_NE(std::find(kept.begin(), kept.end(), "Table 1. Data"), kept.end());
  const auto at = std::find(kept.begin(), kept.end(), "Figure 1. Hydrograph at the outlet");
  ASSERT_NE(at, kept.end());
  EXPECT_EQ(*(at - 1), "picture");
  EXPECT_EQ(*(at + 1), chart.legend());
  const auto styles = package.xml("word/styles.xml");
  for (const char* heading : {"Heading1", "Heading2"}) {
    const auto style = styles->select_node((std::string("//w:style[@w:styleId='") + heading + "']").c_str()).node();
    ASSERT_TRUE(style) << heading;
    EXPECT_TRUE(style.child("w:pPr").child("w:keepNext")) << heading;
    EXPECT_TRUE(style.child("w:pPr").child("w:keepLines")) << heading;
  }
}

// A twelve-gauge report's tables leave their columns to the reader, each at least as wide as
// its widest number in a font wider than the reader's: LibreOffice shows every number whole
// on one line (the readers' check after these tests).
TEST(Docx, TablesKeepEveryNumberWholeOnOneLine) {
  const auto tables = tolvane::testing::twelve_gauge_tables();
  const std::string bytes = docx(tables.document);
  Package package(bytes);
  const auto xml = package.xml("word/document.xml");
  for (const auto& table : tables_of(*xml)) EXPECT_FALSE(table.child("w:tblPr").child("w:tblLayout"));
  keep_bytes_for_readers(bytes, "twelve-gauges.docx", {{"Nith twelve gauges", "Latitude", "Longitude"}, {}, "", {}, 1, {},
                                                       tables.numbers});
}

// From a heading to the table or chart it stands over, every paragraph keeps with the next
// (by its style or its own setting), a lead-in text and the line after it too: Word never
// leaves a heading or lead-in at a page's foot with its table on the next page.
TEST(Docx, HeadingsAndLeadInsKeepWithTheTableOrChartTheyIntroduce) {
  Document d{"Keep", "", {}};
  d.sections.push_back({"fit", "Fit", {Block::text("The table gives the fit at each gauge."),
                                       Block::table({"Gauge", "NSE"}, station_rows(30), "Fit by gauge"),
                                       Block::text("A closing remark.")}});
  d.sections.push_back({"flows", "Flows", {Block::heading("Upstream"), Block::text("The chart shows the flows."),
                                           Block::chart(flow_chart("Upstream flow"))}});
  Package package(docx(d));
  const auto xml = package.xml("word/document.xml");
  const auto styles = package.xml("word/styles.xml");
  const auto keeps = [&](pugi::xml_node p) {
    if (p.child("w:pPr").child("w:keepNext")) return true;
    const std::string style = p.child("w:pPr").child("w:pStyle").attribute("w:val").value();
    return !style.empty() &&
           bool(styles->select_node(("//w:style[@w:styleId='" + style + "']/w:pPr/w:keepNext").c_str()));
  };
  const auto text_of = [](pugi::xml_node p) {
    std::string text;
    for (auto t : p.select_nodes(".//w:t")) text += t.node().text().get();
    return text;
  };
  // The paragraphs from each heading up to what it introduces: the table (whose caption
  // keeps with it) or the chart's picture.
  for (const auto& [heading, until] : {std::pair<std::string, std::string>{"Fit", "w:tbl"}, {"Flows", "picture"}}) {
    bool in = false, reached = false;
    for (auto node : xml->child("w:document").child("w:body").children()) {
      if (std::string(node.name()) == "w:p" && text_of(node) == heading) in = true;
      if (!in) continue;
      if (std::string(node.name()) == until || (until == "picture" && node.select_node(".//w:drawing"))) {
        reached = true;
        break;
      }
      EXPECT_TRUE(keeps(node)) << heading << ": \"" << text_of(node) << "\" does not keep with the next";
    }
    EXPECT_TRUE(reached) << heading;
  }
  // What introduces nothing does not hold on to what follows.
  for (auto p : xml->child("w:document").child("w:body").children("w:p"))
    if (text_of(p) == "A closing remark.") {
      EXPECT_FALSE(keeps(p));
    }
}

// Section headings are Word's "Heading 1" and subheadings "Heading 2" (what the navigation
// pane and a table of contents go by), the notice stands boxed under the subtitle, and every
// page's footer holds the footer text and "Page n of m" as fields Word fills in.
TEST(Docx, HeadingStylesANoticeAndAFooterWithThePageNumber) {
  auto doc = full_document();
  doc.notice = "Results are out of date: the model files changed after the last run.";
  doc.footer = "Grand River model \u00b7 2024-05-01";
  doc.sections[1].blocks.insert(doc.sections[1].blocks.begin(), Block::heading("Upstream gauges"));
  const std::string bytes = docx(doc);
  keep_bytes_for_readers(bytes, "layout.docx",
                         {{"Page 1 of 4", "Page 4 of 4", "Grand River model \u00b7 2024-05-01", "Table 1. Data",
                           "Figure 1. Hydrograph at the outlet", "Figure 3. Scenario B", doc.notice},
                          {0},
                          "report-docx-layout",
                          {},
                          2,
                          {"Overview", "Data", "Upstream gauges", "Performance", "Scenarios"}});
  Package package(bytes);
  tolvane::testing::office::expect_sound_package(package);
  const auto xml = package.xml("word/document.xml");
  const auto outline = body_outline(*xml);
  ASSERT_GE(outline.size(), 4u);
  EXPECT_EQ(outline[2], "p:Notice[]" + doc.notice);
  EXPECT_EQ(outline[3], "p:Heading1[]Overview");
  EXPECT_NE(std::find(outline.begin(), outline.end(), "p:Heading2[]Upstream gauges"), outline.end());

  const auto styles = package.xml("word/styles.xml");
  for (auto [id, name, level] : {std::tuple{"Heading1", "heading 1", "0"}, std::tuple{"Heading2", "heading 2", "1"}}) {
    const auto style = styles->select_node((std::string("//w:style[@w:styleId='") + id + "']").c_str()).node();
    ASSERT_TRUE(style) << id;
    EXPECT_STREQ(style.child("w:name").attribute("w:val").value(), name);
    EXPECT_STREQ(style.child("w:pPr").child("w:outlineLvl").attribute("w:val").value(), level);
  }

  const auto section = xml->child("w:document").child("w:body").last_child();
  const auto reference = section.child("w:footerReference");
  ASSERT_TRUE(reference);
  EXPECT_STREQ(reference.attribute("w:type").value(), "default");
  const std::string footer_part = package.relationships("word/document.xml").at(reference.attribute("r:id").value());
  const auto footer = package.xml(footer_part);
  std::string text, fields;
  for (auto t : footer->select_nodes("//w:t")) text += t.node().text().get();
  for (auto f : footer->select_nodes("//w:instrText")) fields += f.node().text().get();
  EXPECT_EQ(text, "Grand River model \u00b7 2024-05-01Page 1 of 1");  // the fields' shown results
  EXPECT_EQ(fields, " PAGE  NUMPAGES ");
}

TEST(Docx, PicturesAreTheChartsPngsStoredInThePackage) {
  const auto doc = full_document();
  Package package(docx(doc));
  const auto xml = package.xml("word/document.xml");
  const auto rels = package.relationships("word/document.xml");
  std::vector<std::string> embedded;
  for (auto blip : xml->select_nodes("//a:blip")) embedded.push_back(blip.node().attribute("r:embed").value());
  ASSERT_EQ(embedded.size(), 3u);
  std::set<std::string> targets;
  for (const auto& id : embedded) {
    ASSERT_TRUE(rels.count(id)) << id;
    targets.insert(rels.at(id));
  }
  EXPECT_EQ(targets.size(), 3u);
  EXPECT_EQ(package.part(rels.at(embedded[0])), std::get<Chart>(doc.sections[2].blocks[0].content).png());
  // Each drawing has its own identifier.
  std::set<std::string> ids;
  for (auto pr : xml->select_nodes("//wp:docPr")) ids.insert(pr.node().attribute("id").value());
  EXPECT_EQ(ids.size(), 3u);
  // The package's title is the document's.
  EXPECT_STREQ(package.xml("docProps/core.xml")->child("cp:coreProperties").child("dc:title").text().get(),
               "Grand River technical report");
}

TEST(Docx, DocumentsWithoutSectionsAndTablesWithoutCells) {
  {
    const std::string bytes = docx(Document{"Empty report", "", {}});
    keep_bytes_for_readers(bytes, "empty.docx", {{"Empty report"}, {}, ""});
    Package package(bytes);
    tolvane::testing::office::expect_sound_package(package);
    EXPECT_EQ(body_outline(*package.xml("word/document.xml")),
              (std::vector<std::string>{"p:Title[b sz=40]Empty report", "p:Subtitle[sz=18 c=666666]"}));
  }
  // Word refuses a table row without cells and a table without rows: a table without
  // columns keeps only its data rows, and one without any cell, like facts without items,
  // is left out (its empty paragraph stays).
  Document d{"Odd tables", "s", {}};
  d.sections.push_back({"data", "Data",
                        {Block::table({}, {{"a", "b"}}), Block::table({}, {}), Block::facts({})}});
  const std::string bytes = docx(d);
  keep_bytes_for_readers(bytes, "odd-tables.docx", {{"Odd tables", "a"}, {}, ""});
  Package package(bytes);
  tolvane::testing::office::expect_sound_package(package);
  const auto xml = package.xml("word/document.xml");
  EXPECT_EQ(body_outline(*xml),
            (std::vector<std::string>{"p:Title[b sz=40]Odd tables", "p:Subtitle[sz=18 c=666666]s", "p:Heading1[]Data",
                                      "p:Caption[]Table []1[]. Data", "tbl", "p", "p", "p"}));
  const auto cells = table_cells(tables_of(*xml)[0]);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0][0].text, "a");
  EXPECT_FALSE(cells[0][0].bold);
}

// Raven's log and the user's own texts can hold control characters that XML 1.0 cannot
// carry; a reader refuses the whole file over one of them, so they are dropped.
TEST(Docx, CharactersXmlCannotCarryAreDropped) {
  EXPECT_EQ(detail::xml_text("a\x01" "b\x1f" "c\td\ne\rf"), "abc\td\ne\rf");
  EXPECT_EQ(detail::xml_text("x\xef\xbf\xbe" "y\xef\xbf\xbf" "z"), "xyz");  // U+FFFE, U+FFFF
  EXPECT_EQ(detail::xml_text("caf\xc3\xa9 \xf0\x9f\x8c\x8a"), "caf\xc3\xa9 \xf0\x9f\x8c\x8a");
  EXPECT_EQ(detail::xml_text("bad \xff byte"), "bad \xef\xbf\xbd byte");  // read as U+FFFD
  EXPECT_EQ(detail::xml_text("<&>\"'"), "<&>\"'");  // escaping is the XML writer's

  Document d{"Log \x01report", "sub\x0b", {}};
  d.sections.push_back({"warnings", "Warn\x02ings",
                        {Block::table({"Severity", "Message"}, {{"WARNING", "bad value \x01 in <HRU> & \"x\""}}),
                         Block::text("tab\there\x1b[0m")}});
  const std::string bytes = docx(d);
  keep_bytes_for_readers(bytes, "control-characters.docx", {{"Log report", "WARNING", "bad value in <HRU> & \"x\""}, {}, ""});
  Package package(bytes);
  tolvane::testing::office::expect_sound_package(package);
  const auto outline = body_outline(*package.xml("word/document.xml"));
  ASSERT_EQ(outline.size(), 8u);
  EXPECT_EQ(outline[0], "p:Title[b sz=40]Log report");
  EXPECT_EQ(outline[1], "p:Subtitle[sz=18 c=666666]sub");
  EXPECT_EQ(outline[2], "p:Heading1[]Warnings");
  EXPECT_EQ(outline[3], "p:Caption[]Table []1[]. Warnings");
  EXPECT_EQ(outline[6], "p[]tab\there[0m");
  EXPECT_EQ(table_cells(tables_of(*package.xml("word/document.xml"))[0])[1][1].text, "bad value  in <HRU> & \"x\"");
}

// ---- PowerPoint ----------------------------------------------------------------------

struct Shape {
  std::string kind;  // "text" or "picture"
  long long x = 0, y = 0, cx = 0, cy = 0;
  std::vector<std::string> paragraphs;  // text boxes
  std::string picture;                  // pictures: the target part
  std::vector<std::vector<std::string>> cells;  // tables: the cells' texts, row by row
  std::vector<int> sizes;                        // the text runs' sizes (hundredths of a point)
};

struct Deck {
  std::unique_ptr<Package> package;
  long long width = 0, height = 0;
  std::vector<std::vector<Shape>> slides;
};

Deck read_deck(const fs::path& file) {
  Deck deck;
  deck.package = std::make_unique<Package>(files::read_file(file));
  auto& package = *deck.package;
  const auto presentation = package.xml("ppt/presentation.xml");
  auto root = presentation->child("p:presentation");
  deck.width = root.child("p:sldSz").attribute("cx").as_llong();
  deck.height = root.child("p:sldSz").attribute("cy").as_llong();
  const auto rels = package.relationships("ppt/presentation.xml");
  for (auto id : root.child("p:sldIdLst").children("p:sldId")) {
    const std::string part = rels.at(id.attribute("r:id").value());
    const auto slide = package.xml(part);
    const auto slide_rels = package.relationships(part);
    auto& shapes = deck.slides.emplace_back();
    for (auto node : slide->child("p:sld").child("p:cSld").child("p:spTree").children()) {
      const std::string name = node.name();
      if (name != "p:sp" && name != "p:pic" && name != "p:graphicFrame") continue;
      Shape s;
      s.kind = name == "p:sp" ? "text" : name == "p:pic" ? "picture" : "table";
      auto xfrm = name == "p:graphicFrame" ? node.child("p:xfrm") : node.child("p:spPr").child("a:xfrm");
      for (auto tr : node.select_nodes(".//a:tr")) {
        auto& row = s.cells.emplace_back();
        for (auto tc : tr.node().children("a:tc")) {
          std::string text;
          for (auto r : tc.child("a:txBody").child("a:p").children("a:r")) text += r.child("a:t").text().get();
          row.push_back(text);
        }
      }
      for (auto r : node.select_nodes(".//a:rPr")) s.sizes.push_back(r.node().attribute("sz").as_int());
      s.x = xfrm.child("a:off").attribute("x").as_llong();
      s.y = xfrm.child("a:off").attribute("y").as_llong();
      s.cx = xfrm.child("a:ext").attribute("cx").as_llong();
      s.cy = xfrm.child("a:ext").attribute("cy").as_llong();
      for (auto p : node.child("p:txBody").children("a:p")) {
        std::string text;
        for (auto r : p.children("a:r")) text += r.child("a:t").text().get();
        s.paragraphs.push_back(text);
      }
      if (auto blip = node.child("p:blipFill").child("a:blip")) s.picture = slide_rels.at(blip.attribute("r:embed").value());
      shapes.push_back(s);
    }
  }
  return deck;
}

// (left, top, width, height) in EMU.
std::vector<long long> box(const Shape& s) { return {s.x, s.y, s.cx, s.cy}; }

const std::vector<long long> kTitle{548640, 2194560, 8046720, 914400};
const std::vector<long long> kSubtitle{548640, 3108960, 8046720, 731520};
const std::vector<long long> kHeading{502920, 365760, 8138160, 731520};
const std::vector<long long> kBody{502920, 1188720, 8138160, 5120640};
const std::vector<long long> kPicture{502920, 1188720, 8138160, 3749040};
const std::vector<long long> kChartText{502920, 5029200, 8138160, 822960};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Pptx : public ::testing::Test {
 protected:
  tolvane::testing::TempDir tmp_;
  fs::path target(const std::string& name = "deck.pptx") const { return tmp_.path() / name; }
};

// The first paragraph of each slide: its title.
std::vector<std::string> slide_titles(const Deck& deck) {
  std::vector<std::string> out;
  for (const auto& slide : deck.slides) out.push_back(slide.empty() || slide[0].paragraphs.empty() ? "" : slide[0].paragraphs[0]);
  return out;
}

// The rows of a table over slides: every part under the caption (marked "(continued)" after
// the first) and the header, every part but the last followed below its real height by a
// line that counts the rows still to come, and every row once, in order.
void expect_table_over_slides(const Deck& deck, const std::string& caption, const std::vector<std::string>& header,
                              std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows) row.resize(header.size());  // short rows get empty cells
  std::vector<std::vector<std::string>> seen;
  std::size_t parts = 0;
  for (const auto& slide : deck.slides)
    for (std::size_t k = 1; k < slide.size(); ++k) {
      const auto& above = slide[k - 1].paragraphs;
      if (slide[k].kind != "table" || above.empty() || !above[0].starts_with(caption)) continue;
      EXPECT_EQ(above, std::vector<std::string>{parts == 0 ? caption : caption + " (continued)"});
      EXPECT_GE(slide[k].y, slide[k - 1].y + slide[k - 1].cy);
      ASSERT_FALSE(slide[k].cells.empty());
      EXPECT_EQ(slide[k].cells[0], header);
      ++parts;
      seen.insert(seen.end(), slide[k].cells.begin() + 1, slide[k].cells.end());
      if (seen.size() >= rows.size()) continue;
      ASSERT_LT(k + 1, slide.size());
      const auto& note = slide[k + 1];
      const std::size_t left = rows.size() - seen.size();
      EXPECT_EQ(note.paragraphs,
                std::vector<std::string>{"\u2026 " + std::to_string(left) + (left == 1 ? " more row" : " more rows") +
                                         " on the next slide"});
      EXPECT_GE(note.y, slide[k].y + slide[k].cy);  // below the table, not over it
      EXPECT_LE(note.y + note.cy, (130 + 560) * 9144);
    }
  EXPECT_GE(parts, 1u);
  EXPECT_EQ(seen, rows);
}

TEST_F(Pptx, TitleSlideThenEachSectionFollowedByItsCharts) {
  auto doc = full_document();
  doc.notice = "Results are out of date: the model files changed after the last run.";
  pptx(files::env(), doc, target());
  keep_for_readers(target(), "full.pptx",
                   {{"Grand River technical report", "Station 13", "Area: 6800 km\u00b2", "Scenario B",
                     "Results are out of date"},
                    {},
                    "report-pptx-page1"});
  EXPECT_EQ(folder_names(tmp_.path()), std::vector<std::string>{"deck.pptx"});  // no picture file is left
  const Deck deck = read_deck(target());
  tolvane::testing::office::expect_sound_package(*deck.package);
  EXPECT_EQ(deck.width, 9144000);
  EXPECT_EQ(deck.height, 6858000);

  const auto& title = deck.slides[0];
  ASSERT_EQ(title.size(), 3u);
  EXPECT_EQ(box(title[0]), kTitle);
  EXPECT_EQ(title[0].paragraphs, std::vector<std::string>{"Grand River technical report"});
  EXPECT_EQ(box(title[1]), kSubtitle);
  EXPECT_EQ(title[1].paragraphs, std::vector<std::string>{doc.subtitle});
  EXPECT_EQ(title[2].paragraphs, std::vector<std::string>{doc.notice});  // boxed under the subtitle
  EXPECT_GE(title[2].y, title[1].y + title[1].cy);
  EXPECT_EQ(title[2].cy, (30 + 2 * 14) * 9144);  // one line of 16 pt and its margins

  // Each section's charts follow its text; the scenarios hold only charts, so no slide of
  // their own; the data table goes on over slides of its own.
  auto titles = slide_titles(deck);
  std::erase(titles, "Data (continued)");
  EXPECT_EQ(titles, (std::vector<std::string>{"Grand River technical report", "Overview", "Data", "Performance",
                                              "Figure 1. Hydrograph at the outlet", "Figure 2. Scenario A",
                                              "Figure 3. Scenario B"}));

  const auto& overview = deck.slides[1];
  ASSERT_EQ(overview.size(), 2u);
  EXPECT_EQ(box(overview[0]), kHeading);
  // The body takes the lines it needs from the top of the body box, 0.3 inch a line.
  EXPECT_EQ(box(overview[1]), (std::vector<long long>{kBody[0], kBody[1], kBody[2], 5 * 30 * 9144}));
  EXPECT_EQ(overview[1].paragraphs,
            (std::vector<std::string>{"The model covers the upper basin \u2014 Raven\u2019s HBV-EC.",
                                      "Values in m\u00b3/s are daily means.", "Area: 6800 km\u00b2", "Gauge: \u2014",
                                      "Model type: hbv"}));
  EXPECT_EQ(overview[1].paragraphs, lines(slide_text(doc.sections[0])));

  const auto& table = std::get<Block::Table>(doc.sections[1].blocks[0].content);
  expect_table_over_slides(deck, "Table 1. Data", table.columns, table.rows);

  const Chart* charts[] = {&std::get<Chart>(doc.sections[2].blocks[0].content),
                           &std::get<Chart>(doc.sections[3].blocks[0].content),
                           &std::get<Chart>(doc.sections[3].blocks[1].content)};
  std::set<std::string> pictures;
  const std::size_t first_chart = deck.slides.size() - 3;
  EXPECT_EQ(deck.slides[first_chart - 1][1].paragraphs, std::vector<std::string>{"NSE 0.61 over the whole run."});
  for (std::size_t n = 0; n < 3; ++n) {
    const auto& slide = deck.slides[first_chart + n];
    ASSERT_EQ(slide.size(), 3u);
    EXPECT_EQ(box(slide[0]), kHeading);
    EXPECT_EQ(slide[0].paragraphs, std::vector<std::string>{"Figure " + std::to_string(n + 1) + ". " + charts[n]->title()});
    EXPECT_EQ(slide[1].kind, "picture");
    EXPECT_EQ(box(slide[1]), kPicture);
    EXPECT_EQ(deck.package->part(slide[1].picture), charts[n]->png()) << n;
    pictures.insert(slide[1].picture);
    EXPECT_EQ(box(slide[2]), kChartText);
    EXPECT_EQ(slide[2].paragraphs, (std::vector<std::string>{charts[n]->legend(), charts[n]->caption()}));
  }
  EXPECT_EQ(pictures.size(), 3u);
}

// Each table row takes the height its wrapped cells need, so the frame's height is the
// table's real height; a table longer than the room left goes on over the next slides, none
// of its rows left out, and the line counting the rows to come stands below the table.
// A title too long for one line at 36 pt is shrunk and wrapped inside a box as tall as its
// lines, with the subtitle and the notice each below the one before, all on the slide; a
// short title keeps the box it always had. LibreOffice draws the title's last word above
// the subtitle's first, and that above the notice (the readers' check).
TEST_F(Pptx, LongTitlesFitTheirBoxAboveTheSubtitle) {
  const std::string long_title =
      "Upper Grand River above the Shand Dam with the Conestogo and Irvine tributaries technical report "
      "for the spring freshet study";
  struct Case {
    std::string title;
    bool shrunk;
  };
  for (const auto& c : {Case{"Grand River technical report", false}, Case{long_title, true}}) {
    Document d{c.title, "Grand River \u00b7 hbv \u00b7 generated 2024-05-01 by the modelling team", {}};
    d.notice = "Results are out of date: the model files changed after the last run.";
    pptx(files::env(), d, target());
    const auto deck = read_deck(target());
    const auto& slide = deck.slides.at(0);
    ASSERT_EQ(slide.size(), 3u);
    const auto& [title, subtitle, notice] = std::tie(slide[0], slide[1], slide[2]);
    EXPECT_EQ(title.paragraphs, std::vector<std::string>{c.title});
    if (!c.shrunk) {
      EXPECT_EQ(box(title), kTitle);
      EXPECT_EQ(box(subtitle), kSubtitle);
      continue;
    }
    ASSERT_FALSE(title.sizes.empty());
    EXPECT_LT(title.sizes[0], 3600);
    // At least the lines of its text at the width of an average character (half the size)...
    const double per_line = (title.cx / 9144.0 * 0.72) / (title.sizes[0] / 100.0 * 0.5);
    const double lines = std::ceil(static_cast<double>(text::decode_utf8(c.title).size()) / per_line);
    EXPECT_GE(title.cy, static_cast<long long>(lines * title.sizes[0] / 100.0 * 1.2 / 72 * 914400)) << lines;
    // ... with nothing drawn over it, and all on the slide.
    EXPECT_GE(subtitle.y, title.y + title.cy);
    EXPECT_GE(notice.y, subtitle.y + subtitle.cy);
    EXPECT_LE(notice.y + notice.cy, deck.height);
    keep_for_readers(target(), "long-title.pptx",
                     {{"Upper Grand River", "spring freshet study", "generated 2024-05-01"}, {}, "", {{"study", "modelling"}, {"team", "Results"}}});
  }
}

// A section heading or figure title too long for its box at its size is set smaller, so
// that its lines stay within the box above the slide's body; a short one keeps its size.
TEST_F(Pptx, LongHeadingsAndFigureTitlesShrinkToTheirBox) {
  const std::string long_heading =
      "Water balance of the upper basin above the Shand Dam with the Conestogo and Irvine tributaries and the "
      "Luther Marsh wetland stores";
  Document d{"T", "", {}};
  d.sections.push_back({"a", long_heading, {Block::text("Body text under the heading."), Block::chart(flow_chart(long_heading))}});
  d.sections.push_back({"b", "Overview", {Block::text("Short.")}});
  pptx(files::env(), d, target());
  const auto deck = read_deck(target());
  struct Case {
    std::string title;
    int default_size;
  };
  for (const auto& c : {Case{long_heading, 2800}, Case{"Figure 1. " + long_heading, 2400}, Case{"Overview", 2800}}) {
    const Shape* heading = nullptr;
    for (const auto& slide : deck.slides)
      if (!slide.empty() && slide[0].paragraphs == std::vector<std::string>{c.title}) heading = &slide[0];
    ASSERT_TRUE(heading) << c.title;
    ASSERT_FALSE(heading->sizes.empty());
    const int size = heading->sizes[0];
    if (c.title == "Overview") {
      EXPECT_EQ(size, c.default_size);
      continue;
    }
    EXPECT_LT(size, c.default_size) << c.title;
    // Its lines at the width of an average character (half the size) fit the box.
    const double per_line = (heading->cx / 9144.0 * 0.72) / (size / 100.0 * 0.5);
    const double lines = std::ceil(static_cast<double>(text::decode_utf8(c.title).size()) / per_line);
    EXPECT_LE(lines * size / 100.0 * 1.2 / 72 * 914400, static_cast<double>(heading->cy)) << c.title;
  }
  keep_for_readers(target(), "long-headings.pptx", {{"Luther Marsh wetland stores", "Body text"}, {}, "", {{"stores", "Body"}}});
}

TEST_F(Pptx, TablesGoOnOverSlidesWithTheirHeaderAndTheCountBelowThem) {
  Document d{"Tables", "", {}};
  const std::vector<std::string> header{"Station", "Mean flow", "Remarks"};
  auto short_rows = station_rows(14);
  d.sections.push_back({"fourteen", "Fourteen", {Block::table(header, short_rows, "Stations")}});
  std::vector<std::vector<std::string>> long_rows;
  for (int k = 0; k < 24; ++k)
    long_rows.push_back({"Station " + std::to_string(k), format_number(k * 1.5),
                         k % 3 ? "ok" : "Gap of " + std::to_string(k) + " days filled from the upstream gauge by "
                                        "linear interpolation between the last and next readings; check rowend" +
                                        std::to_string(k)});
  d.sections.push_back({"long", "Long", {Block::text("Before the table."), Block::table(header, long_rows)}});
  d.sections.push_back({"bare", "Bare", {Block::table({}, {{"x"}}), Block::text("after")}});
  pptx(files::env(), d, target());
  keep_for_readers(target(), "tables.pptx",
                   {{"Tables", "Station 13", "Table 2. Long", "more rows on the next slide"},
                    {},
                    "report-pptx-tables",
                    {{"Station", "more"}},
                    4});
  const Deck deck = read_deck(target());
  tolvane::testing::office::expect_sound_package(*deck.package);
  for (const auto& slide : deck.slides)
    for (const auto& shape : slide)
      for (const auto& p : shape.paragraphs) EXPECT_EQ(p.find("PDF or Word"), std::string::npos) << p;

  // Fourteen rows fit one slide: no count.
  ASSERT_EQ(deck.slides[1].size(), 3u);
  EXPECT_EQ(deck.slides[1][1].paragraphs, std::vector<std::string>{"Table 1. Stations"});
  const auto& fourteen = deck.slides[1][2];
  EXPECT_EQ(fourteen.kind, "table");
  ASSERT_EQ(fourteen.cells.size(), 15u);
  EXPECT_EQ(fourteen.cells[0], header);
  EXPECT_EQ(fourteen.cells[14], (std::vector<std::string>{"Station 13", "19.500", "ok"}));
  expect_table_over_slides(deck, "Table 1. Stations", header, short_rows);
  expect_table_over_slides(deck, "Table 2. Long", header, long_rows);

  // The frame is as tall as its rows, and a row whose remark wraps is taller than one line.
  const auto slide = deck.package->xml("ppt/slides/slide3.xml");  // kept: the rows point into it
  const auto rows = slide->select_nodes("//a:tr");
  ASSERT_GT(rows.size(), 2u);
  long long sum = 0;
  for (auto r : rows) sum += r.node().attribute("h").as_llong();
  ASSERT_EQ(deck.slides[2].size(), 5u);  // heading, text, caption, table, count
  const auto& part = deck.slides[2][3];
  EXPECT_EQ(part.kind, "table");
  EXPECT_EQ(part.cy, sum);
  EXPECT_GT(rows[1].node().attribute("h").as_llong(), rows[2].node().attribute("h").as_llong());

  // A table without columns is its rows alone; a short row gets empty cells.
  const auto& bare = deck.slides.back();
  EXPECT_EQ(bare[2].cells, (std::vector<std::vector<std::string>>{{"x"}}));
  EXPECT_EQ(bare[3].paragraphs, std::vector<std::string>{"after"});
}

// A twelve-gauge report's tables: every column at least as wide as its widest number or word
// in the widest font a reader may show, margins included, the columns filling the frame and
// every cell's text whole; LibreOffice shows each number on one line (the readers' check).
TEST_F(Pptx, TableColumnsAreAsWideAsTheirWidestNumber) {
  const auto tables = tolvane::testing::twelve_gauge_tables();
  pptx(files::env(), tables.document, target());
  keep_for_readers(target(), "twelve-gauges.pptx",
                   {{"Nith twelve gauges", "Latitude", "Longitude"}, {}, "", {}, 1, {}, tables.numbers});
  const Deck deck = read_deck(target());
  const std::vector<std::string> captions{"Table 1. Fit by gauge", "Table 2. Forcing stations"};
  for (std::size_t k = 0; k < captions.size(); ++k) {
    const auto& table = std::get<Block::Table>(tables.document.sections[k].blocks[0].content);
    expect_table_over_slides(deck, captions[k], table.columns, table.rows);
  }
  constexpr long long kMargins = 2 * 45720;  // a cell's left and right margins, in EMU
  std::size_t frames = 0;
  for (std::size_t n = 1; n <= deck.slides.size(); ++n) {
    const auto slide = deck.package->xml("ppt/slides/slide" + std::to_string(n) + ".xml");
    for (const auto& found : slide->select_nodes("//p:graphicFrame")) {
      ++frames;
      const auto frame = found.node();
      std::vector<long long> columns;
      for (auto col : frame.select_nodes(".//a:gridCol")) columns.push_back(col.node().attribute("w").as_llong());
      long long sum = 0;
      for (const long long w : columns) sum += w;
      EXPECT_EQ(sum, frame.child("p:xfrm").child("a:ext").attribute("cx").as_llong());
      for (const auto& tr : frame.select_nodes(".//a:tr")) {
        std::size_t c = 0;
        for (auto tc : tr.node().children("a:tc")) {
          const auto run = tc.child("a:txBody").child("a:p").child("a:r");
          const bool bold = std::string(run.child("a:rPr").attribute("b").value()) == "1";
          for (const auto word : text::split_ws(run.child("a:t").text().get())) {
            const double points = detail::substitute_width(text::decode_utf8(word), bold) * 12.0 / 1000;
            EXPECT_LE(static_cast<long long>(std::ceil(points * 12700)) + kMargins, columns.at(c))
                << word << " in column " << c + 1 << " of slide " << n;
          }
          ++c;
        }
      }
    }
  }
  EXPECT_GE(frames, 2u);
}

// A notice stands in a tinted, ruled box as tall as its lines, a subheading in bold goes with
// what follows it.
TEST_F(Pptx, NoticesAndSubheadingsStandApart) {
  Document d{"Notices", "", {}};
  d.notice = "This model has not been run:\nthe results sections below are empty.";
  d.sections.push_back({"performance", "Performance",
                        {Block::notice("No run has finished."), Block::heading("Upstream gauge"), Block::text("Nothing yet.")}});
  pptx(files::env(), d, target());
  keep_for_readers(target(), "notices.pptx", {{"This model has not been run:", "Upstream gauge", "No run has finished."}, {}, ""});
  const Deck deck = read_deck(target());
  ASSERT_EQ(deck.slides.size(), 2u);
  ASSERT_EQ(deck.slides[0].size(), 3u);
  EXPECT_EQ(deck.slides[0][2].paragraphs,
            (std::vector<std::string>{"This model has not been run:", "the results sections below are empty."}));
  EXPECT_EQ(deck.slides[0][2].cy, (2 * 30 + 2 * 14) * 9144);
  const auto& slide = deck.slides[1];
  ASSERT_EQ(slide.size(), 4u);
  EXPECT_EQ(slide[1].paragraphs, std::vector<std::string>{"No run has finished."});
  EXPECT_EQ(slide[2].paragraphs, std::vector<std::string>{"Upstream gauge"});
  EXPECT_EQ(slide[3].y, slide[2].y + slide[2].cy);
  for (const char* part : {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml"}) {
    const auto xml = deck.package->xml(part);
    EXPECT_EQ(xml->select_nodes("//p:sp[p:spPr/a:solidFill/a:srgbClr/@val='FFF3CD']").size(), 1u) << part;
    EXPECT_EQ(xml->select_nodes("//p:sp[p:spPr/a:ln/a:solidFill/a:srgbClr/@val='D89116']").size(), 1u) << part;
  }
  const auto second = deck.package->xml("ppt/slides/slide2.xml");
  EXPECT_STREQ(second->select_node("//a:r[a:t='Upstream gauge']/a:rPr").node().attribute("b").value(), "1");
}

// Titles are larger than the body, and a section longer than a slide goes on over more
// slides, each marked "(continued)", every shape inside its slide: nothing relies on text
// shrinking once the deck is edited.
TEST_F(Pptx, LongSectionsGoOnOverSlidesThatEachFit) {
  Document d{"Long", "sub", {}};
  std::vector<Block> blocks;
  std::string words;
  for (int k = 0; k < 8; ++k) words += " the flow at the outlet rose after the storm";
  for (int k = 0; k < 30; ++k) blocks.push_back(Block::text("Paragraph " + std::to_string(k) + words));
  blocks.push_back(Block::table({"Station", "Mean flow", "Remarks"}, station_rows(14)));
  d.sections.push_back({"warnings", "Warnings", std::move(blocks)});
  pptx(files::env(), d, target());
  keep_for_readers(target(), "long.pptx", {{"Warnings (continued)", "Paragraph 29"}, {}, ""});
  const Deck deck = read_deck(target());
  tolvane::testing::office::expect_sound_package(*deck.package);
  ASSERT_GE(deck.slides.size(), 5u);
  EXPECT_EQ(deck.slides[1][0].paragraphs, std::vector<std::string>{"Warnings"});
  std::vector<std::string> paragraphs;
  for (std::size_t n = 1; n < deck.slides.size(); ++n) {
    if (n > 1) {
      EXPECT_EQ(deck.slides[n][0].paragraphs, std::vector<std::string>{"Warnings (continued)"}) << n;
    }
    for (const auto& shape : deck.slides[n]) {
      EXPECT_LE(shape.y + shape.cy, deck.height) << n;
      EXPECT_LE(shape.x + shape.cx, deck.width) << n;
      if (&shape != &deck.slides[n][0]) {
        EXPECT_LE(shape.y + shape.cy, (130 + 560) * 9144) << n;  // in the body box
      }
      if (shape.kind == "text" && &shape != &deck.slides[n][0])
        for (const auto& p : shape.paragraphs) paragraphs.push_back(p);
    }
  }
  std::erase_if(paragraphs, [](const std::string& p) { return p.starts_with("Table 1. Warnings"); });
  ASSERT_EQ(paragraphs.size(), 30u);  // every paragraph once, in order
  EXPECT_TRUE(paragraphs.back().starts_with("Paragraph 29"));
  EXPECT_EQ(deck.slides.back().back().kind, "table");
  // Sizes: the title 36 pt, headings 28 pt, the body 16 pt, the table 12 pt.
  EXPECT_EQ(deck.slides[0][0].sizes, std::vector<int>{3600});
  EXPECT_EQ(deck.slides[1][0].sizes, std::vector<int>{2800});
  EXPECT_EQ(deck.slides[1][1].sizes.front(), 1600);
  EXPECT_EQ(deck.slides.back().back().sizes.front(), 1200);
}

TEST_F(Pptx, SectionsWithoutTextMakeNoSlide) {
  Document d{"Only charts", "sub", {}};
  d.sections.push_back({"performance", "Performance", {Block::chart(flow_chart("Outlet"))}});
  d.sections.push_back({"blank", "Blank", {Block::text("  \n "), Block::note("")}});
  d.sections.push_back({"empty", "Empty", {}});
  pptx(files::env(), d, target());
  keep_for_readers(target(), "only-charts.pptx", {{"Only charts", "Outlet"}, {}, ""});
  const Deck deck = read_deck(target());
  ASSERT_EQ(deck.slides.size(), 2u);
  EXPECT_EQ(deck.slides[1][0].paragraphs, std::vector<std::string>{"Figure 1. Outlet"});
  EXPECT_EQ(deck.slides[1][1].kind, "picture");

  pptx(files::env(), Document{"No sections", "", {}}, target("empty.pptx"));
  keep_for_readers(target("empty.pptx"), "empty.pptx", {{"No sections"}, {}, ""});
  const Deck empty = read_deck(target("empty.pptx"));
  tolvane::testing::office::expect_sound_package(*empty.package);
  ASSERT_EQ(empty.slides.size(), 1u);
  EXPECT_EQ(empty.slides[0][1].paragraphs, std::vector<std::string>{""});
}

TEST_F(Pptx, TextsKeepTheirLinesAndLoseWhatXmlCannotCarry) {
  Document d{"Deck \x01title", "", {}};
  d.sections.push_back({"warnings", "Warnings", {Block::text("first\r\nsecond\x02"), Block::note("\x1b[31mred")}});
  pptx(files::env(), d, target());
  keep_for_readers(target(), "control-characters.pptx", {{"Deck title", "second"}, {}, ""});
  const Deck deck = read_deck(target());
  tolvane::testing::office::expect_sound_package(*deck.package);
  EXPECT_EQ(deck.slides[0][0].paragraphs, std::vector<std::string>{"Deck title"});
  EXPECT_EQ(deck.slides[1][1].paragraphs, (std::vector<std::string>{"first", "second", "[31mred"}));
}

// The second of three pictures cannot be written: the presentation fails with that error,
// and nothing of it is left but the test's own obstacle.
TEST_F(Pptx, AFailedPictureLeavesNothingBehind) {
  Document d{"Three charts", "", {}};
  d.sections.push_back({"performance", "Performance",
                        {Block::chart(flow_chart("a")), Block::chart(flow_chart("b")), Block::chart(flow_chart("c"))}});
  fs::create_directory(chart_image_path(target(), 1));
  try {
    pptx(files::env(), d, target());
    FAIL() << "the presentation was written";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.text(), "Could not write deck.chart1.png: Is a directory.");
  }
  EXPECT_EQ(folder_names(tmp_.path()), std::vector<std::string>{"deck.chart1.png"});
}

// The pictures are written, then the package cannot be: its error, and no picture left.
TEST_F(Pptx, APackageThatCannotBeWrittenLeavesNoPicture) {
  Document d{"Charts", "", {{"p", "P", {Block::chart(flow_chart("a")), Block::chart(flow_chart("b"))}}}};
  fs::create_directory(target());
  try {
    pptx(files::env(), d, target());
    FAIL() << "a presentation was written over a folder";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Internal);
    EXPECT_FALSE(e.text().empty());
  }
  EXPECT_EQ(folder_names(tmp_.path()), std::vector<std::string>{"deck.pptx"});
  EXPECT_TRUE(fs::is_directory(target()));
}

}  // namespace
