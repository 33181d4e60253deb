// The non-finite value stage of the diagnosis: infinite and not-a-number cells in the
// hydrograph and watershed storage files, counted per column.
#include "core/text.hpp"
#include "services/diagnostics/csv_records.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

bool is_non_finite_word(std::string_view lower) {
  std::size_t signs = lower.find_first_not_of("+-");
  std::string_view word = signs == std::string_view::npos ? std::string_view{} : lower.substr(signs);
  word = word.substr(0, word.find('('));
  return word == "nan" || word == "inf" || word == "ind" || word == "infinity";
}

bool has_non_finite_marker(std::string_view lower) {
  static constexpr std::array<std::string_view, 4> kMarkers{"#inf", "#ind", "#qnan", "#snan"};
  for (auto m : kMarkers)
    if (lower.find(m) != std::string_view::npos) return true;
  return false;
}

void report_file(const std::optional<fs::path>& file, Findings& findings, bool& found) {
  if (!file) return;
  std::string name = file->filename().native();
  if (!text::is_valid_utf8(name)) name = "output";
  for (const auto& [header, count] : non_finite_columns(*file)) {
    findings.errors.push_back(
        fmt::format("{}: {} infinite or not-a-number {} in {}", name, count, count == 1 ? "value" : "values", header));
    found = true;
  }
}

}  // namespace

bool is_non_finite_cell(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  std::string lower = text::to_lower_ascii(trimmed);
  if (auto v = detail::decimal_value(lower)) return !std::isfinite(*v);
  return is_non_finite_word(lower) || has_non_finite_marker(lower);
}

std::vector<ColumnCount> non_finite_columns(const fs::path& path) {
  std::vector<std::string> headers;
  std::vector<std::uint64_t> counts;
  bool read = detail::scan_csv(
      path,
      [&](std::vector<std::string> texts) {
        headers = std::move(texts);
        counts.assign(headers.size(), 0);
      },
      [&](const std::vector<std::string_view>& fields) {
        for (std::size_t j = 0; j < fields.size() && j < counts.size(); ++j)
          if (is_non_finite_cell(text::trim(fields[j]))) ++counts[j];
      });
  std::vector<ColumnCount> out;
  if (!read) return out;
  for (std::size_t j = 0; j < counts.size(); ++j)
    if (counts[j] > 0) out.push_back({headers[j], counts[j]});
  return out;
}

bool non_finite_scan(const OutputFiles& files, Findings& findings) {
  bool found = false;
  report_file(files.hydrographs, findings, found);
  report_file(files.storage, findings, found);
  return found;
}

}  // namespace tolvane::diagnostics
