#include "services/tabular/columns.hpp"
#include "services/tabular/delimited.hpp"
#include "services/tabular/upload.hpp"
#include "table_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using Names = std::vector<std::string>;

TEST(ParseDelimited, ReadsQuotedFieldsWithDelimitersLineFeedsAndDoubledQuotes) {
  Table t = parse_delimited("id,note,flow\n1,\"a, b\",2\n2,\"say \"\"hi\"\"\",3\n3,\"two\nlines\",4\n", ',', 0);
  EXPECT_EQ(t.headers, (Names{"id", "note", "flow"}));
  EXPECT_EQ(rows_of(t), (Cells{{"1", "a, b", "2"}, {"2", "say \"hi\"", "3"}, {"3", "two\nlines", "4"}}));
}

TEST(ParseDelimited, FoldsCrlfLineEndsAlsoInsideQuotes) {
  Table t = parse_delimited("a,b\r\n1,\"x\r\ny\"\r\n\"q\",2\r\n", ',', 0);
  EXPECT_EQ(t.headers, (Names{"a", "b"}));
  EXPECT_EQ(rows_of(t), (Cells{{"1", "x\ny"}, {"q", "2"}}));
  // A lone CR is no line end.
  Table lone = parse_delimited("a,b\n1,x\ry\n", ',', 0);
  EXPECT_EQ(rows_of(lone), (Cells{{"1", "x\ry"}}));
}

TEST(ParseDelimited, KeepsRaggedRowsAndDropsBlankOnes) {
  Table t = parse_delimited("a,b,c\n1,2\n\n,,\n  ,\t\n1,2,3,4\n\"\",\"  \"\n5,,\n", ',', 0);
  EXPECT_EQ(rows_of(t), (Cells{{"1", "2"}, {"1", "2", "3", "4"}, {"5", "", ""}}));
}

TEST(ParseDelimited, TrimsCellsAndHeaderNamesAndDedupesTheNames) {
  Table t = parse_delimited("  x ,x,,\" y \"\n \" 1 \" , 2 ,\xC2\xA0" "3\xC2\xA0,4\n", ',', 0);
  EXPECT_EQ(t.headers, (Names{"x", "x.1", "Unnamed: 2", "y"}));
  // Whitespace before an opening quote makes the quote part of the text.
  EXPECT_EQ(rows_of(t), (Cells{{"\" 1 \"", "2", "3", "4"}}));
}

TEST(ParseDelimited, ReadsMalformedQuotingLeniently) {
  // Text after a closing quote joins the field; a quote inside an unquoted field is text;
  // an unclosed quote runs to the end.
  Table t = parse_delimited("a,b\n\"ab\"cd,e\"f\nx,\"open\nstill open, here\n", ',', 0);
  EXPECT_EQ(rows_of(t), (Cells{{"abcd", "e\"f"}, {"x", "open\nstill open, here"}}));
  Table header_only = parse_delimited("\"a\"\"b\",c", ',', 0);
  EXPECT_EQ(header_only.headers, (Names{"a\"b", "c"}));
  EXPECT_EQ(header_only.row_count(), 0u);
}

TEST(ParseDelimited, StartsAtTheGivenLine) {
  Table t = parse_delimited("Title\nStation X\nh1;h2\n1;2\n", ';', 2);
  EXPECT_EQ(t.headers, (Names{"h1", "h2"}));
  EXPECT_EQ(rows_of(t), (Cells{{"1", "2"}}));
  EXPECT_TRUE(parse_delimited("a\nb\n", ',', 5).headers.empty());
  EXPECT_TRUE(parse_delimited("", ',', 0).headers.empty());
}

TEST(ParseDelimited, SplitsOnWhitespaceRunsWithoutQuotingOrDedupe) {
  Table t = parse_delimited("\n  date   flow flow\n2024-01-01 \t 1.5   \"2\"\n\n2024-01-02 3\r\n", ' ', 0);
  EXPECT_EQ(t.headers, (Names{"date", "flow", "flow"}));
  EXPECT_EQ(rows_of(t), (Cells{{"2024-01-01", "1.5", "\"2\""}, {"2024-01-02", "3"}}));
}

