#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/parallel.hpp"
#include "support/csv_text.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace tolvane::hydrograph_csv {
namespace {

namespace fs = std::filesystem;
using testing::parse_table;

std::vector<std::string> stamps_of(const Table& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.timestamps.size(); ++i) out.emplace_back(t.timestamps[i]);
  return out;
}

std::vector<std::string> variables_of(const Table& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) out.push_back(c.variable);
  return out;
}

// Values with NaN written as "null", to compare lists that hold missing cells.
std::string values_text(const Column& c) {
  std::string out;
  for (double v : c.values) {
    if (!out.empty()) out += ",";
    out += std::isnan(v) ? "null" : json::format_double(v);
  }
  return out;
}

TEST(HydrographReader, WorkedExampleGivesRolesUnitsAndStamps) {
  Table t = parse_table(
      "time,date,hour,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]\n"
      "0,2000-01-01,00:00:00,1.5,12.25,\n"
      "0.5,2000-01-01,12:00:00,0,13.5,---\n",
      "Hydrographs.csv");
  EXPECT_EQ(variables_of(t), (std::vector<std::string>{"precip [mm/day]", "Sub1 [m3/s]", "Sub1 (observed) [m3/s]"}));
  EXPECT_EQ(stamps_of(t), (std::vector<std::string>{"2000-01-01", "2000-01-01 12:00:00"}));
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_EQ(t.columns[0].unit, "mm/d");
  EXPECT_EQ(t.columns[0].role, Role::Forcing);
  EXPECT_EQ(t.columns[1].unit, "m³/s");
  EXPECT_EQ(t.columns[1].role, Role::Simulated);
  EXPECT_EQ(t.columns[2].role, Role::Observed);
  EXPECT_EQ(values_text(t.columns[0]), "1.5,0.0");
  EXPECT_EQ(values_text(t.columns[1]), "12.25,13.5");
  EXPECT_EQ(values_text(t.columns[2]), "null,null");

  auto list = to_series_list(t);
  EXPECT_EQ(json::write_compact(list[1]),
            R"({"variable":"Sub1 [m3/s]","unit":"m³/s","role":"simulated","source":"Hydrographs.csv",)"
            R"("timestamps":["2000-01-01","2000-01-01 12:00:00"],"values":[12.25,13.5]})");
}

