/*
 * Checks how uploaded bytes become a table: the text is decoded, title and skipped lines are
 * dropped, a delimiter is chosen and the cells are split, after which columns feed time series and
 * JSON sample rows. The tests call read_upload with bytes and a file name, read_path with a stored
 * file, or decode alone, and compare the table along with the reported encoding, delimiter and
 * warnings. Workbook input is followed only as far as the error its reader gives. The climate
 * tests put one export through three byte forms and share check_climate_table, so all three must
 * give the same table.
 */
#include "services/tabular/columns.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/series.hpp"
#include "services/tabular/upload.hpp"
#include "core/app_error.hpp"
#include "core/text.hpp"
#include "support/error_text.hpp"
#include "support/sample_exports.hpp"
#include "support/test_server.hpp"
#include "table_rows.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using Names = std::vector<std::string>;
using namespace std::chrono;

using testing::error_of;
using testing::climate_daily;

// The fatal size checks guard the indexing below them. In a helper like this, a failed ASSERT
// returns from the helper alone and the calling test carries on, which is why the callers run it
// last.
void check_climate_table(const ParsedFile& parsed) {
  const Table& t = parsed.table;
  ASSERT_EQ(t.headers.size(), 31u);
  EXPECT_EQ(t.headers.front(), "Longitude (x)");
  EXPECT_EQ(t.headers[9], "Max Temp (\u00B0C)");
  EXPECT_EQ(normalize_col(t.headers[9]), "max_temp_c");
  EXPECT_EQ(parsed.detected_delimiter, ",");
  ASSERT_EQ(t.row_count(), 3u);
  for (Row r : t.rows()) EXPECT_EQ(r.size(), 31u);

  auto date = t.col_index("Date/Time").value();
  auto max_temp = t.col_index("Max Temp (\u00B0C)").value();
  // The flag column stands directly right of its reading, hence the + 1. This second day has the
  // flag "M" and no reading, so it must come back as nullopt in the series and as null in the
  // sample, not as 0 or a dropped point.
  EXPECT_EQ(t.row(1)[max_temp + 1], "M");
  EXPECT_EQ(t.row(1)[t.col_index("Total Snow Flag").value()], "T");
  EXPECT_EQ(t.row(2)[t.col_index("Spd of Max Gust Flag").value()], "M");

  auto points = timestamp_value_series(t, date, max_temp);
  ASSERT_EQ(points.size(), 3u);
  // The parentheses around Point{...} are needed: the preprocessor splits macro arguments at
  // commas inside braces, but not at those inside parentheses.
  EXPECT_EQ(points[0], (Point{local_days{2021y / 3 / 1}, 2.5}));
  EXPECT_EQ(points[1], (Point{local_days{2021y / 3 / 2}, std::nullopt}));
  EXPECT_EQ(points[2], (Point{local_days{2021y / 3 / 3}, 4.1}));

  // The argument is an upper bound: asking for 50 of three rows gives three. Cells that read as
  // numbers become JSON numbers, such as -9.5, while "<31" does not read as one and stays a
  // string.
  auto sample = t.sample_rows(50);
  ASSERT_EQ(sample.size(), 3u);
  const auto& second = sample[1].as_object();
  EXPECT_EQ(second.size(), 31u);
  EXPECT_TRUE(second.at("Max Temp (\u00B0C)").is_null());
  EXPECT_EQ(second.at("Max Temp Flag"), "M");
  EXPECT_EQ(second.at("Min Temp (\u00B0C)"), -9.5);
  EXPECT_EQ(second.at("Station Name"), "OTTAWA CDA");
  EXPECT_EQ(second.at("Spd of Max Gust (km/h)"), "<31");
}

TEST(ReadUpload, ReadsAClimateDailyExport) {
  ParsedFile parsed = read_upload(climate_daily("\xC2\xB0"), "en_climate_daily_ON_6105976_2021_P1D.csv", {});
  EXPECT_EQ(parsed.detected_encoding, "utf-8");
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_FALSE(parsed.sheet_names.has_value());
  EXPECT_FALSE(parsed.active_sheet.has_value());
  check_climate_table(parsed);
}

