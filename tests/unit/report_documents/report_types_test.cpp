// Report request bodies as the strict body reader takes them, and the format and type
// look-ups.
#include "services/report_documents/report_types.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::report_documents;

namespace {

// Parses the text against the shape's type, then lets the same shape turn the checked JSON value
// into a Body. Meant for bodies that must be accepted; refused ones go through refusal.
template <class Body>
Body read(std::string_view text) {
  auto r = body::read_json(text, body::shape_of<Body>().type());
  // ADD_FAILURE records the reader's message but does not return. On a refused body the std::get
  // below then throws std::bad_variant_access and ends the test, so this message is what tells
  // which text failed and why.
  if (auto* e = std::get_if<body::Error>(&r)) ADD_FAILURE() << text << " -> " << e->display();
  return body::shape_of<Body>().read(std::get<json::value>(r));
}

// "path: message" of a refused body (no position), or "accepted".
std::string refusal(std::string_view text, const body::Type& type) {
  // The type is a parameter rather than a template argument, so one table of cases can mix both
  // request types.
  auto r = body::read_json(text, type);
  const auto* e = std::get_if<body::Error>(&r);
  if (!e) return "accepted";
  // A value of the wrong kind carries its path, as in "sections[1]: invalid type: ...". A missing
  // or repeated top-level field has an empty path, and the message stands alone without a leading
  // colon.
  return (e->path.empty() ? "" : e->path + ": ") + e->message;
}

}  // namespace

TEST(ReportRequest, OnlyProjectAndFormatTakeEveryDefault) {
  const auto r = read<ReportRequest>(R"({"project_id": "p1", "format": "md"})");
  EXPECT_EQ(r.project_id, "p1");
  EXPECT_EQ(r.format, Format::Markdown);
  EXPECT_EQ(r.format.extension(), "md");
  EXPECT_EQ(r.report_type, ReportType::Technical);
  // Absent sections stay unset, which is distinct from an empty list.
  EXPECT_FALSE(r.sections.has_value());
  EXPECT_FALSE(r.title.has_value());
  EXPECT_TRUE(r.options.include_charts);
  EXPECT_TRUE(r.options.include_tables);
  EXPECT_TRUE(r.options.chart_colors.empty());
  EXPECT_FALSE(r.sensitivity.has_value());
}

TEST(ReportRequest, ReadsEveryField) {
  const auto r = read<ReportRequest>(R"({"project_id": "p", "format": "pptx", "report_type": "executive",
      "sections": ["overview", "data"], "title": "  Basin ", "theme": "dark",
      "options": {"include_charts": false, "chart_colors": ["#112233"]}, "sensitivity": {"method": "morris"}})");
  EXPECT_EQ(r.format, Format::Pptx);
  EXPECT_EQ(r.report_type, ReportType::Executive);
  EXPECT_EQ(r.sections, (std::vector<std::string>{"overview", "data"}));
  // The title keeps its surrounding spaces: reading does not trim it.
  EXPECT_EQ(r.title, "  Basin ");
  EXPECT_FALSE(r.options.include_charts);
  // The options given here leave out include_tables, so defaults apply field by field and not only
  // when the whole object is absent.
  EXPECT_TRUE(r.options.include_tables);
  EXPECT_EQ(r.options.chart_colors, std::vector<std::string>{"#112233"});
  ASSERT_TRUE(r.sensitivity.has_value());
  EXPECT_EQ(r.sensitivity->at("method"), "morris");
}

TEST(ReportRequest, NullEmptyAndAbsentOptionalFields) {
  // Each fragment brings its own leading comma and is spliced in before the closing brace, so the
  // empty one leaves a valid body with no options at all.
  for (const char* options : {R"(, "options": null)", R"(, "options": {})", ""}) {
    const auto r = read<ReportRequest>(std::string(R"({"project_id": "p", "format": "pdf")") + options + "}");
    EXPECT_TRUE(r.options.include_charts && r.options.include_tables && r.options.chart_colors.empty()) << options;
  }
  // An explicit empty list is kept as a list with no entries, while null on the next line reads as
  // unset. An unset optional would compare unequal to the empty vector.
  EXPECT_EQ(read<ReportRequest>(R"({"project_id": "p", "format": "pdf", "sections": []})").sections,
            std::vector<std::string>{});
  EXPECT_FALSE(read<ReportRequest>(R"({"project_id": "p", "format": "pdf", "sections": null})").sections);
  EXPECT_FALSE(read<ReportRequest>(R"({"project_id": "p", "format": "pdf", "title": null})").title);
  // A sensitivity value that is not an object counts as absent.
  EXPECT_FALSE(read<ReportRequest>(R"({"project_id": "p", "format": "pdf", "sensitivity": [1]})").sensitivity);
  EXPECT_FALSE(read<PreviewRequest>(R"({"project_id": "p", "sensitivity": 5})").sensitivity);
}

