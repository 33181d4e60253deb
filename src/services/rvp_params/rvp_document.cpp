#include "services/rvp_params/rvp_document.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/rvp_params/bounds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolvane::rvp_params {
namespace {

constexpr std::string_view kGlobalTable = "GlobalParameter";

// Raven opens a parameter table only at its own spelling: ":soilparameterlist" is a line it
// ignores, and it then stops at the table's rows (checked with Raven 4.12).
constexpr std::array<std::string_view, 4> kTableOpenings = {":SoilParameterList", ":LandUseParameterList",
                                                            ":VegetationParameterList", ":SnowParameterList"};

// The command of a trimmed line: up to the first blank or comma.
std::string_view directive_of(std::string_view trimmed) {
  std::size_t end = 0;
  while (end < trimmed.size() && trimmed[end] != ',' && text::whitespace_length(trimmed, end) == 0) ++end;
  return trimmed.substr(0, end);
}

bool opens_table(std::string_view trimmed) {
  return std::find(kTableOpenings.begin(), kTableOpenings.end(), directive_of(trimmed)) != kTableOpenings.end();
}

std::string_view trim_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

// One value token met by the scan; views stay valid only during the callback.
struct RawCell {
  std::string_view name;         // upper case
  std::string_view table;        // as written
  std::string_view class_token;  // brackets removed, case as written
  bool has_class = false;
  std::string_view token;
  std::size_t line = 0;
  raven_text::Span span;
  std::string_view unit;  // the column's :Units cell, as written; empty when none
};

// Walks the lines once and reports every value position, in document order.
class Scanner {
 public:
  template <class OnCell>
  void run(const std::vector<std::string>& lines, OnCell&& on_cell) {
    for (std::size_t i = 0; i < lines.size(); ++i) line(lines[i], i, on_cell);
  }

 private:
  template <class OnCell>
  void line(std::string_view line, std::size_t index, OnCell& on_cell) {
    std::string_view content = raven_text::strip_comment(line);
    std::string_view trimmed = text::trim(content);
    if (trimmed.empty()) return;
    auto token = [&](std::size_t k) { return content.substr(spans_[k].start, spans_[k].end - spans_[k].start); };

    if (!in_table_ && trimmed.starts_with(":")) {
      raven_text::token_spans(content, spans_);
      // Raven matches the command with its letter case: ":globalparameter" is a line it
      // ignores (checked with Raven 4.12).
      if (token(0) == ":GlobalParameter") {
        if (spans_.size() < 3) return;
        global_name_ = text::to_upper_ascii(token(1));
        on_cell(RawCell{global_name_, kGlobalTable, {}, false, token(2), index, spans_[2], {}});
        return;
      }
    }
    if (trimmed.front() == ':' && text::icontains_ascii(trimmed, "PARAMETERLIST")) {
      if (opens_table(trimmed)) open_table(trimmed);
      else close_table();
      return;
    }
    if (!in_table_) return;

    raven_text::token_spans(content, spans_);
    if (spans_.empty()) return;
    std::string_view first = token(0);
    if (first.front() == ':') {
      // Raven reads a table's header lines in their own letter case only (checked with Raven
      // 4.12): a ":parameters" line names no columns, and Raven stops at it ("Invalid soiltype
      // code"); a ":units" line it passes over with a warning.
      if (first == ":Parameters") {
        columns_.clear();
        for (std::size_t k = 1; k < spans_.size(); ++k) columns_.push_back(text::to_upper_ascii(token(k)));
      } else if (first == ":Units") {
        units_.clear();
        for (std::size_t k = 1; k < spans_.size(); ++k) units_.emplace_back(token(k));
      } else if (text::istarts_with_ascii(first, ":END")) {
        // Raven closes a table at any ":End..." line, in any letter case (":EndSnowParams"
        // after a ":SnowParameterList"); reading on would take channel survey points for values.
        close_table();
      }
      return;
    }
    std::string_view cls = trim_brackets(first);
    std::size_t pairs = std::min(columns_.size(), spans_.size() - 1);
    for (std::size_t k = 0; k < pairs; ++k)
      on_cell(RawCell{columns_[k], table_, cls, true, token(k + 1), index, spans_[k + 1],
                      k < units_.size() ? std::string_view(units_[k]) : std::string_view()});
  }

  void open_table(std::string_view trimmed) {
    table_ = std::string(directive_of(trimmed).substr(1));
    columns_.clear();
    units_.clear();
    in_table_ = true;
  }

  void close_table() {
    in_table_ = false;
    columns_.clear();
    units_.clear();
  }

