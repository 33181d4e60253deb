/*
 * Turns a model into flow series and scores series against each other. simulate lays out the row
 * times and precipitation, builds a flow for each gauged subbasin from observed or seasonal values
 * plus runoff, lets withdraw take the demands from those flows, and finally averages them into the
 * basin's outflow. Each stage reads what earlier ones left in the Simulation, so their order must
 * stand. Row k describes the step that ends at times[k], which is why forcing is looked up at
 * times[k] - step, and row 0 has no step behind it. fit_metric works apart from this, on two plain
 * lists of numbers.
 */
#include "simulation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>

namespace stand_in {

namespace {

// A yearly sine between half and one and a half times the mean. It crosses the mean on day 105 and
// peaks a quarter of a year later, near day 196, where a mean of 10 gives about 15.
double seasonal(Instant t, double mean) {
  return mean * (1.0 + 0.5 * std::sin(2.0 * std::numbers::pi * (day_of_year(t) - 105.0) / 365.25));
}

// The first match wins. The pointer leads into the model, so the model must outlive the Simulation
// that keeps it.
const Observation* observation_of(const Model& model, const Subbasin& s) {
  for (const auto& o : model.observations)
    if (o.subbasin_id == s.id) return &o;
  return nullptr;
}

// The observed value written at a row is the one of the step that ends there.
std::vector<std::optional<double>> observed_rows(const Observation* o, const std::vector<Instant>& times, Span step) {
  std::vector<std::optional<double>> rows(times.size());
  if (!o) return rows;
  for (std::size_t k = 1; k < times.size(); ++k) rows[k] = o->flow.at(times[k] - step);
  return rows;
}

// Gaps are left out of both sum and count, so they do not pull the mean down; the fallback serves
// only when no row has a value.
double mean_observed(const std::vector<std::optional<double>>& rows, double fallback) {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& v : rows)
    if (v) sum += *v, ++n;
  return n ? sum / static_cast<double>(n) : fallback;
}

// Divides by the size, so the list must not be empty; fit_metric returns early in that case.
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

constexpr double kMeltPerDegreeDay = 3.0;  // mm
constexpr double kPetPerDegree = 0.2;      // mm/day, where the forcing has no PET

// The water each step brings to the ground, in mm/day: rain, and snow as it melts.
std::vector<double> water_input(const Model& model, const Simulation& sim) {
  // Precipitation is a rate in mm/day but the pack is a depth in mm, hence the factor days both
  // ways. With daily steps, 10 mm at -2 C go into the pack; a dry day at 2 C then melts min(10, 3
  // * 2) = 6 mm and leaves 4.
  std::vector<double> input(sim.precipitation);
  if (!model.temperature) return input;
  const double days = in_days(model.step);
  double pack = 0;  // mm
  for (std::size_t k = 1; k < sim.times.size(); ++k) {
    const auto t = model.temperature->at(sim.times[k] - model.step);
    // A step without a temperature keeps its precipitation as rain and leaves the pack alone.
    if (!t) continue;
    if (*t < 0) {
      pack += input[k] * days;
      input[k] = 0;
    } else {
      const double melt = std::min(pack, kMeltPerDegreeDay * *t * days);
      pack -= melt;
      input[k] += melt / days;
    }
  }
  return input;
}

// A gap in the PET series falls through to the temperature, and a gap there gives 0. Negative
// values count as 0; 15 C without PET gives 3 mm/day.
double pet_at(const Model& model, Instant t) {
  if (model.pet)
    if (auto v = model.pet->at(t)) return std::max(0.0, *v);
  if (model.temperature)
    if (auto v = model.temperature->at(t)) return kPetPerDegree * std::max(0.0, *v);
  return 0;
}

// The input that runs off: what PET leaves of it, times the share the land use gives.
std::vector<double> runoff_mm(const Model& model, const Simulation& sim, double runoff_fraction) {
  std::vector<double> runoff(sim.times.size(), 0.0);
  // Leaves before the impermeable share is looked at, so land use alone adds no runoff.
  if (runoff_fraction <= 0) return runoff;
  // A fraction of 0.2 with half the land impermeable gives 0.2 + 0.8 * 0.5 = 0.6, so the share
  // stays within 1 as long as both inputs do.
  const double share = runoff_fraction + (1 - runoff_fraction) * model.impermeable_fraction;
  const auto input = water_input(model, sim);
  // With a share of 0.6, 10 mm/day of input and a PET of 4 give 0.6 * (10 - 2) = 4.8. Input below
  // half the PET gives 0, not a loss.
  for (std::size_t k = 1; k < sim.times.size(); ++k)
    runoff[k] = share * std::max(0.0, input[k] - 0.5 * pet_at(model, sim.times[k] - model.step));
  return runoff;
}

// Each withdrawal takes what it asks from its gauge's flow, down to the subbasin's minimum
// flow; the demands of one subbasin in the order the model lists them.
void withdraw(const Model& model, Simulation& sim) {
  std::map<std::string, int> per_subbasin;
  for (const auto& d : model.demands) {
    if (d.minimum_flow) continue;
    GaugeSeries* gauge = nullptr;
    for (auto& g : sim.gauges)
      if (g.subbasin->id == d.subbasin_id) gauge = &g;
    // Counted per subbasin: the first withdrawal at subbasin 3 is D3a, the next D3b. Minimum flows
    // were skipped above and use up no letter.
    const char letter = static_cast<char>('a' + per_subbasin[d.subbasin_id]++ % 26);
    DemandSeries series{&d, "D" + d.subbasin_id + letter, {}, {}};
    for (std::size_t k = 0; k < sim.times.size(); ++k) {
      // Row 0 asks for nothing; gaps and negative demands count as 0, which also keeps the clamp's
      // upper bound from falling below its lower one.
      const double asked = k == 0 ? 0.0 : std::max(0.0, d.flow.at(sim.times[k] - model.step).value_or(0.0));
      // Several minimum flows for one subbasin add up.
      double keep = 0;
      for (const auto& m : model.demands)
        if (m.minimum_flow && m.subbasin_id == d.subbasin_id)
          keep += m.flow.at(sim.times[k] - model.step).value_or(0.0);
      // A demand whose subbasin has no gauge is still recorded, with nothing delivered.
      double given = 0;
      if (gauge) {
        // A flow of 5 with 3 to keep gives 2 of the 4 asked; a flow already below the minimum
        // gives 0. The gauge's series is lowered in place, so the next demand there sees only what
        // is left.
        given = std::clamp(gauge->flow[k] - keep, 0.0, asked);
        gauge->flow[k] -= given;
      }
      series.demanded.push_back(asked);
      series.delivered.push_back(given);
    }
    sim.demands.push_back(std::move(series));
  }
}

}  // namespace

