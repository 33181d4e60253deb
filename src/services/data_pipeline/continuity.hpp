#pragma once
// How far each series of a dataset is from a complete regular time grid, whether its gaps
// keep it from becoming Raven forcing, and the filling of those gaps with an audit of what
// was filled. Pure computations: nothing here touches the disk.
#include "core/json.hpp"
#include "services/data_pipeline/dataset.hpp"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The grid step of a dataset's time step text: an hour when it starts with "H" or "h",
// else a day (also for an empty text).
std::chrono::seconds grid_step(std::string_view timestep);

// {"variable", "role", "null_values", "missing_timestamps", "duplicate_timestamps",
// "null_dates", "missing_dates" (the first few of each), "total_expected", "total_actual",
// "blocking", "warnings", "recommended_methods", "infill_methods"}, and "one_value", the sentence naming the
// column, when a year or more of values are all one number.
json::object series_report(const Series& series, std::string_view timestep);

// {"role", "blocking", "needs_transform", "blocking_reasons", "series_reports",
// "infill_audit" (empty here: the import puts its filling's audit in), "role_policy"}.
json::object continuity(const Dataset& dataset);

// Puts the series on its own grid, one point per step, and fills the rows without a value
// by the method ("nearest", "ffill", "bfill", "zero", "mean"; anything else is linear).
// Returns {"variable", "method", "original_nulls" (the file's nulls), "missing_timestamps_filled"
// (the steps the file had no row for that now hold a value), "values_filled" (every value
// put in, nulls and missing steps), "final_nulls"}.
json::object infill_series(Series& series, std::string_view method, std::string_view timestep);

// The fill methods the writer applies to a variable: zeros or the series mean for
// precipitation; linear, nearest, ffill, bfill or mean for temperatures; all six otherwise.
std::vector<std::string> infill_methods(std::string_view variable);

// Every series with the method mapped to its variable, else the recommended one; a method
// not among infill_methods of the variable throws AppError (BadRequest) naming those. A filled day whose maximum
// temperature would lie below its minimum is filled from the other temperature instead; the
// maximum's audit then has a "note" saying so, also among the dataset's warnings. A filled
// daily mean is the mean of the day's maximum and minimum, and a filled extreme on the wrong
// side of the day's known mean takes the mean's value, each said in the mean's "note" and
// the warnings with the count of days.
json::array infill_dataset(Dataset& dataset, const std::map<std::string, std::string>& methods);

}  // namespace tolvane::data_pipeline