// A lone B0 byte is a continuation byte without a lead, so the text cannot be UTF-8. Latin-1 maps
// each byte to the code point of the same value, so B0 becomes the degree sign U+00B0 and the
// headers match those of the UTF-8 export.
TEST(ReadUpload, ReadsTheClimateExportSavedAsLatin1) {
  ParsedFile parsed = read_upload(climate_daily("\xB0"), "climate.csv", {});
  EXPECT_EQ(parsed.detected_encoding, "latin-1");
  EXPECT_EQ(parsed.warnings, (Names{"File is not UTF-8; decoded as Latin-1"}));
  check_climate_table(parsed);
}

TEST(ReadUpload, ReadsTheClimateExportWithAByteOrderMark) {
  // A mark left in the text would become part of the first header, and the check for "Longitude
  // (x)" at the front would fail.
  ParsedFile parsed = read_upload("\xEF\xBB\xBF" + climate_daily("\xC2\xB0"), "climate.csv", {});
  EXPECT_EQ(parsed.detected_encoding, "utf-8");
  check_climate_table(parsed);
}

TEST(ReadUpload, ReadsAHydrometricDailyFlowFile) {
  ParsedFile parsed = read_upload(testing::kHydrometricDaily, "05BB001_Q.csv", {});
  const Table& t = parsed.table;
  EXPECT_EQ(t.headers, (Names{"STATION_NUMBER", "Date", "Parameter", "Value", "Symbol"}));
  EXPECT_EQ(rows_of(t).back(), (std::vector<std::string>{"05BB001", "2021-03-03", "Flow", "13.1", "B"}));
  EXPECT_EQ(suggest_timestamp_col(t.headers), "Date");
  EXPECT_EQ(suggest_value_col(t, "Date"), "Value");
  // Columns 1 and 3 are Date and Value, the same pair the two suggestions above pick by name.
  auto points = timestamp_value_series(t, 1, 3);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2], (Point{local_days{2021y / 3 / 3}, 13.1}));
  EXPECT_TRUE(t.sample_rows(1)[0].as_object().at("Symbol").is_null());
}

TEST(ReadUpload, ReadsSemicolonFilesWithDecimalCommas) {
  // The comma is read by the digits after it: "1,234" has a group of three and gives 1234, while
  // "12,5" gives 12.5. "NA" stays text in a sample, and only the empty cell becomes null.
  ParsedFile parsed = read_upload("date;flow;flag;note\n2020-01-01;1,234;NA;\n2020-01-02;12,5;;x\n", "q.csv", {});
  EXPECT_EQ(parsed.detected_delimiter, ";");
  auto sample = parsed.table.sample_rows(50);
  ASSERT_EQ(sample.size(), 2u);
  EXPECT_EQ(sample[0], (boost::json::object{{"date", "2020-01-01"}, {"flow", 1234.0}, {"flag", "NA"}, {"note", nullptr}}));
  EXPECT_EQ(sample[1].as_object().at("flow"), 12.5);
  EXPECT_EQ(parsed.table.sample_rows(1).size(), 1u);
  // Equal header names share one key: the later column's value, in the first one's place.
  Table same = testing::table_from_rows({"a", "b", "a"}, {{"1", "2", "3", "4"}});
  // The row has four cells under three headers. The fourth has no name to be stored under, so "4"
  // is absent from the object.
  EXPECT_EQ(same.sample_rows(5)[0], (boost::json::object{{"a", 3.0}, {"b", 2.0}}));
}

