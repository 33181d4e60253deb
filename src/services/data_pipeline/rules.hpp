#pragma once
// Rules every normaliser shares: the time-stamp column, the semantic type of free text,
// the Raven unit of a variable, and sub-daily points turned into daily ones.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/series.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The column named `wanted` (exactly, else ignoring ASCII case), else the first whose
// normalised name is a time-stamp alias, else the suggested one. Throws AppError
// (BadRequest) when there is none.
std::size_t timestamp_col_index(const tabular::Table& table, std::string_view wanted);
// The same with the keys of the table's headers (tabular::normalize_cols) already made.
std::size_t timestamp_col_index(const tabular::Table& table, const std::vector<std::string>& keys,
                                std::string_view wanted);

// The clock stamps with offsets are read on, as the options choose it.
inline tabular::Clock clock_of(const ImportOptions& options) {
  return options.clock == "utc" ? tabular::Clock::Utc : tabular::Clock::FileStandard;
}

// "precipitation", "temperature", "flow", "water_level" or "other".
std::string normalize_semantic_type(const std::optional<std::string>& text);

// "deg_C", "mm/d", "m", "m3/s" or "none".
std::string units_for(std::string_view variable);

// How the sub-daily values of one day make its daily value.
enum class DailyRule { Mean, Sum, Max, Min };

// Precipitation is summed, a daily maximum or minimum temperature keeps the day's
// extreme, everything else is averaged.
DailyRule daily_rule(std::string_view variable);

// One point per calendar date that has points, at midnight, in ascending date order.
// Absent values add nothing; a day without present values has none. A summed day with
// any absent value has none either, since a part of its total is not known.
std::vector<Point> aggregate_to_daily(const std::vector<Point>& points, DailyRule rule);

// What the user must know of how a column's dates were read: the order of slashed dates,
// and the rows left out for a date that does not read. Throws AppError (BadRequest) when
// more than 1 % of the rows have no readable date: such a file is read wrongly, not only
// short of a few rows.
void check_dates(const tabular::DateColumn& dates, std::string_view header, std::vector<std::string>& warnings);

// Precipitation cannot be negative: BadRequest naming the count and the first date when a
// PRECIP, RAINFALL or SNOWFALL series has a negative value.
void check_precipitation(const Series& series);

// The air temperatures a forcing series may hold, °C: a little beyond the coldest and the
// hottest ever measured, so that a column of another quantity (precipitation in mm, a
// temperature in kelvin or °F) is not written as temperatures.
inline constexpr double kColdestAirTemperature = -90;
inline constexpr double kHottestAirTemperature = 60;

// The share of days a maximum may lie below its minimum before the columns are taken for
// the wrong ones; real station records have a few such days (a reading taken at another
// hour), which Raven runs on with a warning a day.
inline constexpr double kMostInvertedDays = 0.05;

// BadRequest naming the count, the first date and the column: a TEMP_* series with a value
// outside those limits, or TEMP_MAX (or TEMP_DAILY_MAX) below TEMP_MIN (TEMP_DAILY_MIN) of
// the series given together on more than kMostInvertedDays of their common days. Fewer
// such days are answered as a warning sentence to show before the write.
std::optional<std::string> check_temperatures(const std::vector<const Series*>& series);
// The second half of check_temperatures alone: a maximum below its minimum.
std::optional<std::string> check_inverted_temperatures(const std::vector<const Series*>& series);

// The first cell of a column that is not blank, trimmed; nothing when every row's cell is
// blank or missing.
std::optional<std::string_view> first_filled(const tabular::Table& table, std::size_t column);

// The header names as refusals list them (joined_names).
std::string joined_headers(const tabular::Table& table);
// The first kNamesInASentence names joined with ", ", then how many others there are
// ("and 9980 more"): a sentence about a wide table stays one to read. `total` counts them all.
inline constexpr std::size_t kNamesInASentence = 20;
std::string joined_names(const std::vector<std::string>& names, std::size_t total);

// The text in double quotes with JSON backslash escapes, as messages show user texts.
std::string json_quoted(std::string_view text);

// The final "/"-separated component of a name without its last extension; a component
// whose only "." is its first character is kept whole.
std::string file_stem(std::string_view name);

}  // namespace tolvane::data_pipeline
