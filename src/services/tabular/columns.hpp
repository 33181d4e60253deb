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
// The keys of a table's header names, in column order. Made once per table by a caller
// that asks several of the questions below, each of which takes them in place of making
// its own.
std::vector<std::string> normalize_cols(const std::vector<std::string>& names);

// The leftmost header that looks like a time stamp, by its name alone.
std::optional<std::string> suggest_timestamp_col(const std::vector<std::string>& headers);

// Whether a normalised column name says it holds station metadata or a part of the date (a
// coordinate, an elevation, a station or climate id or name, a year, month, day, hour or
// time): such a column is never a series' values.
bool is_metadata_column(std::string_view normalised_name);

// The columns, other than `timestamp_col` and metadata columns, that are numeric in at
// least half of the first 50 rows, in column order.
std::vector<std::size_t> value_candidates(const Table& table, const std::optional<std::string>& timestamp_col);
std::vector<std::size_t> value_candidates(const Table& table, const std::vector<std::string>& keys,
                                          const std::optional<std::string>& timestamp_col);

// The first of the value candidates that is no code column (one and the same number other
// than zero on every row, such as a parameter code), else the first of them; else the first
// column other than `timestamp_col` that is not a metadata column.
std::optional<std::string> suggest_value_col(const Table& table, const std::optional<std::string>& timestamp_col);
std::optional<std::string> suggest_value_col(const Table& table, const std::vector<std::string>& keys,
                                             const std::optional<std::string>& timestamp_col);
// The first column other than `timestamp_col` that is not a metadata column: what
// suggest_value_col falls back on when no column is numeric enough.
std::optional<std::size_t> first_non_metadata_col(const Table& table, const std::vector<std::string>& keys,
                                                  const std::optional<std::string>& timestamp_col);

}  // namespace tolvane::tabular
