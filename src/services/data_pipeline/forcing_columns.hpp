#pragma once
// Gauge data with some of their variables taken out: what an old forcing file still gives
// once an import brings the rest, so that Raven reads each quantity from one file only.
#include "services/tabular/series.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The lines of gauge data (a linked file, or an inline block of the gauge) without the
// variables named in `dropped` (upper case): a :MultiData block keeps the other columns
// alone, its rows' values as they were written; a :Data block of a dropped variable goes;
// a block left with no column goes whole; every other line stays as it was. Throws
// AppError BadRequest, naming `label`, for data it cannot take apart: a block without its
// end line, a row or :Units line whose width is not that of :Parameters, or a further
// :RedirectToFile, whose variables are not known here.
std::vector<std::string> without_variables(const std::vector<std::string>& lines, const std::set<std::string>& dropped,
                                           std::string_view label);

// The words of a line before its comment, split at blanks and commas as Raven splits them.
std::vector<std::string_view> line_tokens(std::string_view line);

// Whether the lines still hold a Raven command (a line whose first word starts with ":").
bool holds_commands(const std::vector<std::string>& lines);

// The variables the data header lines name: :Parameters of a :MultiData, the type of a
// :Data, as written, in order.
std::vector<std::string> data_variables(const std::vector<std::string>& lines);

// The dated values of one variable (compared in any case) of the first :MultiData or :Data
// block of gauge data that holds it; nothing when none does or its header does not read.
// A value that is not a number, or Raven's -1.2345 for none, is no value.
std::optional<std::vector<tabular::Point>> gauge_variable(const std::vector<std::string>& lines,
                                                         std::string_view variable);

}  // namespace tolvane::data_pipeline
