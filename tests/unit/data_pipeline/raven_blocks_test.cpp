// The text of Raven's :MultiData and :ObservationData blocks written from imported series.
#include "services/data_pipeline/raven_blocks.hpp"

#include "import_samples.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::data_pipeline;

namespace {

// Fixes the role to forcing and leaves the source column unset; the observation tests build their
// series directly.
Series series_with_unit(std::string variable, std::string unit, std::vector<Point> points) {
  return {std::move(variable), "forcing", std::move(unit), std::nullopt, std::move(points)};
}

std::string line_at(const std::string& text, std::size_t n) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) begin = text.find('\n', begin) + 1;
  return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace

// Covers the text forms the blocks rely on: whole numbers lose their decimals, negative zero loses
// its sign and a blank becomes -1.2345. An hour is 1/24 of a day written in full precision, and an
// empty interval counts as daily.
TEST(RavenValues, NumbersBlanksAndIntervals) {
  EXPECT_EQ(raven_value(0.0), "0");
  EXPECT_EQ(raven_value(-0.0), "0");
  EXPECT_EQ(raven_value(2.5), "2.5");
  EXPECT_EQ(raven_value(12.0), "12");
  EXPECT_EQ(raven_value(std::nullopt), "-1.2345");
  for (const char* hourly : {"h", "H", "Hourly"}) EXPECT_EQ(interval_days(hourly), "0.041666666666666664") << hourly;
  for (const char* daily : {"", "D", "daily"}) EXPECT_EQ(interval_days(daily), "1.0") << daily;
}

TEST(ForcingBlock, TwoSeriesOnTheDailyGrid) {
  Series precip = series_with_unit("PRECIP", "mm/d", {{at(2021, 3, 1), 0.0}, {at(2021, 3, 2), 2.25}, {at(2021, 3, 3), 0.4}});
  Series temp = series_with_unit("TEMP_AVE", "deg_C", {{at(2021, 3, 1), -3.5}, {at(2021, 3, 2), 1.0}, {at(2021, 3, 3), 1.75}});
  // March 2 now has 9.0 and, appended after March 3, -1.25. The block must show -1.25 in the
  // second row, so points are placed by time stamp and a later duplicate replaces an earlier one.
  temp.points[1].value = 9.0;
  temp.points.push_back({at(2021, 3, 2), -1.25});  // the last of a time stamp wins
  EXPECT_EQ(forcing_multidata({&precip, &temp}, "D"),
            ":MultiData\n"
            "  2021-03-01 00:00:00 1.0 3\n"
            "  :Parameters PRECIP TEMP_DAILY_AVE\n"
            "  :Units mm/d deg_C\n"
            "  0 -3.5\n"
            "  2.25 -1.25\n"
            "  0.4 1.75\n"
            ":EndMultiData\n");
  // A daily average temperature goes under Raven's daily name; an hourly one stays.
  const Series hourly = series_with_unit("TEMP_AVE", "deg_C", {{at(2021, 3, 1), -3.5}});
  EXPECT_EQ(line_at(forcing_multidata({&hourly}, "H"), 2), "  :Parameters TEMP_AVE");
  // The lookup ignores case, and only the daily average is renamed; TEMP_MAX keeps its name at the
  // same interval.
  EXPECT_EQ(raven_variable("temp_ave", "D"), "TEMP_DAILY_AVE");
  EXPECT_EQ(raven_variable("TEMP_MAX", "D"), "TEMP_MAX");
}

TEST(ForcingBlock, HourlyHeader) {
  std::vector<Point> points;
  for (int h = 0; h < 24; ++h) points.push_back({at(2021, 3, 1, h), 0.5});
  Series s = series_with_unit("PRECIP", "mm/d", points);
  std::string text = forcing_multidata({&s}, "H");
  EXPECT_EQ(line_at(text, 1), "  2021-03-01 00:00:00 0.041666666666666664 24");
  EXPECT_EQ(line_at(text, 28), ":EndMultiData");
}

