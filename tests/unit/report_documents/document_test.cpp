// The report document model: chart construction and colours, legend,
// caption, segments, number texts and the preview JSON.
#include "services/report_documents/document.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvane;
using namespace tolvane::report_documents;

namespace {

constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kInf = std::numeric_limits<double>::infinity();
// A missing value. The tests expect NaN and infinities to be treated like it in ranges, lines and
// JSON, but not when a chart is created.
const std::optional<double> kGap;

// Each label carries its index, so a test can tell which points survived cutting or thinning.
std::vector<std::string> labels(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("p" + std::to_string(i));
  return out;
}

// Repeatable whole numbers from 0 to 100: seed 3 starts 33, 70, 6. The upper limit lets a test
// plant a larger peak that is sure to be the maximum.
Values wave(std::size_t n, std::size_t seed) {
  Values out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>((i * 37 + seed * 11) % 101));
  return out;
}

// The label count is given apart from the series lengths so that tests can make them differ. Use
// it only for series that do make a chart, because the result is dereferenced.
Chart chart_with_points(std::vector<ChartSeries> series, std::size_t points) {
  auto c = Chart::create("Flow", "Date", "Q", labels(points), std::move(series));
  EXPECT_TRUE(c.has_value());
  return *c;
}

}  // namespace

// A chart needs a series, at least two labels, and one series with two present values of its own.
// Single values in two different series do not add up.
TEST(ChartCreate, GivesNoneWithoutAUsefulChart) {
  EXPECT_FALSE(Chart::create("t", "x", "y", labels(5), {}));
  EXPECT_FALSE(Chart::create("t", "x", "y", labels(1), {{"a", {1.0, 2.0, 3.0}}}));
  EXPECT_FALSE(Chart::create("t", "x", "y", labels(5), {{"a", {1.0}}, {"b", {2.0}}}));
  EXPECT_FALSE(Chart::create("t", "x", "y", labels(5), {{"a", {1.0, kGap, kGap}}, {"b", {kGap, 2.0, kGap}}}));
  // Two present values beyond the labels still count.
  EXPECT_TRUE(Chart::create("t", "x", "y", labels(2), {{"a", {kGap, kGap, 1.0, 2.0}}}));
}

