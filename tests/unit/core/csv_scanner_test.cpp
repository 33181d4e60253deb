#include "core/csv/masks.hpp"
#include "core/csv/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records records(std::string_view text, Dialect dialect) {
  Records out;
  Scanner scanner(text, dialect);
  while (scanner.next()) out.emplace_back(scanner.fields().begin(), scanner.fields().end());
  return out;
}

struct Case {
  std::string text;
  Records output_files, imported;
};

// The two dialects over the same texts: what ends a record, which lines count, and what a
// quoted field reads as.
TEST(CsvScanner, EachDialectReadsItsRecords) {
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {{"a", "b"}, {"1", "2"}}},
      // A bare CR ends a record of a run's output; in imported text it is a byte of its field.
      {"a,b\r1,2", {{"a", "b"}, {"1", "2"}}, {{"a", "b\r1", "2"}}},
      // Blank lines, comment lines and a byte order mark are passed over in output files only.
      {"\xEF\xBB\xBFh\n\n# note\nx\n", {{"h"}, {"x"}}, {{"\xEF\xBB\xBFh"}, {""}, {"# note"}, {"x"}}},
      // Quotes: a doubled quote is one, text after the closing quote is kept, an unclosed
      // quote runs to the end.
      {"\"a\"\"b\",\"c\"d,\"e", {{"a\"b", "cd", "e"}}, {{"a\"b", "cd", "e"}}},
      // A quoted line break stays in its field; a quoted CRLF reads as an LF when imported.
      {"\"x\r\ny\",z\r\n", {{"x\r\ny", "z"}}, {{"x\ny", "z"}}},
      {"\"\",\n", {{"", ""}}, {{"", ""}}},
      {"a,", {{"a", ""}}, {{"a", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(records(c.text, kOutputFiles), c.output_files);
    EXPECT_EQ(records(c.text, imported_text(',')), c.imported);
  }
  EXPECT_EQ(records("a;b\n\"1;2\";3\n", imported_text(';')), (Records{{"a", "b"}, {"1;2", "3"}}));
}

// Fields found 64 bytes at a time give what the byte-by-byte search gives, across the
// windows' edges.
TEST(CsvScanner, FieldsAcrossTheSixtyFourByteWindowsReadAsShortOnes) {
  std::string text;
  Records expected;
  for (int r = 0; r < 40; ++r) {
    expected.push_back({std::string(static_cast<std::size_t>(r), 'x'), std::to_string(r), "\"q\""});
    text += expected.back()[0] + "," + expected.back()[1] + ",\"\"\"q\"\"\"" + (r % 3 == 0 ? "\r\n" : "\n");
  }
  EXPECT_EQ(records(text, kOutputFiles), expected);
  EXPECT_EQ(records(text, imported_text(',')), expected);
  bool quoted = false;
  EXPECT_EQ(count_lines(text, &quoted), 41u);
  EXPECT_TRUE(quoted);
}

}  // namespace
}  // namespace tolvane::csv
