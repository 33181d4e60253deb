// Observations kept as a CSV file in the model folder, and the positional pairing of an
// observed with a simulated series.
#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace tolvane::hydrograph_csv {

namespace fs = std::filesystem;

namespace {

// Shared by the typed and the JSON form, so both report the same source.
constexpr std::string_view kProjectInput = "project_input";

// Case does not matter: "Obs_flow.CSV" qualifies. Names that are not valid UTF-8 are passed over.
bool is_observation_file_name(const std::string& name) {
  if (!text::is_valid_utf8(name)) return false;
  std::string lower = text::to_lower_ascii(name);
  return lower.ends_with(".csv") && (lower.find("observed") != std::string::npos || lower.starts_with("obs"));
}

// The observation file: the first matching name in byte order.
std::optional<fs::path> find_observation_file(const fs::path& model_dir) {
  std::vector<std::string> names;
  // The error_code overloads keep file system errors from throwing. A folder that cannot be opened
  // counts as having no observation file; an error part way ends the listing, and the names
  // gathered so far still compete.
  std::error_code ec;
  fs::directory_iterator it(model_dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (is_observation_file_name(name)) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest name makes the choice repeatable. Upper case
  // sorts first in byte order: "Obs.csv" comes before "obs.csv".
  return model_dir / *std::min_element(names.begin(), names.end());
}

// Two passes, so an observed column wins even when it stands right of a simulated one. The second
// pass serves files with plain headers: "Flow [m3/s]" gets the role Simulated from header_role and
// is still taken. A file of forcing columns alone gives none.
std::optional<std::size_t> chosen_column(const Table& table) {
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    if (table.columns[i].role == Role::Observed) return i;
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    if (table.columns[i].role != Role::Forcing) return i;
  return std::nullopt;
}

std::string file_label(const fs::path& path) {
  std::string name = path.filename().native();
  return text::is_valid_utf8(name) ? name : "observed.csv";
}

Column as_observed(Column c, const std::string& file) {
  // The role is overwritten because a column picked in the second pass of chosen_column does not
  // carry Observed yet.
  c.role = Role::Observed;
  c.source = kProjectInput;
  c.file = file;
  return c;
}

// Time stamp -> value over the numeric cells; a stamp met twice keeps its later value.
std::unordered_map<std::string_view, double> value_lookup(const Timestamps& stamps, const Column& column) {
  // The keys are views into the buffer of `stamps`, which must stay alive and unchanged while the
  // map is used. Blank cells are left out, so a later blank under the same stamp does not erase an
  // earlier number.
  std::unordered_map<std::string_view, double> lookup;
  std::size_t n = std::min(stamps.size(), column.values.size());
  lookup.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(column.values[i])) lookup.insert_or_assign(stamps[i], column.values[i]);
  return lookup;
}

// Values looked up for each stamp, NaN where the file has none; none when nothing matched.
template <typename Stamps>
std::optional<std::vector<double>> aligned_values(const ObservedInputTable& input, const Stamps& stamps,
                                                  std::size_t count) {
  // Stamps match by exact text: "2001-01-01" does not find "2001-01-01 00:00". The template lets a
  // plain vector of views and a Timestamps object share this code; both only need operator[].
  auto lookup = value_lookup(input.timestamps, input.input.column);
  std::vector<double> values(count, std::nan(""));
  bool found = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto it = lookup.find(stamps[i]); it != lookup.end()) {
      values[i] = it->second;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return values;
}

// The two keys of the chosen column that the observed entry copies.
json::object chosen_object(const Column& c) { return json::object{{"variable", c.variable}, {"unit", c.unit}}; }

// Null for a series that is not an object, has no "values" or holds something other than an array
// there; aligned_pairs reads null as an empty list.
const json::array* values_of(const json::value& series) {
  const auto* o = series.if_object();
  if (!o) return nullptr;
  const auto* v = json::find(*o, "values");
  return v ? v->if_array() : nullptr;
}

}  // namespace

