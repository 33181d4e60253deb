/*
 * Stands between a calibration start and Ostrich: two checks refuse parameter sets Ostrich cannot
 * take by throwing a bad request, and the other functions turn the parameters and search settings
 * into Ostrich's own types or into the JSON record of a session. No state is kept, so the
 * functions can be called in any order.
 */
#include "services/calibration/ostrich_method.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::calibration {

void check_ostrich_transforms(const std::vector<CalibParam>& parameters) {
  // The views point into `parameters`, which outlives them here. Offending names are gathered
  // first, so that one error lists them together.
  std::vector<std::string_view> names;
  for (const auto& p : parameters) {
    if (!p.transform) continue;
    const auto t = text::to_lower_ascii(*p.transform);
    if (t == "sqrt" || t == "logit") names.push_back(p.name);
  }
  if (!names.empty())
    throw AppError::bad_request(fmt::format(
        "Ostrich supports only the log transform. Set the transform to None or Log for: {}.", text::join(names, ", ")));
}

void check_ostrich_parameter_count(std::size_t count) {
  // A set of exactly kMaxParameters still passes.
  if (count > ostrich::kMaxParameters)
    throw AppError::bad_request(
        fmt::format("Ostrich takes at most {} parameters; choose fewer or use the built-in DDS.", ostrich::kMaxParameters));
}

std::pair<std::uint32_t, std::uint32_t> ostrich_pso_sizes(const SearchSettings& settings, std::uint32_t budget) {
  return ostrich::pso_sizes(settings.swarm_size, budget);
}

json::object ostrich_settings_json(ostrich::OstrichAlgorithm algorithm, const SearchSettings& settings,
                           std::uint32_t budget) {
  json::object o;
  switch (algorithm) {
    case ostrich::OstrichAlgorithm::Dds: o["r"] = json::number(settings.r); break;
    case ostrich::OstrichAlgorithm::Sce:
      // An unset complex count is recorded as null, so the key is present either way.
      o["complexes"] = settings.complexes ? json::value(*settings.complexes) : json::value(nullptr);
      break;
    case ostrich::OstrichAlgorithm::Pso: {
      // The record holds the sizes derived from the budget, not the raw swarm_size setting, which
      // may differ from them.
      auto [swarm, generations] = ostrich_pso_sizes(settings, budget);
      o["swarm_size"] = swarm;
      o["generations"] = generations;
      break;
    }
  }
  return o;
}

std::vector<ostrich::Parameter> ostrich_exchange_parameters(const std::vector<CalibParam>& parameters) {
  std::vector<ostrich::Parameter> out;
  out.reserve(parameters.size());
  // Names are not carried over, so a parameter is known afterwards by its position; the order must
  // stay that of the input.
  for (const auto& p : parameters) out.push_back({p.lower, p.upper, p.transform});
  return out;
}

ostrich::MethodSettings ostrich_method_settings(const SearchSettings& settings) {
  return {settings.r, settings.complexes, settings.swarm_size};
}

}  // namespace tolvane::calibration
