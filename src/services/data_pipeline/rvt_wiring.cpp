#include "services/data_pipeline/rvt_wiring.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

// ---- the line model ----

std::string_view first_word(std::string_view line) {
  auto words = text::split_ws(rvp_params::strip_comment(line));
  return words.empty() ? std::string_view() : words.front();
}

bool is_keyword(std::string_view line, std::string_view keyword) { return text::iequals_ascii(first_word(line), keyword); }

// Tokens of the line before its comment, split at blanks and commas as Raven splits them.
std::vector<std::string_view> tokens(std::string_view line) {
  line = rvp_params::strip_comment(line);
  std::vector<std::string_view> out;
  for (const auto& span : rvp_params::token_spans(line)) out.push_back(line.substr(span.start, span.end - span.start));
  return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : text::split_lines(text)) out.emplace_back(line);
  return out;
}

std::string name_text(const fs::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) ? name : std::string("model.rvt");
}

bool references(const std::vector<std::string>& lines, std::string_view fragment) {
  const std::string reference = ":RedirectToFile " + std::string(fragment);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return text::iequals_ascii(text::trim(l), reference); });
}

std::size_t first_keyword(const std::vector<std::string>& lines, std::string_view keyword, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (is_keyword(lines[i], keyword)) return i;
  return lines.size();
}

// "45", "-75.25", "0": the shortest text that reads back, never in exponent form.
std::string coordinate_text(double v) {
  if (v == 0) return "0";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : rvp_params::format_value(v);
}

// ---- what the data of a gauge supply ----

// Raven keeps daily and plain temperatures as one quantity and reads rainfall and
// snowfall as the parts of the precipitation.
std::string upper(std::string_view text) {
  std::string v(text);
  for (char& c : v)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return v;
}

std::string quantity_of(std::string_view variable) {
  const std::string v = upper(variable);
  if (v == "TEMP_DAILY_MAX") return "TEMP_MAX";
  if (v == "TEMP_DAILY_MIN") return "TEMP_MIN";
  if (v == "TEMP_DAILY_AVE") return "TEMP_AVE";
  if (v == "RAINFALL" || v == "SNOWFALL") return "PRECIP";
  return v;
}

// The variables one line names when it heads data: the :Parameters of a :MultiData, the
// type of a :Data.
void collect_variables(std::string_view line, std::vector<std::string>& out) {
  auto t = tokens(line);
  if (t.empty()) return;
  if (text::iequals_ascii(t[0], ":Parameters")) {
    for (std::size_t i = 1; i < t.size(); ++i) out.emplace_back(t[i]);
  } else if (text::iequals_ascii(t[0], ":Data") && t.size() >= 2) {
    out.emplace_back(t[1]);
  }
}

// The variables a referenced file supplies; nothing when it cannot be read.
std::optional<std::vector<std::string>> file_variables(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) collect_variables(line, out);
  return out;
}

// An inline data block or a reference inside the gauge: lines first..last.
struct GaugeData {
  std::size_t first = 0;
  std::size_t last = 0;
  std::string label;                                // for the warnings
  std::optional<std::vector<std::string>> supplies;  // nothing when unreadable
};

fs::path referenced_path(const fs::path& model_dir, std::string_view name) {
  fs::path p{std::string(name)};
  return p.is_absolute() ? p : model_dir / p;
}