Simulation simulate(const Model& model, double runoff_fraction) {
  Simulation sim;
  // The bound is inclusive: 10 steps make 11 rows.
  for (long k = 0; k <= model.steps; ++k) sim.times.push_back(model.start + model.step * k);

  sim.precipitation.assign(sim.times.size(), 0.0);
  if (model.precipitation)
    for (std::size_t k = 1; k < sim.times.size(); ++k)
      sim.precipitation[k] = model.precipitation->at(sim.times[k] - model.step).value_or(0.0);

  // A melt factor of 5 scales the base by 1.25, and a rain-snow temperature of 2 adds a tenth of
  // the mean flow to each row.
  const double scale = model.melt_factor.value_or(kBestMeltFactor) / kBestMeltFactor;
  const double shift = 0.1 * (model.rainsnow_temp.value_or(kBestRainSnowTemp) - kBestRainSnowTemp);
  const double basin_mean = std::max(1.0, model.area_km2 * 0.01);
  // mm/day over the basin as m3/s.
  const double m3s_per_mm = (model.area_km2 > 0 ? model.area_km2 : 100.0) / 86.4;
  const auto runoff = runoff_mm(model, sim, runoff_fraction);
  for (const auto& s : model.subbasins) {
    if (!s.gauged) continue;
    GaugeSeries g{&s, observation_of(model, s), {}, {}};
    g.observed = observed_rows(g.observation, sim.times, model.step);
    const double m = mean_observed(g.observed, basin_mean);
    for (std::size_t k = 0; k < sim.times.size(); ++k) {
      // Row 0 and gaps in the observations take the seasonal curve around the gauge's own mean.
      double base = g.observed[k].value_or(seasonal(sim.times[k], m));
      g.flow.push_back(std::max(0.0, scale * base + shift * m + m3s_per_mm * runoff[k]));
    }
    sim.gauges.push_back(std::move(g));
  }
  // Must come before the outflow is averaged, so that it counts only the water the withdrawals
  // leave.
  withdraw(model, sim);

  const double area = model.area_km2 > 0 ? model.area_km2 : 100.0;
  for (std::size_t k = 0; k < sim.times.size(); ++k) {
    double q = 0;
    for (const auto& g : sim.gauges) q += g.flow[k];
    // Without gauges the seasonal curve stands for the outflow and also avoids a division by zero.
    q = sim.gauges.empty() ? seasonal(sim.times[k], basin_mean) : q / static_cast<double>(sim.gauges.size());
    // For example, 10 m3/s over 864 km2 is 1 mm/day.
    sim.outflow_mm.push_back(q * 86.4 / area);  // m3/s over km2 as mm/day
  }
  return sim;
}