  bool in_table_ = false;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::string> units_;
  std::vector<raven_text::Span> spans_;
  std::string global_name_;
};

// Of the cells of one parameter, the ones Raven uses: for each class (or none, for a
// :GlobalParameter line) the last definition (checked with Raven 4.12).
std::vector<Cell> used_cells(std::vector<Cell> cells) {
  std::vector<Cell> out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bool redefined = std::any_of(cells.begin() + static_cast<std::ptrdiff_t>(i) + 1, cells.end(),
                                       [&](const Cell& later) { return later.class_name == cells[i].class_name; });
    if (!redefined) out.push_back(std::move(cells[i]));
  }
  return out;
}

Cell make_cell(const RawCell& raw) {
  Cell cell;
  // A comment glued to the number ("1.5#HBV_PARA_01") is no part of the value: the cell
  // spans the number alone, so a rewrite keeps the comment.
  const auto number = raven_text::leading_number(raw.token);
  if (number) cell.value = number->value;
  // Raven's blank: the class takes the [DEFAULT] row's value (or Raven's own), so the cell
  // holds no value of the parameter (checked with Raven 4.12).
  if (cell.value == raven_text::kRavenBlank) cell.value.reset();
  if (raw.has_class) cell.class_name = text::to_upper_ascii(raw.class_token);
  cell.line = raw.line;
  cell.start = raw.span.start;
  cell.end = number ? raw.span.start + number->length : raw.span.end;
  return cell;
}

bool same_number(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

std::string document_file_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return "rvp";
  return name;
}

// Raven's parameter files hold a few tables of classes, kilobytes to a megabyte. One of
// gigabytes is some other file (a wrong name after :RedirectToFile), and holding it as
// text and lines would take twice its size: it is refused before any of it is read.
text::ModelText read_parameter_file(const fs::path& path, std::string_view label) {
  // A folder is refused by the read itself (EISDIR).
  if (auto bytes = files::read_file_within(path, text::kMaxWholeModelFileBytes))
    return text::decode_model_bytes(std::move(*bytes));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const std::string limit = text::size_in_words(text::kMaxWholeModelFileBytes);
  throw AppError::payload_too_large(
      std::string(label) + " is " + (ec ? "larger than " + limit : text::size_in_words(size)) +
      "; parameter files of at most " + limit +
      " are read here, and Raven's own are far smaller. Check that it is the file the model should read (the name "
      "after :RedirectToFile, or :rvp_Filename in the .rvi).");
}

}  // namespace

RvpDocument RvpDocument::load(const fs::path& path) { return load_part(path, document_file_name(path)); }

RvpDocument RvpDocument::load_part(const fs::path& path, std::string_view label) {
  text::ModelText read = read_parameter_file(path, label);
  return parse(path, read.text, read.encoding);
}

namespace {

// Appends the lines of `part` to the document's lines, each redirected file's lines after
// the line that names it.
struct Splicer {
  const std::vector<RedirectedRvp>& redirects;
  const std::vector<std::vector<std::string>>& own;  // per part
  const std::vector<std::vector<std::string>>& own_endings;
  std::vector<std::string>& lines;
  std::vector<std::string>& endings;
  std::vector<std::size_t>& part_of;
  std::vector<std::size_t>& number_of;

  void add(std::size_t part) {
    for (std::size_t n = 1; n <= own[part].size(); ++n) {
      lines.push_back(own[part][n - 1]);
      endings.push_back(own_endings[part][n - 1]);
      part_of.push_back(part);
      number_of.push_back(n);
      for (std::size_t k = 0; k < redirects.size(); ++k)
        if (redirects[k].from == part && redirects[k].line == n) add(k + 1);
    }
  }
};

}  // namespace

RvpDocument RvpDocument::load(const fs::path& path, const std::vector<RedirectedRvp>& redirects) {
  RvpDocument doc = load(path);
  if (redirects.empty()) return doc;
  std::vector<std::vector<std::string>> own{std::move(doc.lines_)};
  std::vector<std::vector<std::string>> own_endings{std::move(doc.endings_)};
  for (const RedirectedRvp& r : redirects) {
    RvpDocument file = load_part(r.path, r.label);
    own.push_back(std::move(file.lines_));
    own_endings.push_back(std::move(file.endings_));
    doc.parts_.push_back({r.path, r.label, file.encoding_, file.line_ending_, r.refusal});
  }
  doc.lines_.clear();
  doc.endings_.clear();
  Splicer{redirects, own, own_endings, doc.lines_, doc.endings_, doc.part_of_, doc.number_of_}.add(0);
  doc.changed_.assign(redirects.size() + 1, false);
  doc.rewritten_.assign(redirects.size() + 1, 0);
  return doc;
}

