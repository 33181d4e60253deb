#include "services/statistics/natural_logs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using tolvane::statistics::natural_logs;

namespace {

// How many doubles lie between a and b: 0 when they are the same value.
std::int64_t ulps_apart(double a, double b) {
  auto key = [](double d) {
    const auto bits = std::bit_cast<std::int64_t>(d);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  const std::int64_t ka = key(a), kb = key(b);
  return ka > kb ? ka - kb : kb - ka;
}

std::vector<double> logs_of(const std::vector<double>& in) {
  std::vector<double> out(in.size(), 7.0);
  natural_logs(in.data(), out.data(), in.size());
  return out;
}

// Flows as outputs hold them, from a trickle to a flood, and the edges of the range.
const std::vector<double> kValues{
    0.001, 0.37,  1.0,  1.0000001, 2.718281828459045, 9.99, 10.0, 12.5678, 314.15, 8765.4321, 1e-300,
    4.9e-324 /* the smallest subnormal */,   1e300, 0.5,    0.999999,  3.0};

}  // namespace

TEST(NaturalLogs, AgreeWithTheScalarLogarithmAtEveryLengthAndPlace) {
  // Every length from 0 to past two lanes' worth, so that the few left after the last
  // group of four are covered at each count.
  for (std::size_t n = 0; n <= kValues.size(); ++n) {
    const std::vector<double> in(kValues.begin(), kValues.begin() + static_cast<std::ptrdiff_t>(n));
    const auto out = logs_of(in);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_LE(ulps_apart(out[i], std::log(in[i])), 4) << "log(" << in[i] << ") at " << i << " of " << n;
  }
  // The same value gives the same bits wherever it stands, in a group of four or after one.
  const double v = 0.123;  // one whose vector and scalar logarithms differ in the last bit
  std::vector<double> seen;
  for (std::size_t place = 0; place < 7; ++place) {
    std::vector<double> in(7, 3.0);
    in[place] = v;
    seen.push_back(logs_of(in)[place]);
  }
  for (double s : seen) EXPECT_EQ(std::bit_cast<std::uint64_t>(s), std::bit_cast<std::uint64_t>(seen.front()));
  // In place, as the caller may ask.
  std::vector<double> same{1.0, 10.0, 100.0, 1000.0, 0.1};
  natural_logs(same.data(), same.data(), same.size());
  EXPECT_EQ(same[0], 0.0);
  EXPECT_NEAR(same[4], std::log(0.1), 1e-15);
}

TEST(NaturalLogs, SpecialValuesAreTheScalarOnes) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const auto out = logs_of({0.0, -0.0, -1.0, -inf, nan, inf});
  EXPECT_EQ(out[0], -inf);
  EXPECT_EQ(out[1], -inf);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));
  EXPECT_TRUE(std::isnan(out[4]));
  EXPECT_EQ(out[5], inf);
}
