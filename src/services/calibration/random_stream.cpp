/*
 * Supplies the random draws of the searches and the seeds behind them. A seed is read from the
 * settings or drawn from the system, and ChaChaStream turns it into a repeatable stream that
 * uniform_in and standard_normal shape. Repeating a run therefore also needs the same order of
 * calls.
 */
#include "services/calibration/random_stream.hpp"

#include "core/app_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>

namespace tolvane::calibration {

// Rounding can carry the sum just past an end, hence the clamp; min and max let a exceed b.
double uniform_in(RandomStream& rng, double a, double b) {
  const double u = rng.uniform01();
  return std::clamp(a + u * (b - a), std::min(a, b), std::max(a, b));
}

double standard_normal(RandomStream& rng) {
  // Keeps u1 above zero, where the logarithm would be infinite. The smallest u1 limits the result
  // to about 8.49 in size.
  constexpr double kLow = 0x1.0p-52;
  const double u1 = kLow + rng.uniform01() * (1.0 - kLow);
  const double u2 = rng.uniform01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::optional<std::uint32_t> read_seed(const std::optional<json::value>& settings, std::string_view field) {
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto* v = settings->get_object().if_contains("seed");
  if (!v || v->is_null()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // A JSON integer only: 7.0 is written as a fraction and refused.
  std::optional<std::uint64_t> n;
  if (v->is_uint64()) n = v->get_uint64();
  else if (v->is_int64() && v->get_int64() >= 0) n = static_cast<std::uint64_t>(v->get_int64());
  if (!n || *n > kMax) throw AppError::bad_request(fmt::format("{} must be a whole number from 0 to {}.", field, kMax));
  return static_cast<std::uint32_t>(*n);
}

std::uint32_t draw_seed() {
  try {
    return SeededRng(SeededRng::system_key()).next_u32();
  } catch (const std::system_error& e) {
    throw AppError::internal(std::string("The system could not supply random numbers: ") + e.what());
  }
}

ChaChaStream::ChaChaStream(std::uint32_t seed) : rng_(std::uint64_t{seed}) {}

// An n of 0 would wrap around to the largest size_t.
std::size_t ChaChaStream::index(std::size_t n) { return static_cast<std::size_t>(rng_.index_inclusive(0, n - 1)); }

}  // namespace tolvane::calibration