TEST(HydrographReader, CellValues) {
  struct Case {
    const char* cell;
    const char* expected;
  };
  const Case cases[] = {
      {"-", "null"},       {"--", "null"},     {"", "null"},      {"  ", "null"},       {"abc", "null"},
      {"-5", "-5.0"},      {"1e3", "1000.0"},  {".5", "0.5"},     {"5.", "5.0"},        {"+0.5", "0.5"},
      {" 7.25 ", "7.25"},  {"inf", "null"},    {"NaN", "null"},   {"1e999", "null"},    {"-1e999", "null"},
      {"1e-400", "0.0"},   {"0x10", "null"},   {"\"1,5\"", "null"},   {"+-1", "null"},      {"--5", "null"},
      // Raven's blank value marks a missing observation.
      {"-1.2345", "null"}, {"-1.23450", "null"}, {"-1.2346", "-1.2346"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("date,v\n2000-01-01,") + c.cell + "\n";
    Table t = parse_table(text, "x.csv");
    ASSERT_EQ(t.columns.size(), 1u) << c.cell;
    EXPECT_EQ(values_text(t.columns[0]), c.expected) << '"' << c.cell << '"';
  }
}

TEST(HydrographReader, TimeColumnsAndHours) {
  // date wins over datetime wherever it stands, and neither becomes a series.
  Table t = parse_table("DateTime,flow,Date\nx,1,2000-01-02\n", "f");
  EXPECT_EQ(variables_of(t), std::vector<std::string>{"flow"});
  EXPECT_EQ(stamps_of(t), std::vector<std::string>{"2000-01-02"});

  // Without a time-named column the first column stands in, whatever its name, and the
  // hour column is then ignored.
  t = parse_table("when,hour,flow\n2000-01-01,12:00:00,3\n", "f");
  EXPECT_EQ(variables_of(t), std::vector<std::string>{"flow"});
  EXPECT_EQ(stamps_of(t), std::vector<std::string>{"2000-01-01"});

  struct Hour {
    const char* cell;
    const char* stamp;
  };
  for (const Hour& h : {Hour{"0", "2000-01-01"}, Hour{"00:00:00", "2000-01-01"}, Hour{"0.0", "2000-01-01"},
                        Hour{"00:00:00.000", "2000-01-01"}, Hour{"0:00:00", "2000-01-01 0:00:00"},
                        Hour{"12:00:00.5", "2000-01-01 12:00:00"}, Hour{" 06:00:00 ", "2000-01-01 06:00:00"}}) {
    t = parse_table(std::string("date,hour,flow\n2000-01-01,") + h.cell + ",1\n", "f");
    EXPECT_EQ(stamps_of(t), std::vector<std::string>{h.stamp}) << h.cell;
  }

  // "time [d]" and other time-like headers are never series; an empty header is one.
  t = parse_table("date,time [d],Hour,TIMESTAMP,,q\n2000-01-01,1,0,x,,2\n", "f");
  EXPECT_EQ(variables_of(t), (std::vector<std::string>{"", "q"}));
  EXPECT_EQ(t.columns[0].unit, "m³/s");
  EXPECT_EQ(t.columns[0].role, Role::Simulated);
}

TEST(HydrographReader, EmptyAndOddFiles) {
  EXPECT_TRUE(parse_table("", "f").columns.empty());
  EXPECT_TRUE(parse_table("# only\n#comments\n", "f").columns.empty());
  EXPECT_TRUE(parse_table("date,hour\n2000-01-01,0\n", "f").columns.empty());

  Table header_only = parse_table("date,a,b\n", "f");
  ASSERT_EQ(header_only.columns.size(), 2u);
  EXPECT_TRUE(header_only.timestamps.empty());
  EXPECT_TRUE(header_only.columns[0].values.empty());

  // BOM, comments, blank lines, CR and CRLF endings, short and long rows, quoted cells.
  Table t = parse_table(
      "\xEF\xBB\xBF"
      "# written by hand\r\n"
      "date ,\"flow, main\" ,b\r\n"
      "\r\n"
      "2000-01-01,1,2,99\r"
      "2000-01-02,\"3\"\n"
      "#2000-01-03,5,5\n"
      ",4\n",
      "f");
  EXPECT_EQ(variables_of(t), (std::vector<std::string>{"flow, main", "b"}));
  EXPECT_EQ(stamps_of(t), (std::vector<std::string>{"2000-01-01", "2000-01-02", ""}));
  EXPECT_EQ(values_text(t.columns[0]), "1.0,3.0,4.0");
  EXPECT_EQ(values_text(t.columns[1]), "2.0,null,null");

  Table quoted = parse_table("date,\"say \"\"hi\"\"\"\n\"2000-01-01\",\"1\"\"\"\n", "f");
  EXPECT_EQ(variables_of(quoted), std::vector<std::string>{"say \"hi\""});
  EXPECT_EQ(values_text(quoted.columns[0]), "null");

  // The last record needs no line ending; a quote inside an unquoted field is text.
  Table last = parse_table("date,q,r\n2000-01-01,5,1e3", "f");
  EXPECT_EQ(values_text(last.columns[0]), "5.0");
  EXPECT_EQ(values_text(last.columns[1]), "1000.0");
  Table literal = parse_table("date, \"q\"\nx,1\n", "f");
  EXPECT_EQ(variables_of(literal), std::vector<std::string>{"\"q\""});

  // A header line ending with a comma makes an empty-named series of nulls.
  Table trailing = parse_table("date,q,\n2000-01-01,1,\n", "f");
  EXPECT_EQ(variables_of(trailing), (std::vector<std::string>{"q", ""}));
  EXPECT_EQ(values_text(trailing.columns[1]), "null");
}

TEST(RoleRule, MarkersAndForcingWords) {
  struct Case {
    const char* header;
    const char* role;
  };
  for (const Case& c : {Case{"Sub1 (observed) [m3/s]", "observed"}, Case{"OBS_flow", "observed"},
                        Case{"Sub1 obs", "simulated"}, Case{"Res1 (obs. res. inflow) [m3/s]", "observed"},
                        Case{"Res1 (res. inflow) [m3/s]", "simulated"}, Case{"Temperature", "forcing"},
                        Case{"air temp [C]", "forcing"}, Case{"precip [mm/day]", "forcing"},
                        Case{"Rainfall", "forcing"}, Case{"snowfall", "forcing"}, Case{"PET [mm/d]", "forcing"},
                        Case{"", "simulated"}, Case{"Sub36 [m3/s]", "simulated"}}) {
    EXPECT_EQ(role_text(header_role(c.header)), c.role) << c.header;
  }
}

TEST(NonFiniteCell, WrittenForms) {
  for (const char* cell : {"nan", "NaN", "-nan(ind)", "1.#INF", "-1.#IND00", "1.#QNAN", "1.#SNAN", "inf", "-Infinity",
                           "+inf", "1e999", "-1e999", "ind", "--nan", "+-inf", "nan(123)"})
    EXPECT_TRUE(writes_non_finite(cell)) << cell;
  for (const char* cell : {"n/a", "-", "0", "1.5e-3", "2001-01-01", "1e-999", "", "infinite", "abc", "---", "+-5"})
    EXPECT_FALSE(writes_non_finite(cell)) << cell;
}

TEST(UnitRule, LastBracketAndNormalisedNames) {
  struct Case {
    const char* header;
    std::optional<std::string> unit;
  };
  for (const Case& c : {Case{"Sub1 [m3/s]", "m³/s"}, Case{"q [CMS]", "m³/s"}, Case{"precip [mm/day]", "mm/d"},
                        Case{"p [MM/D]", "mm/d"}, Case{"snow [cm]", "cm"}, Case{"flow [ m3/s ] [mm/day]", "mm/d"},
                        Case{"x [ Km ]", "Km"}, Case{"x []", std::nullopt}, Case{"x [mm", std::nullopt},
                        Case{"plain", std::nullopt}}) {
    EXPECT_EQ(bracket_unit(c.header), c.unit) << c.header;
  }
}

TEST(HydrographReader, JsonSeriesListAndStringRefs) {
  auto list = to_series_list(parse_table("date,precip,Sub1 [m3/s]\n2000-01-01,5,1.5\n2000-01-02,,2\n", "label.csv"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(json::write_compact(list[0]),
            R"({"variable":"precip","unit":"mm/d","role":"forcing","source":"label.csv",)"
            R"("timestamps":["2000-01-01","2000-01-02"],"values":[5.0,null]})");
  const auto& sim = list[1].as_object();
  auto refs = string_refs(json::find(sim, "timestamps"));
  EXPECT_EQ(refs, (std::vector<std::string_view>{"2000-01-01", "2000-01-02"}));
  json::value mixed = json::array{"a", 1, nullptr, "b"};
  EXPECT_EQ(string_refs(&mixed), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(string_refs(nullptr).empty());
  json::value not_array = "a";
  EXPECT_TRUE(string_refs(&not_array).empty());
}

// The text writer gives the bytes of the value tree, escapes and the "file" key included.
TEST(HydrographReader, SeriesListTextIsTheCompactJson) {
  Table t = parse_table("date,\"q \"\"a\\b\"\" [m3/s]\",obs\n2000-01-01,1e21,-0.0\n2000-01-02,1.5e-7,\n", "x\ty.csv");
  t.columns[1].file = "observed\n.csv";
  EXPECT_EQ(joined(series_list_parts(t)), json::write_compact(to_series_list(t)));
  EXPECT_EQ(joined(series_list_parts(Table{})), "[]");
}

// Small tables are written on the calling thread, large ones on the pool: either way the
// text is the value tree's, series by series and value by value.
TEST(HydrographReader, SeriesTextsAreTheSameForSmallAndLargeTables) {
  for (std::size_t rows : {3, 20'000, 40'000}) {
    std::string csv = "date,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]\n";
    for (std::size_t r = 0; r < rows; ++r)
      csv += "2000-01-01," + std::to_string(r * 0.25) + "," + std::to_string(r) + "e-3," + (r % 7 ? "" : "1.5") + "\n";
    const Table t = parse_table(csv, "big.csv");
    ASSERT_EQ(t.timestamps.size(), rows);
    EXPECT_EQ(joined(series_list_parts(t)), json::write_compact(to_series_list(t))) << rows;
    const auto texts = values_texts(t);
    ASSERT_EQ(texts.size(), t.columns.size());
    for (std::size_t c = 0; c < texts.size(); ++c)
      EXPECT_EQ(texts[c], json::write_compact(to_series(t.columns[c], t.timestamps).at("values"))) << rows << " " << c;
  }
}

// Every plain decimal reads to the very double from_chars gives for it.
TEST(HydrographReader, DecimalsReadAsFromCharsReadsThem) {
  std::vector<std::string> cells{"0.782779", "-0", "1.", ".5", "-.5", "1e3", "2.5E-3", "00012.50", "123456789012345",
                                 "1234567890.12345", "12345678901234567", "0.1", "-9007199254740993", "5.78"};
  // Every short form: 1 to 9 digits, a point at each place or none, with and without a sign,
  // as Raven writes six significant digits (read from one 8-byte load where they fit).
  for (std::size_t length = 1; length <= 9; ++length)
    for (std::size_t point = 0; point <= length; ++point)
      for (const char* sign : {"", "-"}) {
        std::string digits = std::string("908172635").substr(0, length);
        if (point < length) digits.insert(point, ".");
        cells.push_back(sign + digits);
      }
  for (const char* odd : {"1..2", "1.2.", "..", ".", "-.", "12.-3", "1/2", "9:5", "0.000001", "00000000", "-00.0000",
                          "99999999", "9999999.9", "1234567.", "1e+05", "1.5e-07"})
    cells.push_back(odd);
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 5000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::string digits = std::to_string(x % 10000000000000000ull);
    std::size_t point = x % (digits.size() + 1);
    std::string cell = (x & 1 ? "-" : "") + digits.substr(0, point) + (point && point < digits.size() ? "." : "") +
                       digits.substr(point);
    cells.push_back(cell);
  }
  std::string text = "date,q\n";
  for (const auto& c : cells) text += "d," + c + "\n";
  Table t = parse_table(text, "x");
  ASSERT_EQ(t.columns[0].values.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    double expected = 0;
    auto [ptr, ec] = std::from_chars(cells[i].data(), cells[i].data() + cells[i].size(), expected);
    if (ptr != cells[i].data() + cells[i].size() || ec != std::errc{}) continue;
    double got = t.columns[0].values[i];
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << cells[i] << ": " << got << " vs " << expected;
  }
}

// Values of one row as comparable text (NaN equals NaN).
std::vector<std::string> row_texts(const Table& t) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < t.timestamps.size(); ++r) {
    std::string row(t.timestamps[r]);
    for (const auto& c : t.columns) row += "," + (std::isnan(c.values[r]) ? std::string("-") : json::format_double(c.values[r]));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A large file is read in row blocks at once; the result is that of one pass (a file with a
// quote anywhere in its rows is read in one pass, as a quoted cell may hold a line break).
TEST(HydrographReader, LargeFilesReadInBlocksAsInOnePass) {
  std::string text = "date,hour,Sub1 [m3/s],Sub1 (observed) [m3/s]\r\n";
  for (int r = 0; r < 70000; ++r) {
    text += "2000-01-" + std::to_string(r) + ",06:00:00," + std::to_string(r * 0.25) + ",";
    if (r % 7) text += std::to_string(r % 13);
    text += r % 1000 == 0 ? "\n# a comment\n\n" : (r % 2 ? "\r\n" : "\n");
    if (r % 5000 == 3) text += "2000-02-01,00:00:00\n";  // a short row
  }
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  std::string quoted = text;
  quoted.replace(quoted.rfind(",06:00:00,"), 10, ",\"06:00:00\",");
  Table blocks = parse_table(text, "a"), one_pass = parse_table(quoted, "a");
  ASSERT_EQ(blocks.timestamps.size(), 70000u + 14u);
  EXPECT_EQ(blocks.timestamps[1], "2000-01-1 06:00:00");
  EXPECT_EQ(row_texts(blocks), row_texts(one_pass));
  // Rows ended by a bare CR outnumber their block's line breaks: read as in one pass too.
  std::string bare = text;
  for (std::size_t at = 0; (at = bare.find("\r\n", at)) != std::string::npos; ++at) bare.erase(at + 1, 1);
  std::string bare_quoted = bare;
  bare_quoted.replace(bare_quoted.rfind(",06:00:00,"), 10, ",\"06:00:00\",");
  const Table bare_blocks = parse_table(bare, "a");
  EXPECT_EQ(bare_blocks.timestamps.size(), 70000u + 14u);
  EXPECT_EQ(row_texts(bare_blocks), row_texts(parse_table(bare_quoted, "a")));
  EXPECT_EQ(row_texts(bare_blocks), row_texts(blocks));
}

// A large file whose quoted cells hold line breaks: wherever the blocks would be cut, the
// cut may fall inside a quoted cell, so such a file is read in one pass, its rows whole.
TEST(HydrographReader, QuotedLineBreaksOfALargeFileStayInTheirRows) {
  // The quotes stand more than 16 bytes from every line break.
  std::string text = "note,date,q\n";
  constexpr int kRows = 60000;
  for (int r = 0; r < kRows; ++r) text += "\"first line of a note\nand its second line\",2000-01-01,1.5\n";
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  const Table t = parse_table(text, "a");
  ASSERT_EQ(t.timestamps.size(), std::size_t{kRows});
  ASSERT_EQ(variables_of(t), (std::vector<std::string>{"note", "q"}));
  EXPECT_EQ(std::count(t.columns[1].values.begin(), t.columns[1].values.end(), 1.5), kRows);
  for (std::size_t r = 0; r < t.timestamps.size(); ++r) ASSERT_EQ(t.timestamps[r], "2000-01-01") << r;
}

// A run's own output is read on the calling thread, a larger file in blocks on the pool:
// the rows a file shares with a larger one read the same on either side of that size.
TEST(HydrographReader, RowsReadTheSameBelowAndAboveTheBlockSize) {
  std::string header = "time,date,hour,precip [mm/day],hbv [m3/s],hbv (observed) [m3/s]\n";
  std::string rows;
  for (int r = 0; rows.size() < (std::size_t{5} << 20); ++r)
    rows += std::to_string(r) + ",2000-01-" + std::to_string(r % 28 + 1) + ",00:00:00.00," +
            (r % 9 ? std::to_string(r % 50 * 0.1) : "---") + "," + std::to_string(r * 0.001) + "," +
            (r % 3 ? std::to_string(r % 7 + 0.5) : "") + "\n";
  const Table large = parse_table(header + rows, "Hydrographs.csv");
  for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{2} << 20}) {
    const std::size_t cut = rows.rfind('\n', bytes) + 1;
    const Table small = parse_table(header + rows.substr(0, cut), "Hydrographs.csv");
    auto all = row_texts(large);
    all.resize(small.timestamps.size());
    EXPECT_EQ(row_texts(small), all) << bytes;
  }
}

// Delimiters are found 64 bytes at a time, except in a file's last 64 bytes, which are read
// byte by byte, and a plain row (no quote, CR, comment) is read by a faster reader that
// leaves any other row to the scanner: every row reads the same in either place and
// wherever it falls across a 64-byte step.
TEST(HydrographReader, RowsReadTheSameInTheTailAndAcrossSteps) {
  const std::string header = "time,date,hour,precip [mm/day],hbv [m3/s],hbv (observed) [m3/s]\n";
  const std::string rows[] = {
      "0,1954-01-01,00:00:00.00,---,1,",
      "1,1954-01-02,00:00:00.00,0,0.782779,5.78",
      "2,1954-01-03,12:00:00.00,-6.82627,1e3,-1.2345",
      "3,1954-01-04,00:00:00.00,\"1,5\",\"2\",00012.50",
      "4, 1954-01-05 ,06:00:00,+0.5, 7.25 ,1.2.3",
      "5,1954-01-06,00:00:00.00,123456789012345,1234567890123456,.5",
      "6,1954-01-07,00:00:00.00,5.,-,",
      "7,1954-01-08",
      "8,1954-01-09,00:00:00.00,1,2,3,4,5",
      "9,1954-01-10,00:00:00.00,0.165788,12345678,-12345678\r",
      "10,1954-01-11,00:00:00.00,1e+05,-0,1.2345678",
      "11,1954-01-12,00:00:00.00,,,",
      "12,1954-01-13,00:00:00.00,0.5,1.5,\"\"",
      "13,1954-01-14,00:00:00.00,0.5,1.5,2\"5",
      "14,1954-01-15,00:00:00.00,0.5," + std::string(70, '7') + ",2",
      "15,1954-01-16,00:00:00.00,nan,-1.23450,12.5e",
  };
  for (const std::string& row : rows) {
    const Table alone = parse_table(header + row + "\n", "f");
    ASSERT_EQ(alone.timestamps.size(), 1u) << row;
    for (std::size_t shift = 0; shift < 64; ++shift) {
      // Padding rows of `shift` extra bytes move the row across the steps; 64 rows after it
      // keep it out of the tail.
      const std::string pad = "0,p" + std::string(shift, 'x') + ",0,0,0,0\n";
      std::string text = header + pad + row + "\n";
      for (int r = 0; r < 64; ++r) text += "9,2000-01-01,00:00:00.00,1,1,1\n";
      const Table t = parse_table(text, "f");
      ASSERT_EQ(t.timestamps.size(), 66u) << row;
      EXPECT_EQ(t.timestamps[1], alone.timestamps[0]) << row << " at " << shift;
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        const double got = t.columns[c].values[1], expected = alone.columns[c].values[0];
        EXPECT_TRUE(std::memcmp(&got, &expected, sizeof got) == 0) << row << " column " << c << " at " << shift;
      }
    }
  }
}

class TempFolder : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  void write(const std::string& name, std::string_view text) {
    fs::create_directories((dir_.path() / name).parent_path());
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
};

using HydrographFile = TempFolder;

TEST_F(HydrographFile, ReadErrorsAreIoAndTheSourceIsTheName) {
  write("run1_Hydrographs.csv", "date,q\n2000-01-01,1\n");
  const Table table = read_output_table(dir_.path() / "run1_Hydrographs.csv");
  EXPECT_EQ(table.columns.at(0).source, "run1_Hydrographs.csv");

  try {
    read_output_table(dir_.path() / "missing.csv");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.text(),
              "Could not read missing.csv: No such file or directory. Check that it was not moved, renamed or deleted.");
  }
  EXPECT_THROW(read_output_table(dir_.path()), AppError);  // a folder
}

