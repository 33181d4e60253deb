// Chart pictures read back: their header, where lines land, and the picture files of a
// presentation.
#include "services/report_documents/chart_image.hpp"
#include "core/file_env.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>

using namespace tolvane;
using namespace tolvane::report_documents;
namespace fs = std::filesystem;

namespace {

const std::optional<double> gap;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  bool is(int x, int y, Colour c) const {
    const auto* p = at(x, y);
    return p[0] == c.r && p[1] == c.g && p[2] == c.b && p[3] == 255;
  }
  // Rows of column x where the pixel is nearer to c than to white.
  std::vector<int> rows_near(int x, Colour c) const {
    std::vector<int> out;
    for (int y = 0; y < height; ++y) {
      const auto* p = at(x, y);
      const int to_c = std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b);
      const int to_white = (255 - p[0]) + (255 - p[1]) + (255 - p[2]);
      if (to_c < to_white) out.push_back(y);
    }
    return out;
  }
};

Picture decode(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

std::uint32_t big_endian(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

Chart chart_of(std::vector<ChartSeries> series) {
  std::size_t n = 0;
  for (const auto& s : series) n = std::max(n, s.values.size());
  std::vector<std::string> x;
  for (std::size_t i = 0; i < n; ++i) x.push_back(std::to_string(i));
  auto c = Chart::create("Flow", "Date", "Q", std::move(x), std::move(series));
  EXPECT_TRUE(c);
  return *c;
}

const Colour kBlue{42, 120, 214};
const Colour kOrange{235, 104, 52};

Document three_charts() {
  Document d{"Basin", "", {}};
  d.sections.push_back({"performance", "Performance", {}});
  d.sections[0].blocks.push_back(Block::text("Before"));
  d.sections[0].blocks.push_back(Block::chart(chart_of({{"Observed", {1.0, 2.0}}, {"Simulated", {2.0, 1.0}}})));
  d.sections[0].blocks.push_back(Block::chart(chart_of({{"b", {1.0, 3.0}}})));
  d.sections.push_back({"scenarios", "Scenarios", {Block::note("n"), Block::chart(chart_of({{"c", {5.0, 5.0}}}))}});
  return d;
}

}  // namespace

TEST(ChartPng, IsA960By440RgbaPictureWithItsAlphaChannel) {
  const std::string bytes = chart_of({{"a", {1.0, 2.0, 3.0}}}).png();
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(bytes, 16), 960u);
  EXPECT_EQ(big_endian(bytes, 20), 440u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]), 8);  // bits per channel
  EXPECT_EQ(static_cast<unsigned char>(bytes[25]), 6);  // colour type: RGB with alpha
  const auto pic = decode(bytes);
  ASSERT_EQ(pic.width, 960);
  ASSERT_EQ(pic.height, 440);
  for (std::size_t k = 3; k < pic.rgba.size(); k += 4) ASSERT_EQ(pic.rgba[k], 255) << "opaque at pixel " << k / 4;
  EXPECT_TRUE(pic.is(4, 4, {255, 255, 255}));     // margin
  EXPECT_TRUE(pic.is(4, 222, {255, 255, 255}));   // grid lines stop at the plot area
  EXPECT_FALSE(pic.is(500, 222, {255, 255, 255}));  // the grid line at 2.0, half way up
}

// Value labels left of the plot, date labels and the axis title below it, the value axis'
// title and the legend above it: text in every margin.
TEST(ChartPng, AxesCarryTheirLabelsAndTitles) {
  const auto pic = decode(chart_of({{"Observed", {1.0, 2.0, 3.0}}, {"Simulated", {2.0, 1.0, 2.0}}}).png());
  const auto inked = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += !pic.is(x, y, {255, 255, 255});
    return n;
  };
  EXPECT_GT(inked(0, 72, 76, 380), 40);      // value labels
  EXPECT_GT(inked(78, 380, 940, 402), 40);   // x labels
  EXPECT_GT(inked(300, 405, 660, 440), 20);  // "Date"
  EXPECT_GT(inked(0, 40, 200, 62), 10);      // "Q"
  EXPECT_GT(inked(500, 0, 960, 30), 80);     // the legend
}

