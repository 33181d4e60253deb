// The non-finite value stage of the diagnosis: infinite and not-a-number cells in the
// hydrograph and watershed storage files, counted per column.
#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"
#include "services/results/output_tables.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

void report_file(const std::optional<fs::path>& file, Findings& findings, bool& found) {
  if (!file) return;
  results::SharedTable table;
  try {
    table = results::output_tables().read(*file);
  } catch (const AppError&) {
    return;  // the other stages say why the file cannot be read
  }
  std::string name = file->filename().native();
  if (!text::is_valid_utf8(name)) name = "output";
  for (const auto& [header, count] : non_finite_columns(*table)) {
    findings.errors.push_back(
        fmt::format("{}: {} infinite or not-a-number {} in {}", name, count, count == 1 ? "value" : "values", header));
    found = true;
  }
}

}  // namespace

std::vector<ColumnCount> non_finite_columns(const hydrograph_csv::Table& table) {
  std::vector<ColumnCount> out;
  for (const auto& column : table.columns) {
    const auto count = static_cast<std::uint64_t>(
        std::count_if(column.values.begin(), column.values.end(), hydrograph_csv::is_non_finite_mark));
    if (count > 0) out.push_back({column.variable, count});
  }
  return out;
}

bool non_finite_scan(const OutputFiles& files, Findings& findings) {
  bool found = false;
  report_file(files.hydrographs, findings, found);
  report_file(files.storage, findings, found);
  return found;
}

}  // namespace tolvane::diagnostics
