#include "services/report_documents/docx.hpp"

#include "services/report_documents/office_package.hpp"
#include "services/report_documents/pdf_font.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::report_documents {

namespace {

using detail::element;

#define TOLVANE_PARAGRAPH_STYLE(id, name, rest) \
  R"(<w:style w:type="paragraph" w:styleId=")" id R"("><w:name w:val=")" name R"("/>)" rest "</w:style>"

// Word's own defaults for the body: Calibri 11 pt, a little space after each paragraph; the
// built-in title, heading, caption and footer styles (by their built-in names, so that
// Word's navigation pane and table of contents find the headings), a muted note, a
// boxed notice; and the look Word gives a table it inserts ("Table Grid": a thin grid, no
// space after the paragraphs of its cells), which every table of the document takes.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    TOLVANE_PARAGRAPH_STYLE("Title", "Title",
        R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="10"/><w:qFormat/>)"
        R"(<w:pPr><w:keepNext/><w:spacing w:after="60"/></w:pPr><w:rPr><w:b/><w:bCs/><w:color w:val="1F2A36"/>)"
        R"(<w:sz w:val="40"/><w:szCs w:val="40"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Subtitle", "Subtitle",
        R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="11"/><w:qFormat/>)"
        R"(<w:pPr><w:spacing w:after="240"/></w:pPr><w:rPr><w:color w:val="666666"/><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Heading1", "heading 1",
        R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/>)"
        R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr>)"
        R"(<w:rPr><w:b/><w:bCs/><w:color w:val="1F2A36"/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Heading2", "heading 2",
        R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:unhideWhenUsed/><w:qFormat/>)"
        R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="240" w:after="80"/><w:outlineLvl w:val="1"/></w:pPr>)"
        R"(<w:rPr><w:b/><w:bCs/><w:color w:val="1F2A36"/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Caption", "caption",
        R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="35"/><w:unhideWhenUsed/><w:qFormat/>)"
        R"(<w:pPr><w:spacing w:before="60" w:after="60"/></w:pPr>)"
        R"(<w:rPr><w:b/><w:bCs/><w:color w:val="404040"/><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Note", "Note",
        R"(<w:basedOn w:val="Normal"/><w:qFormat/><w:rPr><w:color w:val="666666"/><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Notice", "Notice",
        R"(<w:basedOn w:val="Normal"/><w:qFormat/><w:pPr><w:keepLines/>)"
        R"(<w:pBdr><w:top w:val="single" w:sz="8" w:space="4" w:color="D89116"/><w:left w:val="single" w:sz="8" w:space="4" w:color="D89116"/>)"
        R"(<w:bottom w:val="single" w:sz="8" w:space="4" w:color="D89116"/><w:right w:val="single" w:sz="8" w:space="4" w:color="D89116"/></w:pBdr>)"
        R"(<w:shd w:val="clear" w:color="auto" w:fill="FFF3CD"/><w:spacing w:before="160" w:after="200"/><w:ind w:left="100" w:right="100"/></w:pPr>)"
        R"(<w:rPr><w:b/><w:bCs/><w:color w:val="3A2A00"/></w:rPr>)")
    TOLVANE_PARAGRAPH_STYLE("Footer", "footer",
        R"(<w:basedOn w:val="Normal"/><w:uiPriority w:val="99"/><w:unhideWhenUsed/>)"
        R"(<w:pPr><w:tabs><w:tab w:val="right" w:pos="9906"/></w:tabs><w:spacing w:after="0"/></w:pPr>)"
        R"(<w:rPr><w:color w:val="666666"/><w:sz w:val="16"/><w:szCs w:val="16"/></w:rPr>)")
    R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/>)"
    R"(<w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/></w:style>)"
    R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>)"
    R"(<w:uiPriority w:val="99"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/>)"
    R"(<w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/>)"
    R"(<w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:basedOn w:val="TableNormal"/>)"
    R"(<w:uiPriority w:val="39"/><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>)"
    R"(<w:tblPr><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/><w:left w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/><w:right w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/>)"
    R"(</w:tblBorders><w:tblCellMar><w:top w:w="29" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>)"
    R"(<w:bottom w:w="29" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(<w:style w:type="numbering" w:default="1" w:styleId="NoList"><w:name w:val="No List"/>)"
    R"(<w:uiPriority w:val="99"/><w:semiHidden/><w:unhideWhenUsed/></w:style></w:styles>)";

#undef TOLVANE_PARAGRAPH_STYLE

// Opened in Word's current mode, not as a document of an older version.
constexpr std::string_view kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="720"/><w:compat><w:compatSetting w:name="compatibilityMode" )"
    R"(w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat></w:settings>)";

