#include "services/model_reader/model_reader.hpp"
#include "services/model_changes/land_use/land_use.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/model_changes/model_files.hpp"
#include "services/model_reader/raven_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace tolvane::model_changes::land_use {

namespace fs = std::filesystem;
using raven_text::Span;

namespace {

struct BucketKeywords {
  std::string_view bucket;
  std::array<std::string_view, 6> keywords;  // unused slots empty
};

// Tested in this order: WETLAND_FOREST is forest, URBAN_PARK_GRASS urban.
constexpr std::array<BucketKeywords, 5> kBuckets = {{
    {"urban", {"URBAN", "BUILT", "IMPERV", "TOWN", "CITY", ""}},
    {"forest", {"FOREST", "WOOD", "TREE", "CONIF", "DECID", ""}},
    {"agriculture", {"CROP", "AGRI", "FARM", "CULTIV", "", ""}},
    {"grass", {"GRASS", "PASTURE", "MEADOW", "SHRUB", "RANGE", "OPEN"}},
    {"water", {"WET", "MARSH", "WATER", "LAKE", "RIVER", ""}},
}};

bool contains_any(const std::string& upper, const std::array<std::string_view, 6>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return !w.empty() && upper.find(w) != std::string::npos; });
}

std::string_view token(std::string_view line, Span s) { return line.substr(s.start, s.end - s.start); }

// A line as the scans look at it: up to its first "#", and its first token when the
// trimmed text is not empty.
struct Prepared {
  std::string_view cut;  // the line up to its first "#", as written
  std::vector<Span> spans;
  bool empty() const { return spans.empty(); }
  std::string_view first() const { return token(cut, spans.front()); }
  bool directive() const { return !empty() && cut[spans.front().start] == ':'; }
};

void prepare(std::string_view line, Prepared& out) {
  out.cut = raven_text::strip_comment(line);
  raven_text::token_spans(out.cut, out.spans);
}

