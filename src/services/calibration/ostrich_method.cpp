#include "services/calibration/ostrich_method.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ostrich {

void check_transforms(const std::vector<calibration::CalibParam>& parameters) {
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

void check_parameter_count(std::size_t count) {
  if (count > kMaxParameters)
    throw AppError::bad_request(
        fmt::format("Ostrich takes at most {} parameters; choose fewer or use the built-in DDS.", kMaxParameters));
}

std::pair<std::uint32_t, std::uint32_t> pso_sizes(const calibration::SearchSettings& settings, std::uint32_t budget) {
  return pso_sizes(settings.swarm_size, budget);
}

json::object settings_json(OstrichAlgorithm algorithm, const calibration::SearchSettings& settings,
                           std::uint32_t budget) {
  json::object o;
  switch (algorithm) {
    case OstrichAlgorithm::Dds: o["r"] = json::number(settings.r); break;
    case OstrichAlgorithm::Sce:
      o["complexes"] = settings.complexes ? json::value(*settings.complexes) : json::value(nullptr);
      break;
    case OstrichAlgorithm::Pso: {
      auto [swarm, generations] = pso_sizes(settings, budget);
      o["swarm_size"] = swarm;
      o["generations"] = generations;
      break;
    }
  }
  return o;
}

std::vector<Parameter> exchange_parameters(const std::vector<calibration::CalibParam>& parameters) {
  std::vector<Parameter> out;
  out.reserve(parameters.size());
  for (const auto& p : parameters) out.push_back({p.lower, p.upper, p.transform});
  return out;
}

MethodSettings method_settings(const calibration::SearchSettings& settings) {
  return {settings.r, settings.complexes, settings.swarm_size};
}

}  // namespace tolvane::ostrich
