/*
 * Turns a flow series into a frequency-analysis panel held in one JSON object. The extremes come
 * from the peak extraction; with ten or more of them, candidate distributions are fitted and
 * scored, and one is picked by name or by AIC. Levels then come from that fit, with bootstrap
 * bounds, or from the ranked record when nothing was selected. The helpers share no mutable state,
 * but order matters: the curve periods must be fixed before their bounds are computed, and the
 * period rows must be built before the note, because they fill the list of periods without a
 * level.
 */
#include "services/statistics/frequency.hpp"

#include "core/text.hpp"
#include "services/statistics/descriptive.hpp"
#include "services/statistics/frequency/distributions.hpp"
#include "services/statistics/number_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

namespace tolvane::statistics {
namespace {

using frequency::Bounds;
using frequency::Distribution;
using frequency::ScoredFit;

constexpr std::size_t kMinimumForFit = 10;
constexpr std::size_t kReplicates = 1000;
// Each entry is above 1, because a level at period T is read at probability 1 - 1/T, which has to
// be positive.
constexpr double kStandardPeriods[] = {1.05, 1.11, 1.25, 1.5, 2, 3, 5, 10, 20, 50, 100, 200, 500, 1000};

// What the frequency analysis reads back from the peak-extraction answer.
struct Extremes {
  std::vector<double> values;
  // Empty when the answer carries no record length; the number of extremes then stands in for the
  // years.
  std::optional<double> record_years;
  bool pot = false;
};

// Without a peaks array the list stays empty, and entries that aren't numbers are passed over, so
// later counts rest on the numeric ones.
Extremes read_extremes(const json::object& p) {
  Extremes e;
  e.record_years = json::get_number(p, "record_years");
  auto method = json::get_string(p, "method");
  e.pot = method && *method == "pot";
  if (auto peaks = json::find(p, "peaks"); peaks && peaks->is_array())
    for (const auto& v : peaks->get_array())
      if (auto d = json::as_number(v)) e.values.push_back(*d);
  return e;
}

// std::unique drops only adjacent equals, so the sort has to come first: {10, 2, 10} becomes {2,
// 10}.
std::vector<double> ascending_unique(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<double> requested_periods(std::span<const double> body) {
  // The defaults apply when the caller names no period. A list whose entries are all rejected
  // below gives an empty result instead, and so no rows.
  if (body.empty()) return {2, 5, 10, 25, 50, 100};
  std::vector<double> out;
  for (double t : body)
    if (std::isfinite(t) && t > 1) out.push_back(t);
  return ascending_unique(std::move(out));
}

std::vector<double> curve_periods(const std::vector<double>& requested) {
  // Relies on the requested periods being sorted, since back() is taken as the longest. {2, 700}
  // keeps the standard periods up to 500 and adds 700; {2, 100} still draws the curve out to 200.
  const double longest = requested.empty() ? 200.0 : std::max(requested.back(), 200.0);
  std::vector<double> out;
  for (double t : kStandardPeriods)
    if (t <= longest) out.push_back(t);
  // The requested periods go in unchanged, so that Fitted::bounds_at can find them again by exact
  // comparison.
  out.insert(out.end(), requested.begin(), requested.end());
  return ascending_unique(std::move(out));
}

// The smallest AIC among the fits that have one, the earlier on ties; else the first fit.
std::optional<Distribution> best_fit(const std::vector<ScoredFit>& fits) {
  const ScoredFit* best = nullptr;
  for (const auto& f : fits)
    if (f.aic && (!best || *f.aic < *best->aic)) best = &f;
  if (best) return best->distribution;
  // No fit has a finite likelihood for these extremes, so there is no AIC to compare and the order
  // of the candidates decides.
  if (!fits.empty()) return fits.front().distribution;
  return std::nullopt;
}

// Mixes the count with the bit pattern of each extreme; the rotation makes their order matter as
// well. The same extremes in the same order give the same seed on each call.
std::uint64_t bootstrap_seed(const std::vector<double>& extremes) {
  std::uint64_t h = extremes.size();
  for (double x : extremes) h = std::rotl(h, 7) ^ std::bit_cast<std::uint64_t>(x);
  return h;
}

// The level read from the record at Weibull plotting positions.
std::optional<double> empirical_level(const std::vector<double>& descending, std::optional<double> record_years,
                                      double period) {
  const std::size_t n = descending.size();
  if (n == 0) return std::nullopt;
  const double nf = static_cast<double>(n);
  // The rank, counted from the largest, whose plotting position matches the period. With 30
  // extremes and no record length, a 10-year period gives m = 31 / 10 = 3.1.
  const double m = record_years ? (*record_years + 1.0) / period : (nf + 1.0) / period;
  // A rank below 1 lies past the largest extreme: 30 extremes reach 31 years at most. The small
  // tolerance keeps a period exactly at that limit from being lost to rounding.
  if (m < 0.999999999) return std::nullopt;
  // With a known record length there can be fewer extremes than years, and a rank past the last
  // one has no value to read. For 20 events in 30 years, a 1.2-year period asks for rank 25.8.
  if (record_years && m > nf + 1e-9) return std::nullopt;
  if (m <= 1) return descending.front();
  if (m >= nf) return descending.back();
  const double j = std::floor(m);
  // The checks above leave 1 < m < n, so both i - 1 and i are valid indexes. For m = 3.1 the
  // result lies a tenth of the way from the third largest value to the fourth.
  const auto i = static_cast<std::size_t>(j);  // s_j is descending[j - 1]
  return descending[i - 1] + (m - j) * (descending[i] - descending[i - 1]);
}

std::optional<double> fitted_level(const Distribution& d, std::optional<double> lambda, double period) {
  // Over a threshold the distribution describes single events, not years, so the period is turned
  // into a number of events. At 3 events a year, 10 years are 30 events and the level is read at
  // probability 1 - 1/30.
  const double t = lambda ? period * *lambda : period;
  // Written as a negation so that NaN is turned away too.
  if (!(t > 1)) return std::nullopt;
  const double q = d.quantile(1.0 - 1.0 / t);
  if (!std::isfinite(q)) return std::nullopt;
  return q;
}

json::value optional_number(std::optional<double> v) { return v ? json::number(*v) : json::value(nullptr); }

struct Choice {
  std::optional<Distribution> selected;
  // Set when the choice was left to best_fit, even if that found no distribution; frequency_panel
  // therefore also checks selected before it reports an automatic choice.
  bool by_aic = false;
};

Choice choose(std::string_view requested, const std::vector<ScoredFit>& fits, const std::optional<Distribution>& best) {
  const std::string d = text::to_lower_ascii(text::trim(requested));
  if (d == "auto") return {best, true};
  if (d == "empirical") return {std::nullopt, false};
  // A named distribution counts only if it was actually fitted. An unknown name, or one whose fit
  // failed, drops through to the automatic choice.
  for (const auto& f : fits)
    if (f.distribution.id() == d) return {f.distribution, false};
  return {best, true};
}

// Gives a count only for a non-negative integer. A missing key, a negative number or a
// floating-point value comes back empty, and the note then leaves out the sentence that needs it.
std::optional<std::uint64_t> unsigned_of(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// Holds references, so it must not outlive the objects it is built from; frequency_panel makes it
// only for the duration of the build_note call.
struct NoteInputs {
  const Choice& choice;
  const std::vector<ScoredFit>& fits;
  std::size_t n;
  double record;  // Y
  const std::vector<double>& requested;
  const std::vector<double>& beyond;
  bool pot;
  const json::object& peaks;
  const PeakOptions& options;
};

std::string build_note(const NoteInputs& in) {
  std::string note;
  if (in.choice.selected) {
    const Distribution& d = *in.choice.selected;
    note += std::string(d.label()) + " distribution fitted " +
            (d.family == frequency::Family::Lp3 ? "by the moments of log flows with the station skew" : "by L-moments") +
            ".";
    std::vector<std::string> others;
    // Compared by label, so a candidate with the same label as the chosen fit isn't named as one
    // it beats.
    for (const auto& f : in.fits)
      if (f.distribution.label() != d.label()) others.emplace_back(f.distribution.label());
    if (in.choice.by_aic && !others.empty()) note += " It fits better than " + text::join(others, " and ") + " (lowest AIC).";
    note += " The 90 % intervals come from " + std::to_string(kReplicates) + " samples drawn from the fit and refitted.";
    // Uses the same limit as the "extrapolated" flag in period_rows; the two must change together
    // or the note will contradict the rows.
    const bool extrapolating =
        std::any_of(in.requested.begin(), in.requested.end(), [&](double t) { return t > 2 * in.record; });
    if (extrapolating)
      note += " Periods longer than twice the record (" + fixed_number(2 * in.record, 0) +
              " years) are extrapolations; treat them with care.";
  } else if (in.n >= 1 && in.n < kMinimumForFit) {
    note += "Only " + std::to_string(in.n) + " extremes, fewer than the " + std::to_string(kMinimumForFit) +
            " needed to fit a distribution, so levels are read from the record (Weibull plotting positions).";
  } else {
    note += "Levels are read from the record (Weibull plotting positions); no distribution was fitted.";
  }
  if (in.pot) note += " Annual chance is the chance of at least one exceedance in a year.";
  // Filled by period_rows, which has to run before the note is built.
  if (!in.beyond.empty()) {
    std::vector<std::string> names;
    for (double t : in.beyond) names.push_back(plain_number(t));
    note += " The " + text::join(names, ", ") + "-year level(s) need a longer record than " + fixed_number(in.record, 0) +
            " years, so they aren't estimated.";
  }
  if (auto skipped = unsigned_of(in.peaks, "n_skipped_years"); skipped && *skipped > 0)
    note += " " + std::to_string(*skipped) + " incomplete year(s) (under " +
            fixed_number(in.options.min_completeness * 100, 0) + " % of days) were left out.";
  auto events = unsigned_of(in.peaks, "n_events");
  auto exceedances = unsigned_of(in.peaks, "exceedances");
  if (events && exceedances)
    note += " " + std::to_string(*exceedances) + " values above the threshold form " + std::to_string(*events) +
            " independent events (at least " + plain_number(in.options.min_separation_days) + " days apart).";
  return note;
}

// The fit a panel reads its levels from, with the 90 % bounds at each period of its curve.
struct Fitted {
  const Choice& choice;
  std::optional<double> lambda;  // events per year for peaks over a threshold
  std::vector<double> curve_t;
  // Runs parallel to curve_t: bounds[i] belongs to curve_t[i]. An empty entry means that no
  // interval is available there.
  std::vector<Bounds> bounds;

  Bounds bounds_at(double t) const {
    // Exact equality works because curve_t contains the requested periods as the very same
    // doubles.
    for (std::size_t i = 0; i < curve_t.size(); ++i)
      if (curve_t[i] == t) return bounds[i];
    return std::nullopt;
  }
};

// One row per requested period that has a level ({"value", "empirical", "ci_lower_90", …}),
// keyed by the period; the periods past the record go to `beyond`.
json::object period_rows(const Fitted& fit, const std::vector<double>& requested, const std::vector<double>& descending,
                         const Extremes& ex, double record, std::vector<double>& beyond) {
  const Choice& choice = fit.choice;
  const std::string method_id = choice.selected ? std::string(choice.selected->id()) : "empirical";
  json::object rows;
  for (double t : requested) {
    const auto empirical = empirical_level(descending, ex.record_years, t);
    // With a fit, the level comes from the distribution and the empirical one is only reported
    // beside it; without a fit, the empirical level is the result.
    const auto level = choice.selected ? fitted_level(*choice.selected, fit.lambda, t) : empirical;
    if (!level) {
      beyond.push_back(t);
      continue;
    }
    const Bounds b = choice.selected ? fit.bounds_at(t) : std::nullopt;
    json::object row;
    row["value"] = json::number(*level);
    row["return_level"] = json::number(*level);
    row["empirical"] = optional_number(empirical);
    row["ci_lower_90"] = b ? json::number(b->first) : json::value(nullptr);
    row["ci_upper_90"] = b ? json::number(b->second) : json::value(nullptr);
    // Over a threshold, events are taken to arrive as a Poisson process, so the chance of at least
    // one in a year is 1 - exp(-1/T). For T = 2 that is 0.39, against 0.5 for annual maxima.
    row["exceedance_prob"] = json::number(ex.pot ? 1.0 - std::exp(-1.0 / t) : 1.0 / t);
    // With a 30-year record, the 50-year level isn't flagged but the 100-year level is. Levels
    // read from the record are not flagged at all.
    row["extrapolated"] = choice.selected.has_value() && t > 2 * record;
    row["method"] = method_id;
    rows[plain_number(t)] = std::move(row);
  }
  return rows;
}

// The fitted curve with its bounds ({"period", "value", "lower", "upper"}); empty without a fit.
json::array fitted_curve(const Fitted& fit) {
  json::array curve;
  if (!fit.choice.selected) return curve;
  for (std::size_t i = 0; i < fit.curve_t.size(); ++i) {
    // Periods for which the fit gives no level are left out of the curve, while i keeps counting
    // so that the bounds stay matched.
    if (auto q = fitted_level(*fit.choice.selected, fit.lambda, fit.curve_t[i])) {
      const Bounds& b = fit.bounds[i];
      curve.push_back(json::object{{"period", json::number(fit.curve_t[i])},
                                   {"value", json::number(*q)},
                                   {"lower", b ? json::number(b->first) : json::value(nullptr)},
                                   {"upper", b ? json::number(b->second) : json::value(nullptr)}});
    }
  }
  return curve;
}

// The extremes at their Weibull plotting positions, those with a period over one year.
json::array observed_points(const std::vector<double>& descending, double record) {
  json::array observed;
  for (std::size_t i = 0; i < descending.size(); ++i) {
    // The input must be in descending order, since the index serves as the rank. A 30-year record
    // places its largest extreme at 31 years and the second at 15.5; with many events per year,
    // ranks from 31 on fall to one year or less and are dropped.
    const double period = (record + 1.0) / static_cast<double>(i + 1);
    if (period > 1)
      observed.push_back(json::object{{"period", json::number(period)}, {"value", json::number(descending[i])}});
  }
  return observed;
}

// {"name", "parameters", "goodness_of_fit": {"aic", "ks_distance"}} of the chosen fit.
json::object fitted_distribution(const Distribution& selected, const std::vector<ScoredFit>& fits) {
  json::object gof;
  for (const auto& f : fits)
    if (f.distribution == selected) {
      gof["aic"] = optional_number(f.aic);
      gof["ks_distance"] = json::number(f.ks_distance);
      break;
    }
  return json::object{{"name", std::string(selected.label())},
                      {"parameters", selected.parameters()},
                      {"goodness_of_fit", std::move(gof)}};
}

json::array numbers_json(const std::vector<double>& values) {
  json::array out;
  for (double x : values) out.push_back(json::number(x));
  return out;
}

}  // namespace

json::object frequency_panel(std::span<const std::string> dates, std::span<const double> values,
                             const PeakOptions& options, std::span<const double> return_periods,
                             std::string_view distribution) {
  const json::object peaks = extract_peaks_with(dates, values, options);
  const Extremes ex = read_extremes(peaks);
  const std::size_t n = ex.values.size();
  // The lower limit keeps the division for lambda defined when there are neither extremes nor a
  // record length.
  const double record = std::max(ex.record_years.value_or(static_cast<double>(n)), 1e-9);
  const std::optional<double> lambda = ex.pot ? std::optional<double>(static_cast<double>(n) / record) : std::nullopt;

  const auto requested = requested_periods(return_periods);
  std::vector<ScoredFit> fits;
  // With too few extremes the list stays empty, so best_fit finds nothing and choose ends without
  // a selection, whatever name was asked for.
  if (n >= kMinimumForFit)
    fits = frequency::score_fits(frequency::candidate_fits(ex.values, ex.pot, options.threshold), ex.values);
  const auto best = best_fit(fits);
  const Choice choice = choose(distribution, fits, best);
  // Keeps a reference to choice, which therefore has to be declared first and stay alive as long
  // as fit does.
  Fitted fit{choice, lambda, curve_periods(requested), {}};
  // Gives each curve period an empty interval, so that bounds can be indexed even when no
  // distribution is selected and the bootstrap is skipped.
  fit.bounds.resize(fit.curve_t.size());
  if (choice.selected)
    fit.bounds = frequency::bootstrap_bounds(*choice.selected, lambda, n, fit.curve_t, 0.9, kReplicates,
                                             bootstrap_seed(ex.values));

  std::vector<double> descending(ex.values);
  // The arguments are swapped to put the largest value first, the order that empirical_level and
  // observed_points take as ranks. ex.values keeps its own order for the output and the seed.
  std::sort(descending.begin(), descending.end(), [](double a, double b) { return cmp_f64(b, a) < 0; });
  std::vector<double> beyond;
  json::object rows = period_rows(fit, requested, descending, ex, record, beyond);
  json::array fit_rows;
  for (const auto& f : fits) fit_rows.push_back(frequency::fit_row(f, choice.selected, best));

  json::object o;
  const json::value* method = json::find(peaks, "method");
  o["method"] = method ? *method : json::value(options.method);
  o["distribution"] = choice.selected ? std::string(choice.selected->id()) : "empirical";
  o["distribution_label"] = choice.selected ? std::string(choice.selected->label()) : "Empirical";
  o["auto_selected"] = choice.by_aic && choice.selected.has_value();
  o["note"] = build_note({choice, fits, n, record, requested, beyond, ex.pot, peaks, options});
  o["extremes"] = numbers_json(ex.values);
  const json::value* years = json::find(peaks, "years");
  o["years"] = years ? *years : json::array{};
  const json::value* peak_dates = json::find(peaks, "peak_dates");
  o["peak_dates"] = peak_dates ? *peak_dates : json::array{};
  o["statistics"] = descriptive_panel(ex.values);
  o["return_periods"] = std::move(rows);
  o["beyond_record"] = numbers_json(beyond);
  o["fits"] = std::move(fit_rows);
  o["curve"] = fitted_curve(fit);
  o["observed_points"] = observed_points(descending, record);
  o["record_years"] = json::number(record);
  if (choice.selected) o["fitted_distribution"] = fitted_distribution(*choice.selected, fits);
  // Details of the extraction are copied only where it supplied them, so a key can be missing from
  // the panel.
  for (const char* key : {"n_events", "exceedances", "declustering", "min_completeness", "n_skipped_years", "skipped_years"})
    if (const json::value* v = json::find(peaks, key)) o[key] = *v;
  return o;
}

json::object frequency_analysis(std::span<const double> values) {
  // The percentiles are computed from a sorted copy, which leaves the caller's values untouched.
  return json::object{{"method", "empirical"},
                      {"percentiles", percentile_list(sorted_copy(values))},
                      {"descriptive", descriptive(values)}};
}

}  // namespace tolvane::statistics
