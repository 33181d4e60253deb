// Office Open XML workbooks (.xlsx, .xlsm): workbook.xml with its relationships, shared
// strings, cell styles, and each sheet's sheetData. Formulas are not evaluated: a
// formula cell gives the value the writer cached.
#include "services/tabular/workbook/cell_reference.hpp"
#include "services/tabular/workbook/number_formats.hpp"
#include "services/tabular/workbook/package.hpp"
#include "services/tabular/workbook/workbook.hpp"
#include "services/tabular/workbook/xml.hpp"
#include "core/decimal.hpp"
#include "core/integer.hpp"

namespace tolvane::tabular::workbook {
namespace {

// Compared exactly, so the empty text of a missing attribute reads false; a workbook without
// date1904 therefore uses the default date system.
bool is_true(std::string_view v) { return v == "1" || v == "true"; }

std::optional<double> read_double(std::string_view v) { return decimal::parse(v, {.finite_only = true}); }

// The text of a shared or inline string: its <t>, or its rich-text runs joined; phonetic
// runs are not part of it.
std::string rich_text(const pugi::xml_node& node) {
  std::string out;
  // Only direct children are looked at, so a <t> nested in a phonetic run is never reached. Runs
  // "ab" and "cd" give "abcd"; an empty node gives an empty string.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (xml::is(c, "t"))
      xml::append_text(c, out);
    else if (xml::is(c, "r"))
      xml::append_text(xml::child(c, "t"), out);
  }
  return out;
}

// Gives the pending-data error the same name that the .xlsb reader uses.
std::string_view error_code(std::string_view code) { return code == "#GETTING_DATA" ? "#DATA!" : code; }

class XlsxWorkbook final : public PackageWorkbook {
 public:
  XlsxWorkbook(const ZipArchive& zip, std::string workbook_part) : PackageWorkbook(zip) {
    // Declared before the document, and so destroyed after it: the parse is in place and the nodes
    // point into this buffer.
    std::string text = zip.read_required(workbook_part);
    pugi::xml_document doc;
    xml::load(doc, text, workbook_part);
    pugi::xml_node workbook = xml::child(doc, "workbook");
    date1904_ = is_true(xml::attribute(xml::child(workbook, "workbookPr"), "date1904").value());
    std::vector<Relationship> rels = read_relationships(zip, workbook_part);
    // Lookup is by local name, so "id" finds the prefixed relationship id (r:id) and not sheetId.
    xml::for_each_child(xml::child(workbook, "sheets"), "sheet", [&](const pugi::xml_node& sheet) {
      add_sheet(xml::attribute(sheet, "name").value(), rels, xml::attribute(sheet, "id").value());
    });
    // Runs in this constructor's body, where the base is complete and virtual calls reach this
    // class's overrides.
    read_strings_and_styles(rels);
  }

  SheetCells read_sheet(std::size_t index) override {
    SheetCells cells(&shared_);
    const std::string& part = sheet_part(index);
    std::string text = zip_.read_required(part);
    pugi::xml_document doc;
    xml::load(doc, text, part);
    pugi::xml_node data = xml::child(xml::child(doc, "worksheet"), "sheetData");
    // Rows and cells without a reference follow the previous one.
    std::uint32_t row = 0;
    bool first_row = true;
    xml::for_each_child(data, "row", [&](const pugi::xml_node& r) {
      auto given = integer::parse<std::uint32_t>(xml::attribute(r, "r").value());
      // Rows count from 0 here and from 1 in the file: r="5" gives 4, and a next row without r
      // gives 5. An r of 0 or one that does not parse counts as absent.
      row = given && *given > 0 ? *given - 1 : (first_row ? 0 : row + 1);
      first_row = false;
      std::uint32_t col = 0;
      bool first_cell = true;
      xml::for_each_child(r, "c", [&](const pugi::xml_node& c) {
        auto ref = parse_cell_reference(xml::attribute(c, "r").value());
        if (ref) {
          // The cell's own reference wins over its row element, and the row stays changed for
          // whatever follows without a reference.
          row = ref->row;
          col = ref->col;
        } else if (!first_cell) {
          ++col;
        }
        // Lets the first cell without a reference keep column 0; after a cell at column 2, the
        // next one without a reference takes 3.
        first_cell = false;
        add_cell(cells, c, row, col);
      });
    });
    return cells;
  }

 private:
  void add_cell(SheetCells& cells, const pugi::xml_node& c, std::uint32_t row, std::uint32_t col) const {
    std::string_view type = xml::attribute(c, "t").value();
    // Handled before <v> is looked up, because inline text sits in <is> and such a cell would
    // otherwise be dropped as empty.
    if (type == "inlineStr") {
      cells.add_string(row, col, rich_text(xml::child(c, "is")));
      return;
    }
    pugi::xml_node v = xml::child(c, "v");
    if (!v) return;
    std::string_view value = v.child_value();
    if (type == "s") {
      if (auto i = integer::parse<std::uint32_t>(value)) cells.add_shared_string(row, col, *i);
    } else if (type == "str") {
      cells.add_string(row, col, value);
    } else if (type == "b") {
      cells.add_bool(row, col, is_true(value));
    } else if (type == "e") {
      cells.add_error(row, col, error_code(value));
    } else if (type == "d") {
      // Text that does not parse as a date is kept as a string, so the cell's value is not lost.
      if (auto t = parse_datetime(value))
        cells.add_datetime(row, col, *t);
      else
        cells.add_string(row, col, value);
    } else if (auto number = read_double(value)) {
      // The s attribute is a position in the list read_styles builds. Without it the value stays a
      // plain number.
      auto style = integer::parse<std::uint32_t>(xml::attribute(c, "s").value());
      if (style && styles_.is_date(*style))
        cells.add_date_serial(row, col, *number, date1904_);
      else
        cells.add_number(row, col, *number);
    } else if (!value.empty()) {
      cells.add_string(row, col, value);
    }
  }

  void read_shared_strings(std::string& text, const std::string& part) override {
    pugi::xml_document doc;
    xml::load(doc, text, part);
    xml::for_each_child(xml::child(doc, "sst"), "si", [&](const pugi::xml_node& si) {
      // Checked before the push, so the list never grows past the limit. Every <si> is pushed,
      // even an empty one, since cells refer to strings by position.
      if (shared_.size() >= kMaxSharedStrings) throw SharedStringsTooLarge{};
      shared_.push_back(rich_text(si));
    });
  }

  void read_styles(std::string& text, const std::string& part) override {
    pugi::xml_document doc;
    xml::load(doc, text, part);
    pugi::xml_node sheet = xml::child(doc, "styleSheet");
    xml::for_each_child(xml::child(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
      if (auto id = integer::parse<std::uint32_t>(xml::attribute(f, "numFmtId").value()))
        styles_.add_format(*id, xml::attribute(f, "formatCode").value());
    });
    xml::for_each_child(xml::child(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
      // An unreadable format id becomes 0 instead of being skipped: leaving out an entry would
      // shift the index of every later style.
      styles_.add_style(integer::parse<std::uint32_t>(xml::attribute(xf, "numFmtId").value()).value_or(0));
    });
  }
};

}  // namespace

std::unique_ptr<Workbook> open_xlsx(const ZipArchive& zip, std::string workbook_part) {
  return std::make_unique<XlsxWorkbook>(zip, std::move(workbook_part));
}

}  // namespace tolvane::tabular::workbook