TEST(ParseDelimited, RewritesOnlyTheCellsThatNeedIt) {
  std::string text = "a,b\n\"x\"\"y\",plain\n";
  Table t = parse_delimited(text, ',', 0);
  // The buffer is the text with the one rewritten cell after it.
  EXPECT_EQ(t.buffer(), text + "x\"y");
  EXPECT_EQ(rows_of(t), (Cells{{"x\"y", "plain"}}));
  // A quoted CRLF that trims to nothing leaves a blank row, which is dropped.
  Table blank = parse_delimited("a,b\r\n\"\r\n\",\r\n1,2\r\n", ',', 0);
  EXPECT_EQ(rows_of(blank), (Cells{{"1", "2"}}));
}

TEST(SniffDelimiter, ChoosesTheCandidateTheSampleLinesAgreeOn) {
  struct {
    const char* text;
    char delimiter;
    bool warned;
  } cases[] = {
      {"a;b;c\n1;2;3\n4;5;6\n", ';', false},
      // Both agree on both lines once each: the comma comes first.
      {"a,b;c\n1,2;3\n", ',', false},
      // Greater agreement beats the greater first-line count.
      {"a,b,c;d\n1,2;3\n4,5;6\n", ';', false},
      // Equal agreement: the greater first-line count wins.
      {"a|b|c\ta\n1|2|3\t4\n", '|', false},
      {"a\tb\n1\t2\n", '\t', false},
      {"date flow\n2024-01-01 3\n", ' ', false},
      {"flow\n3\n", ',', true},
      {"", ',', true},
      {"\n  \n", ',', true},
      // Quotes are not considered: the commas inside count.
      {"\"a,b\";c\n\"1,2\";3\n", ',', false},
      // Lines longer than a block of sixteen bytes: every occurrence counts, in the block
      // and in the rest, so that the long line agrees with the short one.
      {"station name;date of reading;discharge (m3/s);level (m),flag\n1;2;3;4,5\n", ';', false},
      {"a|b\tlong header text here|c|d|e|f|g|h|i|j|k|l|m\n1|2\t3|4|5|6|7|8|9|10|11|12|13|14\n", '|', false},
  };
  for (const auto& c : cases) {
    SniffedDelimiter s = sniff_delimiter(c.text, 0);
    EXPECT_EQ(s.delimiter, c.delimiter) << c.text;
    EXPECT_EQ(s.warning.has_value(), c.warned) << c.text;
    if (c.warned) {
      EXPECT_EQ(*s.warning, "Could not detect a delimiter; using comma");
    }
  }
}

TEST(SniffDelimiter, SamplesTwentyNonBlankLinesFromTheStartLine) {
  // The title before the start line is not sampled. Within the first 20 non-blank lines
  // both candidates agree everywhere and ";" occurs more often; the later lines, which
  // would favour ",", are not looked at.
  std::string text = "Title, with a comma\n";
  text += "a;b;c,d\n\n";
  for (int i = 0; i < 19; ++i) text += "1;2;3,4\n";
  for (int i = 0; i < 30; ++i) text += "1,2\n";
  EXPECT_EQ(sniff_delimiter(text, 1).delimiter, ';');
  EXPECT_EQ(sniff_delimiter(text, 0).delimiter, ',');
}

TEST(NamedDelimiter, ReadsNamesAndCharacters) {
  struct {
    std::optional<std::string> text;
    std::optional<char> delimiter;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},   {" ", std::nullopt},   {"\t", std::nullopt},
      {"comma", ','},               {" Comma ", ','},     {"SEMICOLON", ';'},    {"tab", '\t'},
      {"TAB", '\t'},                {"\\t", '\t'},        {"\\T", '\t'},         {"pipe", '|'},
      {"space", ' '},               {",", ','},           {"|", '|'},            {";", ';'},
      {"colon", 'c'},               {"Colon", 'c'},
  };
  for (const auto& c : cases) EXPECT_EQ(named_delimiter(c.text), c.delimiter) << c.text.value_or("(none)");
}

