/*
 * Walks the files of a model line by line in the order Raven takes them and gathers tables,
 * options and parameter facts from that walk. The redirects and the points where reading ends come
 * from the Model, so its line numbers must still fit the text on disk. Each reader passes a
 * callback down to the walk, which enters a redirected file at the line that names it and then
 * resumes the outer file. The text handed to a callback is a view that lasts for that call, so
 * readers copy what they keep. read_parameters instead passes the list of parameter files to
 * RvpDocument::load.
 */
#include "services/model_reader/raven_lines.hpp"

#include "core/line_stream.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <cmath>
#include <map>
#include <utility>

namespace tolvane::model_reader {

namespace {

// The redirected file read in place of each line that redirects, by (file, line).
using Redirects = std::map<std::pair<std::size_t, std::size_t>, std::size_t>;

Redirects redirects_of(const Model& model) {
  Redirects out;
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const ModelFile& f = model.files[i];
    // Files of other kinds that a line names, such as NetCDF, stay out, so the walk hands their
    // naming lines on as ordinary lines.
    if (f.kind == Kind::Redirected && f.named_by) out.emplace(std::pair{f.named_by->file, f.named_by->line}, i);
  }
  return out;
}

// False once `on_line` asked to stop.
bool read_file(const Model& model, const Redirects& redirects, std::size_t index, const OnRavenLine& on_line) {
  const ModelFile& file = model.files[index];
  if (!file.readable()) return true;
  std::size_t number = 0;
  bool go_on = true;
  files::for_each_line(file.path, [&](std::string_view line) {
    if (++number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // This ends the current file but leaves go_on true, so the file that redirected here reads on.
    // A stop asked for by on_line sets go_on to false and ends every level.
    if (file.skipped_after && number > *file.skipped_after) return false;
    // Declared outside the if because `line` may point into it until on_line returns.
    std::string decoded;
    if (!text::is_valid_utf8(line)) line = decoded = text::decode_model_bytes(std::string(line)).text;
    // The redirecting line itself never reaches on_line. If its target is unreadable, read_file
    // returns true at once and the walk goes on with the next line.
    if (const auto child = redirects.find({index, number}); child != redirects.end()) {
      go_on = read_file(model, redirects, child->second, on_line);
      return go_on;
    }
    go_on = on_line(RavenLine{index, number, raven_text::strip_comment(line)});
    return go_on;
  });
  return go_on;
}

// `file` must point into model.files itself; a pointer to a copied ModelFile would give a
// meaningless index.
std::size_t index_of(const Model& model, const ModelFile* file) {
  return static_cast<std::size_t>(file - model.files.data());
}

}  // namespace

void for_each_raven_line(const Model& model, Kind kind, const OnRavenLine& on_line) {
  const ModelFile* main = model.main(kind);
  if (!main) return;
  read_file(model, redirects_of(model), index_of(model, main), on_line);
}

// Redirected lines are spliced in, so a line's position in this text is not its line number in the
// .rvi.
std::string rvi_lines(const Model& model) {
  std::string out;
  for_each_raven_line(model, Kind::Rvi, [&](const RavenLine& line) {
    out.append(line.code).push_back('\n');
    return true;
  });
  return out;
}

// A run of separators counts as one, so an empty field vanishes and later words move up: "7,,x"
// gives "7" and "x". The words are views into `code`.
std::vector<std::string_view> raven_words(std::string_view code) {
  std::vector<std::string_view> out;
  auto separates = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < code.size()) {
    while (i < code.size() && separates(code[i])) ++i;
    const std::size_t start = i;
    while (i < code.size() && !separates(code[i])) ++i;
    if (i > start) out.push_back(code.substr(start, i - start));
  }
  return out;
}

namespace {

using OnRow = std::function<void(const RavenLine&, const std::vector<std::string_view>&)>;

// The data rows of the .rvh's tables that `open` starts and `close` ends; the :Attributes
// and :Units lines, like every command in a table, place nothing.
void for_each_table_row(const Model& model, std::string_view open, std::string_view close, const OnRow& on_row) {
  // Kept across file borders, so rows in a redirected file count when the table was opened in the
  // file that redirects to it.
  bool inside = false;
  for_each_raven_line(model, Kind::Rvh, [&](const RavenLine& line) {
    const auto words = raven_words(line.code);
    if (words.empty()) return true;
    // Raven matches the commands with their letter case.
    if (words[0] == open) inside = true;
    else if (words[0] == close) inside = false;
    else if (inside && !words[0].starts_with(':')) on_row(line, words);
    return true;
  });
}

}  // namespace

