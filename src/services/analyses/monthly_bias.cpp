/*
 * Compares observed and simulated flow by calendar month, pooling the same month of all years. The
 * fit metrics decide which pairs can be chosen, and the chosen pair's labels are then looked up
 * among the table's columns. Rows aligned between the two series are summed into twelve buckets,
 * which become means and a percentage bias. When no pair or column can be found, the answer
 * carries a message and an empty month list instead of failing.
 */
#include "services/analyses/monthly_bias.hpp"

#include "core/integer.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvane::analyses {

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;

constexpr std::string_view kNeedBoth = "Need observed and simulated series for monthly bias.";

// Holds sums, not means; one count serves both series because a row adds to both or to neither.
struct MonthBucket {
  double observed = 0.0;
  double simulated = 0.0;
  std::uint64_t count = 0;
};

// The pointers lead into `metrics`, which must outlive the list and stay unchanged meanwhile.
// Entries that are not objects, or whose "available" is not the boolean true, are passed over.
std::vector<const json::object*> listed_pairs(const json::object& metrics) {
  std::vector<const json::object*> out;
  const auto* pairs = metrics.if_contains("pair_metrics");
  if (!pairs || !pairs->is_array()) return out;
  for (const auto& p : pairs->get_array()) {
    const auto* o = p.if_object();
    if (!o) continue;
    const auto* available = o->if_contains("available");
    if (available && available->is_bool() && available->get_bool()) out.push_back(o);
  }
  return out;
}

std::optional<std::string_view> optional_string(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

json::value member_or_null(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? *v : json::value(nullptr);
}

// A requested id that is not listed gives null and does not fall back to the default. With neither
// a request nor a text default, the wanted id is empty and matches only a pair that has no text id
// itself.
const json::object* chosen_pair(const std::vector<const json::object*>& pairs, const json::object& metrics,
                                std::optional<std::string_view> requested) {
  std::optional<std::string_view> wanted = requested ? requested : optional_string(metrics, "default_pair_id");
  for (const auto* p : pairs)
    if (optional_string(*p, "pair_id") == wanted) return p;
  return nullptr;
}

// The first series of the role whose name equals the pair's label; a label that is not
// text names no series, since every series has a text name.
const Column* series_named(const hydrograph_csv::Table& table, Role role, const json::object& pair,
                           std::string_view key) {
  auto name = optional_string(pair, key);
  if (!name) return nullptr;
  for (const auto& c : table.columns)
    if (c.role == role && c.variable == *name) return &c;
  return nullptr;
}

// Lists the pairs as whole metric objects, where the normal answer gives just their id and label.
json::object message_answer(const std::vector<const json::object*>& pairs) {
  json::array listed;
  for (const auto* p : pairs) listed.emplace_back(*p);
  json::object o;
  o["months"] = json::array{};
  o["available_pairs"] = std::move(listed);
  o["message"] = kNeedBoth;
  return o;
}

json::array month_entries(const std::array<MonthBucket, 12>& buckets) {
  json::array out;
  for (std::size_t m = 0; m < buckets.size(); ++m) {
    const auto& b = buckets[m];
    // Months without data are left out of the answer, which also keeps the division below from
    // having a zero count.
    if (b.count == 0) continue;
    double n = static_cast<double>(b.count);
    double obs = b.observed / n, sim = b.simulated / n;
    json::object e;
    e["month"] = static_cast<std::int64_t>(m + 1);
    e["observed_mean"] = json::number(obs);
    e["simulated_mean"] = json::number(sim);
    // Means of 4 observed and 5 simulated give 25, so for positive flows a positive bias means the
    // simulation is too high. An observed mean of practically zero gives null, as the ratio would
    // have no useful value.
    e["pbias"] = std::fabs(obs) > std::numeric_limits<double>::epsilon() ? json::number(100.0 * (sim - obs) / obs)
                                                                         : json::value(nullptr);
    e["n"] = b.count;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// Cuts the stamp at the first "T" or space, then takes the field after the first hyphen:
// "2021-07-15 00:00" gives "07" and so 7. A date without a day, such as "2021-07", works too. Text
// without a hyphen, or a field outside 1 to 12, gives nothing.
std::optional<unsigned> timestamp_month(std::string_view stamp) {
  std::string_view date = stamp.substr(0, stamp.find_first_of("T "));
  auto first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view field = date.substr(first + 1);
  field = field.substr(0, field.find('-'));
  const auto month = integer::parse<std::uint64_t>(field, {.plus = true});
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  return static_cast<unsigned>(*month);
}

json::object monthly_bias(const project_store::ProjectStore& store, std::string_view project_id,
                          std::optional<std::string_view> pair_id) {
  // Kept as a local until the end, because `pairs` and `pair` point into it.
  json::object metrics = results::metrics_for_period(store, project_id, std::nullopt);
  std::vector<const json::object*> pairs = listed_pairs(metrics);
  const json::object* pair = chosen_pair(pairs, metrics, pair_id);
  const results::SharedTable shared = results::read_hydrograph_table(store, project_id);
  const hydrograph_csv::Table& table = *shared;
  if (!pair) return message_answer(pairs);
  const Column* observed = series_named(table, Role::Observed, *pair, "observed_label");
  const Column* simulated = series_named(table, Role::Simulated, *pair, "simulated_column");
  // A listed pair whose labels match no column gets the same answer as no pair at all.
  if (!observed || !simulated) return message_answer(pairs);

  std::array<MonthBucket, 12> buckets{};
  auto aligned = hydrograph_csv::aligned_pairs(*observed, *simulated, table.timestamps);
  for (std::size_t i = 0; i < aligned.rows.size(); ++i) {
    auto month = timestamp_month(aligned.timestamps[i]);
    // A row whose month cannot be read is left out of both sums and the count, so the two means
    // still cover the same rows.
    if (!month) continue;
    // The index stays within 0 to 11, since timestamp_month returns only 1 to 12.
    auto& b = buckets[*month - 1];
    b.observed += aligned.observed[i];
    b.simulated += aligned.simulated[i];
    ++b.count;
  }
  json::array available;
  for (const auto* p : pairs)
    available.emplace_back(
        json::object{{"pair_id", member_or_null(*p, "pair_id")}, {"label", member_or_null(*p, "label")}});
  json::object o;
  o["pair_id"] = member_or_null(*pair, "pair_id");
  o["observed_label"] = observed->variable;
  o["months"] = month_entries(buckets);
  o["available_pairs"] = std::move(available);
  return o;
}

}  // namespace tolvane::analyses