TEST(ChartPng, LinesLandOnThePlotArea) {
  // One continuous line from the left edge to the right edge of the plot.
  const auto rising = decode(chart_of({{"a", {0.0, 1.0, 2.0, 3.0}}}).png());
  EXPECT_FALSE(rising.rows_near(80, kBlue).empty());
  EXPECT_FALSE(rising.rows_near(934, kBlue).empty());
  EXPECT_TRUE(rising.rows_near(75, kBlue).empty());
  EXPECT_TRUE(rising.rows_near(939, kBlue).empty());

  // A flat series lies half way up the plot.
  const auto flat = decode(chart_of({{"a", {5.0, 5.0, 5.0}}}).png());
  for (int x : {90, 480, 930}) {
    EXPECT_TRUE(flat.is(x, 221, kBlue) && flat.is(x, 222, kBlue)) << x;
    for (int y : flat.rows_near(x, kBlue))
      if (y > 60 && y < 376) {
        EXPECT_NEAR(y, 222, 2) << x;  // the plot only: the legend and labels lie outside it
      }
  }

  // The highest value touches the top of the plot, the lowest its bottom.
  const auto top = decode(chart_of({{"a", {0.0, 10.0, 10.0}}}).png());
  EXPECT_TRUE(top.is(700, 71, kBlue) && top.is(700, 72, kBlue));
  for (int y : top.rows_near(700, kBlue)) EXPECT_NEAR(y, 72, 2);
  const auto bottom = decode(chart_of({{"a", {0.0, 0.0, 10.0}}}).png());
  EXPECT_TRUE(bottom.is(200, 371, kBlue) && bottom.is(200, 372, kBlue));
  for (int y : bottom.rows_near(200, kBlue)) EXPECT_NEAR(y, 372, 2);
}

TEST(ChartPng, LonePointsAndEmptySeriesDrawNothing) {
  // The first series has one value between gaps and the second none: only the third draws.
  const auto pic = decode(chart_of({{"a", {gap, 4.0, gap}}, {"b", {gap, gap, gap}}, {"c", {0.0, 1.0, 2.0}}}).png());
  const Colour green{27, 175, 122};
  int blue = 0, orange = 0, greens = 0;
  for (int y = 60; y < pic.height; ++y)  // below the legend's swatches
    for (int x = 0; x < pic.width; ++x) {
      blue += pic.is(x, y, kBlue);
      orange += pic.is(x, y, kOrange);
      greens += pic.is(x, y, green);
    }
  EXPECT_EQ(blue, 0);
  EXPECT_EQ(orange, 0);
  EXPECT_GT(greens, 900);
}

TEST(ChartImages, PathReplacesTheLastExtension) {
  EXPECT_EQ(chart_image_path("/r/.basin-technical-report-1a2b3c4d.pptx.tmp", 0),
            fs::path("/r/.basin-technical-report-1a2b3c4d.pptx.chart0.png"));
  EXPECT_EQ(chart_image_path("/r/deck.pptx", 12), fs::path("/r/deck.chart12.png"));
  EXPECT_EQ(chart_image_path("/r/deck", 1), fs::path("/r/deck.chart1.png"));
}

TEST(ChartImages, OneFilePerChartInReadingOrder) {
  tolvane::testing::TempDir tmp;
  const fs::path target = tmp.path() / ".basin-technical-report-1a2b3c4d.pptx.tmp";
  const auto doc = three_charts();
  const auto images = write_chart_images(files::env(), doc, target);
  ASSERT_EQ(images.size(), 3u);
  const auto& first = std::get<Chart>(doc.sections[0].blocks[1].content);
  EXPECT_EQ(images[0].title, "Flow");
  EXPECT_EQ(images[0].text, first.legend() + "\n" + first.caption());
  for (std::size_t n = 0; n < 3; ++n) {
    const fs::path expected = tmp.path() / (".basin-technical-report-1a2b3c4d.pptx.chart" + std::to_string(n) + ".png");
    EXPECT_EQ(images[n].path, expected);
    ASSERT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(decode(files::read_file(expected)).width, 960);
  }
  EXPECT_TRUE(write_chart_images(files::env(), Document{"No charts", "", {{"a", "A", {Block::text("t")}}}}, target).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}

TEST(ChartImages, AFailedPictureLeavesNoneOfThePresentationsFiles) {
  tolvane::testing::TempDir tmp;
  const fs::path target = tmp.path() / "deck.pptx.tmp";
  fs::create_directory(chart_image_path(target, 1));  // the second picture cannot be written
  try {
    write_chart_images(files::env(), three_charts(), target);
    FAIL() << "the second picture was written";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.text(), "Could not write deck.pptx.chart1.png: Is a directory.");
  }
  EXPECT_FALSE(fs::exists(chart_image_path(target, 0)));
  EXPECT_FALSE(fs::exists(chart_image_path(target, 2)));
  EXPECT_TRUE(fs::is_directory(chart_image_path(target, 1)));
}
