/*
 * Turns stored series files into Raven text blocks and writes each result as one fragment in the
 * model folder. Both entry points follow the same path: load the points, wrap them as Series,
 * render the text, and hand it to write_fragment, which does the only writing. Forcing must also
 * pass refuse_missing_days before any text is rendered. A single attached file takes its variable
 * from its provenance record, while a merge takes it from the argument each file came in. No state
 * is kept between calls.
 */
#include "services/model_reader/model_reader.hpp"
#include "services/data_pipeline/attach.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/catalog.hpp"
#include "services/data_pipeline/continuity.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <chrono>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

// Passed both to the gap check and to the block writers, so the spacing that is checked is the
// spacing that is written. grid_step reads a text not starting with H or h as 86400 seconds.
constexpr std::string_view kDaily = "D";

Series series_of(std::string variable, std::string role, std::vector<Point> points) {
  // Looked up first, because the return statement moves `variable` away.
  std::string unit = units_for(variable);
  return {std::move(variable), std::move(role), std::move(unit), std::nullopt, std::move(points)};
}

// Raven stops at once on a blank forcing value, so every series must be whole.
void refuse_missing_days(const std::vector<const Series*>& series) {
  // Offenders are gathered before throwing, so one refusal names all of them, as in "PRECIP (2),
  // TEMP_MAX (1)".
  std::string listed;
  for (const Series* s : series) {
    // The report counts on points with repeats removed, and only between the first and the last of
    // them. Daily points on 1, 2 and 5 January expect 5 steps and have 3, so 2 are missing.
    const json::object report = series_report(*s, kDaily);
    std::uint64_t missing = 0;
    // series_report stores both counts as unsigned 64-bit numbers; if_uint64 would pass over a
    // count stored as another number type, and the gap would go unnoticed.
    for (const char* key : {"null_values", "missing_timestamps"})
      if (const auto* n = report.at(key).if_uint64()) missing += *n;
    if (missing == 0) continue;
    if (!listed.empty()) listed += ", ";
    listed += s->variable + " (" + std::to_string(missing) + ")";
  }
  if (!listed.empty())
    throw AppError::bad_request("Forcing must be continuous for Raven, but these have missing days: " + listed +
                                ". Re-import them with infill turned on.");
}

std::string stem_of(const fs::path& path) {
  const std::string stem = path.stem().string();
  // The stem goes into a file name and into JSON text, so one that is not UTF-8 is replaced by a
  // plain word.
  return text::is_valid_utf8(stem) ? stem : std::string("data");
}

