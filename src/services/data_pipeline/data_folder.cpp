/*
 * Turns file names into paths inside a project, reads those files into points and writes imported
 * series back as tables. For reading, find_data_file settles which folder a name belongs to, and
 * load_series gets a table from read_data_table, chooses its time and value columns and extracts
 * the points. For storing, save_normalized_csv names the series through stored_series_stems, then
 * writes the text and the provenance record of each in turn. Nothing here sorts points while
 * storing, so they must arrive in time order, which dedupe can give them. No state is kept between
 * calls; refusals are thrown as AppError.
 */
#include "services/data_pipeline/data_folder.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/upload.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidName = "Invalid filename: directory components are not allowed.";

// Two dots are refused anywhere in the name, so "a..b.csv" fails as well as "../b.csv". A lone "."
// passes here but names a folder, which is_file then turns down.
bool is_bare_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The error_code overload keeps a failed lookup from throwing: a missing or unreachable path
// simply counts as no file. Links are followed, so a link to a regular file answers true.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The first header equal to `name`, else the first equal to it in any ASCII case.
std::optional<std::size_t> named_column(const std::vector<std::string>& headers, std::string_view name) {
  // Two full passes let an exact match further right win over a looser one further left: with
  // headers "Value", "value" the name "value" gives 1, not 0.
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i] == name) return i;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals_ascii(headers[i], name)) return i;
  return std::nullopt;
}

// Falls back to column 0 when nothing fits, so the result is a valid index only for a table with
// at least one header.
std::size_t timestamp_column(const tabular::Table& table) {
  if (auto i = named_column(table.headers, "timestamp")) return *i;
  if (auto suggested = tabular::suggest_timestamp_col(table.headers)) return table.col_index(*suggested).value_or(0);
  return 0;
}

// timestamp_index must lie within the headers, since it is used unchecked. The time column's
// header goes to the suggestion along with the table; no suggestion gives nullopt, which
// load_series reports as an error.
std::optional<std::size_t> value_column(const tabular::Table& table, std::size_t timestamp_index) {
  if (auto i = named_column(table.headers, "value")) return i;
  auto suggested = tabular::suggest_value_col(table, table.headers[timestamp_index]);
  if (!suggested) return std::nullopt;
  return table.col_index(*suggested);
}

// A name that is not valid UTF-8 becomes empty text, which keeps broken bytes out of the error
// messages built from it.
std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) ? name : std::string();
}

// The semantic type and temperature role a stored series is recorded with.
std::pair<std::string, std::optional<std::string>> semantic_of(std::string_view variable) {
  // TEMP_AVE shares the "max" role with TEMP_MAX, and each variable not listed here, RAINFALL for
  // example, counts as precipitation. The exact variable is recorded separately by
  // save_normalized_csv.
  if (variable == "STAGE") return {"water_level", std::nullopt};
  if (variable == "TEMP_MIN") return {"temperature", "min"};
  if (variable == "TEMP_MAX" || variable == "TEMP_AVE") return {"temperature", "max"};
  if (variable == "HYDROGRAPH") return {"flow", std::nullopt};
  return {"precipitation", std::nullopt};
}

}  // namespace

