#pragma once
// The decimal quick reader under its former name, for the one reader not yet moved onto
// core/decimal.hpp.
#include "core/decimal.hpp"

namespace tolvane::hydrograph_csv {

inline const char* read_short_decimal(const char* p, const char* end, double& out) {
  return decimal::read_short(p, end, out);
}

}  // namespace tolvane::hydrograph_csv