// A class name that an HRU row can hold as one column: one token, not a comment, not a
// directive, no control characters. Anything else would shift the row's columns.
bool writable_class(std::string_view name) {
  const auto spans = raven_text::token_spans(name);
  if (spans.size() != 1 || spans[0].start != 0 || spans[0].end != name.size()) return false;
  if (name.front() == ':' || name.find('#') != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The band a class name carries in models whose classes come in elevation bands: its
// trailing digits (FOREST_2, OPEN2: "2"), else the word after its last "_" or "-" when that
// word names no land cover itself (FOREST_LOW: "LOW"; URBAN_PARK_GRASS: none), upper-cased.
std::optional<std::string> band_of(std::string_view name) {
  name = text::trim(name);
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits < name.size() && digits > 0) return std::string(name.substr(digits));
  const std::size_t cut = name.find_last_of("_-");
  if (cut == std::string_view::npos || cut == 0 || cut + 1 >= name.size()) return std::nullopt;
  const std::string_view word = name.substr(cut + 1);
  if (land_use_bucket(word) != "other") return std::nullopt;
  return text::to_upper_ascii(word);
}

// Of the names, the first whose bucket (by `bucket_of`) is `bucket`, preferring one in the
// given band; none when no name has the bucket.
template <typename BucketOf>
std::optional<std::string> in_bucket(const std::vector<std::string>& names, std::string_view bucket,
                                     const std::optional<std::string>& band, BucketOf bucket_of) {
  std::optional<std::string> first;
  for (const auto& name : names) {
    if (bucket_of(name) != bucket) continue;
    if (band && band_of(name) == band) return name;
    if (!first) first = name;
  }
  return first;
}

// A percentage: a number, or a text holding one as written; anything else 0.
double percent(const json::object& changes, std::string_view key) {
  const json::value* v = json::find(changes, key);
  if (!v) return 0;
  std::optional<double> n = json::as_number(*v);
  if (!n && v->is_string()) n = raven_text::parse_number(v->get_string());
  return n && std::isfinite(*n) ? *n : 0;
}

// ---- HRU rows ------------------------------------------------------------------------

// An HRU row of one file, with the places of the columns a change rewrites.
struct HruRow {
  std::size_t line = 0;  // index in the file's lines
  Span land_use;
  std::optional<Span> vegetation;
  std::optional<double> elevation;
};

// The rows Raven reads in the file at `real_path` (however often the model names it), each
// placed by position as Raven places it, whatever the table's :Attributes line says.
std::vector<HruRow> hru_rows(const model_reader::Model& model, const std::vector<model_reader::HruRow>& read,
                             const fs::path& real_path, const std::vector<std::string>& lines) {
  using Column = model_reader::HruRow::Column;
  std::vector<HruRow> rows;
  Prepared p;
  for (const model_reader::HruRow& row : read) {
    if (model.files[row.file].real_path != real_path || row.line == 0 || row.line > lines.size()) continue;
    if (!rows.empty() && rows.back().line >= row.line - 1) continue;  // the file read again
    prepare(lines[row.line - 1], p);
    // The words a writer replaces are the words Raven read there.
    if (p.spans.size() <= Column::LandUse || token(p.cut, p.spans[Column::LandUse]) != *row.field(Column::LandUse))
      continue;
    HruRow out{row.line - 1, p.spans[Column::LandUse], std::nullopt, row.number(Column::Elevation)};
    if (p.spans.size() > Column::Vegetation) out.vegetation = p.spans[Column::Vegetation];
    rows.push_back(out);
  }
  return rows;
}

// The vegetation buckets that suit a land-use bucket, best first.
std::vector<std::string_view> preferred_vegetation(std::string_view land_bucket) {
  if (land_bucket == "urban") return {"urban", "bare", "grass"};
  if (land_bucket == "agriculture") return {"agriculture", "grass"};
  if (land_bucket == "forest") return {"forest"};
  if (land_bucket == "grass") return {"grass"};
  return {};
}

std::optional<std::string> vegetation_for(std::string_view new_class, const std::vector<std::string>& candidates) {
  const auto band = band_of(new_class);
  for (auto bucket : preferred_vegetation(land_use_bucket(new_class)))
    if (auto found = in_bucket(candidates, bucket, band, vegetation_bucket)) return found;
  return std::nullopt;
}

// Replaces token spans of a line right to left, so that no span still to come moves.
void replace_spans(std::string& line, std::vector<std::pair<Span, std::string>> replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  for (const auto& [span, text] : replacements) line.replace(span.start, span.end - span.start, text);
}

void check_writable(const json::object& changes) {
  for (const auto& member : changes) {
    if (!member.value().is_string()) continue;
    const std::string_view name = member.value().get_string();
    if (!writable_class(name))
      throw AppError::bad_request("Land-use class \u201c" + std::string(name) +
                                  "\u201d can't be written into the .rvh: use one word without blanks or commas.");
  }
}

void check_defined(const json::object& changes, const std::vector<std::string>& defined) {
  if (defined.empty()) return;
  for (const auto& member : changes) {
    if (!member.value().is_string()) continue;
    const std::string_view name = member.value().get_string();
    if (std::none_of(defined.begin(), defined.end(), [&](const std::string& d) { return text::iequals_ascii(d, name); }))
      throw AppError::bad_request("Land-use class " + std::string(name) + " isn't defined in the model's :LandUseClasses (" +
                                  text::join(defined, ", ") + ").");
  }
}

// The new class an explicit change gives a current class: the first entry whose key
// matches it, when that entry's value is a text.
std::optional<std::string> explicit_change(const json::object& changes, std::string_view current) {
  for (const auto& member : changes) {
    if (!text::iequals_ascii(member.key(), current)) continue;
    if (!member.value().is_string()) return std::nullopt;
    return std::string(member.value().get_string());
  }
  return std::nullopt;
}

AppError unmet_error(const std::pair<std::string, std::string>& unmet, const std::vector<std::string>& defined) {
  const auto& [step, target] = unmet;
  return AppError::bad_request("This model has no " + target + " land-use class, so " + step +
                               " can't be applied. Add one to :LandUseClasses (with its parameters) in the .rvp "
                               "first. Defined classes: " +
                               (defined.empty() ? std::string("none found") : text::join(defined, ", ")) + ".");
}

struct Defined {
  std::vector<std::string> land_use;
  std::vector<std::string> vegetation;
};

// One file's pass; answers its counts and writes it back when a row changed.
LandUseCounts apply_to_file(files::Env& env, const model_reader::Model& model, const model_reader::ModelFile& rvh,
                            const json::object& changes, const json::object& percent_changes, const Defined& defined) {
  TextLines file = read_lines(rvh.path);
  const std::vector<HruRow> rows = hru_rows(model, model_reader::hru_rows(model), rvh.real_path, file.lines);
  if (rows.empty()) return {};

  std::vector<std::string> current, vegetation_candidates = defined.vegetation;
  for (const auto& row : rows) {
    current.emplace_back(token(file.lines[row.line], row.land_use));
    if (row.vegetation) vegetation_candidates.emplace_back(token(file.lines[row.line], *row.vegetation));
  }
  vegetation_candidates = sorted_unique(std::move(vegetation_candidates));

  check_defined(changes, defined.land_use);
  std::vector<std::optional<std::string>> next(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) next[i] = explicit_change(changes, current[i]);

  if (!percent_changes.empty()) {
    std::vector<std::string> effective(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) effective[i] = next[i] ? *next[i] : current[i];
    std::vector<std::optional<double>> elevations;
    for (const auto& row : rows) elevations.push_back(row.elevation);
    LandUsePlan plan = plan_land_use_reassignments(effective, percent_changes, defined.land_use, elevations);
    if (!plan.unmet.empty()) throw unmet_error(plan.unmet.front(), defined.land_use);
    for (auto& [index, name] : plan.assignments) next[index] = std::move(name);
  }

  LandUseCounts counts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!next[i] || *next[i] == current[i]) continue;
    std::string& line = file.lines[rows[i].line];
    std::vector<std::pair<Span, std::string>> replacements{{rows[i].land_use, *next[i]}};
    if (rows[i].vegetation) {
      if (auto vegetation = vegetation_for(*next[i], vegetation_candidates);
          vegetation && *vegetation != token(line, *rows[i].vegetation)) {
        replacements.emplace_back(*rows[i].vegetation, *vegetation);
        ++counts.vegetation;
      }
    }
    replace_spans(line, std::move(replacements));
    ++counts.hrus;
    counts.add_change(current[i], *next[i]);
  }
  if (counts.hrus > 0) write_lines(env, rvh.path, file);
  return counts;
}

}  // namespace

