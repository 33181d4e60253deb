#pragma once
// The series the browser views get of a very large output. A semi-distributed hourly model
// can write a Hydrographs.csv of a gigabyte, whose whole hydrographs answer would be several
// gigabytes of JSON that no browser page can hold. Above a threshold the hydrographs and the
// series catalogue answers send the rows kept by the peak-preserving display thinning, and
// say so; the downloads and the statistics and metrics routes read the whole table.
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cstddef>
#include <optional>

namespace tolvane::results {

// A table of at most this many values (rows × series) is sent whole. A century of daily
// steps at 20 gauges with their observations (36,526 rows × 41 series, 1.5 million values,
// a 12.6 MB file) is a fifth of it, so no daily model is thinned; an output of about
// 70 MB or more is (an hourly semi-distributed run of years), since its answer, with
// every series' own copy of the time stamps, would pass a quarter of a gigabyte.
inline constexpr std::size_t kWholeAnswerValues = 8'000'000;
// The rows a thinned answer keeps at most: about a century of daily steps, which the
// charts already draw from whole answers, and many times their own thinning's 1,500 rows.
inline constexpr std::size_t kThinnedAnswerRows = 40'000;

struct DisplayThinning {
  std::size_t whole_up_to_values = kWholeAnswerValues;
  std::size_t thinned_rows = kThinnedAnswerRows;
};

// The limits in force: the constants above unless a test has set others.
DisplayThinning display_thinning();
// Sets the limits for the whole program (tests reach the threshold with small files).
void set_display_thinning(DisplayThinning limits);

// None when the table is sent whole; else a copy holding only the rows that the display
// thinning keeps over all its columns together (so the series still line up row by row):
// each stretch's first row and every series' lowest and highest value in it, and the last row.
std::optional<hydrograph_csv::Table> thinned_for_display(const hydrograph_csv::Table& table);

}  // namespace tolvane::results
