/*
 * Turns the header line of a hydrograph-style CSV into typed value columns plus a layout that says
 * what each file column holds. read_header drives this: it settles the time columns first, then
 * gives every other header that is not time-like a role and a unit and adds a Column to the table.
 * The wording rules for roles, units and non-finite cells sit beside it, as do the stamp buffer's
 * bulk operations and the test for an initial-state row.
 */
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/csv/scanner.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/hydrograph_csv/cells.hpp"
#include "services/hydrograph_csv/rows.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::hydrograph_csv {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A parenthesised qualifier that begins with "obs." marks an observed column, as in
// "Res1 (obs. res. inflow) [m3/s]".
bool has_obs_qualifier(std::string_view lower) {
  // Every "(" is tried, not just the first: "Res1 (mm) (obs. inflow)" fails at "mm" and matches at
  // the second one.
  for (std::size_t open = lower.find('('); open != std::string_view::npos; open = lower.find('(', open + 1)) {
    std::string_view rest = lower.substr(open + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.starts_with("obs.")) return true;
  }
  return false;
}

bool is_time_like_header(std::string_view header) {
  std::string lower = text::to_lower_ascii(header);
  // Whole names only, apart from the "time [" prefix, so a header such as "Time of peak [d]"
  // remains a value column.
  return lower == "time" || lower == "date" || lower == "hour" || lower == "datetime" || lower == "timestamp" ||
         lower.starts_with("time [");
}

std::optional<std::size_t> find_header(const std::vector<std::string>& headers, std::string_view name) {
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals_ascii(headers[i], name)) return i;
  return std::nullopt;
}

// Where the time stamp of a row comes from, found once from the header.
struct TimeColumns {
  // Without a column of a known name the first column is the time, whatever its header says.
  std::size_t time = 0;
  bool by_name = false;
  std::optional<std::size_t> hour;
};

TimeColumns time_columns(const std::vector<std::string>& headers) {
  TimeColumns t;
  // The order of the names decides, not the order of the columns: "date" wins over a "datetime"
  // further left. For "time,date,hour,Q" this gives time = 1 and hour = 2.
  for (std::string_view name : {"date", "datetime", "timestamp"}) {
    if (auto i = find_header(headers, name)) {
      t.time = *i;
      t.by_name = true;
      break;
    }
  }
  if (t.by_name) t.hour = find_header(headers, "hour");
  return t;
}

std::string unit_for(std::string_view header, Role role) {
  if (auto unit = bracket_unit(header)) return *unit;
  return role == Role::Forcing ? "mm/d" : "m³/s";
}

}  // namespace

std::string_view role_text(Role role) {
  switch (role) {
    case Role::Observed: return "observed";
    case Role::Forcing: return "forcing";
    case Role::Simulated: break;
  }
  return "simulated";
}

Role header_role(std::string_view header) {
  std::string lower = text::to_lower_ascii(header);
  // Observed markers are tested before the forcing words, so "Observed precip" is Observed.
  if (contains(lower, "observed") || lower.starts_with("obs") || has_obs_qualifier(lower)) return Role::Observed;
  if (contains(lower, "precip") || contains(lower, "rainfall") || contains(lower, "snowfall") ||
      contains(lower, "temp") || lower.starts_with("pet"))
    return Role::Forcing;
  return Role::Simulated;
}

double cell_value(std::string_view cell) { return detail::parse_cell(cell); }