RvpDocument RvpDocument::parse(fs::path path, std::string_view text, text::Encoding encoding) {
  RvpDocument doc;
  doc.path_ = std::move(path);
  doc.encoding_ = encoding;
  doc.line_ending_ = text::line_ending_of(text);
  for (const text::EndedLine& line : text::split_ended_lines(text)) {
    doc.lines_.emplace_back(line.line);
    doc.endings_.emplace_back(line.ending);
  }
  // A file ending in bare CRs: they end the last line. Kept in the line, the save would add
  // a line ending after them and the next load would read the file differently.
  if (text.ends_with('\r') && !doc.lines_.empty())
    while (doc.lines_.back().ends_with('\r')) doc.lines_.back().pop_back();
  return doc;
}

std::string RvpDocument::part_text(std::size_t which) const {
  const std::string& ending = which == 0 ? line_ending_ : parts_[which - 1].line_ending;
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (part(i) != which) continue;
    out += lines_[i];
    out += endings_[i];
    any = true;
  }
  if (!any) out += ending;
  return out;
}

std::string RvpDocument::text() const { return part_text(0); }

std::string RvpDocument::label(std::size_t which) const {
  return which == 0 ? rvp_params::document_file_name(path_) : parts_[which - 1].label;
}

std::pair<std::string, std::size_t> RvpDocument::where(std::size_t line) const {
  return {label(part(line)), number_of_.empty() ? line + 1 : number_of_[line]};
}

std::optional<std::string> RvpDocument::redirected_label(std::size_t line) const {
  const std::size_t which = part(line);
  if (which == 0) return std::nullopt;
  return parts_[which - 1].label;
}

std::vector<std::pair<std::string, std::size_t>> RvpDocument::rewritten_per_file() const {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t p = 0; p < rewritten_.size(); ++p)
    if (rewritten_[p] > 0) out.emplace_back(label(p), rewritten_[p]);
  return out;
}

std::vector<std::string> RvpDocument::files_of(std::string_view key) const {
  std::vector<bool> holds(parts_.size() + 1, false);
  for (const Cell& cell : select(raven_text::split_name(key))) holds[part(cell.line)] = true;
  std::vector<std::string> out;
  for (std::size_t p = 0; p < holds.size(); ++p)
    if (holds[p]) out.push_back(label(p));
  return out;
}

std::vector<fs::path> RvpDocument::changed_files() const {
  std::vector<fs::path> out;
  for (std::size_t p = 0; p < changed_.size(); ++p)
    if (changed_[p]) out.push_back(p == 0 ? path_ : parts_[p - 1].path);
  return out;
}

std::vector<std::pair<fs::path, std::string>> RvpDocument::changed_redirected_files() const {
  std::vector<std::pair<fs::path, std::string>> out;
  for (std::size_t p = 1; p < changed_.size(); ++p) {
    if (!changed_[p]) continue;
    const Part& file = parts_[p - 1];
    if (file.refusal) throw AppError::conflict(*file.refusal);
    out.emplace_back(file.path, text::model_bytes(part_text(p), file.encoding, rvp_params::document_file_name(file.path)));
  }
  return out;
}

void RvpDocument::save(files::Env& env, files::Flush flush) const {
  const auto redirected = changed_redirected_files();
  // Atomic, so that a failed write never leaves a truncated parameter file behind.
  if (changed_[0] || redirected.empty())
    env.write_through_link(path_, text::model_bytes(text(), encoding_, rvp_params::document_file_name(path_)), flush);
  for (const auto& [path, bytes] : redirected) env.write_through_link(path, bytes, flush);
}

std::vector<ParamEntry> RvpDocument::entries() const {
  std::vector<ParamEntry> out;
  std::map<std::string, std::size_t, std::less<>> index;
  rvp_params::Scanner().run(lines_, [&](const rvp_params::RawCell& raw) {
    auto it = index.find(raw.name);
    if (it == index.end()) {
      it = index.emplace(std::string(raw.name), out.size()).first;
      out.push_back(ParamEntry{std::string(raw.name), std::string(raw.table), {}, false});
    }
    out[it->second].cells.push_back(rvp_params::make_cell(raw));
    if (is_fraction_unit(raw.unit)) out[it->second].fraction_unit = true;
  });
  for (ParamEntry& entry : out) entry.cells = used_cells(std::move(entry.cells));
  return out;
}

std::vector<Redefined> RvpDocument::redefined() const {
  std::map<std::string, std::vector<Cell>, std::less<>> cells;
  std::vector<std::string> order;
  rvp_params::Scanner().run(lines_, [&](const rvp_params::RawCell& raw) {
    auto [it, added] = cells.try_emplace(std::string(raw.name));
    if (added) order.push_back(it->first);
    it->second.push_back(rvp_params::make_cell(raw));
  });
  std::vector<Redefined> out;
  for (const std::string& name : order) {
    const auto& all = cells[name];
    for (std::size_t i = 0; i < all.size(); ++i)
      for (std::size_t j = all.size(); j-- > i + 1;)
        if (all[j].class_name == all[i].class_name) {
          out.push_back({name, all[i].class_name, all[i].line, all[j].line});
          break;
        }
  }
  return out;
}

