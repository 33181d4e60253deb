// One sheet of a workbook into a table: the used range, skipped rows, headers, blank rows,
// sheet choice and the cell types of .xlsx and .ods.
#include "services/tabular/upload.hpp"
#include "workbook_support.hpp"

#include <gtest/gtest.h>

namespace tolvane::tabular {
namespace {

using wb::boolean;
using wb::date;
using wb::datetime;
using wb::empty;
using wb::error;
using wb::inline_text;
using wb::num;
using wb::text;

// Serial 45352 is 2024-03-01; .25 of a day is 06:00.
const wb::Sheet kTyped{"Data",
                       {{text("date"), text("when"), inline_text("name"), text("flag"), text("ok"), text("value")},
                        {date(45352), datetime(45352.25), inline_text("  Ottawa "), error("#N/A"), boolean(true),
                         num(3.0)},
                        {date(45353), datetime(45353.5), text("Rideau"), error("#DIV/0!"), boolean(false), num(0.1)}}};

// Reads kTyped from .xlsx. Cells come out as text: a date at midnight loses its time part, while
// serial 45352.25 keeps it as 06:00:00. The blanks around "  Ottawa " are trimmed, 3.0 prints as
// "3", and an error cell keeps its code as an ordinary value.
TEST(ReadExcel, XlsxCellTypes) {
  ParsedFile parsed = read(wb::write_xlsx({kTyped}));
  EXPECT_EQ(parsed.table.headers, (Names{"date", "when", "name", "flag", "ok", "value"}));
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"2024-03-01", "2024-03-01 06:00:00", "Ottawa", "#N/A", "true", "3"},
                                          {"2024-03-02", "2024-03-02 12:00:00", "Rideau", "#DIV/0!", "false", "0.1"}}));
  // Set even though a workbook has no text encoding to detect, so the result has the same shape as
  // other parsed files. The delimiter below stays unset because a workbook has none.
  EXPECT_EQ(parsed.detected_encoding, "utf-8");
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_FALSE(parsed.detected_delimiter);
}

// The same sheet as in XlsxCellTypes, with the same expected rows: the table must not depend on
// which of the two formats carried the data.
TEST(ReadExcel, OdsCellTypes) {
  ParsedFile parsed = read(wb::write_ods({kTyped}));
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"2024-03-01", "2024-03-01 06:00:00", "Ottawa", "#N/A", "true", "3"},
                                          {"2024-03-02", "2024-03-02 12:00:00", "Rideau", "#DIV/0!", "false", "0.1"}}));
}

TEST(ReadExcel, XlsxPackageVariants) {
  // The 1904 date system, absolute relationship targets, cells without "r", and a number
  // format whose "d" is quoted text (the numbers stay numbers).
  wb::XlsxOptions options;
  // Moves the epoch: serial 0 becomes 1904-01-01 and 1.5 becomes noon on 1904-01-02. Read with the
  // usual epoch, both would land about four years too early.
  options.date1904 = true;
  options.absolute_targets = true;
  // With no reference on the cells, the reader can place them only by their order in the row.
  options.omit_cell_refs = true;
  options.quoted_number_format = true;
  wb::Sheet sheet{"S", {{text("d"), text("n"), text("s")}, {date(0), num(45352), text("x")}, {date(1.5), num(2), text("y")}}};
  ParsedFile parsed = read(wb::write_xlsx({sheet}, options));
  EXPECT_EQ(parsed.table.headers, (Names{"d", "n", "s"}));
  // 45352 stays a number here although the same serial is a date in kTyped; the cell's format
  // decides, not its value.
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"1904-01-01", "45352", "x"}, {"1904-01-02 12:00:00", "2", "y"}}));
}

