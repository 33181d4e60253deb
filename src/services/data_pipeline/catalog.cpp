/*
 * Lists the table files of a project as JSON entries that join what the disk says, what the
 * provenance record says and whether the model reads the file. The catalogue scans the data folder
 * and then the model folder into one map keyed by file name, which settles duplicates and gives
 * the order. Provenance lookup stands on its own, so attaching a file to the model can use it
 * without a scan. A folder, record or model that can't be read costs entries or fields, not the
 * whole listing.
 */
#include "services/data_pipeline/catalog.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, the form is_catalogued brings an extension to before comparing.
constexpr std::array<std::string_view, 6> kCatalogued{"csv", "txt", "dat", "tsv", "tb0", "xlsx"};

bool is_catalogued(const fs::path& p) {
  std::string ext = p.extension().string();
  // An extension shorter than two characters is empty or a lone dot, with nothing left after the
  // dot to compare. "Rain.CSV" gives ".CSV" and then "csv", which is listed.
  if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
  ext = text::to_lower_ascii(std::string_view(ext).substr(1));
  return std::find(kCatalogued.begin(), kCatalogued.end(), ext) != kCatalogued.end();
}

// The model folder relative to the workspace: "input" for managed workspaces, "." when
// it is the workspace itself or lies elsewhere.
std::string location_label(const fs::path& model, const fs::path& workspace) {
  // Walks both paths part by part; reaching the end of the workspace means the model folder is it
  // or lies below it. Whole parts are compared, so /w/p2 is not taken to be inside /w/p.
  auto [w, m] = std::mismatch(workspace.begin(), workspace.end(), model.begin(), model.end());
  if (w != workspace.end()) return ".";
  std::string label = workspace_relative_text(model, workspace);
  return label.empty() ? "." : label;
}

// Compares the parts as written, without asking the disk: links and ".." are not resolved, and
// both paths must have the same number of parts.
bool same_path_by_name(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

json::value modified_at(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  // A file whose time can't be read stays in the list with a null time.
  if (ec) return nullptr;
  // The file clock's epoch is left to the implementation, so the time must be moved to the system
  // clock before it can be formatted as a date.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return json::value(timefmt::format(std::chrono::time_point_cast<std::chrono::nanoseconds>(sys),
                                     timefmt::Offset::Numeric, timefmt::Fraction::Auto));
}

// An EnSim table's header as the data view names it: its format and the columns it holds.
void add_ensim_header(const fs::path& p, json::object& e) {
  if (!text::iequals_ascii(p.extension().string(), ".tb0")) return;
  // Set before the file is read, so a table with an unreadable header still shows its format, only
  // without columns.
  e["format"] = "ensim";
  const auto text = utf8_file_text(p);
  const auto table = text ? read_ensim_table(*text) : std::nullopt;
  if (!table) return;
  json::array columns;
  for (const std::string& c : table->columns) columns.emplace_back(c);
  e["columns"] = std::move(columns);
  // Units belong to columns by position, so a list of another length is left out rather than shown
  // against the wrong columns.
  if (table->units.size() == table->columns.size()) {
    json::array units;
    for (const std::string& u : table->units) units.emplace_back(u);
    e["column_units"] = std::move(units);
  }
}

json::object file_entry(const fs::path& p, const std::string& location, const fs::path& model,
                        const fs::path& workspace) {
  std::string name = p.filename().string();
  // JSON text has to be UTF-8. An empty name also makes catalog_metadata return nothing, so such
  // an entry carries no provenance.
  if (!text::is_valid_utf8(name)) name.clear();
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  json::object e;
  e["name"] = name;
  e["location"] = location;
  e["in_model_dir"] = same_path_by_name(p.parent_path(), model);
  // On failure file_size returns the largest value of its type, which must not be shown as a size.
  e["size"] = ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  e["modified_at"] = modified_at(p);
  // None of the keys that catalog_metadata returns is among those set above, so nothing is
  // overwritten.
  for (const auto& kv : catalog_metadata(workspace, name)) e[kv.key()] = kv.value();
  add_ensim_header(p, e);
  // The model file an import wrote this series into, while that file is still there.
  if (const auto* wired = e.if_contains("raven_file"); wired && wired->is_string()) {
    std::error_code wec;
    const fs::path into = model / std::string(wired->get_string());
    // The recorded value must be a bare file name. One such as "sub/x.rvt" or "../x.rvt", or an
    // absolute path to another folder, has a different parent and is dropped even if the file
    // exists.
    if (!same_path_by_name(into.parent_path(), model) || !fs::is_regular_file(into, wec)) e.erase("raven_file");
  }
  return e;
}

