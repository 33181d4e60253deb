#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/backup_file.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/forcing_columns.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/forcing_quantity.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

// ---- the line model ----

std::string_view first_word(std::string_view line) {
  auto words = text::split_ws(raven_text::strip_comment(line));
  return words.empty() ? std::string_view() : words.front();
}

// Raven knows its commands in their own letter case only: ":gauge" is a line it ignores.
bool is_keyword(std::string_view line, std::string_view keyword) { return first_word(line) == keyword; }

// The name a line redirects to, as Raven takes it: the rest of the line, blanks kept, up to a
// comment; none for another line.
std::optional<std::string> redirect_name(std::string_view line) {
  for (const model_reader::Naming& n : model_reader::namings_in(line))
    if (n.directive == ":RedirectToFile") return n.name;
  return std::nullopt;
}

// Whether the line redirects to the fragment, as Raven opens it: by its name as written.
bool links(std::string_view line, std::string_view fragment) { return redirect_name(line) == fragment; }

// The lines written back with the ending the file they came from uses.
std::string joined_lines(const std::vector<std::string>& lines, std::string_view eol) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + eol.size();
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l;
    out += eol;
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
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return links(l, fragment); });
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
  return ec == std::errc() ? std::string(buf, end) : raven_text::format_value(v);
}

// ---- what the data of a gauge supply ----

// A model file's text by the model-file rule; empty when it cannot be read.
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

// A linked file's lines as the line model reads them, and its line ending; nothing when it
// cannot be read.
std::optional<std::pair<std::vector<std::string>, std::string>> file_lines(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary)) return std::nullopt;
  const std::string text = read_text(path);
  return std::pair{lines_of(text), std::string(text::line_ending_of(text))};
}

// An inline data block or a reference inside the gauge: lines first..last.
struct GaugeData {
  std::size_t first = 0;
  std::size_t last = 0;
  std::string label;
  bool linked = false;
  fs::path path;                                    // of a linked file
  const model_reader::ModelFile* file = nullptr;    // the linked file as the model reader found it
  std::optional<std::vector<std::string>> content;  // its lines (the block's own for inline data)
  std::string eol = "\n";                          // the ending its lines are written with
};

fs::path referenced_path(const fs::path& model_dir, std::string_view name) {
  fs::path p{std::string(name)};
  return p.is_absolute() ? p : model_dir / p;
}

// The main .rvt as the model reads it, for the files its lines redirect to.
struct MainFile {
  const model_reader::Model& model;
  const model_reader::ModelFile* rvt = nullptr;  // none when the model does not read the file

  // The file Raven opens for the redirect on line `number` (1-based) of the main .rvt.
  const model_reader::ModelFile* redirected_by(std::size_t number) const {
    return rvt ? model.redirected_from(*rvt, number) : nullptr;
  }
};

MainFile main_file(const model_reader::Model& model, const fs::path& rvt_path) {
  const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt);
  if (rvt && rvt->path == rvt_path) return {model, rvt};
  return {model, model.find(rvt_path)};
}

// A rewiring reads the main .rvt and the files its gauge links, and writes the first: BadRequest
// naming the first line Raven cannot read as written in them (a command in another letter
// case, skipped lines, a byte-order mark, a name Raven cannot open), so that nothing is written.
void refuse_unreadable(const MainFile& main, std::vector<const model_reader::ModelFile*> files) {
  // A main .rvt not made yet is written new.
  if (main.rvt && main.rvt->problem != model_reader::Problem::Missing) files.insert(files.begin(), main.rvt);
  if (auto refusal = model_reader::refusal_for(main.model, files)) throw AppError::bad_request(*refusal);
}

// The files the gauge links that a rewiring reads: the fragment's is written anew, whatever
// it holds now.
std::vector<const model_reader::ModelFile*> linked_files(const std::vector<GaugeData>& sources,
                                                         std::string_view fragment) {
  std::vector<const model_reader::ModelFile*> out;
  for (const GaugeData& data : sources)
    if (data.file && data.label != fragment) out.push_back(data.file);
  return out;
}