// Matches the exact upper-case spelling. Keep the list in step with the branches of fit_metric,
// since run_model warns about names missing here.
bool known_metric(std::string_view name) {
  static constexpr std::string_view kNames[] = {"NASH_SUTCLIFFE", "RMSE",   "PCT_BIAS", "ABSERR", "ABSMAX",
                                                "PDIFF",          "RCOEF",  "RSR",      "R2",     "LOG_NASH",
                                                "KLING_GUPTA"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::optional<double> fit_metric(std::string_view name, const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = o.size();
  if (n == 0 || s.size() != n) return std::nullopt;
  const double mo = mean(o), ms = mean(s);
  double sse = 0, sst = 0, sss = 0, cov = 0, abs_sum = 0, abs_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double e = s[i] - o[i];
    sse += e * e;
    sst += (o[i] - mo) * (o[i] - mo);
    sss += (s[i] - ms) * (s[i] - ms);
    cov += (o[i] - mo) * (s[i] - ms);
    abs_sum += std::abs(e);
    abs_max = std::max(abs_max, std::abs(e));
  }
  const double sum_o = mo * static_cast<double>(n), sum_s = ms * static_cast<double>(n);
  const double rmse = std::sqrt(sse / static_cast<double>(n));
  // NaN when either series is constant; the finite check at the end turns that into no value for
  // RCOEF and R2.
  const double r = (sst > 0 && sss > 0) ? cov / std::sqrt(sst * sss) : std::nan("");
  std::optional<double> value;
  // A name whose condition fails matches no later branch, so value stays empty.
  if (name == "NASH_SUTCLIFFE" && sst > 0) value = 1.0 - sse / sst;
  else if (name == "RMSE") value = rmse;
  else if (name == "PCT_BIAS" && sum_o != 0) value = 100.0 * (sum_s - sum_o) / sum_o;
  else if (name == "ABSERR") value = abs_sum / static_cast<double>(n);
  else if (name == "ABSMAX") value = abs_max;
  else if (name == "PDIFF") value = *std::max_element(s.begin(), s.end()) - *std::max_element(o.begin(), o.end());
  else if (name == "RCOEF") value = r;
  else if (name == "RSR" && sst > 0) value = rmse / std::sqrt(sst / static_cast<double>(n));
  else if (name == "R2") value = r * r;
  else if (name == "KLING_GUPTA" && sst > 0 && mo != 0) {
    double alpha = std::sqrt(sss / sst), beta = ms / mo;
    // A constant simulation has no correlation, so 0 is used and the metric still exists: a
    // simulation fixed at the observed mean scores 1 - sqrt(2), about -0.41.
    double rr = sss > 0 ? r : 0.0;
    value = 1.0 - std::sqrt((rr - 1) * (rr - 1) + (alpha - 1) * (alpha - 1) + (beta - 1) * (beta - 1));
  } else if (name == "LOG_NASH") {
    // A pair is dropped from both lists when either side is not positive, which keeps them aligned
    // and the logarithm defined.
    std::vector<double> lo, ls;
    for (std::size_t i = 0; i < n; ++i)
      if (o[i] > 0 && s[i] > 0) lo.push_back(std::log(o[i])), ls.push_back(std::log(s[i]));
    if (lo.size() >= 2) return fit_metric("NASH_SUTCLIFFE", lo, ls);
  }
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace stand_in