// Whether the model reads the file, and which of its files names it; nothing is said
// when the model cannot be read.
void add_model_use(const fs::path& p, const std::optional<model_reader::Model>& model, json::object& e) {
  // Leaving the key out keeps "not known" apart from "not read", which is false.
  if (!model) return;
  const model_reader::ModelFile* read = model->find(p);
  e["read_by_model"] = read != nullptr;
  // `named_by->file` is an index into the model's own file list.
  if (read && read->named_by) e["read_through"] = model->files[read->named_by->file].label;
}

void scan(const fs::path& dir, const std::string& location, const fs::path& model, const fs::path& workspace,
          const std::optional<model_reader::Model>& reader, std::map<std::string, json::object>& files) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is absent or can't be opened simply adds no files.
  if (ec) return;
  // Stepping with an error code ends the walk quietly if the folder fails midway, and the entries
  // found so far are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (!fs::is_regular_file(it->path(), fec) || !is_catalogued(it->path())) continue;
    json::object entry = file_entry(it->path(), location, model, workspace);
    add_model_use(it->path(), reader, entry);
    std::string name(entry.at("name").as_string());
    auto held = files.find(name);
    // A model folder entry is not replaced by one from elsewhere, whichever folder is scanned
    // first. In other cases the later entry wins, so data/rain.csv gives way to the model folder's
    // rain.csv.
    if (held != files.end() && held->second.at("in_model_dir").as_bool() && !entry.at("in_model_dir").as_bool())
      continue;
    files.insert_or_assign(std::move(name), std::move(entry));
  }
}

// The value may be of any JSON type, not only an object, so the caller has to check.
std::optional<json::value> read_json_record(const fs::path& p) {
  const std::optional<std::string> read = files::try_read_file(p);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  if (!text::is_valid_utf8(text)) return std::nullopt;
  boost::system::error_code ec;
  json::value v = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

// Accepts a null object and treats a value that is not a string as absent, so callers can chain
// defaults without checks of their own.
std::optional<std::string> text_of(const json::object* o, std::string_view key) {
  if (!o) return std::nullopt;
  const json::value* v = json::find(*o, key);
  if (v && v->is_string()) return std::string(v->get_string());
  return std::nullopt;
}

// {"method", "rows"} of the import's gap filling of this series, when it filled any row.
std::optional<json::object> filled_rows(const json::object* record, std::string_view variable) {
  const json::value* audit = record ? json::find(*record, "infill_audit") : nullptr;
  if (!audit || !audit->is_array()) return std::nullopt;
  for (const json::value& entry : audit->get_array()) {
    const json::object* a = entry.if_object();
    // The first audit entry for the variable decides, as each path below returns.
    if (!a || text_of(a, "variable") != variable) continue;
    const auto count = [&](std::string_view key) { return json::get_number(*a, key).value_or(0.0); };
    // Stores written before the audit counted the values it filled: the rows without a
    // value, nulls included, less those the method left empty.
    const double filled = json::find(*a, "values_filled") ? count("values_filled")
                                                          : count("missing_timestamps_filled") - count("final_nulls");
    // Clamped first, because converting a negative double to an unsigned integer is undefined. In
    // an older record, 7 filled timestamps less 2 final nulls give 5 rows; 0 less 3 gives 0 and
    // nothing is reported.
    const auto rows = static_cast<std::uint64_t>(std::max(filled, 0.0));
    if (rows == 0) return std::nullopt;
    return json::object{{"method", text_of(a, "method").value_or("linear")}, {"rows", rows}};
  }
  return std::nullopt;
}

}  // namespace

