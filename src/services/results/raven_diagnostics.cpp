/*
 * Turns Raven's diagnostics CSV into JSON rows, then filters and labels them. Each record after
 * the header goes through diagnostics_row, which cuts the series name into kind, period and
 * subbasin and collects the scores that can be read. The other two public functions work on those
 * rows alone and depend on the keys written here: diagnostics_rows picks by "period" and puts
 * hydrographs first, and diagnostic_label builds its text from "kind" and "subbasin_id".
 */
#include "services/results/raven_diagnostics.hpp"

#include "core/csv/scanner.hpp"
#include "core/text.hpp"
#include "services/results/raven_lines.hpp"
#include "core/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tolvane::results {

namespace {

// Kinds that may stand without a period. Most contain an underscore themselves, so split_name
// needs this list to keep WATER_LEVEL from becoming kind WATER with period LEVEL.
constexpr std::array<std::string_view, 8> kKnownKinds{
    "LAKE_AREA",        "HYDROGRAPH",         "WATER_LEVEL",         "RESERVOIR_STAGE",
    "RESERVOIR_INFLOW", "STREAM_TEMPERATURE", "RESERVOIR_NETINFLOW", "STREAM_CONCENTRATION"};

struct ScoreName {
  std::string_view header;
  std::string_view name;
  std::string_view description;
};

constexpr std::array<ScoreName, 6> kScoreNames{{
    {"DIAG_NASH_SUTCLIFFE", "NSE", "Nash–Sutcliffe efficiency"},
    {"DIAG_RMSE", "RMSE", "Root mean square error"},
    {"DIAG_PCT_BIAS", "PBIAS", "Percent bias"},
    {"DIAG_KLING_GUPTA", "KGE", "Kling–Gupta efficiency"},
    {"DIAG_LOG_NASH", "LOG_NSE", "Nash–Sutcliffe efficiency of log flows"},
    {"DIAG_R2", "R2", "Coefficient of determination"},
}};


// What Raven writes for a metric it could not compute, such as one of an evaluation
// period outside the simulated window.
constexpr double kRavenNoScore = -1e99;

// Optional sign, digits with an optional point, optional exponent; nothing else.
std::optional<double> read_score(std::string_view cell) {
  const auto d = decimal::parse(cell, {.finite_only = true});
  // An unreadable cell leaves `d` empty, which never equals the marker, so it reaches the return
  // below and comes out as no score too.
  if (d == kRavenNoScore) return std::nullopt;
  return d;
}

json::object score_metric(std::string_view header, double value) {
  // The caller has checked the "DIAG_" prefix, so five characters can be dropped. A header missing
  // from the table keeps this short name and an empty description: DIAG_ABC becomes "ABC".
  std::string_view name = header.substr(5);
  std::string_view description;
  for (const auto& s : kScoreNames) {
    if (s.header == header) {
      name = s.name;
      description = s.description;
    }
  }
  return json::object{{"name", name}, {"value", value}, {"description", description}, {"source", "raven"}};
}

// The declared period that ends the name part after an underscore ("HYDROGRAPH_CAL_A"
// with the period CAL_A); the longest wins.
std::optional<std::size_t> declared_period_split(std::string_view name, const std::vector<std::string>& declared) {
  std::optional<std::size_t> best;
  for (const auto& period : declared) {
    // The two extra characters are the underscore and at least one character of kind, which also
    // keeps the subtraction below from wrapping around.
    if (period.empty() || name.size() < period.size() + 2) continue;
    std::size_t split = name.size() - period.size() - 1;
    if (name[split] != '_' || !text::iequals_ascii(name.substr(split + 1), period)) continue;
    // A smaller split means a longer period. For HYDROGRAPH_CAL_A, period A splits at 14 and CAL_A
    // at 10, so CAL_A wins whatever the order of the declared names.
    if (!best || split < *best) best = split;
  }
  return best;
}

// Both views point into the name passed to split_name, or to the literal "ALL", so that name's
// text must outlive them.
struct KindAndPeriod {
  std::string_view kind;
  std::string_view period;
};

KindAndPeriod split_name(std::string_view name, const std::vector<std::string>& declared) {
  // Whole-name matches come before any split, so even a declared period called LEVEL can't cut
  // WATER_LEVEL apart.
  for (auto kind : kKnownKinds)
    if (text::iequals_ascii(name, kind)) return {name, "ALL"};
  std::optional<std::size_t> split = declared_period_split(name, declared);
  if (!split) {
    // Without a declared match the last underscore decides. One at position 0 is not used, since
    // it would leave the kind empty.
    std::size_t last = name.rfind('_');
    if (last != std::string_view::npos && last > 0) split = last;
  }
  if (!split) return {name, "ALL"};
  return {name.substr(0, *split), name.substr(*split + 1)};
}

json::object diagnostics_row(const std::vector<std::string_view>& header, const std::vector<std::string_view>& row,
                             const std::vector<std::string>& declared) {
  std::string_view series = row[0];
  std::string_view name = series;
  std::string subbasin;
  // HYDROGRAPH_ALL[36] gives the name HYDROGRAPH_ALL and the subbasin 36. Without a bracket the
  // whole series is the name and the subbasin stays empty.
  if (auto open = series.find('['); open != std::string_view::npos) {
    name = series.substr(0, open);
    std::string_view rest = series.substr(open + 1);
    while (rest.ends_with(']')) rest.remove_suffix(1);
    subbasin = rest;
  }
  auto [kind, period] = split_name(name, declared);
  json::array metrics;
  // A record may be shorter or longer than the header; only columns present in both are read.
  std::size_t reach = std::min(header.size(), row.size());
  // Columns 0 and 1 hold the series and the file, so scores are looked for from column 2 on.
  for (std::size_t i = 2; i < reach; ++i) {
    if (!header[i].starts_with("DIAG_")) continue;
    // A cell without a score adds no metric, so "metrics" can be empty while the row itself is
    // still reported.
    if (auto v = read_score(row[i])) metrics.push_back(score_metric(header[i], *v));
  }
  json::object o;
  o["series"] = series;
  o["kind"] = kind;
  o["period"] = period;
  o["subbasin_id"] = subbasin;
  o["file"] = row.size() > 1 ? row[1] : std::string_view{};
  o["metrics"] = std::move(metrics);
  return o;
}

}  // namespace

