/*
 * Keeps JSON records beside stored series files and finds them again. Writing joins the caller's
 * fields with the column, role and units that raven_target derives, and stores the result at the
 * path worked out from the series file. Listing goes the other way: it picks records by the suffix
 * of their names in the data and input folders, and a damaged record is still listed, with empty
 * metadata. Manifests are read more strictly: a missing one gives empty text, but a directory or
 * invalid UTF-8 throws.
 */
#include "services/data_pipeline/provenance.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordSuffix = ".provenance.json";

// The record's JSON object, or an empty one when it cannot be read or parsed.
json::value read_record(const fs::path& path) {
  std::error_code ec;
  // The error code overload keeps a failed lookup from throwing, so one unreadable record does not
  // stop the whole listing.
  if (!fs::is_regular_file(path, ec)) return json::object();
  const std::optional<std::string> read = files::try_read_file(path);
  if (!read) return json::object();
  const std::string& text = *read;
  if (!text::is_valid_utf8(text)) return json::object();
  boost::system::error_code jec;
  json::value v = boost::json::parse(text, jec);
  if (jec) return json::object();
  return v;
}

// The last path component of a file reference ("data/" gives "data"); null when there
// is none.
json::value last_component(std::string_view reference) {
  while (!reference.empty() && reference.back() == '/') reference.remove_suffix(1);
  const auto cut = reference.find_last_of('/');
  std::string_view last = cut == std::string_view::npos ? reference : reference.substr(cut + 1);
  if (last.empty() || last == "..") return nullptr;
  return json::value(std::string(last));
}

json::object listing_entry(std::string_view folder, const std::string& record_name, json::value metadata) {
  std::string reference;
  // read_record hands back whatever valid JSON it parsed, an array for instance, so the type is
  // tested before the key is looked up.
  const json::value* file = metadata.is_object() ? json::find(metadata.get_object(), "file") : nullptr;
  if (file && file->is_string()) {
    reference = std::string(file->get_string());
  } else {
    // Without a usable "file" the reference comes from the record's own name: x.provenance.json in
    // data gives "data/x", with no extension, because the record name does not keep it.
    reference = std::string(folder) + "/" + record_name.substr(0, record_name.size() - kRecordSuffix.size());
  }
  std::string relative = reference;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  json::object entry;
  entry["file"] = last_component(reference);
  entry["relative_path"] = relative;
  entry["provenance_path"] = std::string(folder) + "/" + record_name;
  entry["metadata"] = std::move(metadata);
  return entry;
}

void list_records(const fs::path& dir, std::string_view folder, json::array& entries) {
  std::error_code ec;
  // A folder that cannot be opened, such as one that does not exist, adds no entries. Entries come
  // in directory order, which is unspecified.
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.ends_with(kRecordSuffix)) continue;
    entries.push_back(listing_entry(folder, name, read_record(it->path())));
  }
}

}  // namespace

fs::path provenance_path(const fs::path& csv_path) {
  fs::path record = csv_path;
  // Only the last extension is replaced, so run.v2.csv gets run.v2.provenance.json.
  if (record.has_extension()) return record.replace_extension("provenance.json");
  record += kRecordSuffix;
  return record;
}

// The last return is the fallback: a type not named here counts as precipitation. Temperature is
// TEMP_MAX unless the role is exactly "min".
RavenTarget raven_target(std::string_view semantic_type, const std::optional<std::string>& temperature_role) {
  if (semantic_type == "flow") return {"HYDROGRAPH", "observation", "m3/s"};
  if (semantic_type == "temperature")
    return {temperature_role == "min" ? "TEMP_MIN" : "TEMP_MAX", "forcing", "deg_C"};
  if (semantic_type == "water_level") return {"STAGE", "observation", "m"};
  return {"PRECIP", "forcing", "mm/d"};
}

json::object write_provenance(files::Env& env, const fs::path& csv_path, const ProvenanceFields& fields, const NowFn& now) {
  RavenTarget target = raven_target(fields.semantic_type, fields.temperature_role);
  json::object record;
  record["source"] = fields.source;
  record["semantic_type"] = fields.semantic_type;
  // A column given by the caller replaces only the name; role and units still follow the semantic
  // type.
  record["raven_column"] = fields.raven_column.value_or(target.raven_column);
  record["attach_role"] = target.attach_role;
  record["units"] = target.units;
  record["imported_at"] = timefmt::format(now(), timefmt::Offset::Numeric, timefmt::Fraction::Auto);
  record["record_count"] = static_cast<std::uint64_t>(fields.record_count);
  record["file"] = fields.file;
  if (fields.semantic_type == "temperature" && fields.temperature_role)
    record["temperature_role"] = *fields.temperature_role;
  // Extras come last and cannot override: an extra "units" is dropped because that key is already
  // set.
  if (fields.extra)
    for (const auto& [key, value] : *fields.extra)
      if (!value.is_null() && !record.contains(key)) record[key] = value;
  write_data_file(env, provenance_path(csv_path), json::write_pretty(record));
  return record;
}

json::object provenance(const project_store::ProjectStore& store, std::string_view project_id) {
  const fs::path workspace = store.workspace(project_id);
  json::array entries;
  list_records(workspace / "data", "data", entries);
  list_records(workspace / "input", "input", entries);
  json::object out;
  out["project_id"] = std::string(project_id);
  // The count must be taken before the next line moves the array away.
  out["count"] = entries.size();
  out["entries"] = std::move(entries);
  return out;
}

fs::path manifest_path(const fs::path& data_folder, std::string_view stem) {
  // The ending is appended as text, so a dot in the stem survives.
  return data_folder / (std::string(stem) + ".raven_pipeline.json");
}

void write_manifest(files::Env& env, const fs::path& path, const json::object& manifest) {
  write_data_file(env, path, json::write_pretty(manifest));
}

std::string read_manifest(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Tested before ec, because a missing file may set the error code too and must not throw.
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) throw AppError::io(ec, path, "read");
  if (fs::is_directory(status)) throw AppError::io_from_errno(EISDIR, path, "read");
  std::string text = files::read_file(path);
  if (!text::is_valid_utf8(text)) throw AppError::io_from_errno(EILSEQ, path, "read");
  return text;
}

}  // namespace tolvane::data_pipeline
