#pragma once
// The random numbers a built-in search or an analysis draws, behind an interface so that
// tests can script them. The program's own stream is ChaCha12 keyed from a 32-bit seed:
// the user's, or one drawn from the system and kept with the result so it can be rerun.
#include "core/json.hpp"
#include "core/seeded_rng.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::calibration {

class RandomStream {
 public:
  virtual ~RandomStream() = default;
  // Uniform in [0, 1).
  virtual double uniform01() = 0;
  // Uniform in [0, n), n > 0, unbiased.
  virtual std::size_t index(std::size_t n) = 0;
};

// Uniform in [a, b].
double uniform_in(RandomStream& rng, double a, double b);
// Box-Muller, one variate per call: u1 in [2^-52, 1), then u2 in [0, 1).
double standard_normal(RandomStream& rng);

// "seed" of a settings object: none when the object, or its "seed", is absent or null;
// BadRequest "{field} must be a whole number from 0 to 4294967295." for anything else
// that is not such a JSON integer.
std::optional<std::uint32_t> read_seed(const std::optional<json::value>& settings, std::string_view field);
// A seed from the system's random source; AppError Internal when it cannot be read.
std::uint32_t draw_seed();

class ChaChaStream final : public RandomStream {
 public:
  // Equal seeds give equal streams.
  explicit ChaChaStream(std::uint32_t seed);
  double uniform01() override { return rng_.uniform01(); }
  std::size_t index(std::size_t n) override;

 private:
  SeededRng rng_;
};

}  // namespace tolvane::calibration
