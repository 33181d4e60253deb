// OpenDocument spreadsheets (.ods): content.xml, one table:table per sheet. Repeated rows
// and columns are never expanded when empty (a sheet often ends with a million repeated
// empty rows), and expanded only within the used-range limit when they hold a value.
#include "services/tabular/workbook/workbook.hpp"
#include "services/tabular/workbook/xml.hpp"
#include "core/decimal.hpp"
#include "core/integer.hpp"

namespace tolvane::tabular::workbook {
namespace {

// Caps repeat counts as well as row and column indices; below 2^30 an index fits the 32-bit casts
// in read_row.
constexpr std::uint64_t kMaxRow = 1u << 30;

std::uint64_t repeat_count(const pugi::xml_node& node, const char* attribute) {
  // The digits the value starts with: what follows them is passed over.
  const std::string_view digits = integer::leading_digits(node.attribute(attribute).value());
  const std::uint64_t n = integer::parse<std::uint64_t>(digits).value_or(0);
  // A missing, unreadable or zero count means one, so an element always takes up its own place.
  return n == 0 ? 1 : std::min(n, kMaxRow);
}

// The paragraphs of a text cell joined by "\n"; <text:s text:c="n"/> is n blanks,
// <text:tab/> a tab and <text:line-break/> a line break.
void append_paragraph(const pugi::xml_node& p, std::string& out) {
  // A loop rather than recursion, so that deeply nested spans cost no stack.
  pugi::xml_node c = p.first_child();
  while (c) {
    // Set for other elements such as spans, whose text belongs to the paragraph. An
    // office:annotation is not entered, so a note's text stays out.
    bool descend = false;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      std::string_view name = c.name();
      if (name == "text:s")
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(c, "text:c"), 1024)), ' ');
      else if (name == "text:tab")
        out += '\t';
      else if (name == "text:line-break")
        out += '\n';
      else if (name != "office:annotation")
        descend = c.first_child();
    }
    if (descend) {
      c = c.first_child();
      continue;
    }
    while (c && c != p && !c.next_sibling()) c = c.parent();
    // Arriving back at p ends the walk: moving on to its sibling would pull the next paragraph
    // into this one.
    if (!c || c == p) break;
    c = c.next_sibling();
  }
}

std::string paragraphs(const pugi::xml_node& cell) {
  std::string out;
  // A flag rather than a test for an empty out, so that an empty first paragraph still counts: ""
  // and "a" give "\na".
  bool first = true;
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (std::string_view(p.name()) != "text:p") continue;
    if (!first) out += '\n';
    first = false;
    append_paragraph(p, out);
  }
  return out;
}

// Holds one sheet per table:table, with names_ and tables_ in step by index. The nodes in tables_
// are handles into doc_, which has to live as long as they are used.
class OdsWorkbook final : public Workbook {
 public:
  explicit OdsWorkbook(const ZipArchive& zip) {
    content_ = zip.read_required("content.xml");
    xml::load(doc_, content_, "content.xml");
    // A missing element gives a null node, whose children are null too, so a document without a
    // spreadsheet body has no sheets.
    pugi::xml_node spreadsheet = doc_.child("office:document-content").child("office:body").child("office:spreadsheet");
    for (pugi::xml_node t = spreadsheet.child("table:table"); t; t = t.next_sibling("table:table")) {
      names_.emplace_back(t.attribute("table:name").value());
      tables_.push_back(t);
    }
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // Walks the table afresh on each call, with its own row counter and bounds; an index out of
  // range throws std::out_of_range.
  SheetCells read_sheet(std::size_t index) override {
    SheetCells cells;
    std::uint64_t row = 0;
    Bounds bounds;
    read_rows(tables_.at(index), cells, row, bounds);
    return cells;
  }

 private:
  // The rectangle of the value cells so far, to refuse a repeated block before expanding it.
  struct Bounds {
    std::uint64_t min_row = UINT64_MAX, max_row = 0, min_col = UINT64_MAX, max_col = 0;
    void check(std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
      min_row = std::min(min_row, r0), max_row = std::max(max_row, r1);
      min_col = std::min(min_col, c0), max_col = std::max(max_col, c1);
      // Counts the whole rectangle around the values, gaps included. A value in A1, then a cell
      // repeated over 60 columns and 1,000,000 rows, spans 1,000,001 * 60 = 60,000,060 cells and
      // is refused.
      const std::uint64_t cells = (max_row - min_row + 1) * (max_col - min_col + 1);
      if (max_row >= kMaxRow || max_col >= kMaxRow || cells > kMaxRangeCells)
        throw WorkbookError(range_too_large(min_row, min_col, max_row, max_col));
    }
  };

  // Rows may sit inside header-row, row-group and rows elements, nested.
  void read_rows(const pugi::xml_node& parent, SheetCells& cells, std::uint64_t& row, Bounds& bounds, int depth = 0) {
    // Bounds the recursion, whose depth the file decides.
    if (depth > 64) throw WorkbookError("the row groups of the sheet are nested too deeply");
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      std::string_view name = n.name();
      if (name == "table:table-row") {
        std::uint64_t repeat = repeat_count(n, "table:number-rows-repeated");
        read_row(n, cells, row, repeat, bounds);
        // Empty rows move the counter too, which keeps later rows in their places. Being a
        // reference, it carries on through nested groups.
        row += repeat;
      } else if (name == "table:table-header-rows" || name == "table:table-row-group" || name == "table:table-rows") {
        read_rows(n, cells, row, bounds, depth + 1);
      }
    }
  }

