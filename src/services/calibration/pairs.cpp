/*
 * Works out which observed flow series a calibration can be scored against and which .rvp
 * parameters it can move, and shapes both as JSON. read_calibration_pairs is the centre: it pairs
 * the observed columns of the last output's hydrograph table with simulated ones or, when the
 * table has no columns, predicts the pairs from the model's files. scored_pair, calibration_pairs
 * and observed_data_preview start from its result and so share its order and pair ids. The
 * parameter rows take a separate path through discovered_parameters, which adds ignored parameters
 * before it marks unused ones.
 */
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/calibration/pairs.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/gauges.hpp"
#include "services/results/observation_weights.hpp"
#include "services/results/pairing.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tolvane::calibration {

namespace {

constexpr std::string_view kObservationType = "discharge";

constexpr std::string_view kNoObservedFlow =
    "No observed flow found. Add an observed flow CSV (e.g. observed_flow.csv) to the model folder or "
    ":ObservationData to the .rvt, then run the model.";

// Without hydrograph output there is nothing yet to pair the observations with, whatever
// observation files the model has.
constexpr std::string_view kNoCompletedRun =
    "There is no completed run to pair the observations with. Run the model, then calibrate against its hydrographs.";

// Begins with a colon because scored_pair appends it to an unfinished sentence that names the
// requested subbasin.
constexpr std::string_view kNoGauge =
    ": the model has no gauged subbasin with observed flow. Mark the gauge's subbasin GAUGED 1 in the .rvh and add "
    "its :ObservationData HYDROGRAPH block to the .rvt.";

using hydrograph_csv::Column;
using hydrograph_csv::Role;

// Read from the typed table the results routes share: the JSON series list would hold a
// copy of the time stamps for every series, gigabytes for an hourly output of many gauges.
ObservedPair pair_of(std::size_t index, const Column& observed, const Column* sim, const hydrograph_csv::Timestamps& stamps,
                     results::SubbasinNames& subbasins) {
  ObservedPair p;
  p.pair_id = "pair-" + std::to_string(index);
  p.observed_label = observed.variable;
  if (sim) p.simulated_label = sim->variable;
  p.subbasin_id = subbasins.pair_subbasin(p.observed_label, p.simulated_label.value_or(""));
  // Without a simulated series the count is 0 and the label stays empty, so ready() is false and
  // scored_pair drops the pair.
  p.observed_count = sim ? hydrograph_csv::aligned_count(observed, *sim, stamps) : 0;
  p.observed_source = observed.source;
  p.observed_file = observed.file;
  if (!p.observed_file) p.observed_file = observed.source;
  return p;
}

std::string station_key_of(const Column& series) { return results::station_column_key(series.variable); }

// The simulated series of the observed one's station ("Sub43 (observed)" goes with
// "Sub43"), as the scores pair them; else the first simulated series.
const Column* simulated_for(const Column& observed, const std::vector<const Column*>& simulated) {
  // Null tells pair_of to leave the simulated label unset; front() below needs at least one
  // element.
  if (simulated.empty()) return nullptr;
  const std::string key = station_key_of(observed);
  for (const auto* s : simulated)
    if (station_key_of(*s) == key) return s;
  // With "Sub43 (observed)" and a lone simulated "Sub36", no key matches and the observed series
  // is paired with "Sub36".
  return simulated.front();
}

// Before any run, the pairs a run will give: one per gauged subbasin of the .rvh with an
// observed hydrograph in the .rvt files, in the .rvh's order and named as Raven will name
// its columns. The count is of the observed values the file holds.
std::vector<ObservedPair> model_pairs(const model_reader::Model& model) {
  const auto observations = results::observation_series(model);
  std::vector<ObservedPair> out;
  for (const auto& subbasin : results::read_subbasins(model)) {
    if (!subbasin.gauged) continue;
    // The first HYDROGRAPH series of the subbasin is taken, so a second one for the same subbasin
    // adds no pair.
    const auto found = std::find_if(observations.begin(), observations.end(), [&](const results::ObservationSeries& o) {
      return o.kind == "HYDROGRAPH" && o.subbasin_id == subbasin.id;
    });
    if (found == observations.end()) continue;
    // A subbasin 43 without a name gives "ID=43 (observed) [m3/s]" and "ID=43 [m3/s]".
    const std::string station = subbasin.name.empty() ? "ID=" + subbasin.id : subbasin.name;
    ObservedPair p;
    // Numbered by the pairs made so far, not by subbasin, so skipped subbasins leave no gaps: the
    // first pair is "pair-0".
    p.pair_id = "pair-" + std::to_string(out.size());
    p.subbasin_id = subbasin.id;
    p.observed_label = station + " (observed) [m3/s]";
    p.simulated_label = station + " [m3/s]";
    p.observed_source = found->file;
    p.observed_file = found->file;
    // Non-finite values stand for gaps and are left out: 5 values with one NaN count as 4. ready()
    // later needs at least 2.
    p.observed_count = static_cast<std::size_t>(
        std::count_if(found->values.begin(), found->values.end(), [](double v) { return std::isfinite(v); }));
    out.push_back(std::move(p));
  }
  return out;
}

json::value optional_text_value(const std::optional<std::string>& text) { return text ? json::value(*text) : json::value(nullptr); }

// Each row gets "unused": Raven's own sentence when the last run's log says the model does not
// use the parameter, else null; without a log nothing is known. Raven's advisory is not
// always so: a parameter the .rvi's methods are known to read gets "read_by", the line that
// reads it, and never "unused".
void mark_unused(json::array& rows, const std::filesystem::path& output_dir, const model_reader::Model& model) {
  // A missing log is read as empty text, so its rows go through the same steps as the others.
  const auto log = raven_log::read_raven_log(output_dir / "Raven_errors.txt");
  const auto unused = raven_log::unused_parameters(log.value_or(""));
  const auto read = model_reader::parameters_the_methods_read(model);
  for (auto& row : rows) {
    auto* o = row.if_object();
    if (!o) continue;
    const auto name = json::get_string(*o, "name");
    const auto by = std::find_if(read.begin(), read.end(), [&](const auto& r) { return name && r.name == *name; });
    // A row without a name, or one whose parameter the methods read, skips the lookup and takes
    // end(), which becomes null below. This is how a known reader overrides Raven's advisory.
    const auto found = name && by == read.end() ? unused.find(*name) : unused.end();
    (*o)["unused"] = found == unused.end() ? json::value(nullptr) : json::value(found->second);
    if (by != read.end()) (*o)["read_by"] = by->by;
  }
}

// A row for each global parameter defined only on lines Raven ignores: shown with the
// pre-run check's sentence, with no value Raven uses and no range to calibrate in.
void add_ignored(json::array& rows, const model_reader::Model& model) {
  // Looks at `rows` as it stands at the time of the call, including rows appended by the loop
  // below. A parameter that is already listed, or that is ignored in two places, therefore gets no
  // second row.
  auto listed = [&](const std::string& name) {
    return std::any_of(rows.begin(), rows.end(), [&](const json::value& row) {
      const auto* o = row.if_object();
      return o && json::get_string(*o, "name") == name;
    });
  };
  for (model_reader::IgnoredParameter& p : model_reader::ignored_global_parameters(model)) {
    if (listed(p.name)) continue;
    json::object row;
    row["name"] = p.name;
    row["table"] = "GlobalParameter";
    row["current_value"] = nullptr;
    row["suggested_min"] = nullptr;
    row["suggested_max"] = nullptr;
    row["group_mode"] = nullptr;
    row["source"] = model.files[p.file].label;
    row["classes"] = json::array{};
    // The sentence is moved out last; p.name and p.file have been used by then.
    row["ignored"] = std::move(p.sentence);
    rows.push_back(std::move(row));
  }
}

}  // namespace