std::optional<ObservedInputTable> read_observed_input_table(const fs::path& model_dir) {
  auto path = find_observation_file(model_dir);
  if (!path) return std::nullopt;
  Table table;
  // A file that fails with an AppError is treated like a missing one, so callers see a single "no
  // observations" result. Other exceptions pass through.
  try {
    table = read_table(*path);
  } catch (const AppError&) {
    return std::nullopt;
  }
  auto chosen = chosen_column(table);
  if (!chosen) return std::nullopt;
  ObservedInputTable out;
  out.timestamps = std::move(table.timestamps);
  out.input.file = file_label(*path);
  // Only the chosen column is moved out; `table` is not read again after this.
  out.input.column = std::move(table.columns[*chosen]);
  return out;
}

json::object observed_entry(const json::object& chosen, std::string_view file, json::value timestamps,
                            json::value values) {
  json::object o;
  const json::value* variable = json::find(chosen, "variable");
  // The variable is copied only when it is a string, while a unit that is present is copied
  // whatever its type. The defaults fill in for the rest.
  o["variable"] = variable && variable->is_string() ? *variable : json::value("Observed [m3/s]");
  const json::value* unit = json::find(chosen, "unit");
  o["unit"] = unit ? *unit : json::value("m³/s");
  o["role"] = "observed";
  o["source"] = kProjectInput;
  o["file"] = file;
  o["timestamps"] = std::move(timestamps);
  o["values"] = std::move(values);
  return o;
}

std::optional<json::object> observed_series_from_inputs(const fs::path& model_dir,
                                                        const std::vector<std::string_view>& timestamps) {
  auto input = read_observed_input_table(model_dir);
  if (!input) return std::nullopt;
  auto values = aligned_values(*input, timestamps, timestamps.size());
  if (!values) return std::nullopt;
  // The entry carries the caller's stamps, not the file's, so stamps and values have equal length.
  json::array stamps;
  stamps.reserve(timestamps.size());
  for (auto t : timestamps) stamps.emplace_back(t);
  return observed_entry(chosen_object(input->input.column), input->input.file, std::move(stamps),
                        json::numbers(*values));
}

std::optional<Column> observed_column_from_inputs(const fs::path& model_dir, const Timestamps& timestamps) {
  auto input = read_observed_input_table(model_dir);
  if (!input) return std::nullopt;
  auto values = aligned_values(*input, timestamps, timestamps.size());
  if (!values) return std::nullopt;
  // The column is moved out only after aligned_values has read its file values. Name and unit come
  // from the file; the values are then replaced by the ones aligned with `timestamps`.
  Column c = as_observed(std::move(input->input.column), input->input.file);
  c.values = std::move(*values);
  return c;
}

AlignedPairs aligned_pairs(const json::value& observed, const json::value& simulated) {
  AlignedPairs out;
  const auto* sim_object = simulated.if_object();
  out.timestamps = string_refs(sim_object ? json::find(*sim_object, "timestamps") : nullptr);
  static const json::array kEmpty;
  const json::array* obs = values_of(observed);
  const json::array* sim = values_of(simulated);
  if (!obs) obs = &kEmpty;
  if (!sim) sim = &kEmpty;
  // A missing list has size 0 here, which makes the result empty rather than an error.
  std::size_t n = std::min({out.timestamps.size(), obs->size(), sim->size()});
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto o = json::as_number((*obs)[i]);
    auto s = json::as_number((*sim)[i]);
    if (!o || !s) continue;
    out.rows.push_back(i);
    // Compacts the stamps in place. `kept` never passes `i`, so no stamp is overwritten before it
    // is read: if rows 0 and 2 are kept, slot 1 takes stamp 2 and the list is cut to two.
    out.timestamps[kept++] = out.timestamps[i];
    out.observed.push_back(*o);
    out.simulated.push_back(*s);
  }
  out.timestamps.resize(kept);
  return out;
}

