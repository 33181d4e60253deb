#pragma once
// The small statistics the sensitivity methods share: ranking, Sobol estimators, bootstrap
// intervals and the JSON form of index arrays.
#include "core/json.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::calibration::sensitivity {

// What a statistic of too few values is.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One Sobol row kept for the estimators: the objective at A, at B and at A with one column from B.
struct SobolTriple {
  double fa;
  double fb;
  double fab;
};

// Name -> rank 1, 2, ... in rank order: larger values first, NaN after every number, ties
// in parameter order. A name given twice keeps its first place and takes the later rank.
json::object rank_by(const std::vector<std::string>& names, const std::vector<double>& values);

// (S1, ST): the first-order (Saltelli 2010) and total (Jansen) indices; both NaN for fewer
// than two triples or a variance not above 1e-15.
std::pair<double, double> sobol_indices(const std::vector<SobolTriple>& triples);

// [v(2.5 %), v(97.5 %)] of the values, which it sorts; null for fewer than 10 values.
json::value percentile_interval(std::vector<double>& values);

// The numbers as a JSON array, NaN and infinities as null.
json::array finite_or_null(const std::vector<double>& values);

}  // namespace tolvane::calibration::sensitivity
