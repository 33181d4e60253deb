/*
 * Reads the algorithm settings, reports them back as JSON and provides the transforms the searches
 * work in. parse starts from the struct's defaults and lets two rule tables check and overwrite
 * single fields. For the search itself, transform_of picks a transform from a parameter's bounds,
 * forward and backward convert between value and search space, and reflect folds a step back into
 * its range.
 */
#include "services/calibration/search_settings.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/calibration/random_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvane::calibration {

namespace {

// The member pointer lets one reader serve every row, so a further setting of this type needs only
// a table entry. Both limits are inclusive.
struct NumberRule {
  const char* key;
  const char* label;
  double lo;
  double hi;
  double SearchSettings::*field;
};

struct WholeRule {
  const char* key;
  const char* label;
  std::uint64_t lo;
  std::uint64_t hi;
  std::optional<std::uint32_t> SearchSettings::*field;
};

constexpr NumberRule kNumbers[] = {
    {"r", "Perturbation (r)", 0.01, 1.0, &SearchSettings::r},
    {"crossover_rate", "Crossover", 0.0, 1.0, &SearchSettings::crossover_rate},
    {"mutation_rate", "Mutation", 0.0, 1.0, &SearchSettings::mutation_rate},
};

constexpr WholeRule kWholes[] = {
    {"population_size", "Population", 4, 200, &SearchSettings::population_size},
    {"complexes", "Complexes", 1, 20, &SearchSettings::complexes},
    {"swarm_size", "Swarm size", 4, 200, &SearchSettings::swarm_size},
};

void read_number(const json::object& o, const NumberRule& rule, SearchSettings& out) {
  const auto* v = o.if_contains(rule.key);
  if (!v || v->is_null()) return;
  auto x = v->is_number() ? json::as_number(*v) : std::nullopt;
  // The finite test is needed for NaN, which would pass both range comparisons.
  if (!x || !std::isfinite(*x) || *x < rule.lo || *x > rule.hi)
    throw AppError::bad_request(fmt::format("{} must be a number from {} to {}.", rule.label, rule.lo, rule.hi));
  out.*rule.field = *x;
}

void read_whole(const json::object& o, const WholeRule& rule, SearchSettings& out) {
  const auto* v = o.if_contains(rule.key);
  if (!v || v->is_null()) return;
  // A JSON integer only: 10.0 is written as a fraction and refused.
  std::optional<std::uint64_t> n;
  // The parser may hold a whole number as signed or unsigned, so both are tried; a negative one
  // leaves n empty and is refused below.
  if (v->is_uint64()) n = v->get_uint64();
  else if (v->is_int64() && v->get_int64() >= 0) n = static_cast<std::uint64_t>(v->get_int64());
  if (!n || *n < rule.lo || *n > rule.hi)
    throw AppError::bad_request(fmt::format("{} must be a whole number from {} to {}.", rule.label, rule.lo, rule.hi));
  out.*rule.field = static_cast<std::uint32_t>(*n);
}

double clamp_unit(double x) { return std::clamp(x, 1e-9, 0.999999999); }

}  // namespace

// Settings that are absent or not an object give the defaults, while a bad value inside an object
// throws.
SearchSettings SearchSettings::parse(const std::optional<json::value>& value) {
  SearchSettings out;
  if (!value || !value->is_object()) return out;
  const auto& o = value->get_object();
  for (const auto& rule : kNumbers) read_number(o, rule, out);
  for (const auto& rule : kWholes) read_whole(o, rule, out);
  out.seed = read_seed(value, "algorithm_settings.seed");
  return out;
}

std::uint32_t ga_population(const SearchSettings& settings, std::size_t parameter_count) {
  if (settings.population_size) return *settings.population_size;
  // Grows with the parameter count within 6 to 16: 3 parameters give 10, and 7 would give 18 but
  // get 16. A population set by the user skips this clamp.
  const auto natural = 2 * parameter_count + 4;
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(natural, 6, 16));
}

json::object algorithm_settings_json(std::string_view method, const SearchSettings& settings,
                                     std::size_t parameter_count) {
  json::object o;
  if (method == "GA") {
    o["population_size"] = ga_population(settings, parameter_count);
    o["crossover_rate"] = json::number(settings.crossover_rate);
    o["mutation_rate"] = json::number(settings.mutation_rate);
  } else {
    o["r"] = json::number(settings.r);
  }
  // Candidates of a DDS round, members of a GA generation: what runs at once.
  o["parallel_candidates"] = settings.parallel_candidates;
  if (settings.seed) o["seed"] = *settings.seed;
  return o;
}

// A transform is used only where the bounds suit it; otherwise, as for a log with a lower bound of
// 0, the parameter is searched untransformed without an error.
Transform transform_of(const CalibParam& p) {
  if (!p.transform) return Transform::None;
  const auto t = text::to_lower_ascii(*p.transform);
  if ((t == "log" || t == "log10") && p.lower > 0) return Transform::Log;
  if (t == "sqrt" && p.lower >= 0) return Transform::Sqrt;
  if (t == "logit" && p.lower >= 0 && p.upper <= 1) return Transform::Logit;
  return Transform::None;
}

double forward(Transform t, double x) {
  switch (t) {
    case Transform::Log: return std::log(std::max(x, 1e-12));
    case Transform::Sqrt: return std::sqrt(std::max(x, 0.0));
    case Transform::Logit: {
      // Keeps the logit finite at 0 and 1. An exact 0 comes back from backward as about 1e-9, so
      // callers clamp the result to the parameter's own bounds.
      const double c = clamp_unit(x);
      return std::log(c / (1.0 - c));
    }
    case Transform::None: break;
  }
  return x;
}

double backward(Transform t, double y) {
  switch (t) {
    case Transform::Log: return std::exp(y);
    case Transform::Sqrt: return y * y;
    case Transform::Logit: return 1.0 / (1.0 + std::exp(-y));
    case Transform::None: break;
  }
  return y;
}

// Folds once, then settles on the bound that was crossed if the mirrored point overshoots the
// other side. Within 0 to 10, 12 becomes 8, while 25 mirrors to -5 and ends at 10.
double reflect(double y, double lo, double hi) {
  if (y < lo) {
    y = lo + (lo - y);
    return y > hi ? lo : y;
  }
  if (y > hi) {
    y = hi - (y - hi);
    return y < lo ? hi : y;
  }
  return y;
}

}  // namespace tolvane::calibration
