#include "services/report_documents/pptx.hpp"

#include "core/text.hpp"
#include "services/report_documents/chart_image.hpp"
#include "services/report_documents/office_package.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pdf_font.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

namespace tolvane::report_documents {

namespace {

using detail::element;
using detail::emu_from_hundredths;

constexpr const char* kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";

#define TOLVANE_PML_NS                                                            \
  R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"           \
  R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")" \
  R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
#define TOLVANE_XML_HEAD R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n"
#define TOLVANE_EMPTY_TREE                                                                          \
  R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"       \
  R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"          \
  R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree>)"
// Text in the theme's body font and first text colour, 18 pt at every level.
#define TOLVANE_TEXT_LEVELS                                                                                  \
  R"(<a:lvl1pPr marL="0" algn="l" defTabSz="914400" rtl="0" eaLnBrk="1" latinLnBrk="0" hangingPunct="1">)" \
  R"(<a:defRPr sz="1800" kern="1200"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill>)"                 \
  R"(<a:latin typeface="+mn-lt"/><a:ea typeface="+mn-ea"/><a:cs typeface="+mn-cs"/></a:defRPr></a:lvl1pPr>)"

constexpr std::string_view kMaster =
    TOLVANE_XML_HEAD R"(<p:sldMaster)" TOLVANE_PML_NS R"(>)"
    R"(<p:cSld><p:bg><p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)"
    TOLVANE_EMPTY_TREE R"(</p:cSld>)"
    R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3")"
    R"( accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
    R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
    R"(<p:txStyles><p:titleStyle>)" TOLVANE_TEXT_LEVELS R"(</p:titleStyle><p:bodyStyle>)" TOLVANE_TEXT_LEVELS
    R"(</p:bodyStyle><p:otherStyle>)" TOLVANE_TEXT_LEVELS R"(</p:otherStyle></p:txStyles></p:sldMaster>)";

constexpr std::string_view kLayout =
    TOLVANE_XML_HEAD R"(<p:sldLayout)" TOLVANE_PML_NS R"( type="blank" preserve="1">)"
    R"(<p:cSld name="Blank">)" TOLVANE_EMPTY_TREE R"(</p:cSld>)"
    R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)";

#define TOLVANE_FONTS R"(<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>)"
#define TOLVANE_PH_FILL R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)"
#define TOLVANE_LINE(w) \
  R"(<a:ln w=")" w R"(" cap="flat" cmpd="sng" algn="ctr">)" TOLVANE_PH_FILL R"(<a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)"

// A whole theme: the colours of the report charts as accents, Calibri throughout, and plain
// fills, lines and effects.
constexpr std::string_view kTheme =
    TOLVANE_XML_HEAD R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Tolvane">)"
    R"(<a:themeElements><a:clrScheme name="Tolvane">)"
    R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)"
    R"(<a:dk2><a:srgbClr val="1F2A36"/></a:dk2><a:lt2><a:srgbClr val="E7ECEF"/></a:lt2>)"
    R"(<a:accent1><a:srgbClr val="2A78D6"/></a:accent1><a:accent2><a:srgbClr val="EB6834"/></a:accent2>)"
    R"(<a:accent3><a:srgbClr val="1BAF7A"/></a:accent3><a:accent4><a:srgbClr val="EDA100"/></a:accent4>)"
    R"(<a:accent5><a:srgbClr val="E87BA4"/></a:accent5><a:accent6><a:srgbClr val="3F4650"/></a:accent6>)"
    R"(<a:hlink><a:srgbClr val="2A78D6"/></a:hlink><a:folHlink><a:srgbClr val="7A5CA8"/></a:folHlink></a:clrScheme>)"
    R"(<a:fontScheme name="Tolvane"><a:majorFont>)" TOLVANE_FONTS R"(</a:majorFont><a:minorFont>)" TOLVANE_FONTS
    R"(</a:minorFont></a:fontScheme>)"
    R"(<a:fmtScheme name="Tolvane"><a:fillStyleLst>)" TOLVANE_PH_FILL TOLVANE_PH_FILL TOLVANE_PH_FILL
    R"(</a:fillStyleLst><a:lnStyleLst>)" TOLVANE_LINE("6350") TOLVANE_LINE("12700") TOLVANE_LINE("19050")
    R"(</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>)"
    R"(</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>)"
    R"(<a:bgFillStyleLst>)" TOLVANE_PH_FILL TOLVANE_PH_FILL TOLVANE_PH_FILL R"(</a:bgFillStyleLst></a:fmtScheme>)"
    R"(</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>)";

