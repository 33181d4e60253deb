/*
 * Builds .xlsx and .ods files in memory, so tests can feed a reader workbooks with chosen quirks.
 * Sheets of typed cells are turned into XML text, the XML parts are gathered as name and content
 * pairs, and zip_entries packs them with libzip and returns the archive's bytes. For xlsx, the
 * worksheets must be rendered before the shared string part, because rendering them fills the
 * string list. Two entry points take raw XML instead of cells, for markup the cell model cannot
 * express. A failing libzip call that goes through check() throws std::runtime_error.
 */
#include "support/workbook_writer.hpp"

#include "services/tabular/workbook/cells.hpp"

#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tolvane::testing::workbook {
namespace {

// Works in a single pass, so the "&" of an inserted entity is not escaped again. Quotes are
// covered too, because sheet names go into attributes; other bytes, UTF-8 sequences included, pass
// unchanged.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string number_text(double v) {
  char buf[32];
  // Seventeen significant digits are enough for any finite double to read back exactly, at the
  // price of long text: 0.1 becomes 0.10000000000000001. The longest result has 24 characters, so
  // the buffer suffices.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// ISO text of a 1900-system serial (serials from 61 on), for ods date cells.
std::string iso_datetime(double serial) {
  using namespace std::chrono;
  // Rounding to whole milliseconds removes the error of the day fraction; without it a time a hair
  // below a full second would print as the second before.
  auto ms = milliseconds{std::llround(serial * 86'400'000.0)};
  // The 1900 system counts a 29 February 1900 that never was, so from serial 61 (1 March 1900) on,
  // days count from 1899-12-30. Serial 44256.5 becomes 2021-03-01T12:00:00.
  sys_time<milliseconds> t = sys_days{year{1899} / 12 / 30} + ms;
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> clock{t - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves both as the "r" namespace of the worksheets and the workbook and as the stem of the
// relationship types, which append "/worksheet", "/styles" and so on.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string content_types(std::size_t sheets) {
  std::string s(kXmlHead);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Numbered from 1 to match the sheet part names write_xlsx adds; a part without its override
  // would fall under the plain "application/xml" default.
  for (std::size_t i = 1; i <= sheets; ++i)
    s += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  s += "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>";
  return s;
}

// Styles: 0 general, 1 built-in date (14), 2 custom date-time, 3 a number format whose
// "d" is quoted text.
std::string styles() {
  std::string s(kXmlHead);
  // Cells refer to a style by its position in cellXfs, so the order of the xf elements has to
  // agree with the s="1", "2" and "3" that xlsx_sheet writes. Number format 14 is built in and
  // needs no numFmt; custom ids start at 164.
  s += "<styleSheet xmlns=\"" + std::string(kMainNs) +
       "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot; d&quot;\"/></numFmts>"
       "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
       "<xf numFmtId=\"164\" applyNumberFormat=\"1\"/><xf numFmtId=\"165\" applyNumberFormat=\"1\"/></cellXfs>"
       "</styleSheet>";
  return s;
}

// Renders one worksheet part and appends its Text cells to `shared`, which the caller passes on
// from sheet to sheet so that the indexes run through the whole workbook.
std::string xlsx_sheet(const Sheet& sheet, const XlsxOptions& options, std::vector<std::string>& shared) {
  std::string s(kXmlHead);
  s += "<worksheet xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\"><sheetData>";
  // Goes in unescaped and ahead of the generated rows, so it has to be well-formed row markup by
  // itself.
  s += sheet.raw_sheet_data;
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    // first_row counts from 0 while the file counts rows from 1: with first_row 2, the first row
    // is written as r="3".
    const auto row = sheet.first_row + static_cast<std::uint32_t>(i);
    s += "<row r=\"" + std::to_string(row + 1) + "\">";
    bool started = false;
    for (std::size_t j = 0; j < sheet.rows[i].size(); ++j) {
      const Cell& c = sheet.rows[i][j];
      // An empty cell leaves no element, so only the next cell's reference shows the gap. With
      // omit_cell_refs, a row of 1, Empty, 2 writes the 2 directly after the 1 and the gap is
      // lost.
      if (c.kind == Cell::Kind::Empty) continue;
      s += "<c";
      // Without references, cells are only correct from the row's first column on.
      if (!options.omit_cell_refs || !started)
        s += " r=\"" + cell_ref(row, sheet.first_col + static_cast<std::uint32_t>(j)) + "\"";
      // Set by the first cell written, not the first column: in a row of Empty, 1, 2 without
      // references, the 1 still gets one and only the 2 goes without.
      started = true;
      switch (c.kind) {
        case Cell::Kind::Number:
          // Style 3 has a "d" inside quoted text; a reader that takes it for a day code would turn
          // these plain numbers into dates.
          if (options.quoted_number_format) s += " s=\"3\"";
          s += "><v>" + number_text(c.number) + "</v>";
          break;
        // Dates are stored as plain serial numbers, and only the style tells a reader that they
        // are dates.
        case Cell::Kind::Date: s += " s=\"1\"><v>" + number_text(c.number) + "</v>"; break;
        case Cell::Kind::DateTime: s += " s=\"2\"><v>" + number_text(c.number) + "</v>"; break;
        case Cell::Kind::Text:
          // The index is the list's size before the push, so the first string gets 0. Equal texts
          // are not merged: each Text cell has its own entry.
          s += " t=\"s\"><v>" + std::to_string(shared.size()) + "</v>";
          shared.push_back(c.text);
          break;
        // The text sits in the cell itself and takes no place in the shared list.
        case Cell::Kind::InlineText: s += " t=\"inlineStr\"><is><t>" + escape(c.text) + "</t></is>"; break;
        case Cell::Kind::Bool: s += " t=\"b\"><v>" + std::string(c.number != 0 ? "1" : "0") + "</v>"; break;
        case Cell::Kind::Error: s += " t=\"e\"><v>" + escape(c.text) + "</v>"; break;
        case Cell::Kind::Empty: break;
      }
      s += "</c>";
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return s;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("workbook writer: ") + what);
}

}  // namespace

std::string cell_ref(std::uint32_t row, std::uint32_t col) { return tabular::workbook::cell_name(row, col); }

std::string zip_entries(const std::vector<std::pair<std::string, std::string>>& entries, bool stored) {
  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty buffer that libzip enlarges as it writes, so no temporary file is needed.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  check(out, "no buffer");
  // zip_close gives up the archive's reference to the buffer; this extra one keeps the finished
  // bytes readable afterwards.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  check(archive, "cannot open");
  for (const auto& [name, data] : entries) {
    // The 0 means libzip neither copies nor frees the data. It is read only in zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    check(src, "no entry source");
    zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    check(index >= 0, "cannot add entry");
    // OpenDocument wants its mimetype stored, not deflated.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             stored || name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  // The entries are compressed and written here, so this has to come before the buffer is opened
  // for reading.
  check(zip_close(archive) == 0, "cannot write");
  check(zip_source_open(out) == 0, "cannot reopen");
  std::string bytes;
  char chunk[65536];
  for (zip_int64_t n; (n = zip_source_read(out, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(out);
  // Drops the reference kept above, which frees the buffer; its bytes have been copied out by now.
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

std::string xlsx_from_sheet_data(std::string_view sheet_data_xml) {
  Sheet sheet{"Data", {}};
  // The sheet has no rows of its own, so the given markup becomes the whole content of sheetData.
  sheet.raw_sheet_data = sheet_data_xml;
  return write_xlsx({sheet});
}

std::string write_xlsx(const std::vector<Sheet>& sheets, const XlsxOptions& options) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("[Content_Types].xml", content_types(sheets.size()));
  entries.emplace_back("_rels/.rels", std::string(kXmlHead) +
                                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                          "relationships\"><Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) +
                                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string workbook = std::string(kXmlHead) + "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" +
                         std::string(kRelNs) + "\">";
  // Only the flag is written; the cells' serials stay as given. Under the 1904 system the same
  // serial means a date 1462 days later.
  if (options.date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels = std::string(kXmlHead) +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // A target starting with "/" is resolved from the package root, a relative one from the
  // workbook's folder xl/, so "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" name the
  // same part.
  const std::string prefix = options.absolute_targets ? "/xl/" : "";
  std::vector<std::string> shared;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The r:id here and the Id of the relationship below have to agree, since the sheet's part is
    // found through that pair.
    workbook += "<sheet name=\"" + escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"" + prefix +
            "worksheets/sheet" + n + ".xml\"/>";
    entries.emplace_back("xl/worksheets/sheet" + n + ".xml", xlsx_sheet(sheets[i], options, shared));
  }
  workbook += "</sheets></workbook>";
  // Relationship ids must be unique. With two sheets they are rId1 and rId2, then rId3 for the
  // strings and rId3s for the styles.
  const std::string k = std::to_string(sheets.size() + 1);
  rels += "<Relationship Id=\"rId" + k + "\" Type=\"" + std::string(kRelNs) + "/sharedStrings\" Target=\"" + prefix +
          "sharedStrings.xml\"/><Relationship Id=\"rId" + k + "s\" Type=\"" + std::string(kRelNs) +
          "/styles\" Target=\"" + prefix + "styles.xml\"/></Relationships>";
  // Must stay after the loop over the sheets, which is what fills `shared`; the list's order gives
  // the indexes already written into the cells.
  std::string strings = std::string(kXmlHead) + "<sst xmlns=\"" + std::string(kMainNs) + "\" count=\"" +
                        std::to_string(shared.size()) + "\">";
  // xml:space="preserve" keeps blanks at the start and end of a text from being dropped.
  for (const std::string& s : shared) strings += "<si><t xml:space=\"preserve\">" + escape(s) + "</t></si>";
  // The padding follows the real strings, so the indexes handed out by xlsx_sheet stay valid.
  for (std::size_t i = 0; i < options.extra_shared_strings; ++i) strings += "<si><t>a</t></si>";
  strings += "</sst>";
  entries.emplace_back("xl/workbook.xml", std::move(workbook));
  entries.emplace_back("xl/_rels/workbook.xml.rels", std::move(rels));
  entries.emplace_back("xl/sharedStrings.xml", std::move(strings));
  entries.emplace_back("xl/styles.xml", styles());
  return zip_entries(entries);
}

// The markup is inserted unescaped and may use the office, table and text prefixes, which are
// declared on the root element.
std::string ods_from_tables(std::string_view tables_xml) {
  std::string content = std::string(kXmlHead) +
                        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
                        "<office:body><office:spreadsheet>" +
                        std::string(tables_xml) + "</office:spreadsheet></office:body></office:document-content>";
  // OpenDocument expects the mimetype as the first entry of the archive, so its place in this list
  // matters; zip_entries stores it uncompressed.
  return zip_entries({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// Cells carry no references in this format, so a position follows only from what comes before it,
// and offsets and gaps have to be written as empty rows and cells. raw_sheet_data is not used
// here.
std::string write_ods(const std::vector<Sheet>& sheets) {
  std::string content;
  for (const Sheet& sheet : sheets) {
    content += "<table:table table:name=\"" + escape(sheet.name) + "\">";
    // first_row counts from 0, so it equals the number of rows to skip: 3 gives one empty row
    // element repeated three times.
    if (sheet.first_row > 0)
      content += "<table:table-row table:number-rows-repeated=\"" + std::to_string(sheet.first_row) +
                 "\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>";
    for (const auto& row : sheet.rows) {
      content += "<table:table-row>";
      if (sheet.first_col > 0)
        content += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(sheet.first_col) + "\"/>";
      for (const Cell& c : row) {
        switch (c.kind) {
          // Written out, unlike in xlsx_sheet: without it the following cells would move one
          // column to the left.
          case Cell::Kind::Empty: content += "<table:table-cell/>"; break;
          case Cell::Kind::Number:
            content += "<table:table-cell office:value-type=\"float\" office:value=\"" + number_text(c.number) +
                       "\"><text:p>" + number_text(c.number) + "</text:p></table:table-cell>";
            break;
          case Cell::Kind::Date:
          case Cell::Kind::DateTime:
            // The paragraph holds just "x", so the date can be had only from the value attribute;
            // a reader that takes the shown text returns "x". Boolean cells below do the same.
            content += "<table:table-cell office:value-type=\"date\" office:date-value=\"" + iso_datetime(c.number) +
                       "\"><text:p>x</text:p></table:table-cell>";
            break;
          case Cell::Kind::Bool:
            content += std::string("<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"") +
                       (c.number != 0 ? "true" : "false") + "\"><text:p>x</text:p></table:table-cell>";
            break;
          case Cell::Kind::Text:
          case Cell::Kind::InlineText:
          // Errors have no type of their own here and become ordinary strings with the error's
          // text.
          case Cell::Kind::Error:
            content += "<table:table-cell office:value-type=\"string\"><text:p>" + escape(c.text) +
                       "</text:p></table:table-cell>";
            break;
        }
      }
      // Each row ends in one empty cell repeated 1000 times, so a reader that expands repeats
      // without trimming them ends up with far too many columns.
      content += "<table:table-cell table:number-columns-repeated=\"1000\"/></table:table-row>";
    }
    // One element stands for the whole run of trailing rows, so even a huge count adds next to
    // nothing to the file while a reader still has to cope with it.
    if (sheet.trailing_empty_rows > 0)
      content += "<table:table-row table:number-rows-repeated=\"" + std::to_string(sheet.trailing_empty_rows) +
                 "\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>";
    content += "</table:table>";
  }
  return ods_from_tables(content);
}

}  // namespace tolvane::testing::workbook