json::array discovered_parameters(const project_store::ProjectStore& store, std::string_view project_id) {
  const model_reader::Model model = model_reader::read_project(store, project_id);
  const model_reader::ModelFile& rvp_file =
      model_reader::usable_main(model, model_reader::Kind::Rvp, "No .rvp file found for this project");
  const std::optional<std::filesystem::path> rvp = rvp_file.path;
  const auto document = model_reader::read_parameters(model, rvp_file);
  auto name = rvp->filename().string();
  // The name goes into JSON text, which must be UTF-8, so a file name in another encoding is
  // replaced by a neutral one.
  auto rows = document.list_parameters(text::is_valid_utf8(name) ? name : "model.rvp");
  // Must come before mark_unused, so that the added rows also get their "unused" key.
  add_ignored(rows, model);
  mark_unused(rows, store.output_dir(project_id), model);
  return rows;
}

std::optional<ObservedPair> scored_pair(const project_store::ProjectStore& store, std::string_view project_id,
                                        const std::optional<std::string>& gauge) {
  auto pairs = read_calibration_pairs(store, project_id).pairs;
  // Pairs that are not ready go first, so the default, the lookup by gauge and the list in the
  // error consider the same set. A gauge with a single paired value is refused like an unknown
  // one.
  std::erase_if(pairs, [](const ObservedPair& p) { return !p.ready(); });
  // An empty gauge means no choice, the same as none. Before any run the pairs come from the
  // model's files, so a gauge can be returned although there is no output yet.
  if (!gauge || gauge->empty()) {
    if (pairs.empty()) return std::nullopt;
    return pairs.front();
  }
  for (auto& p : pairs)
    if (p.subbasin_id == *gauge) return p;
  // Builds a list such as "36, 43" from the ready pairs; it stays empty when there are none, which
  // selects the kNoGauge ending below.
  std::string known;
  for (const auto& p : pairs) known += (known.empty() ? "" : ", ") + p.subbasin_id;
  throw AppError::bad_request("No observed flow of subbasin " + *gauge + " is paired with a simulated one" +
                              (known.empty() ? std::string(kNoGauge)
                                             : "; the gauges that can be scored are subbasins " + known + "."));
}

