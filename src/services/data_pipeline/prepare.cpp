#include "services/model_reader/model_reader.hpp"
#include "services/data_pipeline/prepare.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/change_set.hpp"
#include "core/ids.hpp"
#include "services/data_pipeline/alignment.hpp"
#include "services/data_pipeline/continuity.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/duplicates.hpp"
#include "services/data_pipeline/forcing_columns.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/data_pipeline/replaced_period.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/forcing_quantity.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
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

json::object pass_through(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir,
                          const UploadNames& names, std::string_view upload) {
  if (!is_raven_file_name(names.name)) throw AppError::bad_request("Select a Raven .rvt or .tb0 file.");
  const fs::path target = model_dir / names.name;
  backup_file(store, project_id, target);
  write_data_file(store.env(), target, upload);
  const fs::path data = data_dir(store, project_id);
  write_manifest(store.env(), manifest_path(data, names.slug),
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

bool same_quantity(std::string_view a, std::string_view b) {
  return rvp_params::forcing_quantity(a) == rvp_params::forcing_quantity(b);
}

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

// The earlier block's series of quantities the new file does not bring: they stay.
std::vector<const Series*> earlier_kept(const std::vector<const Series*>& fresh, const MultiData& earlier) {
  std::vector<const Series*> out;
  for (const Series& e : earlier.series)
    if (std::none_of(fresh.begin(), fresh.end(), [&](const Series* s) { return same_quantity(s->variable, e.variable); }))
      out.push_back(&e);
  return out;
}

// Rewriting a fragment never takes a quantity away: the earlier block's series of
// quantities the new file does not bring stay, and a variable of both (as Raven names it)
// is merged by date.
std::vector<Series> with_earlier(const std::vector<const Series*>& fresh, const MultiData& earlier,
                                 std::string_view timestep) {
  std::vector<Series> out;
  for (const Series* s : fresh) {
    auto same = std::find_if(earlier.series.begin(), earlier.series.end(), [&](const Series& e) {
      return text::iequals_ascii(raven_variable(e.variable, timestep), raven_variable(s->variable, timestep));
    });
    out.push_back(same == earlier.series.end() ? *s : merged(*s, *same));
  }
  for (const Series* e : earlier_kept(fresh, earlier)) out.push_back(*e);
  return out;
}

std::optional<MultiData> earlier_block(const fs::path& path, std::string_view timestep, const std::string& name) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto earlier = read_multidata(read_manifest(path));
  if (earlier && grid_step(earlier->timestep) != grid_step(timestep))
    throw AppError::bad_request(name + " from an earlier import holds forcing at another time step, so the series of "
                                "this file cannot be merged into it. Choose another station name for this file.");
  return earlier;
}

// The fragment's name and variables; its text too when `with_text` (a dataset with gaps
// left has none, so a preview asks without it).
Fragment fragment_of(const Dataset& dataset, const UploadNames& names, std::int64_t subbasin_id,
                     const fs::path& model_dir, bool with_text) {
  const auto forcing = forcing_series(dataset);
  if (!forcing.empty()) {
    Fragment f;
    f.name = (dataset.station ? slug(dataset.station->name) : names.slug) + "_forcing.rvt";
    for (const Series* s : forcing) f.supplies.push_back(raven_variable(s->variable, dataset.timestep));
    const auto earlier = earlier_block(model_dir / f.name, dataset.timestep, f.name);
    if (!earlier) {
      if (with_text) f.text = forcing_multidata(forcing, dataset.timestep);
      return f;
    }
    std::vector<std::string> kept;
    for (const Series* e : earlier_kept(forcing, *earlier)) kept.push_back(e->variable);
    if (!kept.empty()) {
      f.warnings.push_back(f.name + " keeps " + text::join(kept, ", ") + " of its earlier import.");
      f.supplies.insert(f.supplies.end(), kept.begin(), kept.end());
    }
    if (with_text) {
      const std::vector<Series> all = with_earlier(forcing, *earlier, dataset.timestep);
      std::vector<const Series*> columns;
      for (const Series& s : all) columns.push_back(&s);
      f.text = forcing_multidata(columns, dataset.timestep);
    }
    return f;
  }
  const Series& first = dataset.series.front();
  return {"observed_" + text::to_lower_ascii(first.variable) + "_" + std::to_string(subbasin_id) + ".rvt",
          with_text ? observation_block(first, subbasin_id, dataset.timestep) : std::string(),
          {},
          {}};
}

// Everything an ordinary import will write, worked out before the first write.
struct WritePlan {
  fs::path main_rvt;
  Fragment fragment;
  fs::path fragment_path;
  Wiring wiring;
};

WritePlan plan_of(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir,
                  const Dataset& dataset, const UploadNames& names, std::int64_t subbasin_id, bool with_text,
                  const std::optional<std::string>& gauge) {
  WritePlan plan;
  plan.main_rvt = writable_primary_rvt(store, project_id, model_dir);
  plan.fragment = fragment_of(dataset, names, subbasin_id, model_dir, with_text);
  plan.fragment_path = fragment_target(plan.main_rvt, model_dir, plan.fragment.name);
  const model_reader::Model model = model_reader::read_project_or_empty(store, project_id);
  plan.wiring = !plan.fragment.supplies.empty()
                    ? wire_forcing(model, plan.main_rvt, plan.fragment.name,
                                   dataset.station ? &*dataset.station : nullptr, plan.fragment.supplies, gauge)
                    : wire_observation(model, plan.main_rvt, plan.fragment.name);
  return plan;
}

bool is_among(std::string_view v, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::iequals_ascii(v, n); });
}