// The two blank rows and columns before the data are not part of the range, so they make neither
// headers nor empty cells. Each format has to agree on this, hence the loop over both files.
TEST(ReadExcel, RangeStartsAtFirstValueAndSkiprowsCountsFromThere) {
  wb::Sheet sheet{"S", {{text("a"), text("b")}, {text("c"), text("d")}, {num(1), num(2)}}};
  // Zero-based, so 2 means the third row and, below, column C.
  sheet.first_row = 2;
  sheet.first_col = 2;  // data at C3
  for (const std::string& bytes : {wb::write_xlsx({sheet}), wb::write_ods({sheet})}) {
    ParsedFile parsed = read(bytes);
    EXPECT_EQ(parsed.table.headers, (Names{"a", "b"}));
    EXPECT_EQ(rows_of(parsed.table), (Cells{{"c", "d"}, {"1", "2"}}));
    ReadOptions skip;
    // Counted from row 3 of the sheet, where the range starts. Counted from row 1 it would only
    // drop a row that is blank anyway, and the headers would still be "a" and "b".
    skip.skiprows = 1;
    parsed = read(bytes, skip);
    EXPECT_EQ(parsed.table.headers, (Names{"c", "d"}));
    EXPECT_EQ(rows_of(parsed.table), (Cells{{"1", "2"}}));
    // More than the three rows there are: the result is an empty table, not an error.
    skip.skiprows = 10;
    parsed = read(bytes, skip);
    EXPECT_TRUE(parsed.table.headers.empty());
    EXPECT_EQ(parsed.table.row_count(), 0u);
  }
}

TEST(ReadExcel, NumericHeadersBlankRowsAndRowWidth) {
  // A blank row (an empty cell and blanks) goes, a row holding one 0 stays, every row is
  // as wide as the range.
  wb::Sheet sheet{"S",
                  {{num(2019), num(3.5), empty()},
                   {text("x"), empty(), num(1)},
                   {empty(), text("   ")},
                   {num(0)},
                   {}}};
  for (const std::string& bytes : {wb::write_xlsx({sheet}), wb::write_ods({sheet})}) {
    ParsedFile parsed = read(bytes);
    // Numeric headers become text, and an empty header is named after its zero-based column, so
    // the third column is "Unnamed: 2".
    EXPECT_EQ(parsed.table.headers, (Names{"2019", "3.5", "Unnamed: 2"}));
    // Five sheet rows leave one header and two data rows. The row with a single 0 is padded to
    // three cells, since 0 is a value and not a blank.
    EXPECT_EQ(rows_of(parsed.table), (Cells{{"x", "", "1"}, {"0", "", ""}}));
  }
}

// A sheet name that matches nothing falls back to the first sheet, while a name that matches an
// empty sheet is honoured. active_sheet tells the caller which sheet was really read.
TEST(ReadExcel, SheetChoice) {
  std::vector<wb::Sheet> sheets{{"First", {{text("a")}, {num(1)}}}, {"Second", {{text("b")}, {num(2)}}},
                                {"Empty", {}}};
  for (const std::string& bytes : {wb::write_xlsx(sheets), wb::write_ods(sheets)}) {
    ReadOptions options;
    options.sheet_name = "Second";
    ParsedFile parsed = read(bytes, options);
    EXPECT_EQ(parsed.table.headers, (Names{"b"}));
    EXPECT_EQ(parsed.active_sheet, "Second");
    // The list holds the whole workbook in file order, whichever sheet was read, and includes the
    // sheet without cells.
    EXPECT_EQ(parsed.sheet_names, (Names{"First", "Second", "Empty"}));

    options.sheet_name = "second";  // names are compared exactly
    parsed = read(bytes, options);
    EXPECT_EQ(parsed.table.headers, (Names{"a"}));
    EXPECT_EQ(parsed.active_sheet, "First");

    // The sheet exists, so the empty result must stand; falling back to "First" here would show
    // data the caller did not ask for.
    options.sheet_name = "Empty";
    parsed = read(bytes, options);
    EXPECT_TRUE(parsed.table.headers.empty());
    EXPECT_EQ(parsed.table.row_count(), 0u);
    EXPECT_EQ(parsed.detected_encoding, "utf-8");
  }
}