json::array raven_diagnostics(std::string_view text, const std::vector<std::string>& declared_periods) {
  json::array rows;
  std::vector<std::string> header_cells;
  std::vector<std::string_view> header, row;
  csv::Scanner records(text);
  while (records.next()) {
    row.clear();
    for (std::string_view field : records.fields()) row.push_back(text::trim(field));
    if (row.size() == 1 && row[0].empty()) continue;
    // The first record that isn't blank is the header. Its cells are copied into strings because
    // `row` is refilled for each record, and `header` then views those copies, so `header_cells`
    // must not change afterwards.
    if (header_cells.empty()) {
      header_cells.assign(row.begin(), row.end());
      header.assign(header_cells.begin(), header_cells.end());
      continue;
    }
    if (row[0].empty()) continue;
    rows.push_back(diagnostics_row(header, row, declared_periods));
  }
  return rows;
}

json::array diagnostics_rows(const json::array& rows, std::optional<std::string_view> period) {
  // "ALL" is also the period split_name gives to a series without one, so such rows belong to the
  // default selection.
  std::string_view selected = !period || text::iequals_ascii(*period, "all") ? std::string_view("ALL") : *period;
  // The pointers refer to elements of `rows`, and only objects get in, which is what lets the
  // lambda below call get_object without a check.
  std::vector<const json::value*> kept;
  for (const auto& row : rows) {
    const auto* o = row.if_object();
    const json::value* p = o ? json::find(*o, "period") : nullptr;
    if (p && p->is_string() && text::iequals_ascii(p->get_string(), selected)) kept.push_back(&row);
  }
  auto is_hydrograph = [](const json::value* row) {
    const json::value* kind = json::find(row->get_object(), "kind");
    return kind && kind->is_string() && kind->get_string() == "HYDROGRAPH";
  };
  // The stable form keeps the incoming order within the hydrographs and within the rest.
  std::stable_partition(kept.begin(), kept.end(), is_hydrograph);
  json::array out;
  for (const auto* row : kept) out.push_back(*row);
  return out;
}

std::string diagnostic_label(const json::object& row) {
  const json::value* kind = json::find(row, "kind");
  std::string label = kind && kind->is_string() ? std::string(kind->get_string()) : "Series";
  // The search is for upper case, so it has to run before the lowering. RESERVOIR_NETINFLOW
  // becomes RESERVOIR_NET_INFLOW and ends as "Reservoir net inflow"; stepping on by 10 passes the
  // text just inserted.
  for (std::size_t at = label.find("NETINFLOW"); at != std::string::npos; at = label.find("NETINFLOW", at + 10))
    label.replace(at, 9, "NET_INFLOW");
  label = text::to_lower_ascii(label);
  std::replace(label.begin(), label.end(), '_', ' ');
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  const json::value* subbasin = json::find(row, "subbasin_id");
  if (subbasin && subbasin->is_string() && !subbasin->get_string().empty())
    return label + ", subbasin " + std::string(subbasin->get_string());
  return label;
}

}  // namespace tolvane::results