std::vector<SubbasinRow> subbasin_rows(const Model& model) {
  std::vector<SubbasinRow> rows;
  for_each_table_row(model, ":SubBasins", ":EndSubBasins", [&](const RavenLine& line, const auto& words) {
    SubbasinRow row{line.file, line.number, std::string(words[0]), {}, {}, words.size() > 5, false};
    if (words.size() > 1) row.name = std::string(words[1]);
    if (words.size() > 2) row.downstream_id = std::string(words[2]);
    if (row.has_gauged) {
      const auto flag = raven_text::parse_number(words[5]);
      // A fraction is cut off first: 0.9 gives false and 1.5 gives true. A word that is no number
      // gives false, while has_gauged stays true.
      row.gauged = flag && std::trunc(*flag) != 0;
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

std::optional<std::string_view> HruRow::field(Column column) const {
  if (column >= fields.size()) return std::nullopt;
  return fields[column];
}

std::optional<double> HruRow::number(Column column) const {
  const auto text = field(column);
  const auto value = text ? raven_text::parse_number(*text) : std::nullopt;
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::vector<HruRow> hru_rows(const Model& model) {
  std::vector<HruRow> rows;
  for_each_table_row(model, ":HRUs", ":EndHRUs", [&](const RavenLine& line, const auto& words) {
    // The words are copied into strings because the views end with the callback.
    rows.push_back({line.file, line.number, std::vector<std::string>(words.begin(), words.end())});
  });
  return rows;
}

std::vector<IgnoredParameter> ignored_global_parameters(const Model& model) {
  std::vector<IgnoredParameter> out;
  for_each_raven_line(model, Kind::Rvp, [&](const RavenLine& line) {
    const auto words = raven_words(line.code);
    if (words.size() < 2 || words[0] == ":GlobalParameter" || !text::iequals_ascii(words[0], ":GlobalParameter"))
      return true;
    const ModelFile& file = model.files[line.file];
    MiscasedCommand command{line.number, std::string(words[0]), ":GlobalParameter"};
    // The entry recorded in the Model replaces the one built above, since it also carries the
    // argument, which the fallback leaves empty.
    for (const MiscasedCommand& c : file.miscased)
      if (c.line == line.number) command = c;
    out.push_back({text::to_upper_ascii(words[1]), line.file, line.number, miscased_sentence(file, command)});
    return true;
  });
  return out;
}

std::vector<ReadParameter> parameters_the_methods_read(const Model& model) {
  // The interception method, the last line naming it counting; without one Raven takes the
  // user's fractions. Under PRECIP_ICEPT_NONE, _LAI, _EXPLAI or _HEDSTROM the fractions
  // change nothing (checked with Raven 4.12).
  std::string interception = "PRECIP_ICEPT_USER";
  std::string by = "Raven's default interception (no :PrecipIceptFract line)";
  for_each_raven_line(model, Kind::Rvi, [&](const RavenLine& line) {
    const auto words = raven_words(line.code);
    if (words.size() < 2 || words[0] != ":PrecipIceptFract") return true;
    interception = std::string(words[1]);
    by = ":PrecipIceptFract " + text::lossy_utf8(interception);
    return true;
  });
  // Any other method word gives an empty list, whether or not it is one of those named above.
  if (interception != "PRECIP_ICEPT_USER") return {};
  return {{"TFRAIN", by}, {"TFSNOW", by}};
}

namespace {

// Compares the paths as text, without following links. With the model in /m and the copy in /c,
// /m/sub/a.rvp becomes /c/sub/a.rvp, while /n/a.rvp has a relative path starting with ".." and is
// kept as it is.
std::filesystem::path in_copy(const Model& model, const std::filesystem::path& path,
                              const std::optional<std::filesystem::path>& copy) {
  if (!copy) return path;
  const std::filesystem::path relative = path.lexically_relative(model.model_dir);
  if (relative.empty() || *relative.begin() == "..") return path;
  return *copy / relative;
}

}  // namespace

// main_rvp must be an element of model.files, because parts are looked up by address. One pass is
// enough, as a file stands in the list after the one that names it.
rvp_params::RvpDocument read_parameters(const Model& model, const ModelFile& main_rvp,
                                        const std::optional<std::filesystem::path>& copy) {
  // The part of the document each file is: 0 for the main .rvp.
  std::map<const ModelFile*, std::size_t> part{{&main_rvp, 0}};
  std::vector<rvp_params::RedirectedRvp> redirects;
  for (const ModelFile& f : model.files) {
    if (f.kind != Kind::Redirected || f.problem != Problem::None || !f.named_by) continue;
    const auto from = part.find(&model.files[f.named_by->file]);
    // Redirects of other main files drop out here, and so does a file whose parent was left out.
    if (from == part.end()) continue;
    std::optional<std::string> refusal;
    if (f.shared()) refusal = shared_file_refusal(model, f);
    redirects.push_back({from->second, f.named_by->line, in_copy(model, f.path, copy), f.label, std::move(refusal)});
    // Taken after the push, so the size is the new part's number: the first redirect is part 1,
    // and a file it redirects to is listed with 1 as its parent.
    part.emplace(&f, redirects.size());
  }
  return rvp_params::RvpDocument::load(in_copy(model, main_rvp.path, copy), redirects);
}

}  // namespace tolvane::model_reader