namespace {

bool is_non_finite_word(std::string_view lower) {
  // Leading signs and a "(...)" tail are cut off before the comparison: "-nan(ind)" becomes "nan".
  // A cell of signs alone leaves an empty word, which matches nothing.
  std::size_t signs = lower.find_first_not_of("+-");
  std::string_view word = signs == std::string_view::npos ? std::string_view{} : lower.substr(signs);
  word = word.substr(0, word.find('('));
  return word == "nan" || word == "inf" || word == "ind" || word == "infinity";
}

bool has_non_finite_marker(std::string_view lower) {
  for (std::string_view m : {"#inf", "#ind", "#qnan", "#snan"})
    if (lower.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool writes_non_finite(std::string_view trimmed) {
  // Every such form holds an "n" or an exponent: Raven's "---" and the like are decided at once.
  if (trimmed.empty() || trimmed.find_first_of("nNeE") == std::string_view::npos) return false;
  const std::string lower = text::to_lower_ascii(trimmed);
  // Text that parses is judged by its value alone; the word and marker tests see only what the
  // parser refuses.
  if (auto v = decimal::parse(lower, {.words = true})) return !std::isfinite(*v);
  return is_non_finite_word(lower) || has_non_finite_marker(lower);
}

std::optional<std::string> bracket_unit(std::string_view header) {
  // The search starts from the last "[", so "Q [gauge] [cms]" gives "cms". An unclosed or blank
  // pair counts as no unit, and unit_for then falls back on the role's default.
  auto open = header.rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = header.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view unit = detail::trim_space(header.substr(open + 1, close - open - 1));
  if (unit.empty()) return std::nullopt;
  std::string lower = text::to_lower_ascii(unit);
  if (lower == "m3/s" || lower == "cms") return "m³/s";
  if (lower == "mm/d" || lower == "mm/day") return "mm/d";
  return std::string(unit);
}

void Timestamps::reserve(std::size_t rows, std::size_t bytes) {
  ends_.reserve(rows);
  text_.reserve(bytes);
}

void Timestamps::append(const Timestamps& more) {
  // Taken before the text grows: the ends of `more` count from its own start and must be shifted
  // by the length already here. With 2 bytes held, its ends 3 and 6 become 5 and 8. `more` must be
  // another object, since the loop reads its ends while this list's grow.
  const std::size_t offset = text_.size();
  text_.append(more.text_);
  ends_.reserve(ends_.size() + more.ends_.size());
  for (std::size_t end : more.ends_) ends_.push_back(offset + end);
}

// The pointer leads into `columns` and is invalid once that vector reallocates.
const Column* Table::first(Role role) const {
  for (const auto& c : columns)
    if (c.role == role) return &c;
  return nullptr;
}

bool Table::starts_with_initial_state() const {
  if (opens_with_initial_state) return true;
  // Stays false when no column is a rate, so blanks in other columns never make the first row an
  // initial state. A single rate with a number in front, or with fewer than two rows, settles the
  // answer as no.
  bool any_rate = false;
  for (const auto& c : columns) {
    if (text::to_lower_ascii(c.variable).find("/d") == std::string::npos) continue;
    if (c.values.size() < 2 || !std::isnan(c.values.front())) return false;
    any_rate = true;
  }
  return any_rate;
}

std::string source_label(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "Hydrographs.csv";
  return name;
}

namespace detail {

// Gives the scanner's position after the header record, or none when there is no record or no
// value column. The table must come in without columns, as new ones are appended and the emptiness
// test looks at the whole list.
std::optional<std::size_t> read_header(std::string_view text, std::string_view source, Table& table, RowLayout& layout) {
  csv::Scanner scanner(text);
  if (!scanner.next()) return std::nullopt;

  std::vector<std::string> headers;
  headers.reserve(scanner.fields().size());
  for (auto cell : scanner.fields()) headers.emplace_back(detail::trim_space(cell));
  TimeColumns times = time_columns(headers);

  // Everything starts as kOther; value columns then get their index in table.columns, and the
  // stamp columns are marked last. "time,date,hour,Q [m3/s]" ends as kOther, kTime, kHour, 0.
  layout.kind_of.assign(headers.size(), detail::RowLayout::kOther);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i == times.time || is_time_like_header(headers[i])) continue;
    Role role = header_role(headers[i]);
    layout.kind_of[i] = static_cast<int>(table.columns.size());
    table.columns.push_back(Column{headers[i], unit_for(headers[i], role), role, std::string(source), std::nullopt, {}});
  }
  if (table.columns.empty()) return std::nullopt;
  layout.columns = table.columns.size();
  layout.numeric.resize(layout.kind_of.size());
  // Worked out before kTime and kHour are written, so the stamp columns cannot be marked numeric
  // whatever those constants are.
  for (std::size_t i = 0; i < layout.kind_of.size(); ++i) layout.numeric[i] = layout.kind_of[i] >= 0;
  layout.kind_of[times.time] = detail::RowLayout::kTime;
  if (times.hour) layout.kind_of[*times.hour] = detail::RowLayout::kHour;
  return scanner.position();
}

}  // namespace detail

}  // namespace tolvane::hydrograph_csv
