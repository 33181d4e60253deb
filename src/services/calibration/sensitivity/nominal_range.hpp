#pragma once
// The nominal range method: each parameter moved alone from its nominal value to a low
// and a high value, 2k + 1 evaluations for k parameters.
#include "services/calibration/sensitivity/context.hpp"

#include <string>
#include <vector>

namespace tolvane::calibration::sensitivity {

// Reads "swing_mode" ("percent" for percent swings, else full-range) and "swing_percent"
// (default 10) from the options. Ranked by "absolute_swing".
boost::asio::awaitable<MethodResult> nominal_range(SensitivityContext& context, const std::vector<std::string>& names,
                                                   const json::object& options);

// The low and high values of one parameter around its nominal value.
struct Swing {
  double low;
  double high;
};
// Percent swings: |fraction x nominal| each way (the range times the fraction for a nominal
// of about 0), clamped to the bounds. Full-range swings: the bounds.
Swing swing_of(const CalibParam& p, double nominal, bool percent, double fraction);

}  // namespace tolvane::calibration::sensitivity