// A maximum brought while the gauge keeps its minimum from the old data, or the other way:
// Raven reads the two together, so they are checked together as a table's pair is. Gives
// the sentence of a few inverted days; throws as check_temperatures does for many.
void check_kept_temperatures(const WritePlan& plan, const Dataset& dataset, const fs::path& model_dir,
                             std::vector<std::string>& warnings) {
  if (!plan.wiring.gauge) return;
  const std::initializer_list<std::string_view> maxima{"TEMP_MAX", "TEMP_DAILY_MAX"};
  const std::initializer_list<std::string_view> minima{"TEMP_MIN", "TEMP_DAILY_MIN"};
  const Series *most = nullptr, *least = nullptr;
  for (const Series& s : dataset.series) {
    if (is_among(s.variable, maxima)) most = &s;
    if (is_among(s.variable, minima)) least = &s;
  }
  if ((most == nullptr) == (least == nullptr)) return;
  const Series* brought = most ? most : least;
  for (const SourceChange& source : plan.wiring.gauge->sources) {
    if (!source.linked) continue;
    for (const std::string& kept : source.kept) {
      if (!is_among(kept, most ? minima : maxima)) continue;
      const auto text = utf8_file_text(model_dir / source.label);
      if (!text) continue;
      std::vector<std::string> lines;
      for (auto line : text::split_lines(*text)) lines.emplace_back(line);
      auto points = gauge_variable(lines, kept);
      if (!points) continue;
      const Series old{kept, "forcing", "deg_C", kept + " of " + source.label, std::move(*points)};
      if (auto inverted = check_inverted_temperatures({brought, &old})) warnings.push_back(std::move(*inverted));
      return;
    }
  }
}

json::array gauges_json(const Wiring& wiring) {
  json::array out;
  if (wiring.gauge) out.push_back(change_json(*wiring.gauge));
  return out;
}

json::array warnings_json(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  json::array out;
  for (const auto& w : a) out.emplace_back(w);
  for (const auto& w : b) out.emplace_back(w);
  return out;
}

json::value text_or_null(const fs::path& p) {
  std::string s = p.string();
  return text::is_valid_utf8(s) ? json::value(s) : json::value(nullptr);
}

// The continuity of the series, after their gaps were filled where the request asks and
// filling can help (`audit` then records what was filled).
json::object continuity_after_infill(Dataset& dataset, const PrepareRequest& request, bool has_forcing,
                                     json::array& audit) {
  json::object report = continuity(dataset);
  if (request.apply_infill && report.at("needs_transform").as_bool() && has_forcing) {
    audit = infill_dataset(dataset, request.infill_methods);
    report = continuity(dataset);
    report["infill_audit"] = audit;
  }
  return report;
}

json::object gaps_refusal(json::object report, json::array audit) {
  json::object refusal;
  refusal["success"] = false;
  refusal["continuity"] = std::move(report);
  refusal["infill_audit"] = std::move(audit);
  refusal["message"] = kGapsBlock;
  return refusal;
}

