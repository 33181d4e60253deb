#include "services/calibration/random_stream.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::calibration {

double uniform_in(RandomStream& rng, double a, double b) {
  const double u = rng.uniform01();
  return std::clamp(a + u * (b - a), std::min(a, b), std::max(a, b));
}

double standard_normal(RandomStream& rng) {
  constexpr double kLow = 0x1.0p-52;
  const double u1 = kLow + rng.uniform01() * (1.0 - kLow);
  const double u2 = rng.uniform01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

ChaChaStream::ChaChaStream() : rng_(SeededRng::system_key()) {}

std::size_t ChaChaStream::index(std::size_t n) { return static_cast<std::size_t>(rng_.index_inclusive(0, n - 1)); }

}  // namespace tolvane::calibration
