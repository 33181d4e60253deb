#pragma once
// The header of an EnSim table (.tb0), as Raven reads one for gauge forcing
// (":EnsimTimeSeries LAJ.tb0" inside a :Gauge) and writes its output in one
// (:WriteEnsimFormat): ":ColumnName" names the series (a name with blanks in double
// quotes), ":ColumnUnits" gives their units, ":StartTime" and ":DeltaT" date the rows,
// ":Format PeriodEnding" stamps each row with the end of its interval, and every non-empty
// line after ":EndHeader" is one time step.
#include "services/data_pipeline/coverage.hpp"
#include "services/tabular/datetime.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// ":StartTime 1984/09/30 00:00:00.000": the words after the directive; nothing when they
// don't read as a date and time.
std::optional<tabular::DateTime> ensim_start_time(const std::vector<std::string_view>& words);
// ":DeltaT 24:00:00.000": hours, minutes and seconds as days; nothing for any other form
// or a step that is not above 0.
std::optional<double> ensim_delta_t(std::string_view text);

// The words of a header line, a double-quoted name as one word without its quotes.
std::vector<std::string> ensim_words(std::string_view code_line);

// The header as written, and where its rows begin.
struct EnsimHeader {
  std::vector<std::string> columns;  // :ColumnName
  std::vector<std::string> units;    // :ColumnUnits
  std::vector<std::string> types;    // :ColumnType
  std::optional<tabular::DateTime> start_time;  // :StartTime, the first row's stamp
  std::optional<double> step_days;              // :DeltaT
  std::string format;                           // the :Format word, "" without one
  std::size_t rows_offset = 0;                  // the byte after the :EndHeader line
};
// Nothing without ":EndHeader".
std::optional<EnsimHeader> read_ensim_header(std::string_view text);

struct EnsimTable {
  std::vector<std::string> columns;
  // ":ColumnUnits", one a column where the file gives them.
  std::vector<std::string> units;
  // The start of the first row's interval (the stamp less one step for PeriodEnding).
  tabular::DateTime start;
  double step_days = 0;
  std::uint64_t rows = 0;
};

// The table's header and its row count; nothing without ":EndHeader", a readable
// ":StartTime" and a positive ":DeltaT".
std::optional<EnsimTable> read_ensim_table(std::string_view text);

// The forcing an EnSim table covers: its rows from the start of the first interval to the
// end of the last.
std::optional<ForcingCoverage> ensim_coverage(std::string_view text);
// The same of a table file, read a line at a time.
std::optional<ForcingCoverage> ensim_file_coverage(const std::filesystem::path& path);

// The table as the data view reads it: a "timestamp" column (the start of each row's
// interval) before the :ColumnName columns, each row's values as the file writes them.
// Columns a row holds beyond the names are called "column_<n>". Nothing where
// read_ensim_table gives nothing.
std::optional<tabular::Table> ensim_as_table(std::string_view text);

}  // namespace tolvane::data_pipeline
