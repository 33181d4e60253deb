/*
 * Turns one sensitivity request into a set of runs that together cover each sampled parameter's
 * range evenly. The request's names and ranges are read into a list, the ensemble size is settled,
 * and one random generator then fills a column of values per parameter. Row i across the columns
 * becomes the changes of one member, set on a copy of the request. The columns share that
 * generator, so a seeded result also depends on the order of the names and on the ensemble size.
 */
#include "services/scenarios/sensitivity_ensemble.hpp"

#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/seeded_rng.hpp"
#include "services/raven_text/raven_text.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane::scenarios {

namespace {

constexpr double kDefaultLow = 0.8;
constexpr double kDefaultHigh = 1.2;

// A number, or a text read as a decimal number as it stands (not trimmed).
std::optional<double> float_of(const json::value& v) {
  if (auto n = json::as_number(v)) return n;
  if (v.is_string()) return raven_text::parse_number(v.get_string());
  return std::nullopt;
}

struct Sampled {
  std::string name;
  double low;
  double high;
};

std::vector<Sampled> sampled_parameters(const json::object& parameters) {
  std::vector<Sampled> out;
  const json::value* names = json::find(parameters, "parameters");
  const json::value* ranges = json::find(parameters, "ranges");
  if (!names || !names->is_array() || !ranges || !ranges->is_object()) return out;
  for (const auto& name : names->get_array()) {
    if (!name.is_string()) continue;
    const json::value* range = json::find(ranges->get_object(), name.get_string());
    if (!range || !range->is_array() || range->get_array().size() < 2) continue;
    const auto& bounds = range->get_array();
    // Each bound falls back by itself: 1.5 beside an unreadable text gives 1.5 and 1.2, which the
    // swap below turns into 1.2 to 1.5.
    double low = float_of(bounds[0]).value_or(kDefaultLow);
    double high = float_of(bounds[1]).value_or(kDefaultHigh);
    if (low > high) std::swap(low, high);
    out.push_back({std::string(name.get_string()), low, high});
  }
  return out;
}

SeededRng make_rng(std::optional<std::uint64_t> seed) {
  if (seed) return SeededRng(*seed);
  try {
    return SeededRng(SeededRng::system_key());
  } catch (const std::system_error&) {
    throw AppError::internal("Couldn't draw the ensemble: the system's random source can't be read.");
  }
}

// One column of the hypercube: one value in each of the n strata of [low, high], in
// shuffled order.
std::vector<double> column(SeededRng& rng, std::size_t n, double low, double high) {
  // Needs n of at least 1, since the unsigned n - 1 below would wrap round at 0; ensemble_size
  // gives no less than 2.
  std::vector<double> c(n);
  // Stratum k runs from k/n to (k+1)/n. With n 8, k 3 and a draw of 0.5 this gives 3.5 / 8 =
  // 0.4375, which a range of 0.8 to 1.2 scales to 0.975.
  for (std::size_t k = 0; k < n; ++k) c[k] = (static_cast<double>(k) + rng.uniform01()) / static_cast<double>(n);
  // A Fisher-Yates shuffle. Without it the columns would all rise together, and the first member
  // would hold the low end of every parameter.
  for (std::size_t i = n - 1; i >= 1; --i) {
    const std::size_t j = rng.index_inclusive_u32(0, static_cast<std::uint32_t>(i));
    std::swap(c[i], c[j]);
  }
  for (double& v : c) v = v * (high - low) + low;
  return c;
}

}  // namespace

std::size_t ensemble_size(const json::object& parameters) {
  double asked = static_cast<double>(kDefaultEnsembleSize);
  if (const json::value* v = json::find(parameters, "num_samples"))
    if (auto n = float_of(*v)) asked = *n;
  const double whole = std::trunc(asked);
  // The test is negated so that NaN, which fails it, lands on the minimum; 2.9 has become 2 by now
  // and 3.7 has become 3.
  if (!(whole >= static_cast<double>(kMinEnsembleSize + 1))) return kMinEnsembleSize;  // NaN and negatives too
  if (whole > static_cast<double>(kMaxEnsembleSize)) return kMaxEnsembleSize;
  return static_cast<std::size_t>(whole);
}

bool should_expand_sensitivity(const json::object& parameters) {
  const json::value* names = json::find(parameters, "parameters");
  const json::value* ranges = json::find(parameters, "ranges");
  return names && names->is_array() && !names->get_array().empty() && ranges && ranges->is_object() &&
         !ranges->get_object().empty() && !parameters.contains("member_index");
}

std::vector<json::object> expand_sensitivity_members(const json::object& parameters,
                                                     std::optional<std::uint64_t> seed) {
  const std::vector<Sampled> sampled = sampled_parameters(parameters);
  // Leaves before the generator is made, so a request with nothing to sample needs no random
  // source.
  if (sampled.empty()) return {};
  const std::size_t n = ensemble_size(parameters);
  SeededRng rng = make_rng(seed);
  std::vector<std::vector<double>> columns;
  columns.reserve(sampled.size());
  for (const auto& p : sampled) columns.push_back(column(rng, n, p.low, p.high));

  const json::value* given_group = json::find(parameters, "ensemble_group");
  const std::string group =
      given_group && given_group->is_string() ? std::string(given_group->get_string()) : ids::new_uuid();
  std::vector<json::object> members;
  members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json::object changes;
    for (std::size_t p = 0; p < sampled.size(); ++p) changes[sampled[p].name] = columns[p][i];
    json::object m = parameters;
    m["parameter_changes"] = std::move(changes);
    m["parameter_mode"] = "multiplier";
    m["sampling_method"] = "latin_hypercube";
    // The size after clamping replaces the one asked: a request for 50 is stored as 20.
    m["num_samples"] = static_cast<std::uint64_t>(n);
    m["ensemble_group"] = group;
    // Counts from 1; its presence makes should_expand_sensitivity answer false for the member.
    m["member_index"] = static_cast<std::uint64_t>(i + 1);
    m["member_count"] = static_cast<std::uint64_t>(n);
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace tolvane::scenarios