// A file that is not UTF-8 text is refused by name, small or read in stretches.
TEST_F(HydrographFile, TextThatIsNotUtf8IsRefusedByName) {
  write("obs.csv", "date,q\n2000-01-01,\xFF\n");
  for (const auto& read : {+[](const fs::path& p) { (void)read_utf8_text(p); },
                           +[](const fs::path& p) { (void)read_table(p); }}) {
    try {
      read(dir_.path() / "obs.csv");
      ADD_FAILURE() << "read";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Io);
      EXPECT_EQ(e.text(), "Could not read obs.csv: it is not UTF-8 text. Save it as UTF-8 and try again.");
      EXPECT_EQ(e.path(), dir_.path() / "obs.csv");
    }
  }
}

// Raven copies the model's names into its output headers byte for byte: a Latin-1 name
// reads as the model files read it (UTF-8, else Windows-1252), small or read in slices,
// while the strict readers of the program's own files still refuse such bytes.
TEST_F(HydrographFile, RavenOutputReadsByTheModelFileRule) {
  std::string rows;
  for (int r = 0; rows.size() < (std::size_t{3} << 20); ++r) rows += "2000-01-01," + std::to_string(r) + ",1.5\n";
  for (const std::string& body : {std::string("2000-01-01,1,2\n"), rows}) {
    write("latin.csv", "date,Rivi\xE8re_Nith [m3/s],Rivi\xE8re_Nith (observed) [m3/s]\n" + body);
    const Table table = read_output_table(dir_.path() / "latin.csv");
    ASSERT_TRUE(table.header_line);
    EXPECT_EQ(variables_of(table),
              (std::vector<std::string>{"Rivi\u00e8re_Nith [m3/s]", "Rivi\u00e8re_Nith (observed) [m3/s]"}));
    EXPECT_EQ(table.timestamps.size(), static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    EXPECT_THROW(read_table(dir_.path() / "latin.csv"), AppError);
  }
  write("latin.txt", "ERROR : Sub Rivi\xE8re\n");
  EXPECT_EQ(read_output_text(dir_.path() / "latin.txt"), "ERROR : Sub Rivi\u00e8re\n");
  write("utf8.csv", "date,Rivi\u00e8re [m3/s]\n2000-01-01,1\n");
  EXPECT_EQ(variables_of(read_output_table(dir_.path() / "utf8.csv")), (std::vector<std::string>{"Rivi\u00e8re [m3/s]"}));
  // Control bytes are no header, whatever the rule.
  write("zeros.csv", std::string(200 << 10, '\0'));
  EXPECT_FALSE(read_output_table(dir_.path() / "zeros.csv").header_line);
}

// A file of several megabytes is read in slices: text whose characters of two to four
// bytes fall on every possible cut reads back byte for byte, and an invalid byte anywhere
// in it (a stray continuation byte, a cut-short character) is refused as for a small file.
TEST_F(HydrographFile, LargeFilesReadInSlicesAsInOnePass) {
  std::string text = "date,Sub1 [m3/s],note\n";
  const std::string_view characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8C\xA7"};
  for (int r = 0; text.size() < (std::size_t{6} << 20); ++r)
    text += "2000-01-01," + std::to_string(r) + "," + std::string(characters[r % 3]) + "\n";
  write("big.csv", text);
  EXPECT_EQ(read_utf8_text(dir_.path() / "big.csv"), text);

  for (std::size_t at : {text.size() / 8 + 1, text.size() / 2, text.size() - 3}) {
    for (std::string_view bad : {"\x80", "\xE2\x82", "\xFF"}) {
      std::string broken = text;
      broken.insert(at, bad);
      write("broken.csv", broken);
      EXPECT_THROW(read_utf8_text(dir_.path() / "broken.csv"), AppError) << at;
    }
  }
}

// The read of Raven's output judges the first 64 KiB before it reads on: a file that starts
// with a line of column names (after blank lines) reads as read_table reads it, at every
// size and across the slice reads of a large file; one that does not gives no columns and
// header_line false, and a file that cannot be read is an Io error as before. The strict
// read refuses bytes that are not UTF-8 after the header, within the first 64 KiB or after.
// Each slice of a large read checks its own characters, and the bytes around the cuts
// between slices are checked after: a character across a cut reads, and a broken one
// there, or four continuation bytes ending a slice, fail as anywhere else.
TEST_F(HydrographFile, CharactersAcrossTheSlicesCutsAreChecked) {
  std::string base;
  while (base.size() < (std::size_t{7} << 19)) base += "abcdefghi\n";
  const std::size_t slices = std::min(base.size() >> 20, parallel::default_threads());
  ASSERT_GE(slices, 2u);
  struct Variant {
    std::string_view bytes;
    bool valid;
  };
  const Variant variants[] = {
      {"\xF0\x9F\x8C\xA7", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x8C" "a", false},
      {"a\x80", false},             {"\x82\x82\x82\x82", false},
  };
  for (std::size_t b = 1; b < slices; ++b) {
    const std::size_t cut = base.size() * b / slices;
    for (std::size_t at = cut - 4; at <= cut + 3; ++at)
      for (const auto& v : variants) {
        std::string text = base;
        text.replace(at, v.bytes.size(), v.bytes);
        write("cut.csv", text);
        if (v.valid) {
          EXPECT_EQ(read_utf8_text(dir_.path() / "cut.csv"), text) << cut << " " << at;
        } else {
          EXPECT_THROW(read_utf8_text(dir_.path() / "cut.csv"), AppError) << cut << " " << at << " " << v.bytes.size();
        }
      }
  }
}

TEST_F(HydrographFile, HeadedReadJudgesTheStartAndReadsTheRestAsReadTableDoes) {
  const std::string header = "date,Sub1 [m3/s],Sub1 (observed) [m3/s]\n";
  std::string rows;
  for (int r = 0; rows.size() < (std::size_t{3} << 20); ++r) rows += "2000-01-01," + std::to_string(r) + ",1.5\n";
  struct Case {
    const char* name;
    std::string text;
    bool header_line;
  };
  const Case cases[] = {
      {"small", header + "2000-01-01,1,2\n", true},
      {"blank lines first", "\n \r\n\t\n" + header + "2000-01-01,1,2\n", true},
      {"blank and small", "\n \n", true},
      {"empty", "", true},
      {"around the head's size", header + rows.substr(0, (64 << 10) - header.size() + 7), true},
      {"exactly the head's size", header + std::string((64 << 10) - header.size(), '\n'), true},
      {"read in slices", header + rows, true},
      {"zeros", std::string(200 << 10, '\0'), false},
      {"blank head of a longer file", std::string(64 << 10, '\n') + header, false},
      {"binary first line", std::string("\x7F" "ELF\x02\x01\x01\0\0\0,time\n1,2\n", 20), false},
      {"first line longer than the head", std::string(70 << 10, 'a') + "\n1\n", false},
      {"control character", "date,\x01q\n2000-01-01,1\n", false},
  };
  for (const auto& c : cases) {
    write("f.csv", c.text);
    const Table headed = read_output_table(dir_.path() / "f.csv");
    EXPECT_EQ(headed.header_line, c.header_line) << c.name;
    if (!c.header_line) {
      EXPECT_TRUE(headed.columns.empty()) << c.name;
      EXPECT_TRUE(headed.timestamps.empty()) << c.name;
      continue;
    }
    const Table plain = read_table(dir_.path() / "f.csv");
    EXPECT_EQ(stamps_of(headed), stamps_of(plain)) << c.name;
    ASSERT_EQ(variables_of(headed), variables_of(plain)) << c.name;
    for (std::size_t i = 0; i < plain.columns.size(); ++i)
      EXPECT_EQ(values_text(headed.columns[i]), values_text(plain.columns[i])) << c.name;
  }

  for (std::size_t at : {header.size() + 10, std::size_t{70} << 10, header.size() + rows.size() - 2}) {
    std::string broken = header + rows;
    broken.insert(at, "\xFF");
    write("broken.csv", broken);
    EXPECT_THROW(read_table(dir_.path() / "broken.csv"), AppError) << at;
  }
  try {
    read_output_table(dir_.path() / "missing.csv");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

// Reads reuse the text buffers of the reads before them: each file, read after longer and
// shorter ones, after one that was refused and on several threads at once, reads as it
// stands, never with rows left from another file.
TEST_F(HydrographFile, EachReadShowsItsOwnFileWhateverWasReadBefore) {
  auto rows_file = [](int rows, double value) {
    std::string text = "date,Sub1 [m3/s]\n";
    for (int r = 0; r < rows; ++r) text += "2000-01-01," + std::to_string(value) + "\n";
    return text;
  };
  const int sizes[] = {40000, 3, 1200, 40000, 0, 90000, 7};
  for (int i = 0; i < 7; ++i) write("f" + std::to_string(i) + ".csv", rows_file(sizes[i], i));
  write("bad.csv", rows_file(20000, 9) + "2000-01-01,\xFF\n");
  auto check = [&](int i) {
    const Table t = read_output_table(dir_.path() / ("f" + std::to_string(i) + ".csv"));
    ASSERT_EQ(t.timestamps.size(), static_cast<std::size_t>(sizes[i])) << i;
    ASSERT_EQ(t.columns.size(), 1u);
    EXPECT_EQ(std::count(t.columns[0].values.begin(), t.columns[0].values.end(), double(i)), sizes[i]) << i;
  };
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 7; ++i) {
      check(i);
      EXPECT_THROW(read_table(dir_.path() / "bad.csv"), AppError);
      EXPECT_EQ(read_utf8_text(dir_.path() / ("f" + std::to_string(i) + ".csv")), rows_file(sizes[i], i));
    }
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) check((t + round) % 7);
    });
  for (auto& r : readers) r.join();
}

