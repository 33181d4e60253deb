#pragma once
// Natural logarithms of many values at once, for the scores built on log flows: a long
// daily run's output at twenty gauges asks for over a million of them, and one at a time
// they cost as much as reading the file.
#include <cstddef>

namespace tolvane::statistics {

// out[i] = log(in[i]) for every i below n (in and out may be the same array). Where the
// processor has AVX2 and FMA, four at a time by the C library's vector logarithm, within
// 4 ulps of std::log (its promise for its vector functions); elsewhere std::log itself.
// Either way a value's logarithm does not depend on its place in the array, so two
// calls over the same values agree to the bit. The special values are std::log's: -inf
// for zero, NaN for a negative value or NaN, +inf for +inf.
void natural_logs(const double* in, double* out, std::size_t n);

}  // namespace tolvane::statistics