constexpr std::string_view kPresentationProperties = TOLVANE_XML_HEAD R"(<p:presentationPr)" TOLVANE_PML_NS R"(/>)";
constexpr std::string_view kViewProperties = TOLVANE_XML_HEAD R"(<p:viewPr)" TOLVANE_PML_NS R"(/>)";
constexpr std::string_view kTableStyles =
    TOLVANE_XML_HEAD R"(<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>)";
constexpr std::string_view kTextLevels = TOLVANE_TEXT_LEVELS;

#undef TOLVANE_LINE
#undef TOLVANE_PH_FILL
#undef TOLVANE_FONTS
#undef TOLVANE_TEXT_LEVELS
#undef TOLVANE_EMPTY_TREE
#undef TOLVANE_XML_HEAD
#undef TOLVANE_PML_NS

constexpr const char* kPresentationType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
std::string presentation_type(std::string_view part) {
  return "application/vnd.openxmlformats-officedocument.presentationml." + std::string(part) + "+xml";
}

// Boxes in hundredths of an inch from the slide's top-left corner.
struct Box {
  int left, top, width, height;
};
constexpr Box kTitleBox{60, 240, 880, 100};
constexpr Box kSubtitleBox{60, 340, 880, 80};
constexpr Box kNoticeBox{60, 440, 880, 0};  // its height: its text's
constexpr Box kHeadingBox{55, 40, 890, 80};
constexpr Box kBodyBox{55, 130, 890, 560};
constexpr Box kChartTitleBox{55, 40, 890, 80};
constexpr Box kPictureBox{55, 130, 890, 410};
constexpr Box kChartTextBox{55, 550, 890, 90};

// Sizes in hundredths of a point: titles well above the body.
constexpr int kTitleSize = 3600;
constexpr int kSubtitleSize = 1800;
constexpr int kHeadingSize = 2800;
constexpr int kBodySize = 1600;
constexpr int kChartTitleSize = 2400;
constexpr int kChartTextSize = 1200;
constexpr int kTableSize = 1200;
// Heights in hundredths of an inch: a body line of 16 pt (with its spacing), a table row of
// 12 pt; a body line holds about this many characters across the box.
constexpr int kLineHeight = 30;
constexpr int kTableRowHeight = 26;
constexpr std::size_t kLineCharacters = 72;
constexpr int kGap = 14;

constexpr int kCaptionSize = 1200;
constexpr int kCaptionHeight = 26;
// A table cell's line of 12 pt, and the cell's margins above and below it.
constexpr int kCellLineHeight = 20;
constexpr int kCellPadding = 6;
// A cell's margins left and right (0.05 in each, as the table writes them), and room for a
// reader's font a little wider than the one measured, in hundredths of an inch.
constexpr float kCellMargins = 10;
constexpr float kCellSlack = 4;

// The lines a text takes in the body box once wrapped.
int wrapped_lines(const std::string& text) {
  const std::size_t n = text::decode_utf8(text).size();
  return static_cast<int>(std::max<std::size_t>(1, (n + kLineCharacters - 1) / kLineCharacters));
}

// The lines a text takes across a box at a size (hundredths of a point), measured in the
// widest font a reader may show; the box loses a tenth of an inch a side to its insets.
int lines_across(std::string_view text, int box_width, int size, bool bold) {
  const float points = static_cast<float>(size) / 100;
  const auto measure = [&](std::u32string_view chars) { return detail::substitute_width(chars, bold) * points / 1000; };
  return static_cast<int>(wrap(text, static_cast<float>(box_width - 20) * 0.72f, measure).size());
}

// The height of lines at a size: 1.2 times the size each, and the box's insets of 0.05 in
// above and below (hundredths of an inch).
int lines_height(int lines, int size) {
  return static_cast<int>(std::ceil(static_cast<float>(lines) * static_cast<float>(size) / 100 * 1.2f / 0.72f)) + 10;
}

// A title slide's text: the size it is set in (hundredths of a point) and the height of its
// box (hundredths of an inch).
struct FittedText {
  int size = 0;
  int height = 0;
};

// The text shrunk step by step until it takes at most two lines across the title box (at
// the smallest size it wraps to as many as it needs); its box at least `least` high.
FittedText fit_title_text(std::string_view text, std::initializer_list<int> sizes, bool bold, int least) {
  FittedText out;
  for (int size : sizes) {
    const int lines = lines_across(text, kTitleBox.width, size, bold);
    out = {size, std::max(least, lines_height(lines, size))};
    if (lines <= 2) break;
  }
  return out;
}