namespace {

// The alignment of two typed columns, with the time stamps of the kept rows when `stamps`
// is given. Every row is written and only a kept one moves the end on: no branch to
// mispredict on the gaps of an observed series.
AlignedPairs align(const Column& observed, const Column& simulated, std::size_t rows, const Timestamps* stamps,
                   bool with_rows = true) {
  AlignedPairs out;
  // Room for every row up front. `kept` is at most `i`, so each write stays inside the lists.
  const std::size_t n = std::min({rows, observed.values.size(), simulated.values.size()});
  if (with_rows) out.rows.resize(n);
  if (stamps) out.timestamps.resize(n);
  out.observed.resize(n);
  out.simulated.resize(n);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double o = observed.values[i], s = simulated.values[i];
    if (with_rows) out.rows[kept] = i;
    if (stamps) out.timestamps[kept] = (*stamps)[i];
    out.observed[kept] = o;
    out.simulated[kept] = s;
    // Adds 0 or 1. With observed {NaN, 2, 3} and simulated {1, NaN, 4}, rows 0 and 1 are both
    // written to slot 0 and overwritten; row 2 stays, leaving rows {2}, observed {3}, simulated
    // {4}.
    kept += !(std::isnan(o) || std::isnan(s));
  }
  // Cuts off the unused slots, among them the leftover of a rejected last row.
  if (with_rows) out.rows.resize(kept);
  if (stamps) out.timestamps.resize(kept);
  out.observed.resize(kept);
  out.simulated.resize(kept);
  return out;
}

}  // namespace

// The stamps in the result are views into `timestamps`, which must outlive it and not be appended
// to meanwhile.
AlignedPairs aligned_pairs(const Column& observed, const Column& simulated, const Timestamps& timestamps) {
  return align(observed, simulated, timestamps.size(), &timestamps);
}

AlignedPairs aligned_values(const Column& observed, const Column& simulated, const Timestamps& timestamps,
                            bool with_rows) {
  return align(observed, simulated, timestamps.size(), nullptr, with_rows);
}

std::size_t aligned_count(const Column& observed, const Column& simulated, const Timestamps& timestamps) {
  std::size_t n = std::min({timestamps.size(), observed.values.size(), simulated.values.size()});
  std::size_t kept = 0;
  // The same row limit and NaN test as in align; the two must change together or the count will
  // differ from the pairs built.
  for (std::size_t i = 0; i < n; ++i) kept += !std::isnan(observed.values[i]) && !std::isnan(simulated.values[i]);
  return kept;
}

PresentRows present_rows(const Column& column, const Timestamps& timestamps) {
  const std::size_t n = std::min(timestamps.size(), column.values.size());
  // Rounds up to whole words: 64 rows need one, 65 need two, none need none. Unused bits of the
  // last word stay 0, so they are never counted.
  PresentRows out((n + 63) / 64, 0);
  // Row 70 is bit 6 of word 1. The cast comes before the shift because a bool would be promoted to
  // int, too narrow for shifts up to 63.
  for (std::size_t i = 0; i < n; ++i)
    out[i / 64] |= static_cast<std::uint64_t>(!std::isnan(column.values[i])) << (i % 64);
  return out;
}

std::size_t aligned_count(const PresentRows& observed, const PresentRows& simulated) {
  const std::size_t words = std::min(observed.size(), simulated.size());
  std::size_t kept = 0;
  // A bit survives the AND only where both columns hold a number: 1011 and 0110 leave 0010, one
  // pair. Both sets must be built with the same time stamps for this to equal the count taken from
  // the columns.
  for (std::size_t w = 0; w < words; ++w) kept += static_cast<std::size_t>(std::popcount(observed[w] & simulated[w]));
  return kept;
}

}  // namespace tolvane::hydrograph_csv