TEST(ChartCreate, KeepsFiveSeriesCutsAndPadsToThePoints) {
  // Only the seventh series has two values, and it is not among the five kept. The chart exists
  // all the same, so usefulness has to be judged on all the series before the cut.
  std::vector<ChartSeries> seven;
  for (int k = 0; k < 6; ++k) seven.push_back({"s" + std::to_string(k), {1.0}});
  seven.push_back({"seventh", {1.0, 2.0}});
  const auto c = Chart::create("t", "x", "y", labels(3), seven);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->series().size(), 5u);
  EXPECT_EQ(c->series()[4].label, "s4");
  EXPECT_EQ(c->colours().size(), 5u);

  // After creation each series is as long as the labels, so one index serves both: the long one
  // loses its tail and the short one is filled with gaps.
  const auto cut = chart_with_points({{"long", {1.0, 2.0, 3.0, 4.0, 5.0}}, {"short", {7.0}}}, 3);
  EXPECT_EQ(cut.x(), (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(cut.series()[0].values, (Values{1.0, 2.0, 3.0}));
  EXPECT_EQ(cut.series()[1].values, (Values{7.0, kGap, kGap}));
}

TEST(ChartCreate, ThinsLongSeriesKeepingThePeak) {
  Values flow = wave(20000, 3);
  // Far above the wave's limit of 100, and away from both ends, which are kept anyway.
  flow[12345] = 5000.0;
  const auto c = chart_with_points({{"Simulated", flow}}, 20000);
  EXPECT_LE(c.x().size(), 601u);
  EXPECT_EQ(c.x().front(), "p0");
  EXPECT_EQ(c.x().back(), "p19999");
  EXPECT_EQ(c.value_range().high, 5000.0);
  // The label must survive along with the value, or the peak would be drawn at another date.
  EXPECT_NE(std::find(c.x().begin(), c.x().end(), "p12345"), c.x().end());
  EXPECT_EQ(c.series()[0].values.size(), c.x().size());
}

TEST(ChartColours, ObservedSeriesTakeTheObservedColourWithoutUsingThePalette) {
  const auto c = chart_with_points({{"Observed flow", {1.0, 2.0}}, {"Simulated flow", {2.0, 3.0}}}, 2);
  EXPECT_EQ(c.colours(), (std::vector<Colour>{kObservedColour, {42, 120, 214}}));
  EXPECT_EQ(c.legend(), "Gray: Observed flow   Blue: Simulated flow");

  // Colouring looks at the labels alone, so the values can stay empty. "Unobserved" counts as
  // observed because the word is found anywhere in the label and in any case; a, b and c take the
  // palette colours in turn.
  const std::vector<ChartSeries> mixed{{"a", {}}, {"Unobserved", {}}, {"b", {}}, {"OBSERVED FLOW", {}}, {"c", {}}};
  EXPECT_EQ(Chart::apply_palette(mixed, default_palette()),
            (std::vector<Colour>{{42, 120, 214}, kObservedColour, {235, 104, 52}, kObservedColour, {27, 175, 122}}));
  const std::vector<Colour> one{{1, 2, 3}};
  EXPECT_EQ(Chart::apply_palette(mixed, one), (std::vector<Colour>{{1, 2, 3}, kObservedColour, {1, 2, 3},
                                                                   kObservedColour, {1, 2, 3}}));
  // Three series, none observed: the first three palette colours; the palette wraps.
  auto many = chart_with_points({{"a", {1.0, 2.0}}, {"b", {1.0, 2.0}}, {"c", {1.0, 2.0}}}, 2);
  EXPECT_EQ(many.legend(), "Blue: a   Orange: b   Green: c");
  // Two colours for three series: the third starts again at red.
  many.recolour({{255, 0, 0}, {0, 255, 0}});
  EXPECT_EQ(many.legend(), "Red: a   Green: b   Red: c");
  // An empty palette leaves the present colours in place.
  many.recolour({});
  EXPECT_EQ(many.legend(), "Red: a   Green: b   Red: c");
}

TEST(ChartColours, PaletteFromRequestTexts) {
  // Surrounding white space and leading hashes are dropped, then exactly six hex digits in either
  // case are required. Bad texts are skipped without an error, and repeated colours stay, so eight
  // texts give four colours.
  EXPECT_EQ(parse_palette({"  ##1baf7a  ", "12345", "12345g", "rgb(1,2,3)", "#ABCDEF", "abcdef", "\t#000000\n", ""}),
            (std::vector<Colour>{{27, 175, 122}, {171, 205, 239}, {171, 205, 239}, {0, 0, 0}}));
  EXPECT_TRUE(parse_palette({"red", "#12"}).empty());
}

TEST(ChartColours, NamesByHue) {
  // Several rows sit close to a limit: 30 on all channels is Black and 31 is Gray. Nearly equal
  // channels are Gray whatever their hue, white included. Hue is a circle, so {255, 0, 40}, at
  // about 351 degrees, is Red like 0 degrees.
  struct {
    Colour c;
    const char* name;
  } cases[] = {
      {{255, 255, 0}, "Amber"}, {{0, 255, 255}, "Teal"},    {{255, 0, 255}, "Pink"},   {{30, 30, 30}, "Black"},
      {{31, 31, 31}, "Gray"},   {{128, 0, 0}, "Red"},       {{42, 120, 214}, "Blue"},  {{235, 104, 52}, "Orange"},
      {{27, 175, 122}, "Green"}, {{237, 161, 0}, "Amber"},  {{232, 123, 164}, "Pink"}, {{63, 70, 80}, "Gray"},
      {{255, 0, 40}, "Red"},    {{200, 200, 0}, "Amber"},   {{150, 200, 0}, "Yellow"}, {{120, 0, 255}, "Purple"},
      {{255, 255, 255}, "Gray"},
  };
  for (const auto& c : cases) EXPECT_EQ(colour_name(c.c), c.name) << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
}

// Under two years the ticks are months, written in the order of the settings' date format.
TEST(ChartTicks, MonthsFollowTheDateFormat) {
  std::vector<std::string> days;
  Values flows;
  for (int month = 1; month <= 13; ++month)
    for (const char* day : {"01", "15"}) {
      // The thirteenth month is January of the next year, so the 26 days span a little over a year
      // and get month ticks.
      days.push_back(month <= 12 ? fmt::format("1954-{:02}-{}", month, day) : fmt::format("1955-01-{}", day));
      flows.push_back(static_cast<double>(month));
    }
  // Hides the label helper above within this test. A null format skips the call, which shows the
  // form a chart uses by default.
  const auto labels = [&](const char* format) {
    auto chart = *Chart::create("Hydrograph", "Date", "Flow", days, {{"Simulated", flows}});
    if (format) chart.use_date_format(format);
    std::vector<std::string> out;
    for (const auto& tick : chart.x_ticks()) out.push_back(tick.label);
    return out;
  };
  EXPECT_EQ(labels(nullptr).front(), "1954-02");
  EXPECT_EQ(labels("YYYY-MM-DD").front(), "1954-02");
  EXPECT_EQ(labels("MM/DD/YYYY").front(), "02/1954");
  EXPECT_EQ(labels("YYYY/MM/DD").front(), "1954/02");
  const auto day_first = labels("DD/MM/YYYY");
  // Without this the loop below could pass with hardly any tick to look at.
  ASSERT_GE(day_first.size(), 2u);
  EXPECT_EQ(day_first.front(), "02/1954");
  for (const auto& label : day_first) EXPECT_EQ(label.find('-'), std::string::npos) << label;
}

TEST(ChartRange, CaptionAndFlatOrEmptyCharts) {
  const auto c = chart_with_points({{"Observed", {0.12, 345.6}}, {"Simulated", {kGap, 3.0}}}, 2);
  EXPECT_EQ(c.caption(), "Date from p0 to p1 \u00b7 Q from 0.120 to 345.6");
  const auto flat = chart_with_points({{"a", {5.0, 5.0, 5.0}}}, 3);
  // A range of no height could not be scaled, so it is widened by one on each side: 5 becomes 4 to
  // 6.
  EXPECT_EQ(flat.value_range().low, 4.0);
  EXPECT_EQ(flat.value_range().high, 6.0);
  // The caption gives the data's own range, whatever room the axis leaves around it.
  EXPECT_EQ(flat.caption(), "Date from p0 to p2 \u00b7 Q from 5.000 to 5.000");
  // A flow-duration curve on a log axis: the axis starts above zero, the data at zero.
  auto duration = chart_with_points({{"Simulated", {453.3, 2.0, 0.0}}, {"Observed", {383.0, 1.4, 1.4}}}, 3);
  duration.use_log_scale();
  EXPECT_GT(duration.value_range().low, 0.0);
  EXPECT_EQ(duration.caption(), "Date from p0 to p2 \u00b7 Q from 0.000 to 453.3");
  // NaN and infinities take no part in the range.
  const auto odd = chart_with_points({{"a", {kNaN, 2.0, kInf, 4.0, -kInf}}}, 5);
  EXPECT_EQ(odd.value_range().low, 2.0);
  EXPECT_EQ(odd.value_range().high, 4.0);
  // NaN counts as a present value when the chart is created, so this one exists, but it leaves no
  // finite value to range over. The axis then falls back to -1 to 1.
  const auto unmeasured = chart_with_points({{"a", {kNaN, kNaN}}}, 2);
  EXPECT_EQ(unmeasured.value_range().low, -1.0);
  EXPECT_EQ(unmeasured.value_range().high, 1.0);
}

TEST(ChartSegments, GapsBreakTheLine) {
  // The first value has a gap beside it and so no line, yet it still sets the low end of the
  // range. Positions are fractions of the plot: index 2 of 0 to 3 gives x = 2/3, and 3.0 between 1
  // and 4 gives y = 2/3.
  const auto c = chart_with_points({{"a", {1.0, kGap, 3.0, 4.0}}}, 4);
  const auto segs = c.segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].series, 0u);
  EXPECT_FLOAT_EQ(segs[0].x0, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(segs[0].y0, 2.0f / 3.0f);
  EXPECT_EQ(segs[0].x1, 1.0f);
  EXPECT_EQ(segs[0].y1, 1.0f);

  // Both series share one range, 0 to 2, so 1.0 lies at 0.5 and the second series falls from 1 to
  // 0.
  const auto two = chart_with_points({{"a", {0.0, 1.0, kInf, 2.0}}, {"b", {2.0, 0.0, kGap, kGap}}}, 4);
  const auto s = two.segments();
  ASSERT_EQ(s.size(), 2u);  // an infinite value breaks the line as a kGap does
  EXPECT_EQ(s[0].series, 0u);
  EXPECT_EQ(s[0].y0, 0.0f);
  EXPECT_EQ(s[0].y1, 0.5f);
  EXPECT_EQ(s[1].series, 1u);
  EXPECT_EQ(s[1].y0, 1.0f);
  EXPECT_EQ(s[1].y1, 0.0f);
  // A flat series lies in the middle of its widened range.
  for (const auto& seg : chart_with_points({{"a", {5.0, 5.0}}}, 2).segments()) EXPECT_EQ(seg.y0, 0.5f);
}