std::vector<GaugeData> gauge_data(const std::vector<std::string>& lines, std::size_t g, std::size_t e,
                                  const fs::path& model_dir, const std::string& main_name) {
  std::vector<GaugeData> out;
  for (std::size_t i = g + 1; i < e; ++i) {
    const std::string_view word = first_word(lines[i]);
    const bool multi = text::iequals_ascii(word, ":MultiData");
    if (multi || text::iequals_ascii(word, ":Data")) {
      const std::string_view end_marker = multi ? ":ENDMULTIDATA" : ":ENDDATA";
      std::size_t j = i + 1;
      while (j < e && !text::istarts_with_ascii(text::trim(lines[j]), end_marker)) ++j;
      // Replacing only the header would leave its rows loose in the gauge.
      if (j == e)
        throw AppError::bad_request("The " + std::string(multi ? ":MultiData" : ":Data") + " block in the gauge of " +
                                    main_name + " has no end line.");
      std::vector<std::string> supplies;
      for (std::size_t k = i; k < j; ++k) collect_variables(lines[k], supplies);
      out.push_back({i, j, "The inline " + std::string(multi ? ":MultiData" : ":Data") + " block", std::move(supplies)});
      i = j;
    } else if (text::iequals_ascii(word, ":RedirectToFile")) {
      auto t = tokens(lines[i]);
      std::string name = t.size() >= 2 ? std::string(t[1]) : std::string();
      auto supplies = name.empty() ? std::nullopt : file_variables(referenced_path(model_dir, name));
      out.push_back({i, i, name, std::move(supplies)});
    }
  }
  return out;
}

// Raven reads the precipitation from rainfall and snowfall when a gauge has them and then
// ignores a PRECIP series: a fragment's PRECIP cannot take over from linked data that hold
// the parts, which stay linked for what else they give; the answer says so.
bool hides_precipitation(const std::vector<std::string>& linked, const std::set<std::string>& new_quantities) {
  if (!new_quantities.contains("PRECIP")) return false;
  return std::any_of(linked.begin(), linked.end(), [](const std::string& v) {
    const std::string u = upper(v);
    return u == "RAINFALL" || u == "SNOWFALL";
  });
}

// ---- the new gauge ----

std::vector<std::string> new_gauge(const std::string& name, const GaugeLocation& at, std::string_view fragment) {
  return {":Gauge " + name,
          "  :Latitude " + coordinate_text(at.latitude),
          "  :Longitude " + coordinate_text(at.longitude),
          "  :Elevation " + coordinate_text(at.elevation),
          "  :RedirectToFile " + std::string(fragment),
          ":EndGauge"};
}

std::vector<std::string> new_gauge_warnings(const std::string& name, const GaugeLocation& at,
                                            const std::string& main_name) {
  std::vector<std::string> out;
  if (at == GaugeLocation{})
    out.push_back("The new gauge " + name + " has no location (latitude, longitude and elevation 0). Set them in " +
                  main_name + ".");
  out.push_back("The new gauge " + name +
                " has no monthly normals: models that use monthly temperatures or evaporation need "
                ":MonthlyAveTemperature and :MonthlyAveEvaporation in it.");
  return out;
}

// ---- the .rvh ----

std::optional<double> number_at(const std::vector<std::string_view>& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  return rvp_params::parse_number(row[index]);
}

