/*
 * Turns a report into a PowerPoint package in two stages: the slides are first laid out in memory
 * as a Deck, then written out as XML parts tied together by relationship files. The chart pictures
 * exist as files for the length of that work and are removed whether it succeeds or throws.
 * Relationship ids and part names are computed separately where a part is written and where it is
 * referred to, so a change to one numbering has to be made on both sides. A separate entry point
 * gives the text of a single section from the same pieces that the slides are built of.
 */
#include "services/report_documents/pptx.hpp"

#include "services/report_documents/chart_image.hpp"
#include "services/report_documents/office_package.hpp"
#include "services/report_documents/pptx_layout.hpp"
#include "services/report_documents/pptx_sections.hpp"
#include "services/report_documents/pptx_slide.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents {

namespace detail {
namespace {

// These macros expand to string literals that the compiler joins with their neighbours, so the
// fixed parts below are constants with nothing assembled at run time. They are undefined once the
// last constant is built.
#define TOLVANE_PML_NS                                                            \
  R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"           \
  R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")" \
  R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
// The declaration has to be the very first characters of an XML part, so each constant that uses
// this begins with it.
#define TOLVANE_XML_HEAD R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n"
// A shape tree must open with its own group properties even when it holds no shapes. The tree
// takes id 1, and it closes itself here, so nothing can be added inside it.
#define TOLVANE_EMPTY_TREE                                                                          \
  R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"       \
  R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"          \
  R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree>)"
// Text in the theme's body font and first text colour, 18 pt at every level.
#define TOLVANE_TEXT_LEVELS                                                                                  \
  R"(<a:lvl1pPr marL="0" algn="l" defTabSz="914400" rtl="0" eaLnBrk="1" latinLnBrk="0" hangingPunct="1">)" \
  R"(<a:defRPr sz="1800" kern="1200"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill>)"                 \
  R"(<a:latin typeface="+mn-lt"/><a:ea typeface="+mn-ea"/><a:cs typeface="+mn-cs"/></a:defRPr></a:lvl1pPr>)"

// The layout's rId1 is resolved by the master's relationship part in add_fixed_parts. Its id,
// 2147483649, is one above the master's id in presentation_part: masters and layouts share one
// range of ids, which starts at 2147483648, and no two may be equal. The colour map is what turns
// the tx1 of the text levels into the theme's dk1.
constexpr std::string_view kMaster =
    TOLVANE_XML_HEAD R"(<p:sldMaster)" TOLVANE_PML_NS R"(>)"
    R"(<p:cSld><p:bg><p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)"
    TOLVANE_EMPTY_TREE R"(</p:cSld>)"
    R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3")"
    R"( accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
    R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
    R"(<p:txStyles><p:titleStyle>)" TOLVANE_TEXT_LEVELS R"(</p:titleStyle><p:bodyStyle>)" TOLVANE_TEXT_LEVELS
    R"(</p:bodyStyle><p:otherStyle>)" TOLVANE_TEXT_LEVELS R"(</p:otherStyle></p:txStyles></p:sldMaster>)";

// Every slide's number, in its lower right corner under the body and the chart's text
// (8.45 inch from the left, 7 from the top): a field, so that each slide shows its own.
#define TOLVANE_SLIDE_NUMBER                                                                                    \
  R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Number"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"        \
  R"(<p:spPr><a:xfrm><a:off x="7726680" y="6400800"/><a:ext cx="914400" cy="310896"/></a:xfrm>)"             \
  R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>)"                                     \
  R"(<p:txBody><a:bodyPr wrap="square" rtlCol="0"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p><a:pPr algn="r"/>)" \
  R"(<a:fld id="{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}" type="slidenum"><a:rPr lang="en-US" sz="1000" dirty="0">)" \
  R"(<a:solidFill><a:srgbClr val="7F7F7F"/></a:solidFill></a:rPr><a:t>&lt;#&gt;</a:t></a:fld></a:p></p:txBody></p:sp>)"

// The shape tree is written out here instead of taken from the empty-tree macro, because the slide
// number has to stand inside it, before the closing tag. The number's shape has id 2, as the tree
// itself has 1.
constexpr std::string_view kLayout =
    TOLVANE_XML_HEAD R"(<p:sldLayout)" TOLVANE_PML_NS R"( type="blank" preserve="1">)"
    R"(<p:cSld name="Blank"><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"
    R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)" TOLVANE_SLIDE_NUMBER R"(</p:spTree></p:cSld>)"
    R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)";

// Serves both the heading and the body fonts of the theme; the "+mn-lt" of the text levels
// resolves to the Calibri named here.
#define TOLVANE_FONTS R"(<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>)"
// phClr stands for the colour of whatever shape refers to the style. The theme repeats this fill
// three times in a list because the format asks for at least three entries in each style list.
#define TOLVANE_PH_FILL R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)"
// The width must be a string literal, since it is joined to its neighbours by the compiler. It is
// in EMU, 12700 to the point, so 6350, 12700 and 19050 give lines of 0.5, 1 and 1.5 pt.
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
// Keeps the fragment beyond the #undef below, for presentation_part to parse into the default text
// style.
constexpr std::string_view kTextLevels = TOLVANE_TEXT_LEVELS;

