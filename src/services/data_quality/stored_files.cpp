/*
 * Serves a project's stored series and imports new ones. The read services share one path: find
 * the file, read its table, turn the two named columns into points, then answer with the series or
 * with a quality verdict on it. The import parses and checks the whole upload first, and only then
 * takes the caller's hold, writes the CSV and its provenance record, and reports on the points it
 * stored. Bad columns and series without a readable time stamp are refused by exception on both
 * paths.
 */
#include "services/data_quality/stored_files.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/data_pipeline/stations.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/data_quality/quality.hpp"
#include "services/project_store/project_store.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/upload.hpp"

#include <charconv>
#include <cmath>

namespace tolvane::data_quality {

namespace fs = std::filesystem;
using tabular::Point;

namespace {

// Outliers are listed before gaps, so a series with 200 or more outliers shows no gap issues,
// though the report's gap count still includes them.
constexpr std::size_t kMaxIssues = 200;

// The error lists the table's headers, so that the user can pick a valid name from the message.
std::size_t column(const tabular::Table& table, const std::string& name) {
  if (auto i = table.col_index(name)) return *i;
  throw AppError::bad_request("Column '" + name + "' not found. Available columns: " + text::join(table.headers, ", ") +
                              ".");
}

// JSON has no form for NaN or infinity, so these become null just as an absent value does.
json::value number_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return json::value(*v);
}

// The severity is the same for every issue; the flag tells the kinds apart.
json::object issue(std::string_view flag, json::value timestamp, json::value value, std::string message) {
  json::object o;
  o["flag"] = flag;
  o["timestamp"] = std::move(timestamp);
  o["value"] = std::move(value);
  o["message"] = std::move(message);
  o["severity"] = "warning";
  return o;
}

// Outlier issues in position order, then gap issues in time order, at most kMaxIssues.
json::array issues_of(const std::vector<Point>& pts, const Quality& q) {
  json::array out;
  for (std::size_t pos : q.outliers) {
    if (out.size() == kMaxIssues) return out;
    out.push_back(issue("outlier", json::value(tabular::format_datetime(pts[pos].time)), number_or_null(pts[pos].value),
                        "Value is outside the interquartile range fences."));
  }
  for (const json::object& gap : q.gaps) {
    if (out.size() == kMaxIssues) return out;
    // A gap has no single value, so that field is null and the start serves as the issue's time
    // stamp. The times are written as JSON text and so stand in quotation marks within the
    // message.
    out.push_back(issue("gap", gap.at("start"), nullptr,
                        "Time gap from " + json::write_compact(gap.at("start")) + " to " +
                            json::write_compact(gap.at("end"))));
  }
  return out;
}

// An absent value leaves its cell empty but keeps the row, so the record's time is not lost. The
// header names match the defaults of SeriesColumns, so a stored import can be read back without
// naming its columns.
std::string imported_text(const std::vector<Point>& pts) {
  std::string out = "timestamp,value\n";
  for (const Point& p : pts) {
    out += tabular::format_datetime(p.time);
    out += ',';
    if (p.value) out += plain_decimal(*p.value);
    out += '\n';
  }
  return out;
}

}  // namespace

// Unlike the import, this sets no limit on the share of unreadable dates: one readable row is
// enough.
std::vector<Point> points(const tabular::Table& table, const SeriesColumns& columns) {
  const std::size_t ts = column(table, columns.timestamp_col);
  const std::size_t value = column(table, columns.value_col);
  std::vector<Point> pts = tabular::timestamp_value_series(table, ts, value);
  if (pts.empty()) throw AppError::bad_request("No rows with a readable timestamp.");
  return pts;
}