json::object gauge_json(const ObservedPair& pair) {
  std::string name = pair.simulated_label.value_or(pair.observed_label);
  // Cuts the unit: "Sub36 [m3/s]" becomes "Sub36". Searching from the end keeps an earlier " ["
  // that belongs to the station's name; a label without a bracket stays whole.
  if (auto bracket = name.rfind(" ["); bracket != std::string::npos) name.resize(bracket);
  return {{"subbasin_id", pair.subbasin_id}, {"label", name + " (subbasin " + pair.subbasin_id + ")"}};
}

std::optional<std::string> gauge_label(const json::object& gauge) { return json::get_string(gauge, "label"); }

std::string ObservedPair::label() const { return observed_label + " vs " + simulated_label.value_or("simulated"); }

json::object ObservedPair::to_json() const {
  json::object p;
  p["pair_id"] = pair_id;
  p["label"] = label();
  p["observation_type"] = kObservationType;
  p["subbasin_id"] = subbasin_id;
  p["observed_label"] = observed_label;
  p["observed_source"] = observed_source;
  p["observed_file"] = optional_text_value(observed_file);
  p["observed_count"] = observed_count;
  p["simulated_label"] = optional_text_value(simulated_label);
  p["simulated_column"] = optional_text_value(simulated_label);
  // True for any listed pair; whether it can be scored is told by "ready".
  p["available"] = true;
  p["ready"] = ready();
  return p;
}

std::optional<std::string> CalibrationPairs::message() const {
  if (!pairs.empty()) return std::nullopt;
  // A run with skipped .rvt lines gets that specific reason in place of the general advice to add
  // observations.
  if (has_run && skipped) return "No observed flow found. " + *skipped;
  return std::string(has_run ? kNoObservedFlow : kNoCompletedRun);
}