TEST(ReadUpload, ReadsCrlfFilesAndTitleLinesWithSkiprows) {
  ReadOptions options;
  // The count covers the two station lines only. The blank line and the "#" line that follow are
  // passed over on their own while the header is being looked for. The later "# late" row keeps
  // its single cell, as short rows are not padded to the header's width.
  options.skiprows = 2;
  ParsedFile parsed =
      read_upload("Station: Ottawa\r\nExported 2024\r\n\r\n# units: m3/s\r\nDate,Flow\r\n2024-01-01,3\r\n# late\r\n",
                  "q.csv", options);
  EXPECT_EQ(parsed.table.headers, (Names{"Date", "Flow"}));
  // A "#" line after the header is data.
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"2024-01-01", "3"}, {"# late"}}));
}

// A download's title line above its header is skipped without Skip rows, and said; a first
// line that may be the header stays the header.
TEST(ReadUpload, SkipsATitleLineAboveTheHeader) {
  struct Case {
    const char* what;
    std::string text;
    Names headers;
    bool said;
  };
  // In the third and fourth cases the first line is also a single field above lines that contain
  // commas, but the line below it holds values, not names, so it has to stay the header. In the
  // first two cases the line below the title holds names.
  const Case cases[] = {
      {"a hydrometric download",
       " Daily Discharge (m\u00b3/s) - NITH RIVER AT NEW HAMBURG (02GA034)\r\n\"ID\",\"PARAM\",\"Date\",\"Value\","
       "\"SYM\"\r\n\"02GA034\",\"1\",\"2002-01-01\",\"4.37\",\"B\"\r\n",
       {"ID", "PARAM", "Date", "Value", "SYM"}, true},
      {"a quoted title, semicolons", "\"Station 42\"\nDate;Flow\n2020-01-01;1,5\n", {"Date", "Flow"}, true},
      {"one column of decimal commas", "flow\n1,5\n2,25\n", {"flow"}, false},
      {"a header of one column and rows of two", "date\n2020-01-01,3\n2020-01-02,4\n", {"date"}, false},
      {"a plain header", "Date,Flow\n2020-01-01,3\n", {"Date", "Flow"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedFile parsed = read_upload(c.text, "q.csv", {});
    EXPECT_EQ(parsed.table.headers, c.headers);
    // Only the phrase is searched for, so other warnings, such as one about the delimiter, do not
    // affect the result.
    const bool said = std::any_of(parsed.warnings.begin(), parsed.warnings.end(),
                                  [](const std::string& w) { return w.find("is a title") != std::string::npos; });
    EXPECT_EQ(said, c.said);
  }
  // Rows the user skips are all that is skipped.
  ReadOptions skip;
  skip.skiprows = 1;
  // The one skipped line is the title itself, so the header comes out as before, but there is no
  // title left to warn about.
  const ParsedFile skipped = read_upload(cases[0].text, "q.csv", skip);
  EXPECT_EQ(skipped.table.headers, cases[0].headers);
  EXPECT_TRUE(skipped.warnings.empty());
}

TEST(ReadUpload, ChoosesTheNamedDelimiterOrDetects) {
  ReadOptions tab;
  tab.delimiter = "TAB";
  ParsedFile parsed = read_upload("a\tb,c\n1\t2,3\n", "x.txt", tab);
  EXPECT_EQ(parsed.detected_delimiter, "\t");
  EXPECT_EQ(parsed.table.headers, (Names{"a", "b,c"}));
  ReadOptions blank;
  // A blank option counts as no choice and leaves the delimiter to detection, which finds the
  // semicolon here. A space can still be the detected delimiter, as the last case of this test
  // shows.
  blank.delimiter = " ";
  EXPECT_EQ(read_upload("a;b\n1;2\n", "x.txt", blank).detected_delimiter, ";");
  ParsedFile single = read_upload("flow\n3\n", "x.txt", {});
  EXPECT_EQ(single.detected_delimiter, ",");
  EXPECT_EQ(single.warnings, (Names{"Could not detect a delimiter; using comma"}));
  // Decoding warnings come before the detection warning.
  ParsedFile both = read_upload("d\xE9" "bit\n3\n", "x.txt", {});
  EXPECT_EQ(both.warnings, (Names{"File is not UTF-8; decoded as Latin-1", "Could not detect a delimiter; using comma"}));
  EXPECT_EQ(both.table.headers, (Names{"d\u00E9bit"}));
  ParsedFile spaced = read_upload("date flow\n2024-01-01 3\n", "x.txt", {});
  EXPECT_EQ(spaced.detected_delimiter, " ");
}

TEST(ReadUpload, DecodesAsAsked) {
  // A named encoding gives no warning: "UTF-8" with other bytes falls back to Latin-1,
  // any other name reads even valid UTF-8 as Latin-1.
  struct {
    const char* encoding;
    const char* cell;
    const char* encoding_read;
    // The table holds UTF-8 whatever the file held. Read as Latin-1, the bytes C3 A9 are two
    // characters, which take four bytes in the cell: C3 83 C2 A9.
    const char* cell_read;
  } cases[] = {
      {"UTF-8", "\xE9", "latin-1", "\u00E9"},
      {"utf8", "\xC3\xA9", "utf-8", "\u00E9"},
      {"cp1252", "\xC3\xA9", "latin-1", "\u00C3\u00A9"},
  };
  for (const auto& c : cases) {
    ReadOptions options;
    options.encoding = c.encoding;
    ParsedFile parsed = read_upload(std::string("a,b\n") + c.cell + ",1\n", "x.csv", options);
    EXPECT_EQ(parsed.detected_encoding, c.encoding_read) << c.encoding;
    EXPECT_TRUE(parsed.warnings.empty()) << c.encoding;
    EXPECT_EQ(parsed.table.row(0)[0], c.cell_read) << c.encoding;
  }
  // The byte-order mark goes whatever the encoding asked.
  ReadOptions cp1252;
  cp1252.encoding = "cp1252";
  // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
  // of the header would be read as part of \xBF.
  EXPECT_EQ(read_upload("\xEF\xBB\xBF" "a,b\n1,2\n", "x.csv", cp1252).table.headers, (Names{"a", "b"}));
  EXPECT_EQ(decode("\xEF\xBB\xBF", std::nullopt).text, "");
}

// A large text is checked for UTF-8 in pieces: characters of every length across every
// cut keep it UTF-8, and one bad sequence anywhere, at a cut or at the very end, makes it
// Latin-1 as it does in a small text.
TEST(Decode, TellsALargeTextsEncodingAsASmallOnesWhereverItsCharactersFall) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  std::string body;
  body.reserve(5'300'000);
  for (int i = 0; i < 1'300'001; ++i) body += emoji;
  struct Case {
    std::string name;
    // The offsets counted from the start are multiples of four, so a replacement begins where an
    // emoji does. The twelve bytes of the second case replace exactly three emoji and leave their
    // neighbours whole.
    std::size_t at;  // where the bytes go (after the shift), from the end when `from_end`
    bool from_end;
    std::string bytes;  // put in place of as many bytes there ("" keeps the text)
    const char* encoding;
  };
  const Case cases[] = {
      {"four-byte characters only", 0, false, "", "utf-8"},
      {"two- and three-byte characters", 2'600'000, false, "\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\xC3\xA9", "utf-8"},
      {"a stray continuation byte early", 8, false, "\x80", "latin-1"},
      {"a stray continuation byte in the middle", 2'600'000, false, "\x80", "latin-1"},
      {"four continuation bytes in a row", 3'900'000, false, "a\x80\x80\x80\x80" "bcd", "latin-1"},
      {"a Latin-1 letter", 1'300'000, false, "\xE9" "ABC", "latin-1"},
      {"a surrogate", 1'000'000, false, "\xED\xA0\x80\x41", "latin-1"},
      {"an overlong slash", 4'000'000, false, "\xC0\xAF\x41\x41", "latin-1"},
      {"a character cut short at the end", 4, true, "\xE2\x82\x41\xE2", "latin-1"},
      {"a bad last byte", 1, true, "\xFF", "latin-1"},
  };
  // Shifts of 0 to 3 put a fixed cut at every position within a four-byte character. With a cut at
  // a multiple of four, a shift of 1 leaves three bytes before the cut and one after it.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", shifted by " + std::to_string(shift));
      std::string text = std::string(shift, 'x') + body;
      const std::size_t at = c.from_end ? text.size() - c.at : shift + c.at;
      text.replace(at, c.bytes.size(), c.bytes);
      const DecodedText decoded = decode(text, std::nullopt);
      EXPECT_EQ(decoded.encoding, c.encoding);
      // The expected column is checked against the whole-text validator too. The local string does
      // not hide the namespace, since lookup of a name before :: ignores variables.
      EXPECT_EQ(decoded.encoding == "utf-8", text::is_valid_utf8(text));
      if (decoded.encoding == std::string("utf-8")) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of five megabytes.
        EXPECT_TRUE(decoded.text == text);
      }
    }
  }
}