// The sentence of old data replaced by a file that covers less of the model's run.
std::optional<std::string> shorter_than_replaced(const project_store::ProjectStore& store, std::string_view project_id,
                                                 const WritePlan& plan, const Dataset& dataset) {
  if (!plan.wiring.gauge) return std::nullopt;
  return shorter_period(model_window(store, project_id), *plan.wiring.gauge, store.model_dir(project_id),
                        forcing_series(dataset), dataset.timestep);
}

json::object period_refusal(json::object report, json::array audit, std::string sentence) {
  json::object refusal = gaps_refusal(std::move(report), std::move(audit));
  refusal["message"] = sentence + " Nothing was written: confirm the replacement to write it.";
  refusal["shorter_period"] = std::move(sentence);
  return refusal;
}

// The fragment, the files kept in an older one's place and the wiring into the main .rvt
// change together, also across a kill.
void write_wiring(const project_store::ProjectStore& store, std::string_view project_id, const WritePlan& plan,
                  const std::optional<fs::path>& backup) {
  const fs::path& main_rvt = plan.main_rvt;
  const Fragment& fragment = plan.fragment;
  const Wiring& wiring = plan.wiring;
  files::ChangeSet change(store.env(), store.changes_dir(project_id) / (ids::new_uuid() + ".json"),
                          "wiring the data file " + fragment.name + " into the model");
  change.replace_with(plan.fragment_path, fragment.text);
  for (const KeptFile& kept : wiring.kept_files) change.replace_with(kept.path, kept.text);
  if (wiring.written)
    change.replace_with(main_rvt, text::model_bytes(wiring.text, wiring.encoding, main_rvt.filename().string()), backup);
  change.commit();
}

// What the import wrote, as its manifest records it and its answer repeats.
json::object import_record(const project_store::Project& project, const WritePlan& plan, const fs::path& model_dir,
                           const std::string& main_name, const std::optional<fs::path>& backup) {
  const fs::path& main_rvt = plan.main_rvt;
  json::object record;
  record["project_stem"] = text_or_null(main_rvt.stem());
  record["primary_rvi"] = project.primary_rvi ? json::value(*project.primary_rvi) : json::value(nullptr);
  json::array artifacts{json::value(plan.fragment.name), json::value(main_name)};
  for (const KeptFile& kept : plan.wiring.kept_files) artifacts.push_back(text_or_null(kept.path.filename()));
  record["artifacts"] = std::move(artifacts);
  record["model_dir"] = project_store::path_text(model_dir);
  record["rvt_updated"] = plan.wiring.written;
  record["backup_path"] = backup ? json::value(project_store::path_text(*backup)) : json::value(nullptr);
  return record;
}

json::object import_reply(json::object report, json::array audit, const std::vector<fs::path>& csvs,
                          const WritePlan& plan, const std::string& main_name, json::object record,
                          const Dataset& dataset) {
  const Fragment& fragment = plan.fragment;
  const Wiring& wiring = plan.wiring;
  json::object reply;
  reply["success"] = true;
  reply["continuity"] = std::move(report);
  reply["infill_audit"] = std::move(audit);
  reply["csv_file"] = text_or_null(csvs.front().filename());
  json::array csv_files;
  for (const fs::path& csv : csvs) csv_files.push_back(text_or_null(csv.filename()));
  reply["csv_files"] = std::move(csv_files);
  const bool linked_now = fragment.supplies.empty() ? wiring.written : wiring.linked_now;
  reply["message"] = linked_now ? "Wrote " + fragment.name + " and linked it from " + main_name + "."
                                : "Wrote " + fragment.name + " (already linked from " + main_name + ").";
  for (auto& [key, value] : record) reply[key] = std::move(value);
  json::array warnings;
  for (const auto& w : dataset.warnings) warnings.emplace_back(w);
  for (auto& w : warnings_json(fragment.warnings, wiring.warnings)) warnings.push_back(std::move(w));
  reply["warnings"] = std::move(warnings);
  reply["gauges"] = gauges_json(wiring);
  return reply;
}

}  // namespace