TEST(FormatNumber, ThresholdsAndForms) {
  // The form is chosen before rounding: 99.99996 still gets three decimals and reads "100.000",
  // while 250 gets one. Plain notation runs from 0.001 to at least 1e7. Negative numbers take the
  // true minus sign, negative zero takes none, and values that are not finite become a dash.
  struct {
    double x;
    const char* text;
  } cases[] = {
      {123456, "123,456.0"},  {0.00012, "1.200\u00d710\u207b\u2074"}, {-25000000, "\u22122.500\u00d710\u2077"},
      {1234.56, "1,234.6"},   {-250, "\u2212250.0"},   {0, "0.000"},          {-0.0, "0.000"},        {0.5, "0.500"},
      {-3.14159, "\u22123.142"}, {99.99996, "100.000"}, {99999.96, "100,000.0"}, {0.001, "0.001"},
      {0.000999, "9.990\u00d710\u207b\u2074"}, {1e7, "10,000,000.0"}, {48405.5, "48,405.5"},
      {1e-300, "1.000\u00d710\u207b\u00b3\u2070\u2070"}, {1.5e300, "1.500\u00d710\u00b3\u2070\u2070"},
      {6.661e-7, "6.661\u00d710\u207b\u2077"}, {kNaN, "\u2014"}, {kInf, "\u2014"}, {-kInf, "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.x;
}

TEST(DocumentJson, KeysInOrderNullsForGapsAndNoColours) {
  Document doc{"Basin", "Sub", {}};
  Section s{"overview", "Overview", {}};
  s.blocks.push_back(Block::text("Hello"));
  s.blocks.push_back(Block::note("Careful"));
  s.blocks.push_back(Block::facts({}));
  s.blocks.push_back(Block::facts({{"Area", "12 km2"}}));
  // The second row is shorter than the columns and must be written as it is, without padding.
  s.blocks.push_back(Block::table({"A", "B"}, {{"1", "2"}, {"3"}}));
  s.blocks.push_back(Block::heading("Upstream"));
  s.blocks.push_back(Block::notice("Out of date"));
  // JSON has no number for NaN or infinity, so they have to come out as null, just as the gap
  // does.
  s.blocks.push_back(Block::chart(chart_with_points({{"Observed", {1.0, kGap, kNaN}}, {"Sim", {2.5, 3.0, kInf}}}, 3)));
  doc.sections.push_back(std::move(s));
  doc.notice = "Not run";
  // Comparing the whole text pins the key order and shows that empty fields such as the footer and
  // the table caption are still written.
  EXPECT_EQ(json::write_compact(doc.to_json()),
            R"({"title":"Basin","subtitle":"Sub","notice":"Not run","footer":"","sections":[{"id":"overview","heading":"Overview","blocks":[)"
            R"({"type":"text","text":"Hello"},{"type":"note","text":"Careful"},{"type":"facts","items":[]},)"
            R"({"type":"facts","items":[{"label":"Area","value":"12 km2"}]},)"
            R"({"type":"table","columns":["A","B"],"rows":[["1","2"],["3"]],"caption":""},)"
            R"({"type":"heading","text":"Upstream"},{"type":"notice","text":"Out of date"},)"
            R"({"type":"chart","chart":{"title":"Flow","x_label":"Date","y_label":"Q","log_scale":false,"x":["p0","p1","p2"],)"
            R"("series":[{"label":"Observed","values":[1.0,null,null]},{"label":"Sim","values":[2.5,3.0,null]}]}}]}]})");
}