std::optional<GaugeLocation> hru_location(std::string_view rvh) {
  bool inside = false;
  std::vector<std::string> attributes;
  for (auto raw : text::split_lines(rvh)) {
    const std::string_view line = text::trim(rvp_params::strip_comment(raw));
    if (line.empty()) continue;
    if (text::istarts_with_ascii(line, ":HRUs")) {
      inside = true;
    } else if (text::istarts_with_ascii(line, ":EndHRUs")) {
      return std::nullopt;
    } else if (inside) {
      auto row = tokens(line);
      if (text::istarts_with_ascii(line, ":Attributes")) {
        attributes.clear();
        for (std::size_t i = 1; i < row.size(); ++i) attributes.push_back(upper(row[i]));
      } else if (!line.starts_with(':') && !attributes.empty()) {
        const std::size_t offset = attributes.front() == "ID" ? 0 : 1;
        auto position = [&](std::string_view name) -> std::optional<std::size_t> {
          auto it = std::find(attributes.begin(), attributes.end(), name);
          if (it == attributes.end()) return std::nullopt;
          return offset + static_cast<std::size_t>(it - attributes.begin());
        };
        auto lat = position("LATITUDE"), lon = position("LONGITUDE");
        if (!lat || !lon) continue;
        auto la = number_at(row, *lat), lo = number_at(row, *lon);
        if (!la || !lo) continue;
        auto el = position("ELEVATION");
        return GaugeLocation{*la, *lo, el ? number_at(row, *el).value_or(0) : 0};
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> first_rvh(const fs::path& model_dir) {
  std::error_code ec;
  fs::directory_iterator it(model_dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string ext = it->path().extension().string();
    if (text::iequals_ascii(ext, ".rvh")) return it->path();
  }
  return std::nullopt;
}

// A model file's text; empty when it cannot be read.
std::string read_text(const fs::path& path) {
  auto bytes = files::try_read_file(path);
  return bytes ? text::decode_model_bytes(std::move(*bytes)).text : std::string();
}

// The main .rvt as the model-file rule reads it; an empty text when it isn't there.
text::ModelText read_rvt(const fs::path& path) {
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return {};
  return text::read_model_file(path);
}

// "20260314-081530-123456789", UTC.
std::string nanosecond_stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto nanos = duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[48];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, "-%09lld", static_cast<long long>(nanos < 0 ? nanos + 1'000'000'000 : nanos));
  return buf;
}

}  // namespace

fs::path primary_rvt(const ProjectStore& store, std::string_view project_id, const fs::path& model_dir) {
  try {
    return model_dir / (store.primary_rvi_stem(project_id) + ".rvt");
  } catch (const std::exception&) {
    return model_dir / "model.rvt";
  }
}

std::optional<fs::path> backup_file(const ProjectStore& store, std::string_view project_id, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const fs::path folder = store.backups_dir(project_id);
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io(ec);
  std::string name = file.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "file";
  const fs::path copy = folder / (name + "." + nanosecond_stamp() + ".bak");
  files::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) throw AppError::io(ec);
  return copy;
}

fs::path fragment_target(const fs::path& main_rvt, const fs::path& model_dir, std::string_view name) {
  const std::string main_name = main_rvt.filename().string();
  if (text::is_valid_utf8(main_name) && text::iequals_ascii(main_name, name))
    throw AppError::conflict(std::string(name) + " is the main RVT. Choose a different output name.");
  return model_dir / std::string(name);
}

std::string rvt_target_name(const std::optional<std::string>& target_name, std::string_view default_stem) {
  std::string_view chosen = target_name ? text::trim(*target_name) : std::string_view();
  if (chosen.empty()) chosen = default_stem;
  std::string stem = fs::path(std::string(chosen)).stem().string();
  if (stem.empty() || stem == "..") stem = "data";
  return slug(stem) + ".rvt";
}

GaugeLocation gauge_location(const fs::path& model_dir, const Station* station) {
  if (station && station->latitude && station->longitude)
    return {*station->latitude, *station->longitude, station->elevation.value_or(0)};
  auto rvh = first_rvh(model_dir);
  if (!rvh) return {};
  const std::string text = read_text(*rvh);
  return hru_location(text).value_or(GaugeLocation{});
}

Wiring wire_forcing(const fs::path& rvt_path, std::string_view fragment, const fs::path& model_dir,
                    const Station* station, const std::vector<std::string>& supplies) {
  const text::ModelText rvt = read_rvt(rvt_path);
  std::vector<std::string> lines = lines_of(rvt.text);
  if (references(lines, fragment)) return {};
  const std::string main_name = name_text(rvt_path);
  const std::string reference = "  :RedirectToFile " + std::string(fragment);
  Wiring wiring{true, {}, {}, rvt.encoding};

  const std::size_t g = first_keyword(lines, ":Gauge");
  if (g == lines.size()) {
    const GaugeLocation at = gauge_location(model_dir, station);
    const std::string name = station ? slug(station->name) : std::string("Gauge1");
    auto block = new_gauge(name, at, fragment);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first_keyword(lines, ":End")), block.begin(), block.end());
    wiring.warnings = new_gauge_warnings(name, at, main_name);
    wiring.text = joined_lines(lines);
    return wiring;
  }

  const std::size_t e = first_keyword(lines, ":EndGauge", g);
  if (e == lines.size()) throw AppError::bad_request("Missing :EndGauge in the model RVT.");

  std::set<std::string> new_quantities;
  for (const auto& v : supplies) new_quantities.insert(quantity_of(v));
  std::vector<GaugeData> replaced;
  // The new line goes after every block it overlaps: Raven keeps the last series of a
  // quantity it reads for a gauge, so the new file's values win where a kept block has
  // them too.
  std::size_t insert_at = e;
  bool overlapped = false;
  for (auto& data : gauge_data(lines, g, e, model_dir, main_name)) {
    if (!data.supplies) {
      wiring.warnings.push_back(data.label + " could not be read, so it stays linked beside " + std::string(fragment) +
                                "; remove one of them if both give the same data.");
      continue;
    }
    const bool overlaps = std::any_of(data.supplies->begin(), data.supplies->end(),
                                      [&](const std::string& v) { return new_quantities.contains(quantity_of(v)); });
    if (!overlaps) continue;
    if (!overlapped || data.last + 1 > insert_at) insert_at = data.last + 1;
    overlapped = true;
    std::vector<std::string> others;
    for (const auto& v : *data.supplies)
      if (!new_quantities.contains(quantity_of(v)) && std::find(others.begin(), others.end(), v) == others.end())
        others.push_back(v);
    // An import never takes a variable away from the gauge: a block that also gives
    // others stays.
    if (!others.empty()) {
      wiring.warnings.push_back(data.label + " also supplies " + text::join(others, ", ") + ", which " + std::string(fragment) +
                                " does not, so it stays linked from " + main_name + "; where both give a variable, " +
                                "Raven takes the values of " + std::string(fragment) + ", which is read after it.");
      if (hides_precipitation(*data.supplies, new_quantities))
        wiring.warnings.push_back("Raven reads the precipitation of " + data.label + " from its RAINFALL and SNOWFALL " +
                                  "and ignores a PRECIP series beside them, so the PRECIP of " + std::string(fragment) +
                                  " is not used while " + data.label + " stays linked.");
      continue;
    }
    replaced.push_back(std::move(data));
  }

  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  auto next = replaced.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == insert_at) out.push_back(reference);
    if (next != replaced.end() && next->first == i) {
      i = next->last;
      ++next;
      continue;
    }
    out.push_back(std::move(lines[i]));
  }
  wiring.text = joined_lines(out);
  return wiring;
}