#undef TOLVANE_LINE
#undef TOLVANE_PH_FILL
#undef TOLVANE_FONTS
#undef TOLVANE_TEXT_LEVELS
#undef TOLVANE_EMPTY_TREE
#undef TOLVANE_SLIDE_NUMBER
#undef TOLVANE_XML_HEAD
#undef TOLVANE_PML_NS

constexpr const char* kPresentationType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
// "slide" gives "application/vnd.openxmlformats-officedocument.presentationml.slide+xml". The
// theme belongs to another family, so its type is spelled out where it is listed.
std::string presentation_type(std::string_view part) {
  return "application/vnd.openxmlformats-officedocument.presentationml." + std::string(part) + "+xml";
}

// The child elements are appended in the order the schema fixes: masters, slides, slide size,
// notes size, default text style. Readers may reject the part if they are rearranged.
std::string presentation_part(std::size_t slides) {
  pugi::xml_document doc;
  auto root = element(doc, "p:presentation",
                      {{"xmlns:a", kNsA}, {"xmlns:r", kNsR}, {"xmlns:p", kNsP}, {"saveSubsetFonts", "1"}});
  element(element(root, "p:sldMasterIdLst"), "p:sldMasterId", {{"id", "2147483648"}, {"r:id", "rId1"}});
  auto ids = element(root, "p:sldIdLst");
  // Slide ids start at 256, the lowest the format allows, and relationship ids at rId2, as rId1 is
  // the master. Three slides get 256, 257, 258 with rId2, rId3, rId4, which must match the
  // relationships listed in add_presentation.
  for (std::size_t n = 0; n < slides; ++n)
    element(ids, "p:sldId", {{"id", std::to_string(256 + n)}, {"r:id", "rId" + std::to_string(n + 2)}});
  // In EMU, 914400 to the inch: 10 by 7.5 inches, and the notes page below is the same turned
  // upright.
  element(root, "p:sldSz", {{"cx", "9144000"}, {"cy", "6858000"}, {"type", "screen4x3"}});
  element(root, "p:notesSz", {{"cx", "6858000"}, {"cy", "9144000"}});
  // The fragment declares no namespace of its own; its "a:" prefix gets its meaning from the root
  // it is copied under. The copy is deep, so this temporary document may go when the function
  // returns.
  pugi::xml_document levels;
  levels.load_buffer(kTextLevels.data(), kTextLevels.size(), pugi::parse_default, pugi::encoding_utf8);
  auto style = element(root, "p:defaultTextStyle");
  for (auto node : levels.children()) style.append_copy(node);
  return detail::xml_part(doc);
}

// The slides in order, with the picture each shows (by its place in the images).
struct Deck {
  // A deque keeps references to its slides valid while more are added at the end, which a vector
  // would not.
  std::deque<Slide> slides;
  // Runs parallel to the slides, with no value for a slide without a picture. add_slides indexes
  // it by slide, so it must be as long as the slides when the deck is handed on.
  std::vector<std::optional<std::size_t>> picture_of;
};

// The title slide: the title shrunk or wrapped to fit its box, the subtitle under it and the
// notice under the subtitle, each as tall as its lines; a tall title starts higher up.
void add_title_slide(Deck& deck, const Document& document) {
  Slide& title = deck.slides.emplace_back();
  const auto heading = fit_title_text(document.title, {kTitleSize, 3200, 2800, 2400}, true, kTitleBox.height);
  const auto subtitle = fit_title_text(document.subtitle, {kSubtitleSize, 1600, 1400}, false, kSubtitleBox.height);
  // Keeps the bottom of the heading at the bottom of its box by moving the top up by the excess
  // height. With a box top of 200, a heading 50 too tall starts at 150; one 180 too tall would
  // start at 20, is held at 40, and pushes what follows down by 20.
  const int top = std::max(40, kTitleBox.top - (heading.height - kTitleBox.height));
  title.text_box({kTitleBox.left, top, kTitleBox.width, heading.height}, document.title, heading.size, true);
  // Follows the heading's real bottom, not the subtitle box's own top, so that the two cannot
  // overlap when the heading is held at the upper limit.
  const int subtitle_top = top + heading.height;
  title.text_box({kSubtitleBox.left, subtitle_top, kSubtitleBox.width, subtitle.height}, document.subtitle, subtitle.size);
  // The last term is the gap between the subtitle and notice boxes as laid out, kept however tall
  // the subtitle turns out.
  const int notice_top = subtitle_top + subtitle.height + (kNoticeBox.top - kSubtitleBox.top - kSubtitleBox.height);
  if (!document.notice.empty())
    title.text_box({kNoticeBox.left, notice_top, kNoticeBox.width, text_height({document.notice}) + 2 * kGap},
                   document.notice, kBodySize, true, true);
}

