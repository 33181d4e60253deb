#pragma once
// The Sobol method (variance based): two random sample matrices of N rows, first-order and
// total indices per parameter with bootstrap intervals; (k + 2) x N evaluations.
#include "services/calibration/random_stream.hpp"
#include "services/calibration/sensitivity/context.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::calibration::sensitivity {

inline constexpr int kBootstrapRounds = 300;

// N base samples. Ranked by "ST".
boost::asio::awaitable<MethodResult> sobol(SensitivityContext& context, const std::vector<std::string>& names,
                                           std::uint32_t n, RandomStream& rng);

}  // namespace tolvane::calibration::sensitivity