TEST(ReadUpload, RefusesATextWithoutHeaderRow) {
  ReadOptions skip_all;
  skip_all.skiprows = 3;
  // The first element spells out its type because the bare braces after it take theirs from it.
  // The inputs are an empty text, only blanks and a note, more skipped rows than lines, and a
  // byte-order mark alone.
  for (auto [text, options] : {std::pair<std::string, ReadOptions>{"", {}}, {"\n  \n# only a note\n", {}},
                               {"a,b\n1,2\n", skip_all}, {"\xEF\xBB\xBF", {}}})
    EXPECT_EQ(error_of([&] { read_upload(text, "x.csv", options); }), "The file has no header row.") << text;
}

// The bytes are plain CSV, so the format error shows that the name alone sent them to the workbook
// reader, whatever its case. Only the last extension counts: "data.xlsx.csv" is text.
TEST(ReadUpload, SendsWorkbooksToTheWorkbookReaderByNameOrSignature) {
  const std::string text = "a,b\n1,2\n";
  for (const char* name : {"DATA.XLSX", "d.xlsm", "d.xls", "d.ods"})
    EXPECT_EQ(error_of([&] { read_upload(text, name, {}); }), "Could not read Excel file: Cannot detect file format")
        << name;
  // Zip and OLE2 bytes under a text name are still workbooks.
  for (std::string bytes : {std::string("PK\x03\x04rest", 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest")})
    EXPECT_TRUE(error_of([&] { read_upload(bytes, "data.csv", {}); }).starts_with("Could not read Excel file: "));
  // Other names are text.
  for (const char* name : {"data.xlsb", "data.txt", "data.xlsx.csv", ""})
    EXPECT_EQ(read_upload(text, name, {}).table.headers, (Names{"a", "b"})) << name;
}

TEST(ReadUpload, RefusesMoreThanTwentyMebibytes) {
  std::string bytes(kMaxUploadBytes + 1, 'x');
  EXPECT_EQ(error_of([&] { read_upload(bytes, "big.csv", {}); }), "File exceeds maximum size of 20 MB");
  // The size is checked before the workbook reader runs, otherwise these bytes would give its
  // format error.
  EXPECT_EQ(error_of([&] { read_upload(bytes, "big.xlsx", {}); }), "File exceeds maximum size of 20 MB");
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps the bytes and the size exact. The temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  std::ofstream(path, std::ios::binary) << bytes;
}

// "Date,Flow" and daily rows, padded with a trailing note column to the exact size.
std::string stored_file_of_size(std::size_t size) {
  // These 28 characters and the closing newline make 29, and the note fills the rest: 20,971,491
  // letters for 20 MiB. The size must be at least 29, as the unsigned subtraction below would
  // wrap.
  std::string text = "Date,Flow,Note\n2024-01-01,3,";
  text.append(size - text.size() - 1, 'n');
  text += '\n';
  return text;
}

TEST(ReadPath, ReadsAStoredFileOfExactlyTwentyMebibytesAndRefusesOneByteMore) {
  testing::TempDir dir;
  write_bytes(dir.path() / "exact.csv", stored_file_of_size(20'971'520));
  Table t = read_path(dir.path() / "exact.csv");
  EXPECT_EQ(t.headers, (Names{"Date", "Flow", "Note"}));
  EXPECT_EQ(t.row(0)[2].size(), 20'971'520u - 29);
  write_bytes(dir.path() / "over.csv", stored_file_of_size(20'971'521));
  EXPECT_EQ(error_of([&] { read_path(dir.path() / "over.csv"); }), "File exceeds maximum size of 20 MB");
}

TEST(ReadPath, RoutesByTheFileNameAndReportsUnreadableFiles) {
  testing::TempDir dir;
  write_bytes(dir.path() / "q.xlsx", "a,b\n1,2\n");
  EXPECT_EQ(error_of([&] { read_path(dir.path() / "q.xlsx"); }), "Could not read Excel file: Cannot detect file format");
  // A name that is not UTF-8 is read as "data.csv".
  write_bytes(dir.path() / "q\xFF.xlsx", "a,b\n1,2\n");
  EXPECT_EQ(read_path(dir.path() / "q\xFF.xlsx").headers, (Names{"a", "b"}));
  try {
    read_path(dir.path() / "missing.csv");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

// An upload read in place inside a larger buffer (a request body around it) gives what
// reading a copy of its bytes gives: text kept as it is and text that must be decoded,
// with quotes rewritten, skipped lines, a byte-order mark or a large file cut in blocks.
TEST(ReadUpload, InPlaceInsideABufferReadsAsACopyDoes) {
  std::string large = "a,b\n";
  // Row 0 is written as 0,"x ""0""" and reads as x "0", so the doubled quotes must be undone in
  // each row. The whole text is about 629 KB.
  for (int i = 0; i < 40000; ++i) large += std::to_string(i) + ",\"x \"\"" + std::to_string(i % 7) + "\"\"\"\n";
  struct Case {
    const char* name;
    std::string file;
    ReadOptions options;
  };
  ReadOptions skip_two;
  skip_two.skiprows = 2;
  ReadOptions semicolon;
  semicolon.delimiter = "semicolon";
  const Case cases[] = {
      {"plain", "date,value\n2024-01-01,1\n2024-01-02,\"2,5\"\n", {}},
      {"skipped lines and blanks", "title\nsource\n\n# note\ndate;value\n2024-01-01;1\n\n2024-01-02;2", skip_two},
      {"named delimiter, CRLF", "date;value\r\n2024-01-01;1\r\n", semicolon},
      {"byte-order mark", "\xEF\xBB\xBF" "date,value\n2024-01-01,1\n", {}},
      {"Latin-1", "date,temp \xB0" "C\n2024-01-01,1\n", {}},
      {"whitespace separated", "date value\n2024-01-01 1\n", {}},
      {"large, in blocks", large, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedFile copy = read_upload(c.file, "data.csv", c.options);
    const std::string before = "--boundary\r\nContent-Disposition: form-data\r\n\r\n";
    // The bytes after the file matter as much as those before it: the second case ends without a
    // newline, so a read past the given length would add the closing boundary to its rows.
    std::string buffer = before + c.file + "\r\n--boundary--\r\n";
    // The buffer is given up here and must not be used afterwards. The offset and length come from
    // the separate strings it was built from.
    const ParsedFile in_place = read_upload(std::move(buffer), before.size(), c.file.size(), "data.csv", c.options);
    EXPECT_EQ(in_place.table.headers, copy.table.headers);
    EXPECT_EQ(rows_of(in_place.table), rows_of(copy.table));
    EXPECT_EQ(in_place.detected_encoding, copy.detected_encoding);
    EXPECT_EQ(in_place.detected_delimiter, copy.detected_delimiter);
    EXPECT_EQ(in_place.warnings, copy.warnings);
  }
}

}  // namespace
}  // namespace tolvane::tabular