TEST(StartLine, SkipsRowsThenBlankAndCommentLines) {
  EXPECT_EQ(start_line("Title 1\nTitle 2\n\n# note\nDate,Flow\n1,2\n", 2), 4u);
  EXPECT_EQ(start_line("  \r\n\t# x\r\nDate,Flow\r\n# after\r\n", 0), 2u);
  EXPECT_EQ(start_line("Date,Flow\n", 0), 0u);
  // Skipped rows may be anything, even the header-looking ones.
  EXPECT_EQ(start_line("a,b\n1,2\n3,4\n", 1), 1u);
  EXPECT_EQ(start_line("a\nb\n", 5), 2u);
  EXPECT_EQ(start_line("", 0), 0u);
}

// A block's room is judged by the width of the header: a header of thousands of names
// over rows of one short cell must not ask for room the rows could never fill.
TEST(ParseDelimited, AHeaderFarWiderThanItsRowsReadsInBlocks) {
  std::string text;
  for (std::size_t j = 0; j < kMaxColumns; ++j) text += (j ? ",c" : "c") + std::to_string(j);
  text += "\n";
  const int rows = 400'000;
  for (int i = 0; i < rows; ++i) text += std::to_string(i % 10) + "\n";
  const Table t = parse_delimited(text, ',', 0);
  ASSERT_EQ(t.headers.size(), kMaxColumns);
  ASSERT_EQ(t.row_count(), static_cast<std::size_t>(rows));
  for (int i : {0, 1, 199'999, rows - 1}) {
    const Row row = t.row(static_cast<std::size_t>(i));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], std::to_string(i % 10));
  }
}

TEST(ParseDelimited, AHeaderWiderThanTheLimitIsRefusedWithItsWidth) {
  for (const char delimiter : {',', ' '}) {
    std::string text;
    for (std::size_t j = 0; j <= kMaxColumns; ++j) text += (j ? std::string(1, delimiter) : "") + "c";
    text += "\n1\n";
    try {
      (void)parse_delimited(text, delimiter, 0);
      ADD_FAILURE() << "read " << delimiter;
    } catch (const TableTooLarge& too_large) {
      EXPECT_EQ(too_large.columns, kMaxColumns + 1);
    }
  }
}

}  // namespace
}  // namespace tolvane::tabular