// The largest of the sizes at which the text's lines fit the box, else the smallest: a
// slide's heading never runs into the body under it.
int size_to_fit(std::string_view text, Box box, std::initializer_list<int> sizes, bool bold) {
  int out = 0;
  for (int size : sizes) {
    out = size;
    if (lines_height(lines_across(text, box.width, size, bold), size) <= box.height) break;
  }
  return out;
}

// What a section's slides are made of: lines of text, a notice, a subheading, or a table's
// rows (its header first) under its caption.
struct SlidePiece {
  enum class Kind { Text, Notice, Subheading, Table } kind = Kind::Text;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> table;
  bool header = false;  // the table's first row is its header
  std::string caption;  // "Table 2. Fit by gauge"
};

struct SlidePieces {
  std::vector<SlidePiece>& pieces;
  Captions& captions;
  const Section& section;
  std::vector<std::string>& text() {
    if (pieces.empty() || pieces.back().kind != SlidePiece::Kind::Text) pieces.emplace_back();
    return pieces.back().lines;
  }
  void operator()(const Block::Text& b) { text().push_back(b.text); }
  void operator()(const Block::Note& b) { text().push_back(b.text); }
  void operator()(const Block::Facts& b) {
    for (const auto& [label, value] : b.items) text().push_back(label + ": " + value);
  }
  void operator()(const Block::Table& b) {
    SlidePiece piece{SlidePiece::Kind::Table};
    piece.header = !b.columns.empty();
    if (piece.header) piece.table.push_back(b.columns);
    for (const auto& row : b.rows)
      if (!row.empty()) piece.table.push_back(row);
    if (piece.table.empty()) return;
    if (const auto caption = captions.table(b, section)) piece.caption = caption->full();
    pieces.push_back(std::move(piece));
  }
  void operator()(const Chart&) {}
  void operator()(const Block::Heading& b) { pieces.push_back({SlidePiece::Kind::Subheading, {b.text}}); }
  void operator()(const Block::Notice& b) { pieces.push_back({SlidePiece::Kind::Notice, {b.text}}); }
};

// The height of texts in the body box, each line feed starting a line.
int text_height(const std::vector<std::string>& texts) {
  int n = 0;
  for (const auto& t : texts)
    for (const auto& line : text::split(t, '\n')) n += wrapped_lines(std::string(line));
  return kLineHeight * n;
}

// A cell text's width in hundredths of an inch at the table's size, in the widest font a
// reader may show; the header row is bold.
float cell_width(std::u32string_view text, bool header) {
  return detail::substitute_width(text, header) * (kTableSize / 100.0f) / 1000 / 0.72f;
}

// Columns as wide as their widest word or number: no reader splits a number. What is left
// goes to the columns whose texts wrap; the widths add up to the width.
std::vector<int> column_widths(const std::vector<std::vector<std::string>>& rows, bool header_row, int width) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::vector<std::string_view>> views;
  views.reserve(rows.size());
  for (const auto& row : rows) views.emplace_back(row.begin(), row.end());
  const auto measure = [](std::string_view text, bool header) { return cell_width(text::decode_utf8(text), header); };
  const auto needs = column_needs(views, columns, header_row, kCellMargins + kCellSlack, measure);
  std::vector<int> widths;
  int used = 0;
  const auto fitted = fit_columns(needs, static_cast<float>(width));
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    widths.push_back(c + 1 == fitted.size() ? width - used : static_cast<int>(fitted[c]));
    used += widths.back();
  }
  return widths;
}

// A row's height once its cells wrap in their columns, measured as the widths were: the row
// as tall as its tallest cell.
int row_height(const std::vector<std::string>& row, bool header, const std::vector<int>& widths) {
  int lines = 1;
  const auto measure = [header](std::u32string_view chars) { return cell_width(chars, header); };
  for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
    const float room = static_cast<float>(widths[c]) - kCellMargins - kCellSlack;
    lines = std::max(lines, static_cast<int>(wrap(row[c], room, measure).size()));
  }
  return kCellLineHeight * lines + kCellPadding;
}