void LandUseCounts::add_change(const std::string& from, const std::string& to) {
  for (auto& c : changes)
    if (c.from == from && c.to == to) {
      ++c.hrus;
      return;
    }
  changes.push_back({from, to, 1});
}

std::string_view land_use_bucket(std::string_view class_name) {
  const std::string upper = text::to_upper_ascii(text::trim(class_name));
  if (upper.empty()) return "other";
  for (const auto& row : kBuckets)
    if (contains_any(upper, row.keywords)) return row.bucket;
  return "other";
}

std::string_view vegetation_bucket(std::string_view class_name) {
  const std::string upper = text::to_upper_ascii(text::trim(class_name));
  for (std::string_view bare : {"NONE", "BARE", "NO_VEG", "NOVEG", "IMPERVIOUS"})
    if (upper.find(bare) != std::string::npos) return "bare";
  return land_use_bucket(class_name);
}

std::vector<std::string> defined_classes(const model_reader::Model& model, std::string_view start_keyword,
                                         std::string_view end_keyword) {
  std::vector<std::string> names;
  Prepared p;
  for (const model_reader::ModelFile* rvp : model.of_kind(model_reader::Kind::Rvp)) {
    const auto read = try_read_lines(rvp->path);
    if (!read) continue;
    const TextLines& file = *read;
    bool in_block = false;
    for (const auto& line : file.lines) {
      prepare(line, p);
      if (p.empty()) continue;
      // Raven opens a class table only at its own spelling (checked with Raven 4.12).
      if (p.first() == start_keyword) in_block = true;
      else if (text::iequals_ascii(p.first(), end_keyword)) in_block = false;
      else if (in_block && !p.directive()) names.emplace_back(p.first());
    }
  }
  return names;
}

namespace {

// The sum and count of the known elevations of each class's HRUs.
std::map<std::string, std::pair<double, std::size_t>> class_heights(const std::vector<std::string>& classes,
                                                                    const std::vector<std::optional<double>>& elevations) {
  std::map<std::string, std::pair<double, std::size_t>> heights;
  for (std::size_t i = 0; i < classes.size() && i < elevations.size(); ++i)
    if (const auto e = elevations[i]) {
      auto& [sum, n] = heights[classes[i]];
      sum += *e;
      ++n;
    }
  return heights;
}

}  // namespace