namespace tolvane::tabular {
namespace {

// The reading rules written as plainly as possible, one character at a time, to check
// the fast reader against on many small texts.
struct Reference {
  std::vector<std::string> headers;
  Cells rows;
};

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

Reference reference_read(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  Cells records;
  std::vector<std::string> record;
  std::string field;
  enum { Start, Plain, Quoted, AfterQuote } state = Start;
  auto end_field = [&] {
    record.push_back(trimmed(field));
    field.clear();
    state = Start;
  };
  auto end_record = [&] {
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  for (char c : text) {
    switch (state) {
      case Start:
      case Plain:
        if (c == ',') end_field();
        else if (c == '\n') end_record();
        else if (c == '"' && state == Start) state = Quoted;
        else field += c, state = Plain;
        break;
      case Quoted:
        if (c == '"') state = AfterQuote;
        else field += c;
        break;
      case AfterQuote:
        if (c == '"') field += c, state = Quoted;
        else if (c == ',') end_field();
        else if (c == '\n') end_record();
        else field += c, state = Plain;
        break;
    }
  }
  if (state != Start || !field.empty() || !record.empty()) end_record();
  Reference out;
  if (records.empty()) return out;
  out.headers = dedupe_columns(records.front());
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    if (std::any_of(r.begin(), r.end(), [](const std::string& c) { return !c.empty(); })) out.rows.push_back(r);
  }
  return out;
}

TEST(ParseDelimited, AgreesWithThePlainRulesOnManySmallTexts) {
  std::mt19937 random(20240315);
  // Short fields full of quotes and line ends, and long fields that cross eight-byte words.
  const std::string alphabets[] = {"ab,,\"\"\n\r  ", "aaaaaaaaaaaaaaab,\"\n\r "};
  for (int n = 0; n < 10000; ++n) {
    const std::string& alphabet = alphabets[n % 2];
    std::string text(random() % 80, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    Reference expected = reference_read(text);
    Table t = parse_delimited(text, ',', 0);
    ASSERT_EQ(t.headers, expected.headers) << ::testing::PrintToString(text);
    ASSERT_EQ(rows_of(t), expected.rows) << ::testing::PrintToString(text);
  }
}

// A file large enough to be read in blocks on the cores gives the rows one reading in one
// piece gives: rewritten cells of every block land on their own rows, blank rows go, and
// a quoted line break where a block would be cut makes the file read in one piece.
TEST(ParseDelimited, LargeFilesReadInBlocksKeepEveryRowInOrder) {
  for (const bool quoted_break : {false, true}) {
    SCOPED_TRACE(quoted_break ? "a quoted line break in every row" : "plain rows");
    std::string text = "time,note,value\n";
    const int rows = 300'000;
    for (int i = 0; i < rows; ++i) {
      text += std::to_string(i) + ",";
      text += quoted_break ? "\"line\nbreak " + std::to_string(i) + "\"" : "\"say \"\"" + std::to_string(i) + "\"\"\"";
      text += "," + std::to_string(i % 97) + "\n";
      if (i % 1000 == 0) text += ",,\n";
    }
    ASSERT_GT(text.size(), 5u << 20);
    const Table t = parse_delimited(text, ',', 0);
    ASSERT_EQ(t.row_count(), static_cast<std::size_t>(rows));
    for (int i : {0, 1, 99'999, 150'001, rows - 1}) {
      const Row row = t.row(static_cast<std::size_t>(i));
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row[0], std::to_string(i));
      EXPECT_EQ(row[1], quoted_break ? "line\nbreak " + std::to_string(i) : "say \"" + std::to_string(i) + "\"");
      EXPECT_EQ(row[2], std::to_string(i % 97));
    }
  }
}

// Large texts without quotes: read in blocks as cells (their field ends taken from bit
// masks) and kept as lines (their cells found as asked for), both give the rows of the
// plain rules: blank and delimiter-only lines dropped, CRs before LFs and blanks trimmed,
// ragged rows kept, lines longer than 64 bytes, a last line without its LF. A single quote
// anywhere in the rows makes the lines reading give way to the cells.
TEST(ParseDelimited, LargeUnquotedTextsReadAsCellsOrAsLinesGiveThePlainRows) {
  std::mt19937 random(20261219);
  const std::string alphabet = "ab7,,  \t\r";
  for (const char* ending : {"", "\n", ",", "  \r\n", "\"q\"\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(ending)));
    std::string text = "time,a,b,c\n";
    while (text.size() < (700u << 10)) {
      const std::size_t length = random() % 5 == 0 ? 60 + random() % 140 : random() % 24;
      for (std::size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
      text += random() % 9 == 0 ? "\r\n" : "\n";
    }
    text += "9,8";
    text += ending;
    const Reference expected = reference_read(text);
    const Table cells = parse_delimited(text, ',', 0);
    Table lines = parse_delimited(text, ',', 0, 0, RowStorage::LinesWhereUnquoted);
    const bool quoted = std::string_view(ending).find('"') != std::string_view::npos;
    EXPECT_EQ(lines.by_lines(), !quoted);
    ASSERT_EQ(cells.headers, expected.headers);
    ASSERT_EQ(lines.headers, expected.headers);
    ASSERT_EQ(rows_of(cells), expected.rows);
    ASSERT_EQ(rows_of(lines), expected.rows);
    for (std::size_t i = 0; i < lines.row_count(); i += 997) {
      const Row row = lines.row(i);
      EXPECT_EQ(row.get(row.size()), std::nullopt);
      const auto [first, last] = row.get_two(0, row.size() - 1);
      EXPECT_EQ(first, row.get(0));
      EXPECT_EQ(last, row.get(row.size() - 1));
      EXPECT_EQ(row.get_two(row.size(), 0).first, std::nullopt);
    }
    read_cells(lines);
    EXPECT_FALSE(lines.by_lines());
    EXPECT_EQ(rows_of(lines), expected.rows);
  }
}

}  // namespace
}  // namespace tolvane::tabular
