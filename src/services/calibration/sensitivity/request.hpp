#pragma once
// The checks and readings of a sensitivity request that come before anything is made: the
// parameters, the method and objective names, the method's sample counts and the number
// of Raven runs the analysis plans.
#include "core/json.hpp"
#include "services/calibration/request_bodies.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::calibration::sensitivity {

inline constexpr std::uint64_t kSensitivityRunLimit = 2000;

enum class SensitivityMethod { NominalRange, Morris, Sobol };

// "nominal_range", "morris" or "sobol".
std::string_view method_key(SensitivityMethod method);
// The label the result's "method" holds: "NominalRange", "morris" or "sobol".
std::string_view method_label(SensitivityMethod method);

// BadRequest "Choose at least one parameter." or "{}: minimum must be below maximum".
void check_sensitivity_parameters(const SensitivityRequest& request);
// The request's method in ASCII lower case ("nominal_range" when absent; "one_at_a_time",
// "nominal" and "oat" name it too); BadRequest "Unknown sensitivity method ..." otherwise.
SensitivityMethod sensitivity_method(const SensitivityRequest& request);
// The request's objective in ASCII upper case, "NSE" when absent.
std::string sensitivity_objective(const SensitivityRequest& request);

// A JSON integer that is not negative; none for anything else (fractions, text, ...).
std::optional<std::uint64_t> unsigned_integer(const json::value& v);
// "n_trajectories" of the method settings, else "trajectories", as a non-negative integer;
// else `n_samples`; else 10; clamped to 2..50.
std::uint32_t morris_trajectories(const SensitivityRequest& request);
// `n_samples` clamped to 4..64, else 16.
std::uint32_t sobol_base_samples(const SensitivityRequest& request);
// Raven runs the method makes: 2k + 1, (k + 1) r or (k + 2) N.
std::uint64_t planned_runs(SensitivityMethod method, const SensitivityRequest& request);
// BadRequest "That needs {} Raven runs (limit 2000). ..." above the limit.
void check_run_limit(SensitivityMethod method, const SensitivityRequest& request);

}  // namespace tolvane::calibration::sensitivity