std::string workspace_relative_text(const fs::path& path, const fs::path& workspace) {
  // Compares whole path components, not characters, so /w/p2/a.csv is not taken to lie under /w/p.
  // The comparison is on the text alone: links and ".." are not resolved.
  auto [w, p] = std::mismatch(workspace.begin(), workspace.end(), path.begin(), path.end());
  fs::path rel;
  // Reaching the workspace's end means all its components matched, and p stands at the first one
  // left over: /w/p/data/a.csv under /w/p gives data/a.csv.
  if (w == workspace.end()) {
    for (; p != path.end(); ++p) rel /= *p;
  } else {
    rel = path;
  }
  std::string out = project_store::path_text(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

fs::path data_dir(const project_store::ProjectStore& store, std::string_view project_id) {
  fs::path dir = store.workspace(project_id) / "data";
  store.env().make_folder(dir);
  return dir;
}

fs::path find_data_file(const project_store::ProjectStore& store, std::string_view project_id, std::string_view filename) {
  if (!is_bare_name(filename)) throw AppError::bad_request(kInvalidName);
  const fs::path workspace = store.workspace(project_id);
  const fs::path model = store.model_dir(project_id);
  const fs::path name{std::string(filename)};
  // The order is the precedence: a file in data hides one of the same name in the model folder,
  // then input, then the workspace itself. The search ends at the first regular file, so a link
  // leading outside is an error even if a later folder holds a plain file of that name.
  for (const fs::path& candidate :
       {workspace / "data" / name, model / name, workspace / "input" / name, workspace / name}) {
    if (!is_file(candidate)) continue;
    // The data views show a file's rows, and their errors quote its lines: a link out of
    // the project's folder is not theirs to read.
    if (auto outside = project_store::link_out_of(workspace, candidate))
      throw AppError::bad_request(std::string(filename) + " is a link to " + project_store::path_text(*outside) +
                                  ", outside the project's folder; the data views read only files in it. Copy the "
                                  "file into the project's folder to view it here.");
    return candidate;
  }
  throw AppError::not_found("Data file " + std::string(filename) + " not found");
}

tabular::Table read_data_table(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!text::iequals_ascii(ext, ".tb0")) return tabular::read_path(path);
  std::error_code ec;
  // The size is checked before the text is loaded, to avoid pulling a huge file into memory; a
  // file of exactly the limit still passes. If the size cannot be read, the check is skipped and
  // the read below decides.
  if (auto size = fs::file_size(path, ec); !ec && size > tabular::kMaxUploadBytes)
    throw AppError::bad_request(file_name_text(path) + " is larger than the data view reads.");
  const auto text = utf8_file_text(path);
  if (!text) throw AppError::bad_request("Could not read " + file_name_text(path) + ".");
  auto table = ensim_as_table(*text);
  if (!table)
    throw AppError::bad_request(file_name_text(path) +
                                " is not an EnSim table Tolvane can read: it needs :StartTime, a :DeltaT above 0 "
                                "and :EndHeader before its rows.");
  return std::move(*table);
}

std::vector<Point> load_series(const fs::path& path) {
  const tabular::Table table = read_data_table(path);
  // This must come before the column choice: timestamp_column may answer 0 and value_column
  // indexes the headers with it, which would run past the end of an empty list.
  if (table.headers.empty()) throw AppError::bad_request(project_store::path_text(path) + " has no value column");
  const std::size_t ts = timestamp_column(table);
  const auto value = value_column(table, ts);
  if (!value) throw AppError::bad_request(project_store::path_text(path) + " has no value column");
  std::vector<Point> points = tabular::timestamp_value_series(table, ts, *value);
  if (points.empty()) throw AppError::bad_request(file_name_text(path) + " has no rows with a readable date");
  return points;
}

std::string stored_series_text(const std::vector<Point>& points) {
  std::string out = "timestamp,value\n";
  // Reserves a rough 24 bytes a row to limit reallocation; 365 points reserve 16 + 8760 = 8776
  // bytes. A wrong guess costs speed only, as the string still grows.
  out.reserve(out.size() + points.size() * 24);
  for (const Point& p : points) {
    out += tabular::format_datetime(p.time);
    out += ',';
    // A missing observation keeps its row with nothing after the comma, so the gap stays visible
    // and the row count equals the number of points.
    if (p.value) out += raven_text::format_value(*p.value);
    out += '\n';
  }
  return out;
}

std::vector<std::string> stored_series_stems(const Dataset& dataset, std::string_view stem) {
  if (dataset.series.size() == 1) return {std::string(stem)};
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const Series& series : dataset.series) {
    std::string variable = slug(series.variable);
    // Lowering the case before the names are compared makes variables that differ only in case
    // collide here, where they get a number, and not as files on a file system that ignores case.
    for (char& c : variable)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string base = std::string(stem) + "_" + variable;
    std::string name = base;
    // The insert both tests and claims the name, so the loop stops at the first free one. For stem
    // "met", PRECIP, PRECIP_2 and PRECIP give met_precip, met_precip_2 and met_precip_3.
    for (int n = 2; !taken.insert(name).second; ++n) name = base + "_" + std::to_string(n);
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<fs::path> save_normalized_csv(const project_store::ProjectStore& store, std::string_view project_id,
                                          const Dataset& dataset, std::string_view stem, const NowFn& now) {
  // Checked before data_dir, so an empty dataset does not create the folder.
  if (dataset.series.empty()) throw AppError::bad_request("The file gave no series to store.");
  const fs::path folder = data_dir(store, project_id);
  const fs::path workspace = store.workspace(project_id);
  // Made for the whole dataset at once because a name depends on those before it; stems[i] belongs
  // to series[i].
  const std::vector<std::string> stems = stored_series_stems(dataset, stem);
  std::vector<fs::path> stored;
  for (std::size_t i = 0; i < dataset.series.size(); ++i) {
    const Series& series = dataset.series[i];
    const fs::path csv = folder / (stems[i] + ".csv");
    write_data_file(store.env(), csv, stored_series_text(series.points));

    auto [semantic_type, role] = semantic_of(series.variable);
    ProvenanceFields fields;
    fields.file = workspace_relative_text(csv, workspace);
    fields.semantic_type = std::move(semantic_type);
    // Counts rows, including those with a missing value.
    fields.record_count = series.points.size();
    fields.source = json::get_string(dataset.provenance, "source").value_or("raven_import_pipeline");
    fields.temperature_role = std::move(role);
    // The series' own variable: a mean temperature stays TEMP_AVE, rainfall stays RAINFALL.
    fields.raven_column = series.variable;
    // A pointer, not a copy: the dataset has to outlive the write_provenance call, which it does
    // as the caller's argument.
    fields.extra = &dataset.provenance;
    write_provenance(store.env(), csv, fields, now);
    stored.push_back(csv);
  }
  return stored;
}

std::string slug(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The cast is needed because isalnum is undefined for negative char values, and the 0x80 bound
    // drops letters that a locale might add beyond ASCII.
    if (std::isalnum(b) && b < 0x80) {
      out += c;
    } else if (!text::is_continuation_byte(c)) {  // one "_" per character, not per byte
      out += '_';
    }
  }
  // Only the ends are trimmed; runs of "_" inside stay. Empty text and text made up of replaced
  // characters alone both find nothing here and give the fallback.
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "station";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::pair<std::vector<Point>, std::size_t> dedupe(const std::vector<Point>& points) {
  // Series are nearly always in time order already: one pass, a repeated time stamp
  // taking the later value, gives what the map gives without a node per point.
  auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
  // The strict comparison accepts equal neighbours as sorted, so repeats do not force the slower
  // path; they are adjacent, and comparing with the last kept point is enough.
  if (std::is_sorted(points.begin(), points.end(), earlier)) {
    std::vector<Point> out;
    out.reserve(points.size());
    for (const Point& p : points) {
      // The later value replaces the earlier one even when it is missing. Times 1, 1, 2 with
      // values a, b, c give (1, b), (2, c) and a count of 1.
      if (!out.empty() && out.back().time == p.time) out.back().value = p.value;
      else out.push_back(p);
    }
    // Reading out.size() beside std::move(out) works because the move is only a cast; the vector
    // is emptied inside the pair's constructor, after both arguments are evaluated.
    return {std::move(out), points.size() - out.size()};
  }
  std::map<tabular::DateTime, std::optional<double>> by_time;
  // insert_or_assign overwrites where insert would keep the first value, matching the sorted path
  // above. Times 2, 1, 2 with values a, b, c give (1, b), (2, c).
  for (const Point& p : points) by_time.insert_or_assign(p.time, p.value);
  std::vector<Point> out;
  out.reserve(by_time.size());
  for (const auto& [time, value] : by_time) out.push_back({time, value});
  return {std::move(out), points.size() - out.size()};
}

}  // namespace tolvane::data_pipeline