// Every real run of the fixtures reads with the layout Raven writes.
TEST(HydrographFixtures, RealRavenOutput) {
  TOLVANE_REQUIRE_FIXTURES();
  fs::path out = *testing::fixtures_dir() / "raven-output";
  struct Case {
    const char* file;
    std::size_t rows;
    std::vector<std::string> variables;
    const char* first_stamp;
  };
  const Case cases[] = {
      {"Irondequoit/run1_Hydrographs.csv", 367,
       {"precip [mm/day]", "Irondequoit [m3/s]", "Irondequoit (observed) [m3/s]"}, "2000-01-01"},
      {"Nith/run1_Hydrographs.csv", 731,
       {"precip [mm/day]", "Sub36 [m3/s]", "Sub36 (observed) [m3/s]", "Sub43 [m3/s]", "Sub43 (observed) [m3/s]"},
       "2002-10-01"},
      {"Salmon_GR4J/Hydrographs.csv", 20820,
       {"precip [mm/day]", "gr4j-salmon [m3/s]", "gr4j-salmon (observed) [m3/s]"}, "1954-01-01"},
      {"Salmon_HBV/Hydrographs.csv", 20820, {"precip [mm/day]", "hbv [m3/s]", "hbv (observed) [m3/s]"}, "1954-01-01"},
  };
  for (const auto& c : cases) {
    Table t = read_output_table(out / c.file);
    EXPECT_EQ(variables_of(t), c.variables) << c.file;
    ASSERT_EQ(t.timestamps.size(), c.rows) << c.file;
    EXPECT_EQ(t.timestamps[0], c.first_stamp);
    for (const auto& col : t.columns) ASSERT_EQ(col.values.size(), c.rows);
    // The time-0 row has "---" for precipitation and an empty observation.
    EXPECT_TRUE(std::isnan(t.columns[0].values[0])) << c.file;
    EXPECT_TRUE(std::isnan(t.columns[2].values[0])) << c.file;
    EXPECT_EQ(t.columns[0].role, Role::Forcing);
    EXPECT_EQ(t.columns[1].role, Role::Simulated);
    EXPECT_EQ(t.columns[2].role, Role::Observed);
    EXPECT_EQ(t.columns[1].unit, "m³/s");
    EXPECT_EQ(joined(series_list_parts(t)), json::write_compact(to_series_list(t))) << c.file;
  }
  Table hbv = read_output_table(out / "Salmon_HBV/Hydrographs.csv");
  EXPECT_EQ(hbv.timestamps[1], "1954-01-02");
  EXPECT_EQ(hbv.columns[1].values[1], 0.782779);
  EXPECT_EQ(hbv.columns[2].values[1], 5.78);
}

TEST(HydrographFixtures, WatershedStorageLeadingBlanks) {
  TOLVANE_REQUIRE_FIXTURES();
  Table t = read_output_table(*testing::fixtures_dir() / "raven-output/Salmon_HBV/WatershedStorage.csv");
  ASSERT_FALSE(t.columns.empty());
  for (const auto& c : t.columns) EXPECT_FALSE(c.variable.starts_with(' ')) << c.variable;
  EXPECT_FALSE(t.timestamps.empty());
}

}  // namespace
}  // namespace tolvane::hydrograph_csv
