/*
 * Finds the hydrograph file of an output folder and turns a project's hydrograph table into JSON.
 * The search runs once for the CSV form and once for the EnSim form, and write times settle
 * between the two. Both JSON answers get their table from read_hydrograph_table; the series list
 * is built from the full table, while the text answer may use a thinned one.
 */
#include "services/results/hydrographs.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/display_thinning.hpp"
#include "services/results/pair_scores.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace tolvane::results {

namespace fs = std::filesystem;

namespace {

// The hydrograph file of one form: ".csv" or ".tb0".
std::optional<fs::path> hydrograph_file_of_form(const fs::path& output_dir, std::string_view extension) {
  static constexpr std::array<std::string_view, 4> kPreferred{"Hydrographs", "hydrographs", "Hydrograph",
                                                              "watershed_Hydrographs"};
  std::error_code ec;
  // A fixed name wins over anything the folder scan below would find, and an earlier one over a
  // later one.
  for (auto name : kPreferred) {
    fs::path p = output_dir / (std::string(name) + std::string(extension));
    if (fs::is_regular_file(p, ec)) return p;
  }
  std::vector<std::string> names;
  fs::directory_iterator it(output_dir, ec);
  // A folder that is missing or cannot be opened counts as having no hydrograph file.
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // a folder named like the file cannot be read as one
    std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name)) continue;
    std::string lower = text::to_lower_ascii(name);
    if (lower.find("hydrograph") != std::string::npos && lower.ends_with(extension)) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest name keeps the choice repeatable. Capitals
  // sort first: "B_Hydrographs.csv" comes before "a_hydrographs.csv".
  return output_dir / *std::min_element(names.begin(), names.end());
}

}  // namespace

std::optional<fs::path> newer_output_form(std::optional<fs::path> csv, std::optional<fs::path> tb0) {
  if (!csv || !tb0) return csv ? csv : tb0;
  std::error_code a, b;
  const auto csv_time = fs::last_write_time(*csv, a), tb0_time = fs::last_write_time(*tb0, b);
  // The EnSim file must be strictly newer; equal times, or a time that cannot be read, leave the
  // CSV.
  return !a && !b && tb0_time > csv_time ? tb0 : csv;
}

std::optional<fs::path> find_hydrograph_file(const fs::path& output_dir) {
  return newer_output_form(hydrograph_file_of_form(output_dir, ".csv"), hydrograph_file_of_form(output_dir, ".tb0"));
}

fs::path results_dir(const project_store::ProjectStore& store, std::string_view project_id) {
  return store.output_dir(project_id);
}

SharedTable read_hydrograph_table(const project_store::ProjectStore& store, std::string_view project_id) {
  // This stays outside the try, so an AppError from looking up the output folder reaches the
  // caller and is not taken for an unreadable model.
  fs::path output = results_dir(store, project_id);
  std::optional<model_reader::Model> model;
  try {
    model = model_reader::read_project(store, project_id);
  } catch (const AppError&) {
    // Without a readable model the output is found by Raven's usual file names.
  }
  return model ? read_output_hydrographs(output, *model) : read_output_hydrographs(output, std::nullopt);
}

std::optional<long> step_minutes(const hydrograph_csv::Table& table) {
  const auto& stamps = table.timestamps;
  if (stamps.size() < 2) return std::nullopt;
  // The first stamp is the initial state, so the step is measured from the second to the third;
  // with only two stamps those two must do.
  const std::size_t i = stamps.size() >= 3 ? 1 : 0;
  const auto a = tabular::parse_datetime(stamps[i]), b = tabular::parse_datetime(stamps[i + 1]);
  if (!a || !b || *b <= *a) return std::nullopt;
  // The cast drops part minutes: a step of 90 seconds gives 1, and one of 30 seconds gives 0, not
  // none.
  return static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(*b - *a).count());
}

json::array read_hydrographs(const project_store::ProjectStore& store, std::string_view project_id) {
  return hydrograph_csv::to_series_list(*read_hydrograph_table(store, project_id));
}

TextParts hydrographs_text(const project_store::ProjectStore& store, std::string_view project_id) {
  const SharedTable table = read_hydrograph_table(store, project_id);
  // The thinned series go out with the full table's row count beside them. When thinning gives
  // nothing back, the table is written as it is.
  if (auto thinned = thinned_for_display(*table))
    return hydrograph_csv::series_list_parts(*thinned, table->timestamps.size());
  return hydrograph_csv::series_list_parts(*table);
}

}  // namespace tolvane::results