namespace {

// The import reads as the normalisers do: a file with more than 1 % unreadable dates is
// refused, not stored short of them.
std::vector<Point> imported_points(const tabular::Table& table, const SeriesColumns& columns) {
  const std::size_t ts = column(table, columns.timestamp_col);
  const std::size_t value = column(table, columns.value_col);
  tabular::DateColumn dates;
  // The last argument collects what was found about the date column, which check_dates needs
  // below.
  std::vector<Point> pts = tabular::timestamp_value_series(table, ts, value, &dates);
  if (pts.empty()) throw AppError::bad_request("No rows with a readable timestamp.");
  std::vector<std::string> warnings;
  data_pipeline::check_dates(dates, table.headers[ts], warnings);
  return pts;
}

// The rows of two stations are never one series: the import takes the chosen station's.
std::optional<data_pipeline::OneStation> one_station_of(const tabular::ParsedFile& parsed, std::string_view filename,
                                                        const data_pipeline::ImportOptions& options) {
  // The keys are made once and serve both the detection and the station choice.
  const std::vector<std::string> keys = tabular::normalize_cols(parsed.table.headers);
  std::string kind;
  // A source kind named in the options wins over detection; an empty one counts as not given.
  if (options.source_kind && !options.source_kind->empty()) kind = *options.source_kind;
  else kind = data_pipeline::detect_profile(parsed, keys, filename).at("source_kind").as_string();
  return data_pipeline::one_station(parsed.table, keys, kind, options.station);
}

}  // namespace

// The file is looked up and parsed again on each call; nothing is kept between requests.
std::vector<Point> read_series(const project_store::ProjectStore& store, std::string_view project_id, std::string_view file_name,
                               const SeriesColumns& columns) {
  const fs::path path = data_pipeline::find_data_file(store, project_id, file_name);
  return points(data_pipeline::read_data_table(path), columns);
}

json::object timeseries(const project_store::ProjectStore& store, std::string_view project_id, std::string_view file_name,
                        const SeriesColumns& columns) {
  const std::vector<Point> pts = read_series(store, project_id, file_name, columns);
  json::array timestamps, values;
  timestamps.reserve(pts.size());
  values.reserve(pts.size());
  // Each point adds one entry to both arrays, so equal positions belong together even where the
  // value is null.
  for (const Point& p : pts) {
    timestamps.emplace_back(tabular::format_datetime(p.time));
    values.push_back(number_or_null(p.value));
  }
  json::object out;
  out["timestamps"] = std::move(timestamps);
  out["values"] = std::move(values);
  out["variable"] = columns.value_col;
  return out;
}

json::object quality_check(const project_store::ProjectStore& store, std::string_view project_id, std::string_view data_file,
                           const SeriesColumns& columns) {
  const std::vector<Point> pts = read_series(store, project_id, data_file, columns);
  const Quality q = Quality::inspect(pts);
  // The report holds only counts, statistics and advice, so the issues are built from the verdict
  // and the points it was made from. The outlier positions index that same list.
  json::object report = q.report();
  report["issues"] = issues_of(pts, q);
  report["suspect_records"] = 0;
  json::object out;
  out["project_id"] = std::string(project_id);
  out["status"] = "success";
  out["message"] = "Quality check complete";
  out["report"] = std::move(report);
  return out;
}

json::object quality_metrics(const project_store::ProjectStore& store, std::string_view project_id, std::string_view file_name,
                             const SeriesColumns& columns) {
  const std::vector<Point> pts = read_series(store, project_id, file_name, columns);
  const Quality q = Quality::inspect(pts);
  std::size_t missing = 0;
  for (const Point& p : pts) missing += p.value ? 0 : 1;
  // These positions count from zero over all points, absent values included, so they match the
  // arrays that timeseries gives for the same file and columns.
  json::array outliers(q.outliers.begin(), q.outliers.end());
  json::array gaps(q.gaps.begin(), q.gaps.end());
  json::array advice(q.recommendations.begin(), q.recommendations.end());
  json::object out;
  out["file_name"] = std::string(file_name);
  out["total_records"] = pts.size();
  out["missing_count"] = missing;
  // Null stands in where the percentage would divide by zero; 3 missing of 12 points give 25.
  out["missing_percent"] = pts.empty() ? json::value(nullptr)
                                       : json::value(static_cast<double>(missing) * 100.0 /
                                                     static_cast<double>(pts.size()));
  out["outliers"] = std::move(outliers);
  out["outlier_count"] = q.outliers.size();
  out["gaps"] = std::move(gaps);
  out["statistics"] = q.statistics;
  out["recommendations"] = std::move(advice);
  return out;
}