// One slide's XML; it stays where it was made (its nodes point into it).
class Slide {
 public:
  Slide(const Slide&) = delete;
  Slide& operator=(const Slide&) = delete;
  Slide() {
    auto root = element(doc_, "p:sld", {{"xmlns:a", kNsA}, {"xmlns:r", kNsR}, {"xmlns:p", kNsP}});
    tree_ = element(element(root, "p:cSld"), "p:spTree");
    auto group = element(tree_, "p:nvGrpSpPr");
    element(group, "p:cNvPr", {{"id", "1"}, {"name", ""}});
    element(group, "p:cNvGrpSpPr");
    element(group, "p:nvPr");
    auto xfrm = element(element(tree_, "p:grpSpPr"), "a:xfrm");
    element(xfrm, "a:off", {{"x", "0"}, {"y", "0"}});
    element(xfrm, "a:ext", {{"cx", "0"}, {"cy", "0"}});
    element(xfrm, "a:chOff", {{"x", "0"}, {"y", "0"}});
    element(xfrm, "a:chExt", {{"cx", "0"}, {"cy", "0"}});
    element(element(root, "p:clrMapOvr"), "a:masterClrMapping");
  }

  // A text box of wrapped lines, one paragraph per line of the text, in `size` hundredths of
  // a point (bold for titles). The text is laid out to fit, so nothing shrinks it.
  // A notice's box is filled and ruled in its colours.
  void text_box(Box box, std::string_view text, int size, bool bold = false, bool notice = false) {
    auto sp = element(tree_, "p:sp");
    auto nv = element(sp, "p:nvSpPr");
    const std::string id = next_id();
    element(nv, "p:cNvPr", {{"id", id}, {"name", "TextBox " + id}});
    element(nv, "p:cNvSpPr", {{"txBox", "1"}});
    element(nv, "p:nvPr");
    auto props = element(sp, "p:spPr");
    place(props, box);
    element(element(props, "a:prstGeom", {{"prst", "rect"}}), "a:avLst");
    if (notice) {
      element(element(props, "a:solidFill"), "a:srgbClr", {{"val", "FFF3CD"}});
      element(element(element(props, "a:ln", {{"w", "19050"}}), "a:solidFill"), "a:srgbClr", {{"val", "D89116"}});
    } else {
      element(props, "a:noFill");
    }
    auto body = element(sp, "p:txBody");
    element(element(body, "a:bodyPr", {{"wrap", "square"}, {"rtlCol", "0"}}), "a:noAutofit");
    element(body, "a:lstStyle");
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      const std::string_view line =
          text::without_ending_cr(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      auto p = element(body, "a:p");
      if (!line.empty()) {
        auto r = element(p, "a:r");
        run_look(element(r, "a:rPr", {{"lang", "en-US"}}), size, bold);
        detail::set_text(element(r, "a:t"), line);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  void picture(Box box, std::string_view relationship, std::string_view description) {
    auto pic = element(tree_, "p:pic");
    auto nv = element(pic, "p:nvPicPr");
    const std::string id = next_id();
    const std::string safe = detail::xml_text(description);
    element(nv, "p:cNvPr", {{"id", id}, {"name", "Picture " + id}, {"descr", safe}});
    element(element(nv, "p:cNvPicPr"), "a:picLocks", {{"noChangeAspect", "1"}});
    element(nv, "p:nvPr");
    auto fill = element(pic, "p:blipFill");
    element(fill, "a:blip", {{"r:embed", relationship}});
    element(element(fill, "a:stretch"), "a:fillRect");
    auto props = element(pic, "p:spPr");
    place(props, box);
    element(element(props, "a:prstGeom", {{"prst", "rect"}}), "a:avLst");
  }

  // A table with a bold, shaded header row (where it has one) and thin rules between the
  // rows, in the given column widths and row heights (hundredths of an inch), which are
  // those it takes once its cells wrap. Short rows are filled with empty cells.
  void table(Box box, const std::vector<std::vector<std::string>>& rows, bool header, const std::vector<int>& widths,
             const std::vector<int>& heights, int size) {
    const std::size_t columns = widths.size();
    if (columns == 0 || rows.empty()) return;
    auto frame = element(tree_, "p:graphicFrame");
    auto nv = element(frame, "p:nvGraphicFramePr");
    const std::string id = next_id();
    element(nv, "p:cNvPr", {{"id", id}, {"name", "Table " + id}});
    element(element(nv, "p:cNvGraphicFramePr"), "a:graphicFrameLocks", {{"noGrp", "1"}});
    element(nv, "p:nvPr");
    int total_height = 0;
    for (int h : heights) total_height += h;
    auto xfrm = element(frame, "p:xfrm");
    element(xfrm, "a:off",
            {{"x", std::to_string(emu_from_hundredths(box.left))}, {"y", std::to_string(emu_from_hundredths(box.top))}});
    element(xfrm, "a:ext",
            {{"cx", std::to_string(emu_from_hundredths(box.width))},
             {"cy", std::to_string(emu_from_hundredths(total_height))}});
    auto data = element(element(frame, "a:graphic"), "a:graphicData",
                        {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/table"}});
    auto tbl = element(data, "a:tbl");
    element(tbl, "a:tblPr", {{"firstRow", header ? "1" : "0"}, {"bandRow", "0"}});
    auto grid = element(tbl, "a:tblGrid");
    for (int w : widths) element(grid, "a:gridCol", {{"w", std::to_string(emu_from_hundredths(w))}});
    for (std::size_t r = 0; r < rows.size(); ++r) {
      auto tr = element(tbl, "a:tr", {{"h", std::to_string(emu_from_hundredths(heights[r]))}});
      for (std::size_t c = 0; c < columns; ++c) {
        auto tc = element(tr, "a:tc");
        auto body = element(tc, "a:txBody");
        element(body, "a:bodyPr");
        element(body, "a:lstStyle");
        auto p = element(body, "a:p");
        if (c < rows[r].size() && !rows[r][c].empty()) {
          auto run = element(p, "a:r");
          run_look(element(run, "a:rPr", {{"lang", "en-US"}}), size, header && r == 0);
          detail::set_text(element(run, "a:t"), rows[r][c]);
        }
        auto cell = element(tc, "a:tcPr", {{"marL", "45720"}, {"marR", "45720"}, {"marT", "18288"}, {"marB", "18288"}});
        auto rule = element(cell, "a:lnB", {{"w", "6350"}});
        element(element(rule, "a:solidFill"), "a:srgbClr", {{"val", "BFBFBF"}});
        if (header && r == 0) element(element(cell, "a:solidFill"), "a:srgbClr", {{"val", "EEF1F4"}});
      }
    }
  }

  const pugi::xml_document& xml() const { return doc_; }

 private:
  static void run_look(pugi::xml_node props, int size, bool bold) {
    props.append_attribute("sz") = std::to_string(size).c_str();
    if (bold) props.append_attribute("b") = "1";
    props.append_attribute("dirty") = "0";
  }

  std::string next_id() { return std::to_string(++last_id_); }

  static void place(pugi::xml_node props, Box box) {
    auto xfrm = element(props, "a:xfrm");
    element(xfrm, "a:off",
            {{"x", std::to_string(emu_from_hundredths(box.left))}, {"y", std::to_string(emu_from_hundredths(box.top))}});
    element(xfrm, "a:ext",
            {{"cx", std::to_string(emu_from_hundredths(box.width))},
             {"cy", std::to_string(emu_from_hundredths(box.height))}});
  }

  pugi::xml_document doc_;
  pugi::xml_node tree_;
  int last_id_ = 1;
};

std::string presentation_part(std::size_t slides) {
  pugi::xml_document doc;
  auto root = element(doc, "p:presentation",
                      {{"xmlns:a", kNsA}, {"xmlns:r", kNsR}, {"xmlns:p", kNsP}, {"saveSubsetFonts", "1"}});
  element(element(root, "p:sldMasterIdLst"), "p:sldMasterId", {{"id", "2147483648"}, {"r:id", "rId1"}});
  auto ids = element(root, "p:sldIdLst");
  for (std::size_t n = 0; n < slides; ++n)
    element(ids, "p:sldId", {{"id", std::to_string(256 + n)}, {"r:id", "rId" + std::to_string(n + 2)}});
  element(root, "p:sldSz", {{"cx", "9144000"}, {"cy", "6858000"}, {"type", "screen4x3"}});
  element(root, "p:notesSz", {{"cx", "6858000"}, {"cy", "9144000"}});
  pugi::xml_document levels;
  levels.load_buffer(kTextLevels.data(), kTextLevels.size(), pugi::parse_default, pugi::encoding_utf8);
  auto style = element(root, "p:defaultTextStyle");
  for (auto node : levels.children()) style.append_copy(node);
  return detail::xml_part(doc);
}

// The slides of one section, laid down the body box: what does not fit starts a slide of its
// own ("(continued)"), text longer than a slide is split between its lines, and a table
// longer than the room left goes on over the next slides under its caption and header,
// with a line under each part saying how many rows follow.
class SectionSlides {
 public:
  SectionSlides(std::deque<Slide>& slides, const Section& section) : slides_(slides), section_(section) { open(); }

  void add(const SlidePiece& piece) {
    switch (piece.kind) {
      case SlidePiece::Kind::Table: return table(piece);
      case SlidePiece::Kind::Notice: return notice(piece.lines.front());
      case SlidePiece::Kind::Subheading: return subheading(piece.lines.front());
      case SlidePiece::Kind::Text: return text(piece.lines);
    }
  }

 private:
  static constexpr int kBottom = kBodyBox.top + kBodyBox.height;
  static constexpr int kNoteHeight = 26;
  static constexpr std::size_t kLeadRows = 3;

  void open() {
    slide_ = &slides_.emplace_back();
    const std::string heading = opened_++ == 0 ? section_.heading : section_.heading + " (continued)";
    const int size = size_to_fit(heading, kHeadingBox, {kHeadingSize, 2400, 2000, 1800, 1600, 1400}, true);
    slide_->text_box(kHeadingBox, heading, size, true);
    top_ = kBodyBox.top;
  }
  bool at_top() const { return top_ == kBodyBox.top; }
  // Starts a new slide unless `height` fits below the cursor (or the slide is still empty).
  void keep(int height) {
    if (top_ + height > kBottom && !at_top()) open();
  }

  void text(const std::vector<std::string>& lines) {
    std::string text;
    int height = 0;
    const auto flush = [&] {
      if (text.empty()) return;
      slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, text, kBodySize);
      top_ += height + kGap;
      text.clear();
      height = 0;
    };
    for (const auto& line : lines) {
      const int h = text_height({line});
      if (top_ + height + h > kBottom && (height > 0 || !at_top())) {
        flush();
        open();
      }
      text += (text.empty() ? "" : "\n") + line;
      height += h;
    }
    flush();
  }

  void notice(const std::string& line) {
    const int height = text_height({line}) + 2 * kGap;
    keep(height);
    slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, line, kBodySize, true, true);
    top_ += height + kGap;
  }

  // A subheading goes with at least one line of what follows it.
  void subheading(const std::string& line) {
    const int height = text_height({line});
    keep(height + kLineHeight);
    slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, line, kBodySize, true);
    top_ += height;
  }

  void table(const SlidePiece& piece) {
    const auto widths = column_widths(piece.table, piece.header, kBodyBox.width);
    std::vector<int> heights;
    for (std::size_t r = 0; r < piece.table.size(); ++r)
      heights.push_back(row_height(piece.table[r], piece.header && r == 0, widths));
    const std::size_t first_body = piece.header ? 1 : 0;
    const int header = piece.header ? heights.front() : 0;
    const int caption = piece.caption.empty() ? 0 : kCaptionHeight;
    std::size_t next = first_body;
    bool continued = false;
    while (next < piece.table.size() || (next == first_body && piece.table.size() == first_body)) {
      // The caption, the header and the next three rows (with the count of the rest under
      // them) stand together.
      int lead = caption + header;
      for (std::size_t r = next; r < piece.table.size() && r < next + kLeadRows; ++r) lead += heights[r];
      if (next + kLeadRows < piece.table.size()) lead += kGap / 2 + kNoteHeight;
      keep(lead);
      if (caption) {
        const std::string text = continued ? piece.caption + " (continued)" : piece.caption;
        slide_->text_box({kBodyBox.left, top_, kBodyBox.width, kCaptionHeight}, text, kCaptionSize, true);
        top_ += caption;
      }
      std::vector<std::vector<std::string>> rows;
      std::vector<int> row_heights;
      if (piece.header) {
        rows.push_back(piece.table.front());
        row_heights.push_back(header);
      }
      int used = header;
      const std::size_t start = next;
      for (; next < piece.table.size(); ++next) {
        // Room is kept for the line that says how many rows follow.
        const int room = kBottom - top_ - (next + 1 < piece.table.size() ? kGap / 2 + kNoteHeight : 0);
        if (used + heights[next] > room && next > start) break;
        rows.push_back(piece.table[next]);
        row_heights.push_back(heights[next]);
        used += heights[next];
      }
      slide_->table({kBodyBox.left, top_, kBodyBox.width, used}, rows, piece.header, widths, row_heights, kTableSize);
      top_ += used + kGap / 2;
      if (next >= piece.table.size()) break;
      const std::size_t left = piece.table.size() - next;
      slide_->text_box({kBodyBox.left, top_, kBodyBox.width, kNoteHeight},
                       "\u2026 " + std::to_string(left) + (left == 1 ? " more row" : " more rows") + " on the next slide",
                       kCaptionSize);
      open();
      continued = true;
    }
    top_ += kGap / 2;
  }

  std::deque<Slide>& slides_;
  const Section& section_;
  Slide* slide_ = nullptr;
  int top_ = kBodyBox.top;
  std::size_t opened_ = 0;
};

std::vector<SlidePiece> slide_pieces(const Section& section, Captions& captions) {
  std::vector<SlidePiece> pieces;
  SlidePieces collect{pieces, captions, section};
  for (const auto& block : section.blocks) std::visit(collect, block.content);
  return pieces;
}

bool has_text(const std::vector<SlidePiece>& pieces) {
  for (const auto& piece : pieces) {
    for (const auto& line : piece.lines)
      if (!text::trim(line).empty()) return true;
    for (const auto& row : piece.table)
      for (const auto& cell : row)
        if (!text::trim(cell).empty()) return true;
  }
  return false;
}

// The slides in order, with the picture each shows (by its place in the images).
struct Deck {
  std::deque<Slide> slides;
  std::vector<std::optional<std::size_t>> picture_of;
};

// The title slide: the title shrunk or wrapped to fit its box, the subtitle under it and the
// notice under the subtitle, each as tall as its lines; a tall title starts higher up.
void add_title_slide(Deck& deck, const Document& document) {
  Slide& title = deck.slides.emplace_back();
  const auto heading = fit_title_text(document.title, {kTitleSize, 3200, 2800, 2400}, true, kTitleBox.height);
  const auto subtitle = fit_title_text(document.subtitle, {kSubtitleSize, 1600, 1400}, false, kSubtitleBox.height);
  const int top = std::max(40, kTitleBox.top - (heading.height - kTitleBox.height));
  title.text_box({kTitleBox.left, top, kTitleBox.width, heading.height}, document.title, heading.size, true);
  const int subtitle_top = top + heading.height;
  title.text_box({kSubtitleBox.left, subtitle_top, kSubtitleBox.width, subtitle.height}, document.subtitle, subtitle.size);
  const int notice_top = subtitle_top + subtitle.height + (kNoticeBox.top - kSubtitleBox.top - kSubtitleBox.height);
  if (!document.notice.empty())
    title.text_box({kNoticeBox.left, notice_top, kNoticeBox.width, text_height({document.notice}) + 2 * kGap},
                   document.notice, kBodySize, true, true);
}

Deck slides_of(const Document& document, const std::vector<ChartImage>& images) {
  Deck deck;
  std::deque<Slide>& slides = deck.slides;
  add_title_slide(deck, document);
  Captions captions;
  std::size_t image = 0;
  for (const auto& section : document.sections) {
    const auto pieces = slide_pieces(section, captions);
    if (has_text(pieces)) {
      SectionSlides out(slides, section);
      for (const auto& piece : pieces) out.add(piece);
    }
    // Each chart of the section on a slide of its own after the section's text.
    for (const auto& block : section.blocks) {
      if (!std::holds_alternative<Chart>(block.content) || image >= images.size()) continue;
      deck.picture_of.resize(slides.size());
      Slide& slide = slides.emplace_back();
      const Caption figure = captions.figure(std::get<Chart>(block.content));
      slide.text_box(kChartTitleBox, figure.full(),
                     size_to_fit(figure.full(), kChartTitleBox, {kChartTitleSize, 2000, 1800, 1600, 1400}, true), true);
      slide.picture(kPictureBox, "rId2", images[image].title);
      slide.text_box(kChartTextBox, images[image].text, kChartTextSize);
      deck.picture_of.push_back(image++);
    }
  }
  deck.picture_of.resize(slides.size());
  return deck;
}

// The package's content types, the presentation part and its relationships.
void add_presentation(detail::Package& package, std::size_t slide_count, const std::string& title) {
  std::vector<std::pair<std::string, std::string>> types{
      {"/ppt/slideMasters/slideMaster1.xml", presentation_type("slideMaster")},
      {"/ppt/slideLayouts/slideLayout1.xml", presentation_type("slideLayout")},
      {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
      {"/ppt/presProps.xml", presentation_type("presProps")},
      {"/ppt/viewProps.xml", presentation_type("viewProps")},
      {"/ppt/tableStyles.xml", presentation_type("tableStyles")}};
  for (std::size_t n = 1; n <= slide_count; ++n)
    types.emplace_back("/ppt/slides/slide" + std::to_string(n) + ".xml", presentation_type("slide"));
  detail::add_package_parts(package, "ppt/presentation.xml", kPresentationType, std::move(types), title);

  package.add_xml("ppt/presentation.xml", presentation_part(slide_count));
  std::vector<detail::Relationship> rels{{"rId1", detail::relationship_type("slideMaster"), "slideMasters/slideMaster1.xml"}};
  for (std::size_t n = 1; n <= slide_count; ++n)
    rels.push_back({"rId" + std::to_string(n + 1), detail::relationship_type("slide"), "slides/slide" + std::to_string(n) + ".xml"});
  const std::size_t next = slide_count + 2;
  rels.push_back({"rId" + std::to_string(next), detail::relationship_type("theme"), "theme/theme1.xml"});
  rels.push_back({"rId" + std::to_string(next + 1), detail::relationship_type("presProps"), "presProps.xml"});
  rels.push_back({"rId" + std::to_string(next + 2), detail::relationship_type("viewProps"), "viewProps.xml"});
  rels.push_back({"rId" + std::to_string(next + 3), detail::relationship_type("tableStyles"), "tableStyles.xml"});
  package.add_xml("ppt/_rels/presentation.xml.rels", detail::relationships_part(rels));
}

// The master, layout, theme and property parts every presentation has as they stand.
void add_fixed_parts(detail::Package& package) {
  package.add_xml("ppt/slideMasters/slideMaster1.xml", std::string(kMaster));
  package.add_xml("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                  detail::relationships_part({{"rId1", detail::relationship_type("slideLayout"), "../slideLayouts/slideLayout1.xml"},
                                              {"rId2", detail::relationship_type("theme"), "../theme/theme1.xml"}}));
  package.add_xml("ppt/slideLayouts/slideLayout1.xml", std::string(kLayout));
  package.add_xml("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                  detail::relationships_part({{"rId1", detail::relationship_type("slideMaster"), "../slideMasters/slideMaster1.xml"}}));
  package.add_xml("ppt/theme/theme1.xml", std::string(kTheme));
  package.add_xml("ppt/presProps.xml", std::string(kPresentationProperties));
  package.add_xml("ppt/viewProps.xml", std::string(kViewProperties));
  package.add_xml("ppt/tableStyles.xml", std::string(kTableStyles));
}

// Each slide with its relationships, and the picture it shows.
void add_slides(detail::Package& package, const Deck& deck, const std::vector<ChartImage>& images) {
  const detail::Relationship layout{"rId1", detail::relationship_type("slideLayout"), "../slideLayouts/slideLayout1.xml"};
  for (std::size_t n = 0; n < deck.slides.size(); ++n) {
    const std::string name = "slide" + std::to_string(n + 1) + ".xml";
    package.add_xml("ppt/slides/" + name, deck.slides[n].xml());
    std::vector<detail::Relationship> slide_rels{layout};
    if (const auto picture = deck.picture_of[n]) {
      const std::string media = "image" + std::to_string(*picture + 1) + ".png";
      slide_rels.push_back({"rId2", detail::relationship_type("image"), "../media/" + media});
      package.add_png_file("ppt/media/" + media, images[*picture].path);
    }
    package.add_xml("ppt/slides/_rels/" + name + ".rels", detail::relationships_part(slide_rels));
  }
}

void write_package(const Document& document, const std::vector<ChartImage>& images, const std::filesystem::path& path) {
  const Deck deck = slides_of(document, images);
  detail::Package package(path);
  add_presentation(package, deck.slides.size(), document.title);
  add_fixed_parts(package);
  add_slides(package, deck, images);
  package.finish();
}

}  // namespace

std::string slide_text(const Section& section) {
  Captions captions;
  std::string out;
  for (const auto& piece : slide_pieces(section, captions)) {
    if (!piece.caption.empty()) out += (out.empty() ? "" : "\n") + piece.caption;
    for (const auto& line : piece.lines) out += (out.empty() ? "" : "\n") + line;
    for (const auto& row : piece.table)
      for (const auto& cell : row) out += (out.empty() ? "" : "\n") + cell;
  }
  return out;
}

void pptx(files::Env& env, const Document& document, const std::filesystem::path& path) {
  const std::vector<ChartImage> images = write_chart_images(env, document, path);
  try {
    write_package(document, images, path);
  } catch (...) {
    remove_chart_images(env, images);
    throw;
  }
  remove_chart_images(env, images);
}

}  // namespace tolvane::report_documents
