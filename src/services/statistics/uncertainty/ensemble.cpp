/*
 * Condenses an ensemble into a mean and a lower and upper band, sorting the members' values afresh
 * at each step.
 */
#include "services/statistics/uncertainty/ensemble.hpp"

#include "services/statistics/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tolvane::statistics::uncertainty {

json::object ensemble_summary(const std::vector<std::vector<double>>& members) {
  const std::size_t m = members.size();
  std::size_t steps = 0;
  if (m > 0) {
    steps = members.front().size();
    // The shortest member sets the length, so no read below passes a member's end; one empty
    // member leaves no steps.
    for (const auto& member : members) steps = std::min(steps, member.size());
  }
  const double mf = static_cast<double>(m);
  const auto low = static_cast<std::size_t>(std::floor(mf * 0.05));
  // Ten members give positions 0 and 9, the extremes; without members the loop never runs, so
  // neither position is used.
  const auto high = std::min(static_cast<std::size_t>(std::floor(mf * 0.95)), m == 0 ? 0 : m - 1);

  json::array mean, q05, q95;
  std::vector<double> column(m);
  for (std::size_t i = 0; i < steps; ++i) {
    for (std::size_t k = 0; k < m; ++k) column[k] = members[k][i];
    auto sorted = sorted_copy(column);
    double sum = 0.0;
    for (double v : sorted) sum += v;
    mean.push_back(json::number(sum / mf));
    q05.push_back(json::number(sorted[low]));
    q95.push_back(json::number(sorted[high]));
  }
  json::object o;
  o["mean"] = std::move(mean);
  o["q05"] = std::move(q05);
  o["q95"] = std::move(q95);
  o["member_count"] = m;
  return o;
}

}  // namespace tolvane::statistics::uncertainty