json::object catalog_metadata(const fs::path& workspace, std::string_view name) {
  // Records are found by stem, so rain.csv and rain.tb0 share rain.provenance.json.
  const fs::path stem = fs::path(std::string(name)).stem();
  const std::string stem_text = stem.string();
  if (stem_text.empty() || !text::is_valid_utf8(stem_text)) return {};
  std::optional<json::value> record;
  for (const fs::path& dir : {workspace / "data", workspace / "input", workspace}) {
    std::error_code ec;
    const fs::path p = dir / (stem_text + ".provenance.json");
    if (!fs::is_regular_file(p, ec)) continue;
    // Only a record that parses ends the search; a damaged one in the data folder lets the next
    // folder be tried.
    if ((record = read_json_record(p))) break;
  }
  if (!record) return {};
  // Null when the record is valid JSON but not an object; text_of then finds nothing and the
  // defaults below apply.
  const json::object* o = record->if_object();
  // The presence of "semantic_type" decides, not its content: if it is there but is not a string,
  // "parameter" is not consulted.
  std::optional<std::string> type_text =
      o && o->contains("semantic_type") ? text_of(o, "semantic_type") : text_of(o, "parameter");
  const std::string semantic_type = normalize_semantic_type(type_text);
  std::string raven_column = text_of(o, "raven_column").value_or(semantic_type == "temperature"   ? "TEMP_MAX"
                                                                 : semantic_type == "water_level" ? "STAGE"
                                                                 : semantic_type == "flow"        ? "HYDROGRAPH"
                                                                                                  : "PRECIP");
  // Derived from the column settled just above, whether recorded or defaulted. A record of type
  // "flow" with neither key gets HYDROGRAPH and so "observation".
  std::string attach_role = text_of(o, "attach_role")
                                .value_or(raven_column == "STAGE" || raven_column == "HYDROGRAPH" ? "observation"
                                                                                                  : "forcing");
  const json::value* source = o ? json::find(*o, "source") : nullptr;
  json::object out;
  out["semantic_type"] = semantic_type;
  out["raven_column"] = raven_column;
  out["attach_role"] = attach_role;
  // Present even when unknown, as null, unlike the optional keys that follow.
  out["source"] = source ? *source : json::value(nullptr);
  if (auto units = text_of(o, "units")) out["units"] = *units;
  if (auto wired = text_of(o, "raven_file")) out["raven_file"] = *wired;
  // Matches audit entries against the settled column, so a record without "raven_column" is
  // searched under the default one.
  if (auto filled = filled_rows(o, raven_column)) out["filled_gaps"] = std::move(*filled);
  return out;
}

json::object catalog(const project_store::ProjectStore& store, std::string_view project_id) {
  const fs::path workspace = store.workspace(project_id);
  const fs::path model = store.model_dir(project_id);
  const std::string label = location_label(model, workspace);
  std::optional<model_reader::Model> reader;
  try {
    reader = model_reader::read_project(store, project_id);
    // Without a readable .rvi the model is dropped, so that files are not all marked as unread.
    if (!reader->rvi().readable()) reader.reset();
  } catch (const std::exception&) {
    // A project whose model cannot be read lists its files without saying which it reads.
  }
  std::map<std::string, json::object> files;
  scan(workspace / "data", "data", model, workspace, reader, files);
  scan(model, label, model, workspace, reader, files);
  json::array list;
  for (auto& [name, entry] : files) list.push_back(std::move(entry));
  json::object out;
  out["project_id"] = std::string(project_id);
  out["model_dir"] = label;
  out["files"] = std::move(list);
  return out;
}

// Builds the full catalogue and keeps only the names, so it gives the same files in the same
// order, at the same cost.
json::object list_data_files(const project_store::ProjectStore& store, std::string_view project_id) {
  const json::object cat = catalog(store, project_id);
  json::array names;
  for (const auto& f : cat.at("files").as_array())
    if (const json::value* name = json::find(f.as_object(), "name")) names.push_back(*name);
  return json::object{{"files", std::move(names)}};
}

}  // namespace tolvane::data_pipeline