// error_text gives "" when nothing is thrown, so input that is wrongly accepted fails these
// comparisons too.
TEST(ReadExcel, RefusesWhatIsNoWorkbook) {
  // The .xlsx name sends this CSV text to the workbook reader. It is refused there and not quietly
  // parsed as CSV.
  EXPECT_EQ(error_text([] { read_upload("date,flow\n2024-01-01,3\n", "data.xlsx", {}); }),
            "Could not read Excel file: Cannot detect file format");
  // A zip that is neither package.
  EXPECT_EQ(error_text([] { read(wb::zip_entries({{"readme.txt", "hello"}})); }),
            "Could not read Excel file: Cannot detect file format");
  // The package is recognised as .ods, so the message is about the missing sheets and not about
  // the format.
  EXPECT_EQ(error_text([] { read(wb::ods_from_tables("")); }), "Excel workbook has no sheets");
}

TEST(ReadExcel, DamagedPartsAreNamed) {
  // The <c> element is still open when </row> arrives, which breaks the XML inside the sheet part
  // only; the workbook part still yields the name "Data" for the message.
  std::string bad_sheet = wb::xlsx_from_sheet_data("<row><c><v>1</v></row>");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // text after the prefix is left open.
  EXPECT_EQ(error_text([&] { read(bad_sheet); }).rfind("Could not read sheet Data: the part xl/worksheets/sheet1.xml is "
                                                       "not well-formed XML",
                                                       0),
            0u);
  // The sheet refers to rId1, but the package has no relationships part that maps rId1 to a file.
  // The sheet's name is known and its location is not.
  std::string no_sheet_part = wb::zip_entries(
      {{"[Content_Types].xml",
        "<Types><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Lost\" r:id=\"rId1\"/></sheets></workbook>"}});
  EXPECT_EQ(error_text([&] { read(no_sheet_part); }),
            "Could not read sheet Lost: the workbook does not say where the sheet is stored");
}

// The typed attribute wins over the displayed paragraph: 0.25 and not "25%", -1.5 and not
// "$-1.50". A time keeps its duration text as written.
TEST(ReadExcel, OdsValueTypes) {
  // Repeat counts must be expanded: one header cell with a count of 2 gives two columns, and one
  // row with a count of 2 gives two equal data rows.
  std::string bytes = wb::ods_from_tables(
      "<table:table table:name=\"T\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>h</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>r</text:p>"
      "</table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\">"
      "<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"><text:p>25%</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"currency\" office:value=\"-1.5\"><text:p>$-1.50</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT06H30M00S\"><text:p>06:30</text:p>"
      "</table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p>"
      "<text:p><text:span>c</text:span></text:p></table:table-cell>"
      "<table:covered-table-cell office:value-type=\"float\" office:value=\"9\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-01T00:00:00.5\"/>"
      "</table:table-row></table:table>");
  ParsedFile parsed = read(bytes);
  // The repeated header "r" gets the suffix ".1", which keeps column names distinct.
  EXPECT_EQ(parsed.table.headers, (Names{"h", "r", "r.1"}));
  // In the last row <text:s> with a count of 2 becomes two spaces and the second paragraph starts
  // after a newline. The covered cell reads as empty despite its 9 but still takes up its column,
  // and the half second of the date is dropped.
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"0.25", "-1.5", "PT06H30M00S"},
                                          {"0.25", "-1.5", "PT06H30M00S"},
                                          {"a  b\nc", "", "2024-03-01 00:00:00"}}));
}

// For a formula the stored result is used and the formula itself is ignored, so A1 reads "text".
// An ISO date cell is brought to the same form as a serial date.
TEST(ReadExcel, XlsxFormulaStringsAndIsoDates) {
  std::string bytes = wb::xlsx_from_sheet_data(
      "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>A2</f><v>text</v></c><c r=\"B1\" t=\"d\"><v>2024-03-01T06:30:00</v></c>"
      "<c r=\"C1\" t=\"e\"><v>#GETTING_DATA</v></c><c r=\"D1\" s=\"1\"><v>3000000</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>99</v></c><c r=\"B2\"><v>1.5e-7</v></c></row>");
  ParsedFile parsed = read(bytes);
  // The error #GETTING_DATA is shortened to "#DATA!", and the 3000000 in D1 stays a plain number
  // although the cell has a style.
  EXPECT_EQ(parsed.table.headers, (Names{"text", "2024-03-01 06:30:00", "#DATA!", "3000000"}));
  // A shared-string index beyond the table is an empty cell.
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"", "0.00000015", "", ""}}));
}

}  // namespace
}  // namespace tolvane::tabular