TEST(ForcingBlock, RefusesWhatRavenCannotRunOn) {
  // March 3 is left out here, and late starts a day after precip, so each has a gap of its own on
  // the common span of March 1 to 4.
  Series precip = series_with_unit("PRECIP", "mm/d", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), 1.0}, {at(2021, 3, 4), 1.0}});
  Series late = series_with_unit("TEMP_MAX", "deg_C", {{at(2021, 3, 2), 1.0}, {at(2021, 3, 3), 1.0}, {at(2021, 3, 4), 1.0}});
  Series noon = series_with_unit("TEMP_MIN", "deg_C", {{at(2021, 3, 1, 12), 1.0}, {at(2021, 3, 2, 12), 1.0}});
  Series blank_end = series_with_unit("PRECIP", "mm/d", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), std::nullopt}});
  Series empty = series_with_unit("PRECIP", "mm/d", {});
  struct Case {
    std::vector<const Series*> series;
    std::string error;
  };
  // Order matters where two faults meet. With precip and late the first series in the list is
  // reported, and with precip and noon the off-grid stamp is named before the gap in PRECIP. A
  // blank last row is an error like a missing one, and an empty series reads the same as no
  // series.
  const Case cases[] = {
      {{&precip}, "PRECIP has no value on 2021-03-03 00:00:00 (1 rows in all). Raven cannot run on blank forcing; "
                  "re-import it with infill turned on."},
      {{&precip, &late}, "PRECIP has no value on 2021-03-03 00:00:00 (1 rows in all). Raven cannot run on blank "
                         "forcing; re-import it with infill turned on."},
      {{&precip, &noon}, "TEMP_MIN has a time stamp off the daily grid (2021-03-01 12:00:00)."},
      {{&blank_end}, "PRECIP has no value on 2021-03-02 00:00:00 (1 rows in all). Raven cannot run on blank forcing; "
                     "re-import it with infill turned on."},
      {{&empty}, "No forcing values to write."},
      {{}, "No forcing values to write."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { forcing_multidata(c.series, "D"); }), c.error);
  // A later start leaves the first rows of a column blank.
  Series full = series_with_unit("PRECIP", "mm/d",
                          {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), 1.0}, {at(2021, 3, 3), 1.0}, {at(2021, 3, 4), 1.0}});
  // The rows span the earliest start to the latest end of the series together, so March 1 is blank
  // for TEMP_MAX although that series has no gap itself.
  EXPECT_EQ(error_of([&] { forcing_multidata({&full, &late}, "D"); }),
            "TEMP_MAX has no value on 2021-03-01 00:00:00 (1 rows in all). Raven cannot run on blank forcing; "
            "re-import it with infill turned on.");
  // Noon is a valid hour, so the same pair passes on the hourly grid. This check looks at time
  // stamps alone: the hours without values between them are no error here.
  EXPECT_EQ(error_of([&] { check_shared_grid({&full, &noon}, "h"); }), "");
  EXPECT_EQ(error_of([&] { check_shared_grid({&full, &noon}, "D"); }),
            "TEMP_MIN has a time stamp off the daily grid (2021-03-01 12:00:00).");
}

TEST(ObservationBlock, FromFirstToLastValueClosedByOneBlankRow) {
  Series flow{"HYDROGRAPH", "observation", "m3/s", std::nullopt,
              {{at(2021, 3, 1), std::nullopt}, {at(2021, 3, 2), 12.5}, {at(2021, 3, 4), 13.0},
               {at(2021, 3, 5), 7.0}, {at(2021, 3, 5), std::nullopt},  // the last of a time stamp wins
               {at(2021, 3, 6), 8.75}, {at(2021, 3, 7), std::nullopt}}};
  // The blank March 1 is trimmed and the rows start on March 2. March 3 has no point and the
  // second entry for March 5 is blank, so both become -1.2345. March 6 is the last value, and one
  // closing blank makes 6 rows.
  EXPECT_EQ(observation_block(flow, 12, "D"),
            ":ObservationData HYDROGRAPH 12 m3/s\n"
            "  2021-03-02 00:00:00 1.0 6\n"
            "  12.5\n"
            "  -1.2345\n"
            "  13\n"
            "  -1.2345\n"
            "  8.75\n"
            "  -1.2345\n"
            ":EndObservationData\n");

  // STAGE is written under Raven's name WATER_LEVEL. A single value still gets its closing blank,
  // hence 2 rows, and the negative subbasin id is printed as given.
  Series stage{"STAGE", "observation", "m", std::nullopt, {{at(2021, 3, 1), 1.5}}};
  EXPECT_EQ(observation_block(stage, -3, "D"),
            ":ObservationData WATER_LEVEL -3 m\n  2021-03-01 00:00:00 1.0 2\n  1.5\n  -1.2345\n:EndObservationData\n");

  // After trimming the blanks no row is left, so there is no start date to write and the series is
  // refused.
  Series none{"HYDROGRAPH", "observation", "m3/s", std::nullopt, {{at(2021, 3, 1), std::nullopt}}};
  EXPECT_EQ(error_of([&] { observation_block(none, 1, "D"); }), "No observed values to write.");
}
