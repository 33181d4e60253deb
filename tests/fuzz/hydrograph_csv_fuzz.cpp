// Raven's hydrograph, storage and forcing output as the results read it: a file that is no
// table Raven writes fails with the program's own error; anything else parses, and the series
// text written straight from the columns is byte for byte the JSON of the series list,
// which is valid JSON.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fuzz_files.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace csv = tolvane::hydrograph_csv;
  const auto path = tolvane::fuzz::scratch_dir() / "Hydrographs.csv";
  tolvane::fuzz::write_file(path, tolvane::fuzz::as_text(data, size));
  std::optional<csv::Table> table;
  try {
    table.emplace(csv::read_output_table(path));
  } catch (const tolvane::AppError&) {
    return 0;
  }
  for (const auto& column : table->columns)
    if (column.values.size() != table->timestamps.size()) std::abort();

  const std::string text = tolvane::joined(csv::series_list_parts(*table));
  if (text != tolvane::json::write_compact(csv::to_series_list(*table))) std::abort();
  // Valid JSON (a throw escapes: a finding). Not compared after a second reading: the JSON
  // reader may place a number one unit in the last place away.
  (void)tolvane::json::parse(text);

  if (const auto* observed = table->first(csv::Role::Observed))
    if (const auto* simulated = table->first(csv::Role::Simulated)) {
      auto pairs = csv::aligned_pairs(*observed, *simulated, table->timestamps);
      if (pairs.rows.size() != csv::aligned_count(*observed, *simulated, table->timestamps)) std::abort();
    }
  return 0;
}