json::object prepare_raven_input(const project_store::ProjectStore& store, std::string_view project_id, PrepareRequest request) {
  const fs::path model_dir = store.model_dir(project_id);
  Dataset& dataset = request.dataset;
  const UploadNames names = upload_names(dataset.source_filename);
  if (dataset.source_kind == kExistingRaven) return pass_through(store, project_id, model_dir, names, request.upload);

  if (dataset.series.empty()) throw AppError::bad_request("The file gave no series to write.");
  check_repeated_steps(dataset);
  const auto forcing = forcing_series(dataset);
  if (forcing.empty()) check_subbasin(model_reader::read_project(store, project_id), request.subbasin_id);
  // Filling would drop such points without a word; the user must fix the time stamps.
  check_shared_grid(forcing, dataset.timestep);

  json::array audit;
  json::object report = continuity_after_infill(dataset, request, !forcing.empty(), audit);
  if (report.at("blocking").as_bool()) return gaps_refusal(std::move(report), std::move(audit));

  // Everything that can refuse runs before the first write.
  WritePlan plan = plan_of(store, project_id, model_dir, dataset, names, request.subbasin_id, true, request.gauge);
  check_kept_temperatures(plan, dataset, model_dir, plan.wiring.warnings);
  // Raven would stop where the new file ends: the user confirms that first.
  if (auto shorter = shorter_than_replaced(store, project_id, plan, dataset); shorter && !request.replace_shorter)
    return period_refusal(std::move(report), std::move(audit), std::move(*shorter));
  const fs::path& main_rvt = plan.main_rvt;
  const project_store::Project project = store.load(project_id);

  const auto backup = backup_file(store, project_id, main_rvt);
  // Every model file the import rewrites is kept as it was, not only the main .rvt.
  backup_file(store, project_id, plan.fragment_path);
  for (const KeptFile& kept : plan.wiring.kept_files) backup_file(store, project_id, kept.path);
  // Each stored series records the model file it went into, so it is not offered again.
  dataset.provenance["raven_file"] = plan.fragment.name;
  // And how its gaps were filled, so that a filled series is not shown as one that had none.
  if (!audit.empty()) dataset.provenance["infill_audit"] = audit;
  const std::vector<fs::path> csvs = save_normalized_csv(store, project_id, dataset, names.slug);
  write_wiring(store, project_id, plan, backup);

  const std::string main_file = main_rvt.filename().string();
  const std::string main_name = text::is_valid_utf8(main_file) ? main_file : std::string("model.rvt");
  json::object record = import_record(project, plan, model_dir, main_name, backup);
  write_manifest(store.env(), manifest_path(csvs.front().parent_path(), names.slug), manifest_of(report, audit, record));
  return import_reply(std::move(report), std::move(audit), csvs, plan, main_name, std::move(record), dataset);
}

json::object write_plan(const project_store::ProjectStore& store, std::string_view project_id, const Dataset& dataset,
                        const std::optional<std::string>& gauge) {
  json::object o;
  o["gauges"] = json::array();
  o["warnings"] = json::array();
  o["error"] = nullptr;
  o["gauge_names"] = json::array();
  o["doubts"] = json::array();
  if (dataset.source_kind == kExistingRaven || forcing_series(dataset).empty()) return o;
  try {
    const fs::path model_dir = store.model_dir(project_id);
    // The gauges the user may choose among, where the model has several.
    json::array names;
    for (auto& name : model_gauges(primary_rvt(store, project_id, model_dir))) names.emplace_back(std::move(name));
    o["gauge_names"] = std::move(names);
    WritePlan plan =
        plan_of(store, project_id, model_dir, dataset, upload_names(dataset.source_filename), 1, false, gauge);
    // What the user is asked about before the write: days whose maximum lies below the minimum.
    std::vector<std::string> doubts;
    std::vector<const Series*> series;
    for (const Series& s : dataset.series) series.push_back(&s);
    if (auto inverted = check_inverted_temperatures(series)) doubts.push_back(std::move(*inverted));
    check_kept_temperatures(plan, dataset, model_dir, doubts);
    o["gauges"] = gauges_json(plan.wiring);
    o["warnings"] = warnings_json(plan.fragment.warnings, plan.wiring.warnings);
    o["doubts"] = warnings_json(doubts, {});
    if (auto shorter = shorter_than_replaced(store, project_id, plan, dataset)) o["shorter_period"] = std::move(*shorter);
  } catch (const AppError& e) {
    o["error"] = e.text();
  }
  return o;
}

}  // namespace tolvane::data_pipeline
