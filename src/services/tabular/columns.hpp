#pragma once
// Header names: de-duplication, the comparison key, and the column suggestions.
#include "services/tabular/table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tabular {

// Repeated names get ".1", ".2", ...; an empty name becomes "Unnamed: {position}".
std::vector<std::string> dedupe_columns(std::vector<std::string> names);

// The comparison key of a header name: lower-cased, every run of characters other than
// ASCII letters and digits one "_", none at either end ("Max Temp (°C)" gives "max_temp_c").
std::string normalize_col(std::string_view name);

// The leftmost header that looks like a time stamp, by its name alone.
std::optional<std::string> suggest_timestamp_col(const std::vector<std::string>& headers);

// The first column (other than `timestamp_col`) that is numeric in at least half of the
// first 50 rows; else the first column other than `timestamp_col`.
std::optional<std::string> suggest_value_col(const Table& table, const std::optional<std::string>& timestamp_col);

}  // namespace tolvane::tabular