constexpr const char* kMainType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr const char* kStylesType = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
constexpr const char* kSettingsType = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
constexpr const char* kFooterType = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// An A4 page with the PDF's margins of 50 pt (1000 twentieths of a point) all round; the
// width a table's columns share is the text width between them.
constexpr int kPageWidth = 11906;
constexpr int kPageHeight = 16838;
constexpr int kMargin = 1000;
constexpr int kTableWidth = kPageWidth - 2 * kMargin;
// The size of a table's text, and the space a cell keeps beside it: the table style's
// margins of 108 twips a side and a little more for a reader's rounding.
constexpr float kCellPoints = 9;
constexpr float kCellMarginsTwips = 2 * 108 + 60;
// A table of up to this many rows is kept on one page, as in the PDF; a longer one goes on
// over pages under its repeated header row.
constexpr std::size_t kKeptTableRows = 15;

struct RunLook {
  bool bold = false;
  int half_points = 0;  // 0: the size of the paragraph's style
  const char* colour = nullptr;
};

// The title and subtitle carry their look on their runs as well as in their styles, so that
// a reader that ignores styles still shows them as such.
constexpr RunLook kTitle{true, 40, nullptr};
constexpr RunLook kPlain{};
constexpr RunLook kMuted{false, 18, "666666"};
constexpr RunLook kCell{false, 18, nullptr};
constexpr RunLook kHeaderCell{true, 18, nullptr};

// A paragraph's style (empty: Normal) and whether it keeps with the next paragraph.
struct ParagraphLook {
  const char* style = nullptr;
  bool keep_with_next = false;
};