LandUsePlan plan_land_use_reassignments(const std::vector<std::string>& classes, const json::object& percent_changes,
                                        const std::vector<std::string>& defined,
                                        const std::vector<std::optional<double>>& elevations) {
  std::vector<std::string> candidates = classes;
  candidates.insert(candidates.end(), defined.begin(), defined.end());
  candidates = sorted_unique(std::move(candidates));
  const auto bucket_of = [](const std::string& name) { return land_use_bucket(name); };
  const auto elevation_of = [&](std::size_t i) { return i < elevations.size() ? elevations[i] : std::nullopt; };

  const auto heights = class_heights(classes, elevations);
  // Of the bucket's classes, the one whose HRUs lie nearest `elevation` in height, when the
  // model uses two or more of them at known heights: it pairs its classes by elevation.
  const auto nearest = [&](std::string_view bucket, double elevation) -> std::optional<std::string> {
    std::optional<std::string> best;
    double best_gap = 0;
    std::size_t used = 0;
    for (const auto& [name, height] : heights) {
      if (land_use_bucket(name) != bucket) continue;
      ++used;
      const double gap = std::abs(height.first / static_cast<double>(height.second) - elevation);
      if (!best || gap < best_gap) best = name, best_gap = gap;
    }
    return used >= 2 ? best : std::nullopt;
  };
  // The class an HRU of class `from` takes in the first of the buckets the model has a
  // class for: one of its band where the model has one, else the one the model uses
  // nearest its height, else the bucket's first.
  const auto target = [&](std::vector<std::string_view> buckets, const std::string& from,
                          std::optional<double> elevation) -> std::optional<std::string> {
    for (auto bucket : buckets) {
      auto found = in_bucket(candidates, bucket, band_of(from), bucket_of);
      if (!found) continue;
      if (elevation && !(band_of(from) && band_of(*found) == band_of(from)))
        if (auto by_height = nearest(bucket, *elevation)) return by_height;
      return found;
    }
    return std::nullopt;
  };

  const double urbanization = percent(percent_changes, "urbanization");
  const double deforestation = percent(percent_changes, "deforestation");
  const double agricultural = percent(percent_changes, "agriculture");

  LandUsePlan plan;
  std::vector<std::optional<std::string>> assigned(classes.size());
  const auto step = [&](double pct, std::vector<std::string_view> sources, std::vector<std::string_view> to,
                        std::string_view step_label, std::string_view target_label) {
    if (!(pct > 0)) return;
    if (!target(to, "", std::nullopt)) {
      plan.unmet.emplace_back(step_label, target_label);
      return;
    }
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < classes.size(); ++i)
      if (!assigned[i] && std::find(sources.begin(), sources.end(), land_use_bucket(classes[i])) != sources.end())
        eligible.push_back(i);
    if (eligible.empty()) return;
    const double n = static_cast<double>(eligible.size());
    const double wanted = std::floor(pct * n / 100);
    const std::size_t k = wanted >= n ? eligible.size() : std::max<std::size_t>(1, static_cast<std::size_t>(wanted));
    for (std::size_t j = 0; j < k; ++j) assigned[eligible[j]] = target(to, classes[eligible[j]], elevation_of(eligible[j]));
  };

  step(urbanization, {"forest", "grass", "agriculture", "other"}, {"urban"}, "urbanization", "urban");
  step(deforestation, {"forest"}, {"grass"}, "deforestation", "grass/open");
  step(agricultural, {"forest", "grass"}, {"agriculture"}, "agriculture", "agriculture");
  if (urbanization < 0) step(-urbanization, {"urban"}, {"grass", "forest"}, "de-urbanization", "grass or forest");
  if (deforestation < 0) step(-deforestation, {"grass", "agriculture"}, {"forest"}, "reforestation", "forest");
  if (agricultural < 0) step(-agricultural, {"agriculture"}, {"grass"}, "agriculture reduction", "grass/open");

  for (std::size_t i = 0; i < classes.size(); ++i)
    if (assigned[i] && *assigned[i] != classes[i]) plan.assignments.emplace_back(i, *assigned[i]);
  return plan;
}

