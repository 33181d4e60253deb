#pragma once
// When a model simulates, as Raven reads its .rvi and the files it redirects to (checked
// with Raven 4.12): the last :StartDate; the last of :EndDate and :Duration decides the end,
// whichever of the two stands later (":EndDate 1980-12-31" then ":Duration 3000" runs 3,000
// days); with neither, 365 days. Commands count in Raven's letter case only (":enddate" is
// ignored). Every road that asks when the model simulates asks here.
#include "services/model_reader/model_reader.hpp"
#include "services/tabular/datetime.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvane::model_reader {

// Where a line of the .rvi's reading stands.
struct LinePlace {
  std::size_t file = 0;  // index in Model::files; 0 for a text read on its own
  std::size_t line = 0;  // 1-based
};

struct SimulationWindow {
  tabular::DateTime start;
  // Whole seconds after the start: an :EndDate as written (a fraction of a second dropped),
  // or the start plus the duration.
  tabular::DateTime end;
  double duration_days = 0;
  double time_step = 1;  // days
  LinePlace start_line;  // the last :StartDate
  // What decided the end, and on which line: the last :EndDate or :Duration; none for the
  // default length.
  enum class EndBy { Default, EndDate, Duration } end_by = EndBy::Default;
  std::optional<LinePlace> end_line;
};

// The window of the lines Raven reads as the .rvi's own (rvi_lines). Nothing without a
// readable :StartDate, when the deciding :EndDate or :Duration does not read, when the end
// is not after the start (Raven stops: "Model duration less than zero"), or when the end
// cannot be represented.
std::optional<SimulationWindow> simulation_window(std::string_view rvi_lines);
// The same, read from the model's .rvi and the files it redirects to.
std::optional<SimulationWindow> simulation_window(const Model& model);

// The date-time `days` days after `t`, the seconds truncated toward zero; nothing when the
// result lies outside what a DateTime holds (or `days` is not a number: `t` itself).
std::optional<tabular::DateTime> add_days(tabular::DateTime t, double days);
// `t` plus `seconds`, truncated toward zero to whole seconds; nothing when the sum cannot be
// represented (or `seconds` is not a number).
std::optional<tabular::DateTime> add_seconds(tabular::DateTime t, double seconds);

}  // namespace tolvane::model_reader