// A redirect of the gauge, with the file Raven opens for it and that file's lines.
GaugeData linked_data(const MainFile& main, const std::vector<std::string>& lines, std::size_t i) {
  const std::string name = redirect_name(lines[i]).value_or(std::string());
  const model_reader::ModelFile* file = main.redirected_by(i + 1);
  fs::path path = file ? file->path : name.empty() ? fs::path() : referenced_path(main.model.model_dir, name);
  auto read = name.empty() || (file && !file->readable()) ? std::nullopt : file_lines(path);
  GaugeData data{i, i, name, true, std::move(path), file, std::nullopt};
  if (read) {
    data.content = std::move(read->first);
    data.eol = std::move(read->second);
  }
  return data;
}

std::vector<GaugeData> gauge_data(const std::vector<std::string>& lines, std::size_t g, std::size_t e,
                                  const MainFile& main, const std::string& main_name, std::string_view eol) {
  std::vector<GaugeData> out;
  for (std::size_t i = g + 1; i < e; ++i) {
    const std::string_view word = first_word(lines[i]);
    const bool multi = word == ":MultiData";
    if (multi || word == ":Data") {
      const std::string_view end_marker = multi ? ":EndMultiData" : ":EndData";
      std::size_t j = i + 1;
      while (j < e && first_word(lines[j]) != end_marker) ++j;
      // Replacing only the header would leave its rows loose in the gauge.
      if (j == e)
        throw AppError::bad_request("The " + std::string(multi ? ":MultiData" : ":Data") + " block in the gauge of " +
                                    main_name + " has no end line.");
      std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                     lines.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      out.push_back({i, j, "the inline " + std::string(multi ? ":MultiData" : ":Data") + " block", false, {},
                     nullptr, std::move(block), std::string(eol)});
      i = j;
    } else if (word == ":RedirectToFile") {
      out.push_back(linked_data(main, lines, i));
    }
  }
  return out;
}

// The gauge's name as Raven reports it: its own, else "Gauge{n}" by its place in the file.
std::string gauge_name(const std::vector<std::string>& lines, std::size_t g) {
  auto t = line_tokens(text::trim(lines[g]));
  std::size_t place = 1;
  for (std::size_t i = 0; i < g; ++i)
    if (is_keyword(lines[i], ":Gauge")) ++place;
  if (t.size() < 2) return "Gauge" + std::to_string(place);
  std::string_view rest = text::trim(raven_text::strip_comment(text::trim(lines[g])).substr(t[0].size()));
  return std::string(rest);
}

void add_once(std::vector<std::string>& to, const std::string& v) {
  if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
}

// ---- files of kept columns ----

// The first line of a file of kept columns: it names the file the columns came from.
std::string kept_mark(std::string_view origin) {
  return "# Kept in use from " + std::string(origin) + ": the columns that later imports did not bring.";
}
constexpr std::string_view kKeptMarkStart = "# Kept in use from ";

bool is_kept_file(const std::vector<std::string>& lines) {
  return !lines.empty() && lines.front().starts_with(kKeptMarkStart);
}

bool same_folder_on_disk(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Where the kept columns of `source` go: a file of kept columns in the model folder is
// rewritten in place; otherwise "{stem}_kept.rvt" (then "_2", ...) unless that name is
// taken by another file.
std::string kept_name(const GaugeData& source, const fs::path& model_dir, std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& name) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return text::iequals_ascii(t, name); });
  };
  std::string name;
  if (is_kept_file(*source.content) && same_folder_on_disk(source.path.parent_path(), model_dir) &&
      !is_taken(source.path.filename().string())) {
    name = source.path.filename().string();
  } else {
    const std::string base = slug(fs::path(source.label).stem().string()) + "_kept";
    const std::string mark = kept_mark(source.label);
    for (int n = 1; name.empty(); ++n) {
      std::string candidate = base + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".rvt";
      if (is_taken(candidate)) continue;
      auto existing = file_lines(model_dir / candidate);
      std::error_code ec;
      const bool free = existing ? (!existing->first.empty() && existing->first.front() == mark) : !fs::exists(model_dir / candidate, ec);
      if (free) name = std::move(candidate);
    }
  }
  taken.push_back(name);
  return name;
}