// The model folder as the workspace sees it; "" for the workspace itself or a folder
// elsewhere.
std::string model_dir_text(const fs::path& model_dir, const fs::path& workspace) {
  // Compares path text only and does not touch the disk, so links are not followed. With the
  // workspace /w/p, the folder /w/p/input gives "input", while /w/other gives "../other" and so
  // "".
  const fs::path relative = model_dir.lexically_normal().lexically_relative(workspace.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return "";
  std::string out = project_store::path_text(relative);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Writes the fragment into the model folder unless its name is the main .rvt's.
void write_fragment(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir,
                    std::string_view name, std::string_view text) {
  write_data_file(store.env(), fragment_target(writable_primary_rvt(store, project_id, model_dir), model_dir, name), text);
}

// Both ends are inclusive, and each is the time of a point that has a value.
struct Period {
  tabular::DateTime start;
  tabular::DateTime end;
};

// The latest first value and the earliest last value of the series that have values.
std::optional<Period> common_period(const std::vector<Series>& series) {
  // Files valued from 1 to 10 January and from 5 to 20 January give 5 to 10 January. The search
  // takes the first and last valued points in stored order, so the points must be in time order.
  // Files that don't overlap give a start after the end, which the caller has to check.
  std::optional<Period> period;
  for (const Series& s : series) {
    auto first = std::find_if(s.points.begin(), s.points.end(), [](const Point& p) { return p.value.has_value(); });
    // A series without values doesn't narrow the period; its empty points inside the period are
    // still counted by refuse_missing_days.
    if (first == s.points.end()) continue;
    auto last = std::find_if(s.points.rbegin(), s.points.rend(), [](const Point& p) { return p.value.has_value(); });
    if (!period) {
      period = Period{first->time, last->time};
    } else {
      period->start = std::max(period->start, first->time);
      period->end = std::min(period->end, last->time);
    }
  }
  return period;
}

}  // namespace

json::object attach_to_model(const project_store::ProjectStore& store, std::string_view project_id, std::string_view source_file,
                             std::string_view role, const std::optional<std::string>& target_name) {
  const bool forcing = role == "forcing";
  if (!forcing && role != "observation") throw AppError::bad_request("role must be 'forcing' or 'observation'");
  const fs::path source = find_data_file(store, project_id, source_file);
  const fs::path model_dir = store.model_dir(project_id);
  const fs::path workspace = store.workspace(project_id);
  const std::string stem = stem_of(source);
  std::vector<Point> points = load_series(source);

  const json::object metadata = catalog_metadata(workspace, source_file);
  const json::value* column = json::find(metadata, "raven_column");
  // Points into `metadata`, which must therefore outlive it. It is null when the file has no
  // provenance record.
  const auto* column_text = column ? column->if_string() : nullptr;
  std::string name, text;
  if (forcing) {
    const Series series = series_of(column_text ? std::string(*column_text) : "PRECIP", "forcing", std::move(points));
    name = rvt_target_name(target_name, stem + "_forcing");
    refuse_missing_days({&series});
    text = forcing_multidata({&series}, kDaily);
  } else {
    // Whatever is not STAGE, a missing record included, is written as HYDROGRAPH.
    const bool stage = column_text && *column_text == "STAGE";
    const Series series = series_of(stage ? "STAGE" : "HYDROGRAPH", "observation", std::move(points));
    name = rvt_target_name(target_name, "observed_" + stem);
    // The same 1 is checked against the model here and written into the block below, so the two
    // must change together. Gaps are not checked, since an observation may have them.
    check_subbasin(model_reader::read_project(store, project_id), 1);
    text = observation_block(series, 1, kDaily);
  }
  // Comes after the gap and subbasin checks, so a refusal there leaves the model folder as it was.
  write_fragment(store, project_id, model_dir, name, text);

  json::object reply;
  reply["project_id"] = project_id;
  reply["source_file"] = source_file;
  reply["target_filename"] = name;
  reply["role"] = role;
  reply["model_dir"] = model_dir_text(model_dir, workspace);
  reply["rvt_role"] = forcing ? "gauge" : "observation";
  reply["message"] = forcing ? "Wrote " + name + ". Reference it inside a :Gauge with :RedirectToFile " + name + "."
                             : "Wrote " + name + ". Reference it from the .rvt with :RedirectToFile " + name + ".";
  return reply;
}

json::object merge_forcing(const project_store::ProjectStore& store, std::string_view project_id,
                           const std::optional<std::string>& precip_file,
                           const std::optional<std::string>& temp_max_file,
                           const std::optional<std::string>& temp_min_file,
                           const std::optional<std::string>& target_name) {
  // The order here is the order of the columns in the block and of "variables" in the reply.
  const std::pair<const std::optional<std::string>*, const char*> slots[] = {
      {&precip_file, "PRECIP"}, {&temp_max_file, "TEMP_MAX"}, {&temp_min_file, "TEMP_MIN"}};
  std::vector<Series> series;
  json::array source_files, variables;
  for (const auto& [file, variable] : slots) {
    // An empty name counts as not given, like an absent one.
    if (!*file || (*file)->empty()) continue;
    series.push_back(series_of(variable, "forcing", load_series(find_data_file(store, project_id, **file))));
    source_files.emplace_back(**file);
    variables.emplace_back(variable);
  }
  const auto period = common_period(series);
  // Also the answer when no file was named, since the list of series is then empty.
  if (!period) throw AppError::bad_request("The files have no values.");
  // An equal start and end pass: that is a period of a single day.
  if (period->start > period->end) throw AppError::bad_request("The forcing files don't overlap in time.");

  std::vector<const Series*> columns;
  for (Series& s : series) {
    // Cut before the gap check, so that a gap outside the common period refuses nothing: with a
    // period from 5 January, an empty value on 3 January doesn't matter.
    std::erase_if(s.points, [&](const Point& p) { return p.time < period->start || p.time > period->end; });
    // The addresses stay valid because `series` no longer grows after the loop that filled it.
    columns.push_back(&s);
  }
  refuse_missing_days(columns);

  const std::string name = rvt_target_name(target_name, "forcing_data");
  const fs::path model_dir = store.model_dir(project_id);
  write_fragment(store, project_id, model_dir, name, forcing_multidata(columns, kDaily));

  // Both ends count: 5 to 10 January is 5 days apart and gives 6 records.
  const auto days = std::chrono::floor<std::chrono::days>(period->end - period->start).count() + 1;
  json::object reply;
  reply["project_id"] = project_id;
  reply["target_filename"] = name;
  reply["source_files"] = std::move(source_files);
  reply["variables"] = std::move(variables);
  reply["records"] = days;
  reply["start"] = header_time(period->start);
  reply["end"] = header_time(period->end);
  reply["role"] = "forcing";
  reply["rvt_role"] = "gauge";
  reply["message"] = "Built " + name + " with " + std::to_string(series.size()) + " variable(s) and " +
                     std::to_string(days) + " daily steps.";
  return reply;
}

}  // namespace tolvane::data_pipeline
