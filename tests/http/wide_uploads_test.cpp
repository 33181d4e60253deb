// Uploads wider than the program reads are refused at their header with a sentence that
// names the file and the limit, on every upload route, and a table at the limit is read
// in seconds: each row is read once, whatever its width.
#include "support/data_routes.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far more than any of these requests needs once its work is bounded, on a machine loaded
// with other tests too, and far less than the hours a square of the widest took.
constexpr auto kAnswerWithin = std::chrono::seconds(60);

constexpr const char* kUploadRoutes[] = {"/normalize-preview", "/prepare-raven-input", "/parse-preview",
                                         "/detect-source", "/import"};

// A header of `columns` one-letter names and `rows` rows of one-digit cells.
std::string wide_csv(std::size_t columns, std::size_t rows) {
  std::string header, row;
  header.reserve(columns * 2);
  row.reserve(columns * 2);
  for (std::size_t j = 0; j < columns; ++j) {
    header += j ? ",c" : "date";
    row += j ? ",1" : "2020-01-01";
  }
  std::string text = header + "\n";
  for (std::size_t i = 0; i < rows; ++i) text += row + "\n";
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using WideUploads = DataRoutes;

TEST_F(WideUploads, AreRefusedWithASentenceThatNamesTheFileAndTheLimit) {
  const struct {
    std::size_t columns, rows;
  } cases[] = {{2'000'000, 1}, {40'000, 1}, {10'001, 3}};
  for (const auto& c : cases) {
    const std::string csv = wide_csv(c.columns, c.rows);
    for (const char* route : kUploadRoutes) {
      SCOPED_TRACE(std::string(route) + " with " + std::to_string(c.columns) + " columns");
      const auto start = Clock::now();
      const auto r = upload(route, {file_part("wide.csv", csv)});
      EXPECT_LT(seconds_since(start), std::chrono::duration<double>(kAnswerWithin).count());
      EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
      EXPECT_EQ(detail_of(r), "wide.csv has " + std::to_string(c.columns) +
                                  " columns; at most 10000 can be read. Keep the date column and the columns you "
                                  "import, and upload that file.");
    }
  }
  // Nothing of them reached the project.
  EXPECT_FALSE(fs::exists(data_dir() / "wide.csv"));
}

TEST_F(WideUploads, ATableAtTheLimitIsReadInSeconds) {
  // Rows of 10,000 cells, kept as lines: each row is read once, not once per column.
  const std::string csv = wide_csv(10'000, 400);
  const struct {
    const char* route;
    std::vector<FormPart> fields;
    int status;
  } cases[] = {
      {"/parse-preview", {}, 200},
      // Every column but the date is a candidate for the values: the sentence names a few.
      {"/normalize-preview", {text_part("timestamp_col", "date")}, 400},
      {"/normalize-preview", {text_part("timestamp_col", "date"), text_part("value_col", "c.9998")}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " with " + std::to_string(c.fields.size()) + " fields");
    std::vector<FormPart> parts{file_part("wide.csv", csv)};
    parts.insert(parts.end(), c.fields.begin(), c.fields.end());
    const auto start = Clock::now();
    const auto r = upload(c.route, parts);
    EXPECT_LT(seconds_since(start), std::chrono::duration<double>(kAnswerWithin).count());
    ASSERT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (c.status == 400) {
      EXPECT_EQ(detail_of(r), "Choose the value column: c, c.1, c.2, c.3, c.4, c.5, c.6, c.7, c.8, c.9, c.10, c.11, "
                              "c.12, c.13, c.14, c.15, c.16, c.17, c.18, c.19 and 9979 more.");
    }
  }
  const auto preview = upload("/parse-preview", {file_part("wide.csv", csv)}).json();
  EXPECT_EQ(preview.at("columns").as_array().size(), 10'000u);
  EXPECT_EQ(preview.at("row_count").to_number<int>(), 400);
  EXPECT_EQ(preview.at("sample_rows").as_array().at(0).at("c.9998").to_number<int>(), 1);
}

}  // namespace
}  // namespace tolvane::testing