LandUseCounts apply_land_use(files::Env& env, const model_reader::Model& model, const json::object& changes,
                             const json::object& percent_changes) {
  check_writable(changes);
  const std::vector<const model_reader::ModelFile*> rvh = model.of_kind(model_reader::Kind::Rvh);
  if (auto refusal = model_reader::refusal_for(model, rvh)) throw AppError::bad_request(*refusal);
  // The classes are read from the .rvp files: one Raven cannot read as written (a miscased
  // ":landuseclasses" it stops at) refuses the change as well.
  if (auto refusal = model_reader::refusal_for(model, model.of_kind(model_reader::Kind::Rvp)))
    throw AppError::bad_request(*refusal);
  const Defined defined{defined_classes(model, ":LandUseClasses", ":EndLandUseClasses"),
                        defined_classes(model, ":VegetationClasses", ":EndVegetationClasses")};
  LandUseCounts total;
  for (const model_reader::ModelFile* file : rvh) {
    const LandUseCounts counts = apply_to_file(env, model, *file, changes, percent_changes, defined);
    total.hrus += counts.hrus;
    total.vegetation += counts.vegetation;
    for (const auto& c : counts.changes)
      for (std::size_t n = 0; n < c.hrus; ++n) total.add_change(c.from, c.to);
  }
  return total;
}

}  // namespace tolvane::model_changes::land_use

namespace tolvane::model_changes::land_use {

namespace {

// The class and elevation of each HRU row, one entry per .rvh file that has rows: each file
// is planned on its own rows, as the change is applied.
using HruClasses = std::pair<std::vector<std::string>, std::vector<std::optional<double>>>;

std::vector<HruClasses> hru_classes(const model_reader::Model& model) {
  std::vector<HruClasses> files;
  const std::vector<model_reader::HruRow> read_rows = model_reader::hru_rows(model);
  for (const model_reader::ModelFile* file : model.of_kind(model_reader::Kind::Rvh)) {
    const auto read = try_read_lines(file->path);
    if (!read) continue;
    std::vector<std::string> classes;
    std::vector<std::optional<double>> elevations;
    for (const auto& row : hru_rows(model, read_rows, file->real_path, read->lines)) {
      classes.emplace_back(token(read->lines[row.line], row.land_use));
      elevations.push_back(row.elevation);
    }
    if (!classes.empty()) files.emplace_back(std::move(classes), std::move(elevations));
  }
  return files;
}

}  // namespace

void check_land_use_applies(const model_reader::Model& model, const json::object& percent_changes) {
  const auto defined = defined_classes(model, ":LandUseClasses", ":EndLandUseClasses");
  for (const auto& [classes, elevations] : hru_classes(model)) {
    const LandUsePlan plan = plan_land_use_reassignments(classes, percent_changes, defined, elevations);
    if (!plan.unmet.empty()) throw unmet_error(plan.unmet.front(), defined);
  }
}

json::object land_use_preview(const model_reader::Model& model) {
  const auto defined = defined_classes(model, ":LandUseClasses", ":EndLandUseClasses");
  const auto files = hru_classes(model);
  struct Trend {
    std::string_view name, key;
    double percent;
  };
  json::object out;
  for (const Trend& t : {Trend{"urbanization", "urbanization", 100}, Trend{"deforestation", "deforestation", 100},
                         Trend{"agriculture", "agriculture", 100}, Trend{"de-urbanization", "urbanization", -100},
                         Trend{"reforestation", "deforestation", -100},
                         Trend{"agriculture reduction", "agriculture", -100}}) {
    LandUseCounts moved;
    bool unmet = false;
    for (const auto& [classes, elevations] : files) {
      const LandUsePlan plan =
          plan_land_use_reassignments(classes, json::object{{t.key, t.percent}}, defined, elevations);
      unmet = unmet || !plan.unmet.empty();
      if (!plan.unmet.empty()) continue;
      for (const auto& [index, to] : plan.assignments) moved.add_change(classes[index], to);
    }
    json::array pairs;
    for (const auto& c : moved.changes) pairs.push_back(json::object{{"from", c.from}, {"to", c.to}, {"hrus", c.hrus}});
    out[t.name] = unmet ? json::value(nullptr) : json::value(std::move(pairs));
  }
  return out;
}

}  // namespace tolvane::model_changes::land_use