json::object CalibrationPairs::to_json() const {
  json::array list;
  for (const auto& p : pairs) list.push_back(p.to_json());
  json::object answer;
  answer["pairs"] = std::move(list);
  // The first pair is the default even if it is not ready, whereas scored_pair passes over such
  // pairs.
  answer["default_pair_id"] = pairs.empty() ? json::value(nullptr) : json::value(pairs.front().pair_id);
  answer["unpaired_observations"] = json::array{};
  const auto why = message();
  answer["message"] = why ? json::value(*why) : json::value(nullptr);
  // False before a run when the model's files already give pairs, since there is then something to
  // choose from.
  answer["needs_run"] = pairs.empty() && !has_run;
  return answer;
}

CalibrationPairs read_calibration_pairs(const project_store::ProjectStore& store, std::string_view project_id) {
  const results::SharedTable table = results::read_hydrograph_table(store, project_id);
  const auto& series = table->columns;
  // These pointers, and the columns handed to pair_of, point into `table`, which must stay alive
  // until the pairs are built.
  std::vector<const Column*> simulated;
  for (const auto& s : series)
    if (s.role == Role::Simulated) simulated.push_back(&s);
  CalibrationPairs out;
  out.has_run = !series.empty();
  if (!out.has_run) {
    // Pairs predicted from the model have no model_file, and `skipped` is not filled in on this
    // path.
    out.pairs = model_pairs(model_reader::read_project_or_empty(store, project_id));
    return out;
  }
  std::optional<model_reader::Model> model;
  std::optional<results::SubbasinNames> subbasins;
  std::optional<results::ObservedColumnFiles> files;
  for (const auto& s : series) {
    if (s.role != Role::Observed) continue;
    // The model is read at the first observed column and then reused, so an output without
    // observed columns does not pay for it here.
    if (!model) {
      model.emplace(model_reader::read_project(store, project_id));
      subbasins.emplace(*model);
      files.emplace(*model);
    }
    // The index is the size before the push, so ids count the observed columns from 0, leaving out
    // the simulated ones between them.
    out.pairs.push_back(pair_of(out.pairs.size(), s, simulated_for(s, simulated), table->timestamps, *subbasins));
    out.pairs.back().model_file = files->next(out.pairs.back().observed_label, out.pairs.back().subbasin_id);
  }
  // Reached with simulated columns but no observed one. The .rvt files are searched for skipped
  // lines that could explain this, and the first sentence found is kept.
  if (out.pairs.empty() && out.has_run) {
    const model_reader::Model model = model_reader::read_project_or_empty(store, project_id);
    for (const model_reader::ModelFile* file : model.of_kind(model_reader::Kind::Rvt))
      if (auto sentence = model_reader::skipped_sentence(model, *file); sentence && !out.skipped) out.skipped = sentence;
  }
  return out;
}

json::object calibration_pairs(const project_store::ProjectStore& store, std::string_view project_id) {
  return read_calibration_pairs(store, project_id).to_json();
}

json::object observed_data_preview(const project_store::ProjectStore& store, std::string_view project_id) {
  const auto read = read_calibration_pairs(store, project_id);
  // message() is empty only when there are pairs, so it holds a text here and may be dereferenced.
  if (read.pairs.empty()) return {{"available", false}, {"count", 0}, {"message", *read.message()}};
  const auto& first = read.pairs.front();
  json::object o;
  // Here "available" means ready, unlike in ObservedPair::to_json: one paired value gives
  // available false with count 1.
  o["available"] = first.ready();
  o["count"] = first.observed_count;
  o["calibration_pair_id"] = first.pair_id;
  o["pair_label"] = first.label();
  o["observation_type"] = kObservationType;
  o["subbasin_id"] = first.subbasin_id;
  o["simulated_label"] = optional_text_value(first.simulated_label);
  o["source_hint"] = first.observed_source;
  return o;
}

}  // namespace tolvane::calibration