class DocumentBuilder {
 public:
  DocumentBuilder() {
    auto root = element(doc_, "w:document",
                        {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
                         {"xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
                         {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
                         {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
                         {"xmlns:pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
    body_ = element(root, "w:body");
  }

  void paragraph(std::string_view text, RunLook look, ParagraphLook paragraph_look = {}) {
    run(start_paragraph(body_, paragraph_look), text, look);
  }
  void empty_paragraph(bool keep_with_next = false) { start_paragraph(body_, {nullptr, keep_with_next}); }

  // "Table 2. Fit by gauge": the number as a sequence field that Word can renumber.
  void caption(const Caption& caption) {
    auto p = start_paragraph(body_, {"Caption", true});
    run(p, caption.kind + " ", kPlain);
    field(p, "SEQ " + caption.kind + " \\* ARABIC", std::to_string(caption.number));
    run(p, caption.text.empty() ? "." : ". " + caption.text, kPlain);
  }

  void facts(const Block::Facts& facts) {
    std::vector<std::vector<std::string_view>> rows;
    for (const auto& [label, value] : facts.items) rows.push_back({label, value});
    table(rows, false);
  }

  void table(const Block::Table& table_block, const std::optional<Caption>& table_caption) {
    if (table_caption) caption(*table_caption);
    std::vector<std::vector<std::string_view>> rows;
    rows.emplace_back(table_block.columns.begin(), table_block.columns.end());
    for (const auto& row : table_block.rows) rows.emplace_back(row.begin(), row.end());
    table(rows, true);
  }

  void chart(const Chart& chart, const Caption& figure) {
    std::string png = chart.png();
    // The picture, its numbered caption and its legend stay on one page with the range.
    picture(std::move(png), chart.title());
    caption(figure);
    paragraph(chart.legend(), kMuted, {nullptr, true});
    paragraph(chart.caption(), kMuted);
  }

  std::string finish(std::string_view title, std::string_view footer) {
    auto section = element(body_, "w:sectPr");
    element(section, "w:footerReference", {{"w:type", "default"}, {"r:id", kFooterRel}});
    element(section, "w:pgSz", {{"w:w", std::to_string(kPageWidth)}, {"w:h", std::to_string(kPageHeight)}});
    const std::string margin = std::to_string(kMargin);
    element(section, "w:pgMar",
            {{"w:top", margin}, {"w:right", margin}, {"w:bottom", margin}, {"w:left", margin}, {"w:header", "709"},
             {"w:footer", "709"}, {"w:gutter", "0"}});
    detail::Package package;
    detail::add_package_parts(package, "word/document.xml", kMainType,
                              {{"/word/styles.xml", kStylesType},
                               {"/word/settings.xml", kSettingsType},
                               {"/word/footer1.xml", kFooterType}},
                              title);
    package.add_xml("word/document.xml", doc_);
    package.add_xml("word/styles.xml", std::string(kStyles));
    package.add_xml("word/settings.xml", std::string(kSettings));
    package.add_xml("word/footer1.xml", footer_part(footer));
    std::vector<detail::Relationship> rels{{"rId1", detail::relationship_type("styles"), "styles.xml"},
                                           {kSettingsRel, detail::relationship_type("settings"), "settings.xml"},
                                           {kFooterRel, detail::relationship_type("footer"), "footer1.xml"}};
    for (std::size_t n = 0; n < pictures_.size(); ++n)
      rels.push_back({picture_rel(n), detail::relationship_type("image"), "media/" + media_name(n)});
    package.add_xml("word/_rels/document.xml.rels", detail::relationships_part(rels));
    for (std::size_t n = 0; n < pictures_.size(); ++n)
      package.add_png("word/media/" + media_name(n), std::move(pictures_[n]));
    return package.finish_bytes();
  }

 private:
  static constexpr const char* kSettingsRel = "rIdSettings";
  static constexpr const char* kFooterRel = "rIdFooter";

  static pugi::xml_node start_paragraph(pugi::xml_node parent, ParagraphLook look) {
    auto p = element(parent, "w:p");
    if (look.style || look.keep_with_next) {
      auto props = element(p, "w:pPr");
      if (look.style) element(props, "w:pStyle", {{"w:val", look.style}});
      if (look.keep_with_next) element(props, "w:keepNext");
    }
    return p;
  }

  // A field with the result shown until Word computes it anew.
  static void field(pugi::xml_node paragraph, std::string_view instruction, std::string_view result) {
    element(element(paragraph, "w:r"), "w:fldChar", {{"w:fldCharType", "begin"}});
    detail::set_text(element(element(paragraph, "w:r"), "w:instrText", {{"xml:space", "preserve"}}),
                     " " + std::string(instruction) + " ");
    element(element(paragraph, "w:r"), "w:fldChar", {{"w:fldCharType", "separate"}});
    run(paragraph, result, kPlain);
    element(element(paragraph, "w:r"), "w:fldChar", {{"w:fldCharType", "end"}});
  }

  // The footer of every page: the footer text, and at the right margin "Page n of m".
  static std::string footer_part(std::string_view footer) {
    pugi::xml_document doc;
    auto root = element(doc, "w:ftr",
                        {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
                         {"xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}});
    auto p = start_paragraph(root, {"Footer", false});
    if (!footer.empty()) run(p, footer, kPlain);
    element(element(p, "w:r"), "w:tab");
    run(p, "Page ", kPlain);
    field(p, "PAGE", "1");
    run(p, " of ", kPlain);
    field(p, "NUMPAGES", "1");
    return detail::xml_part(doc);
  }

  static std::string picture_rel(std::size_t n) { return "rId" + std::to_string(n + 2); }
  static std::string media_name(std::size_t n) { return "image" + std::to_string(n + 1) + ".png"; }

  static void run(pugi::xml_node paragraph, std::string_view text, RunLook look) {
    auto r = element(paragraph, "w:r");
    if (look.bold || look.half_points || look.colour) {
      auto props = element(r, "w:rPr");
      if (look.bold) {
        element(props, "w:b");
        element(props, "w:bCs");
      }
      if (look.colour) element(props, "w:color", {{"w:val", look.colour}});
      if (look.half_points) {
        const std::string size = std::to_string(look.half_points);
        element(props, "w:sz", {{"w:val", size}});
        element(props, "w:szCs", {{"w:val", size}});
      }
    }
    // Each line feed a line break within the paragraph.
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      if (start > 0) element(r, "w:br");
      detail::set_text(element(r, "w:t", {{"xml:space", "preserve"}}),
                       text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // Columns as wide as their widest word or number in the widest font a reader may show for
  // Calibri: no reader splits a number. The widths add up to the table width.
  static std::vector<int> column_widths(const std::vector<std::vector<std::string_view>>& rows, std::size_t columns,
                                        bool header_row) {
    const auto measure = [](std::string_view text, bool header) {
      return detail::substitute_width(text::decode_utf8(text), header) * kCellPoints * 20 / 1000;
    };
    const auto needs = report_documents::column_needs(rows, columns, header_row, kCellMarginsTwips, measure);
    std::vector<int> widths;
    int used = 0;
    const auto fitted = fit_columns(needs, static_cast<float>(kTableWidth));
    for (std::size_t c = 0; c < fitted.size(); ++c) {
      widths.push_back(c + 1 == fitted.size() ? kTableWidth - used : static_cast<int>(fitted[c]));
      used += widths.back();
    }
    return widths;
  }

  // Rows keep their own number of cells; a short table's rows each keep with the next. A row
  // without cells is left out, and a table left
  // without rows is not written: Word refuses a document holding either.
  void table(const std::vector<std::vector<std::string_view>>& rows, bool bold_first_row) {
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    auto tbl = element(body_, "w:tbl");
    auto props = element(tbl, "w:tblPr");
    element(props, "w:tblStyle", {{"w:val", "TableGrid"}});
    element(props, "w:tblW", {{"w:w", std::to_string(kTableWidth)}, {"w:type", "dxa"}});
    const auto widths = column_widths(rows, columns, bold_first_row);
    auto grid = element(tbl, "w:tblGrid");
    for (int w : widths) element(grid, "w:gridCol", {{"w:w", std::to_string(w)}});
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].empty()) continue;
      auto tr = element(tbl, "w:tr");
      // No row is split over two pages, and the header row starts every page of the table.
      auto row_props = element(tr, "w:trPr");
      element(row_props, "w:cantSplit");
      const bool header = bold_first_row && r == 0;
      if (header) element(row_props, "w:tblHeader");
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        auto tc = element(tr, "w:tc");
        element(element(tc, "w:tcPr"), "w:tcW", {{"w:w", std::to_string(widths[c])}, {"w:type", "dxa"}});
        auto p = element(tc, "w:p");
        const bool keep_together = rows.size() <= kKeptTableRows && r + 1 < rows.size();
        if (header || keep_together) element(element(p, "w:pPr"), "w:keepNext");
        run(p, rows[r][c], header ? kHeaderCell : kCell);
      }
    }
  }

  void picture(std::string png, std::string_view name) {
    const std::size_t n = pictures_.size();
    pictures_.push_back(std::move(png));
    const std::string id = std::to_string(n + 1);
    const std::string cx = std::to_string(kDocxPictureWidth);
    const std::string cy = std::to_string(kDocxPictureHeight);
    auto p = element(body_, "w:p");
    element(element(p, "w:pPr"), "w:keepNext");
    auto drawing = element(element(p, "w:r"), "w:drawing");
    auto inline_ = element(drawing, "wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
    element(inline_, "wp:extent", {{"cx", cx}, {"cy", cy}});
    element(inline_, "wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}});
    const std::string safe_name = detail::xml_text(name);
    element(inline_, "wp:docPr", {{"id", id}, {"name", "Chart " + id}, {"descr", safe_name}});
    element(element(inline_, "wp:cNvGraphicFramePr"), "a:graphicFrameLocks", {{"noChangeAspect", "1"}});
    auto data = element(element(inline_, "a:graphic"), "a:graphicData",
                        {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
    auto pic = element(data, "pic:pic");
    auto nv = element(pic, "pic:nvPicPr");
    element(nv, "pic:cNvPr", {{"id", id}, {"name", media_name(n)}});
    element(nv, "pic:cNvPicPr");
    auto fill = element(pic, "pic:blipFill");
    element(fill, "a:blip", {{"r:embed", picture_rel(n)}});
    element(element(fill, "a:stretch"), "a:fillRect");
    auto shape = element(pic, "pic:spPr");
    auto xfrm = element(shape, "a:xfrm");
    element(xfrm, "a:off", {{"x", "0"}, {"y", "0"}});
    element(xfrm, "a:ext", {{"cx", cx}, {"cy", cy}});
    element(element(shape, "a:prstGeom", {{"prst", "rect"}}), "a:avLst");
  }

  pugi::xml_document doc_;
  pugi::xml_node body_;
  std::vector<std::string> pictures_;
};

struct BlockWriter {
  DocumentBuilder& out;
  Captions& captions;
  const Section& section;
  void operator()(const Block::Text& b) const { out.paragraph(b.text, kPlain); }
  void operator()(const Block::Note& b) const { out.paragraph(b.text, kPlain, {"Note"}); }
  void operator()(const Block::Facts& b) const { out.facts(b); }
  void operator()(const Block::Table& b) const { out.table(b, captions.table(b, section)); }
  void operator()(const Chart& c) const { out.chart(c, captions.figure(c)); }
  void operator()(const Block::Heading& b) const { out.paragraph(b.text, kPlain, {"Heading2"}); }
  void operator()(const Block::Notice& b) const { out.paragraph(b.text, kPlain, {"Notice"}); }
};

}  // namespace

std::string docx(const Document& document) {
  DocumentBuilder out;
  out.paragraph(document.title, kTitle, {"Title", true});
  out.paragraph(document.subtitle, kMuted, {"Subtitle"});
  if (!document.notice.empty()) out.paragraph(document.notice, kPlain, {"Notice"});
  Captions captions;
  for (const auto& section : document.sections) {
    out.paragraph(section.heading, kPlain, {"Heading1"});
    for (std::size_t k = 0; k < section.blocks.size(); ++k) {
      const auto& block = section.blocks[k];
      // A lead-in keeps with the table or chart it introduces, through the line after it.
      const bool lead_in = leads_in(section.blocks, k);
      if (lead_in) out.paragraph(std::get<Block::Text>(block.content).text, kPlain, {nullptr, true});
      else std::visit(BlockWriter{out, captions, section}, block.content);
      // A subheading keeps with what follows it; everything else is set apart by a line.
      if (!std::holds_alternative<Block::Heading>(block.content)) out.empty_paragraph(lead_in);
    }
  }
  return out.finish(document.title, document.footer);
}

}  // namespace tolvane::report_documents