  void read_row(const pugi::xml_node& r, SheetCells& cells, std::uint64_t row, std::uint64_t rows, Bounds& bounds) {
    std::uint64_t col = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      std::string_view name = c.name();
      if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
      std::uint64_t cols = repeat_count(c, "table:number-columns-repeated");
      // A covered cell (hidden under a merged one) is empty, whatever it holds.
      if (name == "table:table-cell" && holds_value(c)) {
        bounds.check(row, row + rows - 1, col, col + cols - 1);
        for (std::uint64_t i = 0; i < rows; ++i)
          for (std::uint64_t j = 0; j < cols; ++j)
            add_cell(cells, c, static_cast<std::uint32_t>(row + i), static_cast<std::uint32_t>(col + j));
      }
      // Runs for empty and covered cells too, so that the cells to their right keep their columns.
      col += cols;
    }
  }

  static bool holds_value(const pugi::xml_node& c) {
    // A cell with nothing but a style does not count and so stays out of the used range; a
    // paragraph without a value type does count.
    return c.attribute("office:value-type") || c.child("text:p");
  }

  static void add_cell(SheetCells& cells, const pugi::xml_node& c, std::uint32_t row, std::uint32_t col) {
    std::string_view type = c.attribute("office:value-type").value();
    if (type == "float" || type == "percentage" || type == "currency") {
      std::string_view v = c.attribute("office:value").value();
      // A value that does not parse as a finite number falls back to the cell's paragraphs.
      if (const auto number = decimal::parse(v, {.finite_only = true}))
        cells.add_number(row, col, *number);
      else
        cells.add_string(row, col, paragraphs(c));
    } else if (type == "date") {
      std::string_view v = c.attribute("office:date-value").value();
      if (auto t = parse_datetime(v))
        cells.add_datetime(row, col, *t);
      else
        cells.add_string(row, col, v);
    } else if (type == "time") {
      cells.add_duration(row, col, c.attribute("office:time-value").value());
    } else if (type == "boolean") {
      cells.add_bool(row, col, std::string_view(c.attribute("office:boolean-value").value()) == "true");
    } else {
      std::string text = paragraphs(c);
      // The attribute stands in only when the paragraphs give no text.
      if (text.empty() && c.attribute("office:string-value")) text = c.attribute("office:string-value").value();
      cells.add_string(row, col, text);
    }
  }

  std::string content_;
  pugi::xml_document doc_;
  std::vector<std::string> names_;
  std::vector<pugi::xml_node> tables_;
};

}  // namespace

// The archive is read in the constructor only, so it need not outlive the workbook.
std::unique_ptr<Workbook> open_ods(const ZipArchive& zip) { return std::make_unique<OdsWorkbook>(zip); }

}  // namespace tolvane::tabular::workbook