// Null is not treated alike everywhere: options, sections and title take it as absent, but format
// and report_type refuse it, even though report_type may be left out.
TEST(ReportRequest, RefusalsNameTheFieldAndTheReadersMessage) {
  const auto& generate = body::shape_of<ReportRequest>().type();
  const auto& preview = body::shape_of<PreviewRequest>().type();
  // Both `markdown` and `md` are accepted names for the one Markdown format. Matching is exact, so
  // other letter case or a trailing space is refused with this same list.
  const std::string formats = "expected one of `pdf`, `docx`, `pptx`, `markdown`, `md`";
  struct {
    const char* body;
    // A reference, so generate and preview must outlive the table.
    const body::Type& type;
    std::string refusal;
  } cases[] = {
      {R"({"format": "pdf"})", generate, "missing field `project_id`"},
      {R"({"project_id": "p"})", generate, "missing field `format`"},
      {R"({"project_id": "p", "format": "MD"})", generate, "format: unknown variant `MD`, " + formats},
      {R"({"project_id": "p", "format": "Pdf"})", generate, "format: unknown variant `Pdf`, " + formats},
      {R"({"project_id": "p", "format": "pdf "})", generate, "format: unknown variant `pdf `, " + formats},
      // A variant name read as null stops the reader as it would on a missing value.
      {R"({"project_id": "p", "format": null})", generate, "format: expected value"},
      {R"({"project_id": "p", "format": "pdf", "report_type": "summary"})", generate,
       "report_type: unknown variant `summary`, expected one of `technical`, `calibration`, `executive`"},
      {R"({"project_id": "p", "report_type": null})", preview, "report_type: expected value"},
      {R"({"project_id": "p", "title": "a", "title": "b"})", preview, "duplicate field `title`"},
      {R"("report")", generate, "invalid type: string \"report\", expected struct ReportRequest"},
      {R"(null)", preview, "invalid type: null, expected struct PreviewRequest"},
      {R"({"project_id": "p", "options": 3})", preview,
       "options: invalid type: integer `3`, expected struct ReportOptions"},
      {R"({"project_id": "p", "sections": ["overview", 2]})", preview,
       "sections[1]: invalid type: integer `2`, expected a string"},
      {R"({"project_id": "p", "options": {"chart_colors": "#fff"}})", preview,
       "options.chart_colors: invalid type: string \"#fff\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.body, c.type), c.refusal) << c.body;
}

TEST(ReportRequest, PreviewTakesTheSameFieldsWithoutFormat) {
  // The format value here would be refused in a ReportRequest. A preview has no such field, so the
  // key is skipped with its value unchecked.
  const auto r = read<PreviewRequest>(R"({"project_id": "p", "format": "not read", "report_type": "calibration"})");
  EXPECT_EQ(r.project_id, "p");
  EXPECT_EQ(r.report_type, ReportType::Calibration);
}

TEST(ReportListQuery, ReadsTheOptionalProjectOnce) {
  // The unknown key `other` is ignored, not refused.
  auto ok = body::read_query("project_id=abc&other=1", body::shape_of<ReportListQuery>().type());
  ASSERT_TRUE(std::holds_alternative<json::value>(ok));
  EXPECT_EQ(body::shape_of<ReportListQuery>().read(std::get<json::value>(ok)).project_id, "abc");
  auto none = body::read_query("", body::shape_of<ReportListQuery>().type());
  ASSERT_TRUE(std::holds_alternative<json::value>(none));
  EXPECT_FALSE(body::shape_of<ReportListQuery>().read(std::get<json::value>(none)).project_id);
  // A repeated key is an error; neither the first nor the last value wins.
  auto twice = body::read_query("project_id=a&project_id=b", body::shape_of<ReportListQuery>().type());
  ASSERT_TRUE(std::holds_alternative<body::Error>(twice));
  EXPECT_EQ(std::get<body::Error>(twice).message, "duplicate field `project_id`");
}

// What counts is the text after the last dot, with something before that dot. "..md" has "." in
// front and is Markdown, while ".md" has nothing in front and gives no format. "a.markdown" gives
// none either, although a request body accepts that name.
TEST(Format, FromFilenameTakesOnlyTheExactLastExtension) {
  struct {
    const char* name;
    std::optional<Format> format;
  } cases[] = {
      {"basin-technical-report-1a2b3c4d.pdf", Format::Pdf},
      {"a.docx", Format::Docx},
      {"a.pptx", Format::Pptx},
      {"a.md", Format::Markdown},
      {"archive.tar.md", Format::Markdown},
      {"..md", Format::Markdown},
      {"a.PDF", std::nullopt},
      {"a.markdown", std::nullopt},
      {".md", std::nullopt},
      {"md", std::nullopt},
      {"a.", std::nullopt},
      {"a.pdf.tmp", std::nullopt},
      {".a.pptx.chart0.png", std::nullopt},
      {"a.\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::from_filename(c.name), c.format) << c.name;
}

TEST(ReportType, KeysLabelsAndDefaultSectionsInListingOrder) {
  // Vector equality also checks order, so reordering all() fails here.
  std::vector<std::string> keys;
  for (ReportType t : ReportType::all()) keys.emplace_back(t.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"technical", "calibration", "executive"}));
  EXPECT_EQ(ReportType(ReportType::Technical).label(), "Technical report");
  EXPECT_EQ(ReportType(ReportType::Calibration).label(), "Calibration report");
  EXPECT_EQ(ReportType(ReportType::Executive).label(), "Executive summary");
  // The shorter lists below leave sections out but keep this relative order.
  EXPECT_EQ(ReportType(ReportType::Technical).default_sections(),
            (std::vector<std::string>{"overview", "data", "performance", "water_balance", "calibration", "sensitivity",
                                      "scenarios", "warnings"}));
  EXPECT_EQ(ReportType(ReportType::Calibration).default_sections(),
            (std::vector<std::string>{"overview", "performance", "calibration", "sensitivity", "warnings"}));
  EXPECT_EQ(ReportType(ReportType::Executive).default_sections(),
            (std::vector<std::string>{"overview", "performance", "water_balance"}));
}
