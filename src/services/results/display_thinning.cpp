/*
 * Cuts a very large table down to a limited set of rows for display. The two limits are
 * process-wide atomics, which each thinning call reads once at its start. One list of row indices,
 * chosen over all series together, then picks both the stamps and the column values, and the
 * source table stays unchanged.
 */
#include "services/results/display_thinning.hpp"

#include "services/statistics/thinning.hpp"

#include <atomic>
#include <span>
#include <vector>

namespace tolvane::results {

namespace {

std::atomic<std::size_t> whole_up_to_values{kWholeAnswerValues};
std::atomic<std::size_t> thinned_rows{kThinnedAnswerRows};

}  // namespace

DisplayThinning display_thinning() { return {whole_up_to_values.load(), thinned_rows.load()}; }

void set_display_thinning(DisplayThinning limits) {
  whole_up_to_values = limits.whole_up_to_values;
  thinned_rows = limits.thinned_rows;
}

std::optional<hydrograph_csv::Table> thinned_for_display(const hydrograph_csv::Table& table) {
  const DisplayThinning limits = display_thinning();
  const std::size_t rows = table.timestamps.size();
  // Either condition keeps the table whole: with the default limits, 40,000 rows × 300 columns
  // exceed 8,000,000 values but not the row cap, while 50,000 × 200 exceed both and are thinned.
  if (rows * table.columns.size() <= limits.whole_up_to_values || rows <= limits.thinned_rows) return std::nullopt;
  std::vector<std::span<const double>> series;
  series.reserve(table.columns.size());
  // The spans view the table's own values, so nothing is copied before the rows are chosen.
  for (const auto& c : table.columns) series.emplace_back(c.values);
  const std::vector<std::size_t> kept = statistics::peak_preserving_indices(rows, series, limits.thinned_rows);

  hydrograph_csv::Table out;
  std::size_t stamp_bytes = 0;
  // Sums the kept stamps' lengths so that the reserve below can cover their characters as well as
  // their count.
  for (std::size_t i : kept) stamp_bytes += table.timestamps[i].size();
  out.timestamps.reserve(kept.size(), stamp_bytes);
  for (std::size_t i : kept) out.timestamps.push_back(table.timestamps[i]);
  out.columns.reserve(table.columns.size());
  for (const auto& c : table.columns) {
    hydrograph_csv::Column& copy = out.columns.emplace_back();
    copy.variable = c.variable;
    copy.unit = c.unit;
    copy.role = c.role;
    copy.source = c.source;
    copy.file = c.file;
    copy.values.reserve(kept.size());
    // A column shorter than the stamps stays as short after thinning.
    for (std::size_t i : kept)
      if (i < c.values.size()) copy.values.push_back(c.values[i]);
  }
  return out;
}

}  // namespace tolvane::results