std::vector<Cell> RvpDocument::select(const raven_text::KeyParts& key) const {
  std::vector<Cell> all;
  rvp_params::Scanner().run(lines_, [&](const rvp_params::RawCell& raw) {
    if (raw.name != key.name) return;
    if (key.class_name && !(raw.has_class && text::iequals_ascii(raw.class_token, *key.class_name))) return;
    all.push_back(rvp_params::make_cell(raw));
  });
  std::vector<Cell> out = used_cells(std::move(all));
  // Without a class, the numeric cells only.
  if (!key.class_name) std::erase_if(out, [](const Cell& cell) { return !cell.value; });
  return out;
}

std::optional<double> RvpDocument::get(std::string_view key) const {
  for (const Cell& cell : select(raven_text::split_name(key)))
    if (cell.value) return cell.value;
  return std::nullopt;
}

std::vector<RvpDocument::ClassValue> RvpDocument::cell_values(std::string_view key) const {
  std::vector<ClassValue> out;
  for (Cell& cell : select(raven_text::split_name(key)))
    if (cell.value) out.emplace_back(std::move(cell.class_name), *cell.value);
  return out;
}

template <class NewValue>
EditCount RvpDocument::rewrite(std::string_view key, NewValue new_value) {
  std::vector<Cell> cells = select(raven_text::split_name(key));
  // Right to left, last line first: rewriting a token never moves a span still to come.
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    return a.line != b.line ? a.line > b.line : a.start > b.start;
  });
  EditCount count{cells.size(), 0};
  for (const Cell& cell : cells) {
    std::optional<double> next = new_value(cell.value);
    if (!next || !std::isfinite(*next)) continue;
    std::string written = raven_text::format_value(*next);
    double read_back = raven_text::parse_number(written).value_or(*next);
    if (cell.value && rvp_params::same_number(read_back, *cell.value)) continue;
    lines_[cell.line].replace(cell.start, cell.end - cell.start, written);
    changed_[part(cell.line)] = true;
    ++rewritten_[part(cell.line)];
    ++count.rewritten;
  }
  return count;
}

EditCount RvpDocument::set(std::string_view key, double value) {
  return rewrite(key, [value](std::optional<double>) -> std::optional<double> { return value; });
}

EditCount RvpDocument::scale(std::string_view key, double factor) {
  return rewrite(key, [factor](std::optional<double> old) -> std::optional<double> {
    if (!old) return std::nullopt;
    return *old * factor;
  });
}

EditCount RvpDocument::shift(std::string_view key, double offset) {
  return rewrite(key, [offset](std::optional<double> old) -> std::optional<double> {
    if (!old) return std::nullopt;
    return *old + offset;
  });
}

std::size_t RvpDocument::apply_values(const json::object& values) {
  std::size_t rewritten = 0;
  std::vector<std::string> missing;
  for (const auto& member : values) {
    std::optional<double> value = json::as_number(member.value());
    if (!value) continue;
    EditCount count = set(member.key(), *value);
    if (count.selected == 0) missing.emplace_back(member.key());
    rewritten += count.rewritten;
  }
  if (!missing.empty()) {
    throw AppError::bad_request("Parameter(s) not found in " + rvp_params::document_file_name(path_) + ": " +
                                text::join(missing, ", "));
  }
  return rewritten;
}

void RvpDocument::append_unmapped_directives(const std::vector<std::pair<std::string, double>>& values) {
  if (values.empty()) return;
  std::vector<std::string> block{"", "# Additional parameters from restored parameters"};
  for (const auto& [name, value] : values)
    block.push_back(":GlobalParameter " + name + " " + raven_text::format_value(value));

  auto is_end = [](const std::string& line) {
    return text::iequals_ascii(text::trim(raven_text::strip_comment(line)), ":End");
  };
  // Into the main file: the last ":End" line of it.
  std::size_t at = lines_.size();
  for (std::size_t i = lines_.size(); i-- > 0;)
    if (part(i) == 0 && is_end(lines_[i])) {
      at = i;
      break;
    }
  if (at == lines_.size()) block.emplace_back(":End");
  const auto offset = static_cast<std::ptrdiff_t>(at);
  const std::string ending(text::ending_for_lines_put_in(endings_, at, line_ending_));
  lines_.insert(lines_.begin() + offset, block.begin(), block.end());
  endings_.insert(endings_.begin() + offset, block.size(), ending);
  if (!part_of_.empty()) {
    part_of_.insert(part_of_.begin() + offset, block.size(), 0);
    number_of_.insert(number_of_.begin() + offset, block.size(), 0);
  }
  changed_[0] = true;
}

}  // namespace tolvane::rvp_params
