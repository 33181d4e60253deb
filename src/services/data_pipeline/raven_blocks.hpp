#pragma once
// The text of the two Raven time-series blocks an import becomes: a :MultiData block of
// forcing series side by side on one regular grid, and an :ObservationData block of one
// observed series of one subbasin. Pure: the callers write and wire the text.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/datetime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// raven_text::format_value of a value; Raven's blank "-1.2345" for none.
std::string raven_value(std::optional<double> value);

// The interval of a block header in days: "0.041666666666666664" hourly, else "1.0".
std::string interval_days(std::string_view timestep);

// "2021-03-01 00:00:00", the date-time form of block headers.
inline std::string header_time(tabular::DateTime t) { return tabular::datetime_text(t); }

// Refuses series whose points do not all lie on the grid that starts at the earliest point
// of any of them: BadRequest "{variable} has a time stamp off the {daily|hourly} grid
// ({time})." for the first such point.
void check_shared_grid(const std::vector<const Series*>& series, std::string_view timestep);

// The name a series' variable is written under in a :MultiData block: a daily TEMP_AVE is
// Raven's TEMP_DAILY_AVE (read as TEMP_AVE, Raven warns that a series "has been
// overwritten" at the gauge, as it keeps the daily average under that name); every other
// variable as it is.
std::string raven_variable(std::string_view variable, std::string_view timestep);

// The :MultiData block of the series, columns in list order, each under raven_variable. Raven cannot run on blank
// forcing, so a grid row a series has no value for is refused (BadRequest), as is a point
// off the grid; BadRequest "No forcing values to write." without any point.
std::string forcing_multidata(const std::vector<const Series*>& series, std::string_view timestep);

// The series of a text that holds one :MultiData block and nothing else but comments, as
// forcing_multidata writes it, with its time step ("D" or "H"); nothing for any other
// text (another interval, a row of the wrong width, a second block).
struct MultiData {
  std::string timestep;
  std::vector<Series> series;
};
std::optional<MultiData> read_multidata(std::string_view text);

// The :ObservationData block of one series from its first present value to its last, gaps
// written blank, closed by one blank row (Raven carries the last value one step further
// without it). A STAGE series is written as Raven's WATER_LEVEL. BadRequest "No observed
// values to write." without a present value.
std::string observation_block(const Series& series, std::int64_t subbasin_id, std::string_view timestep);

}  // namespace tolvane::data_pipeline
