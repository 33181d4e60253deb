/*
 * Turns the loosely typed fields of a sensitivity request into a method, an objective name and
 * sample counts, and refuses what cannot run. Bad parameters, unknown methods and too many runs
 * throw a bad request, whereas sample counts out of range are clamped. planned_runs builds on the
 * same count functions, so the limit is checked against the clamped numbers and not the raw ones.
 */
#include "services/calibration/sensitivity/request.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/calibration/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvane::calibration::sensitivity {

namespace {

// For 3 parameters these defaults plan 40 Morris runs and 80 Sobol runs.
constexpr std::uint64_t kDefaultTrajectories = 10;
constexpr std::uint32_t kDefaultBaseSamples = 16;

}  // namespace

std::string_view method_key(SensitivityMethod method) {
  switch (method) {
    case SensitivityMethod::Morris: return "morris";
    case SensitivityMethod::Sobol: return "sobol";
    case SensitivityMethod::NominalRange: break;
  }
  return "nominal_range";
}

std::string_view method_label(SensitivityMethod method) {
  return method == SensitivityMethod::NominalRange ? "NominalRange" : method_key(method);
}

void check_sensitivity_parameters(const SensitivityRequest& request) {
  if (request.parameters.empty()) throw AppError::bad_request("Choose at least one parameter.");
  check_parameter_names(request.parameters);
  // Equal bounds are refused as well as reversed ones, and a NaN or infinite bound gets the same
  // message.
  for (const auto& p : request.parameters)
    if (!std::isfinite(p.lower) || !std::isfinite(p.upper) || !(p.lower < p.upper))
      throw AppError::bad_request(fmt::format("{}: minimum must be below maximum", p.name));
  check_parameter_kinds(request.parameters);
}

SensitivityMethod sensitivity_method(const SensitivityRequest& request) {
  // The error below quotes the lowered name, so "FAST" is reported as "fast".
  const auto name = text::to_lower_ascii(request.method.value_or("nominal_range"));
  if (name == "nominal_range" || name == "one_at_a_time" || name == "nominal" || name == "oat")
    return SensitivityMethod::NominalRange;
  if (name == "morris") return SensitivityMethod::Morris;
  if (name == "sobol") return SensitivityMethod::Sobol;
  throw AppError::bad_request(fmt::format("Unknown sensitivity method \"{}\". Use nominal_range, morris or sobol.", name));
}

std::string sensitivity_objective(const SensitivityRequest& request) {
  return text::to_upper_ascii(request.objective_function.value_or("NSE"));
}

// Goes by how the JSON number is stored: 5 is read, while 5.0 is a double and gives none although
// it is whole.
std::optional<std::uint64_t> unsigned_integer(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

std::uint32_t morris_trajectories(const SensitivityRequest& request) {
  std::optional<std::uint64_t> given;
  if (request.method_settings && request.method_settings->is_object()) {
    const auto& o = request.method_settings->get_object();
    const auto* v = o.if_contains("n_trajectories");
    // The second name counts only when the first key is absent. An "n_trajectories" that does not
    // read, such as "many", falls through to n_samples even if "trajectories" is there.
    if (!v) v = o.if_contains("trajectories");
    if (v) given = unsigned_integer(*v);
  }
  if (!given && request.n_samples) given = *request.n_samples;
  // Clamped in 64 bits before the cast: 4294967301 becomes 50, where casting first would wrap it
  // to 5.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(given.value_or(kDefaultTrajectories), 2, 50));
}

std::uint32_t sobol_base_samples(const SensitivityRequest& request) {
  return request.n_samples ? std::clamp<std::uint32_t>(*request.n_samples, 4, 64) : kDefaultBaseSamples;
}

// With 5 parameters and default counts: 6 x 10 = 60 for Morris, 7 x 16 = 112 for Sobol and 11 for
// the nominal range.
std::uint64_t planned_runs(SensitivityMethod method, const SensitivityRequest& request) {
  const std::uint64_t k = request.parameters.size();
  switch (method) {
    case SensitivityMethod::Morris: return (k + 1) * morris_trajectories(request);
    // The method evaluates A and B once each and one AB matrix per parameter.
    case SensitivityMethod::Sobol: return (k + 2) * sobol_base_samples(request);
    case SensitivityMethod::NominalRange: break;
  }
  return 2 * k + 1;
}

void check_run_limit(SensitivityMethod method, const SensitivityRequest& request) {
  const auto runs = planned_runs(method, request);
  // The limit itself is allowed. At 64 base samples, 29 Sobol parameters need 31 x 64 = 1984 runs
  // and pass; 30 need 2048 and are refused.
  if (runs > kSensitivityRunLimit)
    throw AppError::bad_request(fmt::format("That needs {} Raven runs (limit {}). Use fewer samples or parameters.",
                                            runs, kSensitivityRunLimit));
}

}  // namespace tolvane::calibration::sensitivity
