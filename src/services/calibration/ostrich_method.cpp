#include "services/calibration/ostrich_method.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace tolvane::ostrich {

std::optional<OstrichAlgorithm> parse_algorithm(std::string_view name) {
  const auto upper = text::to_upper_ascii(name);
  if (upper == "OSTRICH-DDS") return OstrichAlgorithm::Dds;
  if (upper == "OSTRICH-SCE" || upper == "OSTRICH-SCEUA" || upper == "OSTRICH-SCE-UA") return OstrichAlgorithm::Sce;
  if (upper == "OSTRICH-PSO") return OstrichAlgorithm::Pso;
  return std::nullopt;
}

std::string_view stored_name(OstrichAlgorithm algorithm) {
  switch (algorithm) {
    case OstrichAlgorithm::Sce: return "OSTRICH-SCE";
    case OstrichAlgorithm::Pso: return "OSTRICH-PSO";
    case OstrichAlgorithm::Dds: break;
  }
  return "OSTRICH-DDS";
}

void check_transforms(const std::vector<CalibParam>& parameters) {
  std::string names;
  for (const auto& p : parameters) {
    if (!p.transform) continue;
    const auto t = text::to_lower_ascii(*p.transform);
    if (t == "sqrt" || t == "logit") names += (names.empty() ? "" : ", ") + p.name;
  }
  if (!names.empty())
    throw AppError::bad_request(
        fmt::format("Ostrich supports only the log transform. Set the transform to None or Log for: {}.", names));
}

std::pair<std::uint32_t, std::uint32_t> pso_sizes(const calibration::SearchSettings& settings, std::uint32_t budget) {
  const std::uint32_t swarm = settings.swarm_size ? *settings.swarm_size : std::clamp<std::uint32_t>(budget / 5, 4, 20);
  const std::uint32_t rest = budget > swarm ? budget - swarm : 0;
  return {swarm, std::max<std::uint32_t>(rest / swarm, 1)};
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

}  // namespace tolvane::ostrich
