#pragma once
// One slide of a PowerPoint report as XML: text boxes, a picture and tables, each placed in
// its box (hundredths of an inch from the slide's top-left corner).
#include "services/report_documents/office_package.hpp"
#include "services/report_documents/pptx_layout.hpp"

#include "core/text.hpp"

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents::detail {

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
        set_text(element(r, "a:t"), line);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  void picture(Box box, std::string_view relationship, std::string_view description) {
    auto pic = element(tree_, "p:pic");
    auto nv = element(pic, "p:nvPicPr");
    const std::string id = next_id();
    const std::string safe = xml_text(description);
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
          set_text(element(run, "a:t"), rows[r][c]);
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

}  // namespace tolvane::report_documents::detail
