#pragma once
// The random numbers a built-in search draws, behind an interface so that tests can script
// them. The program's own stream is ChaCha12 keyed with 32 bytes from the system.
#include "core/seeded_rng.hpp"

#include <cstddef>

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

class ChaChaStream final : public RandomStream {
 public:
  // Keyed from getrandom: two searches with equal inputs differ.
  ChaChaStream();
  double uniform01() override { return rng_.uniform01(); }
  std::size_t index(std::size_t n) override;

 private:
  SeededRng rng_;
};

}  // namespace tolvane::calibration