// ---- the sentences of a change ----

std::vector<std::string> change_sentences(const GaugeChange& c, const std::string& main_name) {
  std::vector<std::string> out;
  out.push_back("Gauge " + c.gauge + " reads " + text::join_words(c.from_fragment, "and") + " from " + c.fragment +
                ".");
  for (const SourceChange& s : c.sources) {
    if (s.change == "unread") {
      out.push_back(s.label + " could not be read, so it stays linked from gauge " + c.gauge + " beside " + c.fragment +
                    "; remove one of them if both give the same data.");
      continue;
    }
    if (!s.dropped.empty()) {
      std::vector<std::string> each;
      for (const auto& d : s.dropped)
        each.push_back(d.variable + " (replaced by " + text::join_words(d.replaced_by, "and") + ")");
      out.push_back("Gauge " + c.gauge + " no longer reads " + text::join_words(each, "and") + " of " + s.label +
                    (s.change == "replaced" && s.linked ? ", which is unlinked from " + main_name : std::string()) +
                    ".");
    }
    if (s.kept.empty()) continue;
    if (s.change == "kept")
      out.push_back(text::join_words(s.kept, "and") + " stay" + (s.kept.size() == 1 ? "s" : "") + " in use from " +
                    s.label + ", which gives nothing " + c.fragment + " brings.");
    else if (!s.linked || text::iequals_ascii(s.kept_in, s.label))
      out.push_back(text::join_words(s.kept, "and") + " stay" + (s.kept.size() == 1 ? "s" : "") + " in use from " +
                    s.label + (s.linked ? std::string() : " of gauge " + c.gauge) + ", which keeps only " +
                    (s.kept.size() == 1 ? "that column" : "those columns") + ".");
    else
      out.push_back(text::join_words(s.kept, "and") + " stay" + (s.kept.size() == 1 ? "s" : "") + " in use from " +
                    s.label + ": " + (s.kept.size() == 1 ? "its column is" : "their columns are") + " copied into " +
                    s.kept_in + ", linked in its place; " + s.label + " itself is left as it was.");
  }
  return out;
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

// The place of the model's first HRU that has one, read by position as Raven reads the
// row (LATITUDE, LONGITUDE and ELEVATION are its fourth, fifth and third fields, whatever
// the :Attributes line says). The model is the folder's own .rvi's.
std::optional<GaugeLocation> hru_location(const fs::path& model_dir) {
  using Column = model_reader::HruRow::Column;
  for (const auto& row : model_reader::hru_rows(model_reader::read_folder(model_dir, std::nullopt))) {
    const auto latitude = row.number(Column::Latitude), longitude = row.number(Column::Longitude);
    if (latitude && longitude) return GaugeLocation{*latitude, *longitude, row.number(Column::Elevation).value_or(0)};
  }
  return std::nullopt;
}

}  // namespace

namespace {

model_reader::Model project_model(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir) {
  std::optional<std::string> rvi;
  try {
    rvi = store.load(project_id).primary_rvi;
  } catch (const std::exception&) {
    // A record that cannot be read names no main .rvi: the folder's own choice stands.
  }
  return model_reader::read_folder(model_dir, rvi);
}

}  // namespace

fs::path primary_rvt(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir) {
  const model_reader::Model model = project_model(store, project_id, model_dir);
  if (const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt)) return rvt->path;
  return model_dir / "model.rvt";
}

fs::path writable_primary_rvt(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir) {
  const model_reader::Model model = project_model(store, project_id, model_dir);
  const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt);
  if (!rvt) return model_dir / "model.rvt";
  // A missing .rvt is made; one Raven cannot open as named is never written beside it.
  if (rvt->problem != model_reader::Problem::None && rvt->problem != model_reader::Problem::Missing)
    throw AppError::bad_request(model_reader::problem_sentence(model, *rvt));
  return rvt->path;
}