Wiring wire_observation(const fs::path& rvt_path, std::string_view fragment) {
  const text::ModelText rvt = read_rvt(rvt_path);
  std::vector<std::string> lines = lines_of(rvt.text);
  if (references(lines, fragment)) return {};
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first_keyword(lines, ":End")),
               ":RedirectToFile " + std::string(fragment));
  return {true, {}, joined_lines(lines), rvt.encoding};
}

std::vector<std::string> model_subbasins(const fs::path& model_dir) {
  std::vector<fs::path> rvh_files;
  std::error_code ec;
  for (fs::directory_iterator it(model_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (text::iequals_ascii(it->path().extension().string(), ".rvh")) rvh_files.push_back(it->path());
  std::sort(rvh_files.begin(), rvh_files.end());
  std::vector<std::string> ids;
  for (const auto& path : rvh_files) {
    bool inside = false;
    const std::string text = read_text(path);
    for (auto raw : text::split_lines(text)) {
      auto t = tokens(raw);
      if (t.empty()) continue;
      if (text::iequals_ascii(t[0], ":SubBasins")) inside = true;
      else if (text::iequals_ascii(t[0], ":EndSubBasins")) inside = false;
      else if (inside && !t[0].starts_with(':')) ids.emplace_back(t[0]);
    }
  }
  return ids;
}

void check_subbasin(const fs::path& model_dir, std::int64_t subbasin_id) {
  const std::vector<std::string> ids = model_subbasins(model_dir);
  if (ids.empty()) return;
  const std::string wanted = std::to_string(subbasin_id);
  if (std::find(ids.begin(), ids.end(), wanted) != ids.end()) return;
  std::string listed;
  for (const auto& id : ids) listed += (listed.empty() ? "" : ", ") + id;
  throw AppError::bad_request("The model has no subbasin " + wanted + ". Its subbasins are " + listed + ".");
}

}  // namespace tolvane::data_pipeline
