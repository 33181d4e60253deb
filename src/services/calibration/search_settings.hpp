#pragma once
// The settings of a calibration's search method as the start request gives them, the
// record of them a session keeps, and the search-space transform of a parameter.
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::calibration {

struct SearchSettings {
  std::optional<std::uint32_t> population_size;
  std::optional<std::uint32_t> complexes;
  std::optional<std::uint32_t> swarm_size;
  double r = 0.2;
  double crossover_rate = 0.8;
  double mutation_rate = 0.1;
  std::optional<std::uint32_t> seed;  // of the built-in searches; drawn at the start when none
  std::size_t parallel_candidates = 1;  // trials at once; set at the start from the run limit

  // Every default unless the value is an object; BadRequest "{label} must be a number from
  // {lo} to {hi}." or "... a whole number ..." for the first bad key.
  static SearchSettings parse(const std::optional<json::value>& value);
};

// The genetic algorithm's population before the budget caps it: the setting, else 2k + 4
// within 6..16.
std::uint32_t ga_population(const SearchSettings& settings, std::size_t parameter_count);

// What a session records of a built-in method's settings: for "GA" the population,
// crossover and mutation rates; for DDS `r`; for both "parallel_candidates" and the seed.
json::object algorithm_settings_json(std::string_view method, const SearchSettings& settings,
                                     std::size_t parameter_count);

enum class Transform { None, Log, Sqrt, Logit };

// The parameter's transform text (ASCII case ignored) when its bounds allow it, else None.
Transform transform_of(const CalibParam& parameter);

// Parameter space to search space and back.
double forward(Transform t, double x);
double backward(Transform t, double y);

// Folds a search-space value back into [lo, hi]; one that would leave on the other side
// lands on the bound it was reflected from.
double reflect(double y, double lo, double hi);

}  // namespace tolvane::calibration
