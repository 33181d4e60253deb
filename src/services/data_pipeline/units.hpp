#pragma once
// The units a file gives its columns, in a header's parentheses ("Max Temp (°F)") or in a
// units row under the header, and their conversion to the units Raven reads: °C, mm, m³/s
// and m.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/table.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data_pipeline {

// The text of a header's last parentheses or brackets, trimmed ("Max Temp (°F)" gives
// "°F"); nothing when it has none.
std::optional<std::string> header_unit(std::string_view header);

// A unit text of any quantity this reader knows, in the spellings downloads use (ASCII,
// "°" and its mojibake "Â°").
bool is_known_unit(std::string_view text);

// A units row directly under the header ("yyyy-mm-dd,°F,°F,in"): no cell of it is a
// number and some cell is a known unit. Taken out of the table; its cells by header name.
std::map<std::string, std::string> take_units_row(tabular::Table& table);

// Converts each series whose source column names a unit (its header, else the units row)
// to the unit Raven reads for its variable, and records every series' unit sentence in
// the series (`unit_note`), the dataset's provenance ("source_units") and its warnings where
// figures changed. Throws AppError (BadRequest) naming a unit that is given but not known
// for the variable.
void apply_units(Dataset& dataset, const std::map<std::string, std::string>& units_row);

}  // namespace tolvane::data_pipeline
