/*
 * Evaluates the objective at the nominal point and at two more points per parameter, and reports
 * how far apart each pair of results lies. The options choose between full-range and percent
 * swings, nominal_values gives the centre and swing_of the two ends. All points go out as one
 * batch, and a result is tied to its parameter by position alone, so the loop that builds the
 * points and the loop that reads the results must change together.
 */
#include "services/calibration/sensitivity/nominal_range.hpp"

#include "services/calibration/sensitivity/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::calibration::sensitivity {

namespace {


// The match is exact: an absent mode, a value that is not a string or another spelling such as
// "Percent" gives full-range swings.
bool percent_swings(const json::object& options) {
  const auto* mode = options.if_contains("swing_mode");
  return mode && mode->is_string() && mode->get_string() == "percent";
}

// A setting of 25 gives 0.25; an absent or non-numeric one counts as 10 and gives 0.1. No range is
// imposed here: swing_of takes the absolute value and clamps to the bounds.
double swing_fraction(const json::object& options) {
  const auto* percent = options.if_contains("swing_percent");
  const auto value = percent ? json::as_number(*percent) : std::nullopt;
  return value.value_or(10.0) / 100.0;
}

// Each parameter's `initial`, else its value in the .rvp, else the middle of its range;
// clamped to the range.
std::vector<double> nominal_values(const SensitivityContext& context) {
  std::vector<double> out;
  for (const auto& p : context.params()) {
    const double v = p.initial ? *p.initial : context.runner().current_value(p.name).value_or((p.lower + p.upper) * 0.5);
    out.push_back(std::clamp(v, p.lower, p.upper));
  }
  return out;
}

// Pairs by index, so values must hold at least one entry per parameter, in the order of params.
std::vector<Assignment> assignments(const std::vector<CalibParam>& params, const std::vector<double>& values) {
  std::vector<Assignment> out;
  for (std::size_t i = 0; i < params.size(); ++i) out.emplace_back(params[i].name, values[i]);
  return out;
}

}  // namespace

Swing swing_of(const CalibParam& p, double nominal, bool percent, double fraction) {
  if (!percent) return {p.lower, p.upper};
  // With a fraction of 0.1, a nominal of 8 or -8 moves by 0.8. A nominal of 0 would not move at
  // all, so a range of 0 to 5 supplies the step instead: 0.5.
  const double d = std::abs(nominal) > 1e-12 ? std::abs(fraction * nominal) : (p.upper - p.lower) * fraction;
  // Clamping can make a swing lopsided: nominal 9.5 in 0 to 10 with a fraction of 0.1 gives 8.55
  // and 10.
  return {std::clamp(nominal - d, p.lower, p.upper), std::clamp(nominal + d, p.lower, p.upper)};
}

boost::asio::awaitable<MethodResult> nominal_range(SensitivityContext& context, const std::vector<std::string>& names,
                                                   const json::object& options) {
  const bool percent = percent_swings(options);
  const double fraction = swing_fraction(options);
  const auto& params = context.params();
  const auto nominal = nominal_values(context);

  // The nominal point, then each parameter's low and high point, all at once.
  std::vector<Swing> swings;
  std::vector<std::vector<Assignment>> sets{assignments(params, nominal)};
  for (std::size_t i = 0; i < params.size(); ++i) {
    swings.push_back(swing_of(params[i], nominal[i], percent, fraction));
    // A fresh copy for each parameter, so that the one moved before is back at its nominal value.
    auto point = nominal;
    point[i] = swings.back().low;
    sets.push_back(assignments(params, point));
    point[i] = swings.back().high;
    sets.push_back(assignments(params, point));
  }
  auto evaluating = context.eval_all(std::move(sets));
  const auto f = co_await std::move(evaluating);
  const double f0 = f[0];
  const bool f0_usable = std::isfinite(f0) && std::abs(f0) > 1e-12;

  std::vector<double> absolute, relative, lows, highs;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Result 0 is the nominal point, so parameter 0 has results 1 and 2, and parameter 2 has 5 and
    // 6.
    const double f_low = f[1 + 2 * i], f_high = f[2 + 2 * i];
    const double spread = std::abs(f_high - f_low);  // NaN when either is
    lows.push_back(f_low);
    highs.push_back(f_high);
    absolute.push_back(spread);
    relative.push_back(f0_usable ? spread / std::abs(f0) : kNaN);
  }

  MethodResult out;
  out.indices = {{"absolute_swing", finite_or_null(absolute)},
                 {"relative_swing", finite_or_null(relative)},
                 {"objective_low", finite_or_null(lows)},
                 {"objective_high", finite_or_null(highs)}};
  // Ranked by the absolute spread: a nominal objective of NaN or about 0 empties the relative
  // swings but leaves this order intact.
  out.rankings = rank_by(names, absolute);
  out.extra = {{"objective_nominal", json::number(f0)}};
  co_return out;
}

}  // namespace tolvane::calibration::sensitivity