std::optional<fs::path> backup_file(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::string name = file.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "file";
  return files::write_backup(store.env(), store.backups_dir(project_id), name, files::backup_stamp(), file);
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
  return hru_location(model_dir).value_or(GaugeLocation{});
}

std::vector<std::string> model_gauges(const fs::path& rvt_path) {
  std::vector<std::string> out;
  try {
    const std::vector<std::string> lines = lines_of(read_rvt(rvt_path).text);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (is_keyword(lines[i], ":Gauge")) out.push_back(gauge_name(lines, i));
  } catch (const AppError&) {
    // A file that cannot be read names no gauge.
  }
  return out;
}

namespace {

// The gauge a fragment is wired to: its line (lines.size() when the model has none) and
// whether the fragment is linked inside it already.
struct ChosenGauge {
  std::size_t at = 0;
  bool links_fragment = false;
};

// The gauge asked for, else the gauge that links the fragment already, else the first.
// BadRequest when the gauge asked for is not one of the model's.
ChosenGauge choose_gauge(const std::vector<std::string>& lines, std::size_t linked_at,
                         const std::optional<std::string>& gauge) {
  ChosenGauge chosen{lines.size(), false};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lines.size() && !chosen.links_fragment; ++i) {
    if (!is_keyword(lines[i], ":Gauge")) continue;
    if (gauge) {
      names.push_back(gauge_name(lines, i));
      if (names.back() != *gauge) continue;
      chosen.at = i;
      chosen.links_fragment = linked_at > i && linked_at < first_keyword(lines, ":EndGauge", i);
      break;
    }
    if (chosen.at == lines.size()) chosen.at = i;
    if (linked_at > i && linked_at < first_keyword(lines, ":EndGauge", i)) {
      chosen.at = i;
      chosen.links_fragment = true;
    }
  }
  if (gauge && chosen.at == lines.size() && !names.empty())
    throw AppError::bad_request("The model has no gauge " + *gauge + ". Its gauges are " + text::join(names, ", ") +
                                ".");
  return chosen;
}

// A model without a gauge gets one, placed at the station (or the model's first HRU), that
// reads the fragment.
void add_gauge(Wiring& wiring, GaugeChange change, text::EndedLines& rvt, std::string_view fragment, const fs::path& model_dir,
               const Station* station, const std::string& main_name) {
  const GaugeLocation at = gauge_location(model_dir, station);
  const std::string name = station ? slug(station->name) : std::string("Gauge1");
  rvt.insert(first_keyword(rvt.lines, ":End"), new_gauge(name, at, fragment));
  change.gauge = name;
  change.added = true;
  wiring.written = wiring.linked_now = true;
  wiring.warnings = change_sentences(change, main_name);
  for (auto& w : new_gauge_warnings(name, at, main_name)) wiring.warnings.push_back(std::move(w));
  wiring.text = rvt.text();
  wiring.gauge = std::move(change);
}

// The lines a changed source is replaced by, by its first line.
struct Replacement {
  std::size_t first, last;
  std::vector<std::string> lines;
};

// Sorts the source's variables into those it keeps and those the fragment brings instead
// (each named once, with the fragment's variables of its quantity); the latter, in capitals.
std::set<std::string> drop_brought(SourceChange& source, const std::set<std::string>& brought,
                                   const std::vector<std::string>& from_fragment) {
  std::set<std::string> dropped;
  for (const auto& v : *source.variables) {
    const std::string quantity = rvp_params::forcing_quantity(v);
    if (!brought.contains(quantity)) {
      add_once(source.kept, v);
      continue;
    }
    if (dropped.insert(text::to_upper_ascii(v)).second) {
      SourceChange::Dropped d{v, {}};
      for (const auto& n : from_fragment)
        if (rvp_params::forcing_quantity(n) == quantity) add_once(d.replaced_by, n);
      source.dropped.push_back(std::move(d));
    }
  }
  return dropped;
}