Deck slides_of(const Document& document, const std::vector<ChartImage>& images) {
  Deck deck;
  std::deque<Slide>& slides = deck.slides;
  add_title_slide(deck, document);
  // One counter for the whole document, so that caption numbers run on from section to section.
  // The order of the calls that take it therefore matters.
  Captions captions;
  // Counts the charts that got a slide. Pictures are matched to charts by order alone, so the
  // images must come in the order of the chart blocks in the document.
  std::size_t image = 0;
  for (const auto& section : document.sections) {
    const auto pieces = slide_pieces(section, captions);
    // A section without text, such as one that holds just charts, gets no text slide.
    if (has_text(pieces)) add_section_slides(slides, section, pieces);
    // Each chart of the section on a slide of its own after the section's text.
    for (const auto& block : section.blocks) {
      // Once the images run out, further charts are passed over before a slide or a figure number
      // is taken for them.
      if (!std::holds_alternative<Chart>(block.content) || image >= images.size()) continue;
      // Fills in "no picture" for the slides added since the last chart, so that the push_back
      // below lands on this slide's index. After a title and two text slides the list grows to 3,
      // and the chart's slide and its entry are both at index 3. This must come before the new
      // slide is added.
      deck.picture_of.resize(slides.size());
      Slide& slide = slides.emplace_back();
      const Caption figure = captions.figure(std::get<Chart>(block.content));
      slide.text_box(kChartTitleBox, figure.full(),
                     size_to_fit(figure.full(), kChartTitleBox, {kChartTitleSize, 2000, 1800, 1600, 1400}, true), true);
      // The id must be the one add_slides gives the image relationship; rId1 is the layout.
      slide.picture(kPictureBox, "rId2", images[image].title);
      slide.text_box(kChartTextBox, images[image].text, kChartTextSize);
      deck.picture_of.push_back(image++);
    }
  }
  // Covers the slides after the last chart, or all of them when there was no chart.
  deck.picture_of.resize(slides.size());
  return deck;
}

// The package's content types, the presentation part and its relationships.
void add_presentation(detail::Package& package, std::size_t slide_count, const std::string& title) {
  // Part names here are absolute, with a leading slash, and must match the paths that
  // add_fixed_parts and add_slides write to. The presentation part's own type is passed
  // separately.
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
  // Targets are relative to the ppt folder, where the presentation part lies.
  std::vector<detail::Relationship> rels{{"rId1", detail::relationship_type("slideMaster"), "slideMasters/slideMaster1.xml"}};
  for (std::size_t n = 1; n <= slide_count; ++n)
    rels.push_back({"rId" + std::to_string(n + 1), detail::relationship_type("slide"), "slides/slide" + std::to_string(n) + ".xml"});
  // The first id after the slides. With three slides they hold rId2 to rId4, so the theme gets
  // rId5 and the three property parts rId6 to rId8.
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
    // Numbered from 1, as in the content types and the presentation's relationships.
    const std::string name = "slide" + std::to_string(n + 1) + ".xml";
    package.add_xml("ppt/slides/" + name, deck.slides[n].xml());
    std::vector<detail::Relationship> slide_rels{layout};
    if (const auto picture = deck.picture_of[n]) {
      // Named by the picture's place among the images, not by the slide: the first chart is
      // image1.png even if it stands on the fourth slide.
      const std::string media = "image" + std::to_string(*picture + 1) + ".png";
      slide_rels.push_back({"rId2", detail::relationship_type("image"), "../media/" + media});
      package.add_png_file("ppt/media/" + media, images[*picture].path);
    }
    package.add_xml("ppt/slides/_rels/" + name + ".rels", detail::relationships_part(slide_rels));
  }
}

// The deck is complete before the package is begun, since the slide count is needed for the
// content types and relationships. finish() comes last, and is not reached if a step before it
// throws.
void write_package(const Document& document, const std::vector<ChartImage>& images, const std::filesystem::path& path) {
  const Deck deck = slides_of(document, images);
  detail::Package package(path);
  add_presentation(package, deck.slides.size(), document.title);
  add_fixed_parts(package);
  add_slides(package, deck, images);
  package.finish();
}

}  // namespace
}  // namespace detail

// Captions, lines and table cells, row by row, joined by line feeds with none at the start: lines
// "A" and "B" give "A\nB". The caption counter is new on each call, so numbers start afresh here
// and can differ from those in the whole presentation.
std::string slide_text(const Section& section) {
  Captions captions;
  std::string out;
  for (const auto& piece : detail::slide_pieces(section, captions)) {
    if (!piece.caption.empty()) out += (out.empty() ? "" : "\n") + piece.caption;
    for (const auto& line : piece.lines) out += (out.empty() ? "" : "\n") + line;
    for (const auto& row : piece.table)
      for (const auto& cell : row) out += (out.empty() ? "" : "\n") + cell;
  }
  return out;
}

void pptx(files::Env& env, const Document& document, const std::filesystem::path& path) {
  // Stands outside the try block because there is no list of images to remove until this returns.
  // The files must stay until the package is written, as add_slides hands over their paths.
  const std::vector<ChartImage> images = write_chart_images(env, document, path);
  try {
    detail::write_package(document, images, path);
  } catch (...) {
    remove_chart_images(env, images);
    // Passes on the original exception with its type, so the caller still learns why writing
    // failed.
    throw;
  }
  remove_chart_images(env, images);
}

}  // namespace tolvane::report_documents