std::string import_stem(std::string_view filename) {
  // Both separators are cut by hand because a backslash is an ordinary character to
  // std::filesystem outside Windows, and a Windows path would otherwise stay whole in the stem.
  const auto cut = filename.find_last_of("/\\");
  const std::string base(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  // Only the last extension goes: "flow.2020.csv" gives "flow.2020". A name ending in a separator
  // leaves nothing, and so becomes "data".
  const std::string stem = fs::path(base).stem().string();
  if (stem.empty() || stem.find(':') != std::string::npos) return "data";
  return stem;
}

std::string plain_decimal(double value) {
  // Fixed notation can need over 300 characters, for the largest doubles before the point and for
  // the smallest after it. The buffer holds the longest of them with its sign, so the conversion
  // cannot run out of room. 0.0000001 is written out in full, not as 1e-07.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

json::object import_file(const project_store::ProjectStore& store, std::string_view project_id, std::string_view filename,
                         std::string_view bytes, const data_pipeline::ImportOptions& options,
                         const data_pipeline::NowFn& now, const HoldForWrite& hold_for_write) {
  // Parsing, the station choice and the column and date checks all come before the first write, so
  // an upload refused by them leaves the project's folder as it was.
  const tabular::ParsedFile parsed = tabular::read_upload(bytes, filename, options.read_options);
  const auto station = one_station_of(parsed, filename, options);
  // When a station was picked out, its own table replaces the parsed one; otherwise the whole
  // table is used.
  const std::vector<Point> pts =
      imported_points(station ? station->table : parsed.table, {options.timestamp_col, options.value_col});
  const std::string stem = import_stem(filename);

  // The hold lasts until this function returns or throws, so it covers the data file and its
  // provenance record together. Without a callback nothing is held. Keep the variable, though
  // nothing reads it: dropping it would release the hold at once.
  const std::shared_ptr<void> held = hold_for_write ? hold_for_write() : nullptr;
  const fs::path folder = store.workspace(project_id) / "data";
  store.env().make_folder(folder);
  // The upload's extension is not kept, so "Bow.xlsx" and "Bow.csv" go to the same stored file.
  const fs::path csv = folder / (stem + ".csv");
  data_pipeline::write_data_file(store.env(), csv, imported_text(pts));

  const std::string semantic_type = data_pipeline::normalize_semantic_type(options.semantic_type);
  data_pipeline::ProvenanceFields fields;
  // This path is relative to the project's workspace and uses a forward slash on every platform.
  fields.file = "data/" + stem + ".csv";
  fields.semantic_type = semantic_type;
  fields.record_count = pts.size();
  fields.source = "wizard";
  fields.temperature_role = options.temperature_role;
  const json::object record = data_pipeline::write_provenance(store.env(), csv, fields, now);

  // The verdict is on the points in memory, the same ones just written, so the file is not read
  // back.
  const Quality q = Quality::inspect(pts);
  const json::value* raven_column = json::find(record, "raven_column");
  json::object out;
  out["project_id"] = std::string(project_id);
  out["status"] = "success";
  out["message"] = "Data imported successfully";
  out["records_imported"] = pts.size();
  out["saved_filename"] = stem + ".csv";
  out["semantic_type"] = semantic_type;
  out["raven_column"] = raven_column ? *raven_column : json::value(nullptr);
  out["provenance_path"] = "data/" + stem + ".provenance.json";
  out["quality_report"] = q.report();
  return out;
}

}  // namespace tolvane::data_quality