// How a source that gives up some variables changes: replaced when nothing else is left
// in it, else split (an inline block keeps its rest in place, a linked file's rest goes to
// a file of its own, linked in its place, which `kept_files` gets).
Replacement split_source(SourceChange& source, const GaugeData& data, const std::set<std::string>& dropped,
                         const fs::path& model_dir, std::vector<std::string>& taken,
                         std::vector<KeptFile>& kept_files) {
  std::vector<std::string> rest = without_variables(*data.content, dropped, data.label);
  Replacement r{data.first, data.last, {}};
  if (!holds_commands(rest)) {
    source.change = "replaced";
  } else if (!data.linked) {
    source.change = "split";
    r.lines = std::move(rest);
  } else {
    source.change = "split";
    source.kept_in = kept_name(data, model_dir, taken);
    if (!is_kept_file(rest)) rest.insert(rest.begin(), kept_mark(data.label));
    kept_files.push_back({model_dir / source.kept_in, joined_lines(rest, data.eol)});
    r.lines = {"  :RedirectToFile " + source.kept_in};
  }
  return r;
}

// The lines with each replacement in its source's place, ending as its first line did, and
// the fragment's reference inserted before line `insert_at` (none at lines.size()).
text::EndedLines spliced(text::EndedLines& rvt, std::vector<Replacement>& replacements, std::size_t insert_at,
                   const std::string& reference) {
  text::EndedLines out;
  out.line_ending = rvt.line_ending;
  auto add = [&](std::string line, const std::string& ending) {
    out.lines.push_back(std::move(line));
    out.endings.push_back(ending);
  };
  auto next = replacements.begin();
  for (std::size_t i = 0; i < rvt.lines.size(); ++i) {
    if (i == insert_at) add(reference, std::string(text::ending_for_lines_put_in(rvt.endings, i, rvt.line_ending)));
    if (next != replacements.end() && next->first == i) {
      for (auto& l : next->lines) add(std::move(l), rvt.endings[i]);
      i = next->last;
      ++next;
      continue;
    }
    add(std::move(rvt.lines[i]), rvt.endings[i]);
  }
  return out;
}

}  // namespace

Wiring wire_forcing(const model_reader::Model& model, const fs::path& rvt_path, std::string_view fragment,
                    const Station* station, const std::vector<std::string>& supplies,
                    const std::optional<std::string>& gauge) {
  const fs::path& model_dir = model.model_dir;
  const MainFile main = main_file(model, rvt_path);
  refuse_unreadable(main, {});
  const text::ModelText rvt = read_rvt(rvt_path);
  text::EndedLines ended(rvt.text);
  const std::vector<std::string>& lines = ended.lines;
  const std::string_view eol = ended.line_ending;
  const std::string main_name = name_text(rvt_path);
  const std::string reference = "  :RedirectToFile " + std::string(fragment);
  auto is_reference = [&](const std::string& l) { return links(l, fragment); };
  const auto linked_at = static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), is_reference) - lines.begin());

  GaugeChange change;
  change.fragment = std::string(fragment);
  for (const auto& v : supplies) add_once(change.from_fragment, v);
  const ChosenGauge chosen = choose_gauge(lines, linked_at, gauge);
  const std::size_t g = chosen.at;

  Wiring wiring;
  wiring.encoding = rvt.encoding;
  // Linked already outside any gauge: the user wired it so; nothing to change.
  if (linked_at < lines.size() && !chosen.links_fragment && !gauge) return wiring;
  if (g == lines.size()) {
    add_gauge(wiring, std::move(change), ended, fragment, model_dir, station, main_name);
    return wiring;
  }

  const std::size_t e = first_keyword(lines, ":EndGauge", g);
  if (e == lines.size()) throw AppError::bad_request("Missing :EndGauge in the model RVT.");
  change.gauge = gauge_name(lines, g);
  const bool linked_here = linked_at > g && linked_at < e;

  std::set<std::string> brought;
  for (const auto& v : supplies) brought.insert(rvp_params::forcing_quantity(v));
  std::vector<std::string> taken{main_name, std::string(fragment)};
  std::vector<Replacement> replacements;
  std::optional<std::size_t> fragment_at;  // the first unlinked source's place

  std::vector<GaugeData> sources = gauge_data(lines, g, e, main, main_name, eol);
  refuse_unreadable(main, linked_files(sources, fragment));
  for (GaugeData& data : sources) {
    if (data.linked && data.label == fragment) continue;
    SourceChange source;
    source.label = data.label;
    source.linked = data.linked;
    if (!data.content) {
      source.change = "unread";
      change.sources.push_back(std::move(source));
      continue;
    }
    source.variables = data_variables(*data.content);
    const std::set<std::string> dropped = drop_brought(source, brought, change.from_fragment);
    if (dropped.empty()) {
      source.change = "kept";
      change.sources.push_back(std::move(source));
      continue;
    }
    replacements.push_back(split_source(source, data, dropped, model_dir, taken, wiring.kept_files));
    if (source.change == "replaced" && !fragment_at) fragment_at = data.first;
    change.sources.push_back(std::move(source));
  }

  const std::size_t insert_at = linked_here ? lines.size() : fragment_at.value_or(e);
  const text::EndedLines out = spliced(ended, replacements, insert_at, reference);
  wiring.linked_now = !linked_here;
  wiring.written = wiring.linked_now || !replacements.empty();
  if (wiring.written) wiring.text = out.text();
  wiring.warnings = change_sentences(change, main_name);
  wiring.gauge = std::move(change);
  return wiring;
}

