#include "services/data_pipeline/prepare.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/continuity.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGapsBlock =
    "Forcing data must be continuous with no missing values before Raven export. Turn on infill or fix the gaps.";

// The names an import's files are derived from.
struct UploadNames {
  std::string name;  // after the last "/" or "\"
  std::string slug;  // of the name's stem
};

UploadNames upload_names(std::string_view source_filename) {
  const auto cut = source_filename.find_last_of("/\\");
  UploadNames out;
  out.name = std::string(cut == std::string_view::npos ? source_filename : source_filename.substr(cut + 1));
  std::string stem = fs::path(out.name).stem().string();
  if (stem.empty() || stem == "." || stem == ".." || !text::is_valid_utf8(stem)) stem = "import";
  out.slug = slug(stem);
  return out;
}

bool is_raven_file_name(const std::string& name) {
  if (name.find(':') != std::string::npos) return false;
  const std::string ext = fs::path(name).extension().string();
  return ext.size() == 4 && (text::iequals_ascii(ext, ".rvt") || text::iequals_ascii(ext, ".tb0"));
}

std::vector<const Series*> forcing_series(const Dataset& dataset) {
  std::vector<const Series*> out;
  for (const Series& s : dataset.series)
    if (s.role == "forcing") out.push_back(&s);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

json::object passthrough_continuity() {
  json::object c;
  c["role"] = "forcing";
  c["blocking"] = false;
  c["needs_transform"] = false;
  c["blocking_reasons"] = json::array();
  c["series_reports"] = json::array();
  c["infill_audit"] = json::array();
  return c;
}

json::object manifest_of(json::value continuity, json::value audit, json::value artifacts) {
  json::object m;
  m["continuity"] = std::move(continuity);
  m["infill_audit"] = std::move(audit);
  m["artifacts"] = std::move(artifacts);
  return m;
}

json::object pass_through(const ProjectStore& store, std::string_view project_id, const fs::path& model_dir,
                          const UploadNames& names, std::string_view upload) {
  if (!is_raven_file_name(names.name)) throw AppError::bad_request("Select a Raven .rvt or .tb0 file.");
  const fs::path target = model_dir / names.name;
  backup_file(store, project_id, target);
  write_data_file(target, upload);
  const fs::path data = data_dir(store, project_id);
  write_manifest(manifest_path(data, names.slug),
                 manifest_of(passthrough_continuity(), json::array(),
                             json::object{{"passthrough", true}, {"artifact", names.name}}));

  json::object reply;
  reply["success"] = true;
  reply["passthrough"] = true;
  reply["continuity"] = passthrough_continuity();
  reply["infill_audit"] = json::array();
  reply["artifacts"] = json::array{json::value(names.name)};
  reply["artifact_path"] = project_store::path_text(target);
  reply["message"] = "Copied " + names.name + " into the model folder. Reference it with :RedirectToFile in the .rvt.";
  return reply;
}

// The fragment of an ordinary import: its file name and text.
struct Fragment {
  std::string name;
  std::string text;
  std::vector<std::string> supplies;  // the forcing variables; empty for observations
  std::vector<std::string> warnings;
};

bool same_variable(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// A variable of the new file: the earlier values of the same variable with the new ones
// over them where the new file has a value.
Series merged(const Series& fresh, const Series& earlier) {
  std::map<tabular::DateTime, std::optional<double>> by_time;
  for (const Point& p : earlier.points) by_time[p.time] = p.value;
  for (const Point& p : fresh.points)
    if (p.value || !by_time.contains(p.time)) by_time[p.time] = p.value;
  Series out = fresh;
  out.points.clear();
  out.points.reserve(by_time.size());
  for (const auto& [time, value] : by_time) out.points.push_back({time, value});
  return out;
}

// Rewriting a fragment never takes a variable away: the earlier block's variables that the
// new file does not bring stay, merged by date.
std::vector<Series> with_earlier(const std::vector<const Series*>& fresh, const MultiData& earlier,
                                 std::string_view timestep, const std::string& name, std::vector<std::string>& kept) {
  if (grid_step(earlier.timestep) != grid_step(timestep))
    throw AppError::bad_request(name + " from an earlier import holds forcing at another time step, so the series of "
                                "this file cannot be merged into it. Choose another station name for this file.");
  std::vector<Series> out;
  for (const Series* s : fresh) {
    auto same = std::find_if(earlier.series.begin(), earlier.series.end(),
                             [&](const Series& e) { return same_variable(e.variable, s->variable); });
    out.push_back(same == earlier.series.end() ? *s : merged(*s, *same));
  }
  for (const Series& e : earlier.series)
    if (std::none_of(fresh.begin(), fresh.end(), [&](const Series* s) { return same_variable(s->variable, e.variable); })) {
      out.push_back(e);
      kept.push_back(e.variable);
    }
  return out;
}

std::optional<MultiData> earlier_block(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return read_multidata(read_manifest(path));
}

Fragment fragment_of(const Dataset& dataset, const UploadNames& names, std::int64_t subbasin_id,
                     const fs::path& model_dir) {
  const auto forcing = forcing_series(dataset);
  if (!forcing.empty()) {
    Fragment f;
    f.name = (dataset.station ? slug(dataset.station->name) : names.slug) + "_forcing.rvt";
    for (const Series* s : forcing) f.supplies.push_back(s->variable);
    if (auto earlier = earlier_block(model_dir / f.name)) {
      std::vector<std::string> kept;
      const std::vector<Series> all = with_earlier(forcing, *earlier, dataset.timestep, f.name, kept);
      std::vector<const Series*> columns;
      for (const Series& s : all) columns.push_back(&s);
      f.text = forcing_multidata(columns, dataset.timestep);
      std::string listed;
      for (const auto& v : kept) listed += (listed.empty() ? "" : ", ") + v;
      if (!kept.empty()) f.warnings.push_back(f.name + " keeps " + listed + " of its earlier import.");
      f.supplies.insert(f.supplies.end(), kept.begin(), kept.end());
    } else {
      f.text = forcing_multidata(forcing, dataset.timestep);
    }
    return f;
  }
  const Series& first = dataset.series.front();
  return {"observed_" + lower(first.variable) + "_" + std::to_string(subbasin_id) + ".rvt",
          observation_block(first, subbasin_id, dataset.timestep),
          {},
          {}};
}

json::value text_or_null(const fs::path& p) {
  std::string s = p.string();
  return text::is_valid_utf8(s) ? json::value(s) : json::value(nullptr);
}

}  // namespace

json::object prepare_raven_input(const ProjectStore& store, std::string_view project_id, PrepareRequest request) {
  const fs::path model_dir = store.model_dir(project_id);
  Dataset& dataset = request.dataset;
  const UploadNames names = upload_names(dataset.source_filename);
  if (dataset.source_kind == kExistingRaven) return pass_through(store, project_id, model_dir, names, request.upload);

  if (dataset.series.empty()) throw AppError::bad_request("The file gave no series to write.");
  const auto forcing = forcing_series(dataset);
  if (forcing.empty()) check_subbasin(model_dir, request.subbasin_id);
  // Filling would drop such points without a word; the user must fix the time stamps.
  check_shared_grid(forcing, dataset.timestep);

  json::object report = continuity(dataset);
  json::array audit;
  if (request.apply_infill && report.at("needs_transform").as_bool() && !forcing.empty()) {
    audit = infill_dataset(dataset, request.infill_methods);
    report = continuity(dataset);
  }
  if (report.at("blocking").as_bool()) {
    json::object refusal;
    refusal["success"] = false;
    refusal["continuity"] = std::move(report);
    refusal["infill_audit"] = std::move(audit);
    refusal["message"] = kGapsBlock;
    return refusal;
  }

  // Everything that can refuse runs before the first write.
  const fs::path main_rvt = primary_rvt(store, project_id, model_dir);
  const Fragment fragment = fragment_of(dataset, names, request.subbasin_id, model_dir);
  const fs::path fragment_path = fragment_target(main_rvt, model_dir, fragment.name);
  Wiring wiring = !fragment.supplies.empty()
                      ? wire_forcing(main_rvt, fragment.name, model_dir,
                                     dataset.station ? &*dataset.station : nullptr, fragment.supplies)
                      : wire_observation(main_rvt, fragment.name);
  const Project project = store.load(project_id);

  const auto backup = backup_file(store, project_id, main_rvt);
  // Each stored series records the model file it went into, so it is not offered again.
  dataset.provenance["raven_file"] = fragment.name;
  const std::vector<fs::path> csvs = save_normalized_csv(store, project_id, dataset, names.slug);
  write_data_file(fragment_path, fragment.text);
  if (wiring.written)
    write_data_file(main_rvt, text::model_bytes(wiring.text, wiring.encoding, main_rvt.filename().string()));

  const std::string main_file = main_rvt.filename().string();
  const std::string main_name = text::is_valid_utf8(main_file) ? main_file : std::string("model.rvt");
  json::object record;
  record["project_stem"] = text_or_null(main_rvt.stem());
  record["primary_rvi"] = project.primary_rvi ? json::value(*project.primary_rvi) : json::value(nullptr);
  record["artifacts"] = json::array{json::value(fragment.name), json::value(main_name)};
  record["model_dir"] = project_store::path_text(model_dir);
  record["rvt_updated"] = wiring.written;
  record["backup_path"] = backup ? json::value(project_store::path_text(*backup)) : json::value(nullptr);
  write_manifest(manifest_path(csvs.front().parent_path(), names.slug), manifest_of(report, audit, record));

  json::object reply;
  reply["success"] = true;
  reply["continuity"] = std::move(report);
  reply["infill_audit"] = std::move(audit);
  reply["csv_file"] = text_or_null(csvs.front().filename());
  json::array csv_files;
  for (const fs::path& csv : csvs) csv_files.push_back(text_or_null(csv.filename()));
  reply["csv_files"] = std::move(csv_files);
  reply["message"] = wiring.written ? "Wrote " + fragment.name + " and linked it from " + main_name + "."
                                    : "Wrote " + fragment.name + " (already linked from " + main_name + ").";
  for (auto& [key, value] : record) reply[key] = std::move(value);
  json::array warnings;
  for (const auto& w : dataset.warnings) warnings.emplace_back(w);
  for (const auto& w : fragment.warnings) warnings.emplace_back(w);
  for (auto& w : wiring.warnings) warnings.emplace_back(std::move(w));
  reply["warnings"] = std::move(warnings);
  return reply;
}

}  // namespace tolvane::data_pipeline