json::object change_json(const GaugeChange& c) {
  auto names = [](const std::vector<std::string>& v) { return json::array(v.begin(), v.end()); };
  json::array sources, kept, dropped;
  for (const SourceChange& s : c.sources) {
    json::object o;
    o["file"] = s.label;
    o["linked"] = s.linked;
    o["variables"] = s.variables ? json::value(names(*s.variables)) : json::value(nullptr);
    o["change"] = s.change;
    const json::value kept_in = s.kept_in.empty() ? json::value(nullptr) : json::value(s.kept_in);
    o["kept_in"] = kept_in;
    sources.push_back(std::move(o));
    for (const auto& v : s.kept) kept.push_back(json::object{{"variable", v}, {"file", s.label}, {"kept_in", kept_in}});
    for (const auto& d : s.dropped)
      dropped.push_back(json::object{{"variable", d.variable}, {"file", s.label}, {"replaced_by", names(d.replaced_by)}});
  }
  json::object o;
  o["gauge"] = c.gauge;
  o["added"] = c.added;
  o["file"] = c.fragment;
  o["from_new"] = names(c.from_fragment);
  o["kept"] = std::move(kept);
  o["dropped"] = std::move(dropped);
  o["sources"] = std::move(sources);
  return o;
}

Wiring wire_observation(const model_reader::Model& model, const fs::path& rvt_path, std::string_view fragment) {
  refuse_unreadable(main_file(model, rvt_path), {});
  const text::ModelText rvt = read_rvt(rvt_path);
  text::EndedLines ended(rvt.text);
  if (references(ended.lines, fragment)) return {};
  ended.insert(first_keyword(ended.lines, ":End"), {":RedirectToFile " + std::string(fragment)});
  Wiring wiring;
  wiring.encoding = rvt.encoding;
  wiring.written = wiring.linked_now = true;
  wiring.text = ended.text();
  return wiring;
}

std::vector<std::string> model_subbasins(const model_reader::Model& model) {
  std::vector<std::string> ids;
  for (auto& row : model_reader::subbasin_rows(model)) ids.push_back(std::move(row.id));
  return ids;
}

void check_subbasin(const model_reader::Model& model, std::int64_t subbasin_id) {
  const std::vector<std::string> ids = model_subbasins(model);
  if (ids.empty()) return;
  const std::string wanted = std::to_string(subbasin_id);
  if (std::find(ids.begin(), ids.end(), wanted) != ids.end()) return;
  throw AppError::bad_request("The model has no subbasin " + wanted + ". Its subbasins are " + text::join(ids, ", ") +
                              ".");
}

}  // namespace tolvane::data_pipeline
