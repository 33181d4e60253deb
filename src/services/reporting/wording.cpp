/*
 * Turns numbers, time steps and model keywords into the words and figures a report prints. The
 * functions keep no state between calls. Those that take a floating-point figure print a dash for
 * NaN or infinity, apart from the rating, and format the magnitude before adding the sign. The
 * wording of time steps rests on one adjective, whose empty form means daily. Keywords are looked
 * up in a fixed table first, then read by their pattern, and are printed unchanged when neither
 * gives a name.
 */
#include "services/reporting/wording.hpp"

#include "services/report_documents/document.hpp"
#include "core/integer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvane::reporting::wording {

namespace {

constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kDash = "\u2014";

}  // namespace

namespace {

// Three significant figures, never fewer than the whole part's digits; without the trailing
// zeros when `trim`.
std::string significant(double x, bool trim) {
  if (!std::isfinite(x)) return std::string(kDash);
  const double m = std::fabs(x);
  // Zero has to leave here, since its logarithm below is minus infinity. "0.00" is its untrimmed
  // form with three figures.
  if (m == 0) return trim ? "0" : "0.00";
  if (report_documents::needs_scientific(m)) return report_documents::scientific(x, 3, trim);
  const int magnitude = static_cast<int>(std::floor(std::log10(m)));
  // The power of ten of the first digit sets the decimals: 0.0456 has magnitude -2 and gets 4,
  // 12.3 has 1 and gets 1. From 100 up it is 0, so 12345 keeps its whole part.
  const int decimals = std::max(0, 2 - magnitude);
  // Rounds halves away from zero before formatting, which alone would take an exact half to the
  // even digit: 1.125 becomes 1.13, not 1.12.
  const double rounded = std::round(m * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  std::string digits = fmt::format("{:.{}f}", rounded, decimals);
  // Without the test for a point, trimming would eat the zeros of a whole number and turn 1200
  // into 12.
  if (trim && digits.find('.') != std::string::npos) {
    digits.erase(digits.find_last_not_of('0') + 1);
    // "1.00" has become "1." by now, so the point goes too.
    if (digits.back() == '.') digits.pop_back();
  }
  return report_documents::with_sign(x, report_documents::grouped(digits));
}

}  // namespace

// Trailing zeros tell nothing a reader needs in a sentence: "0.64", not "0.640"; "1", not "1.00".
std::string number(double x) { return significant(x, true); }

// Keeps the trailing zeros, so 0.64 prints as 0.640.
std::string score(double x) { return significant(x, false); }

// Takes a set number of decimals whatever the size of the value, unlike number() and score(),
// which follow its magnitude.
std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) return std::string(kDash);
  return report_documents::with_sign(x, report_documents::grouped(fmt::format("{:.{}f}", std::fabs(x), decimals)));
}

std::string change_percent(double percent) {
  if (!std::isfinite(percent)) return std::string(kDash);
  // A no-break space: the sign stays with its number on every line and in every cell.
  const auto magnitude = report_documents::grouped(fmt::format("{:.1f}", std::fabs(percent)));
  // The test is on the printed digits, not on the value, so that a change such as -0.04, which
  // rounds to 0.0, does not carry a plus or minus of its own.
  if (magnitude == "0.0") return "\u00b10.0\u00a0%";
  return fmt::format("{}{}\u00a0%", percent > 0 ? "+" : kMinus, magnitude);
}

std::string count(std::size_t n) { return report_documents::grouped(std::to_string(n)); }

// The singular follows the rounded figure, so 0.6 gives "1 day". From 365 days on the length in
// years is added: 400 gives "400 days (1.1 years)".
std::string days(double d) {
  if (!std::isfinite(d)) return std::string(kDash);
  const auto whole = static_cast<long long>(std::llround(d));
  std::string out = fmt::format("{} {}", report_documents::grouped(std::to_string(whole)), whole == 1 ? "day" : "days");
  if (d >= 365) out += fmt::format(" ({:.1f} years)", d / 365.25);
  return out;
}

namespace {

// "hourly", "3-hourly", "15-minute", "2-day"; empty for a day.
std::string step_adjective(long minutes) {
  // A day must be tested before its multiples, or it would come out as "1-day"; callers read the
  // empty string as daily.
  if (minutes == 1440) return {};
  // The largest unit that divides the step evenly wins: 2880 gives "2-day", 180 gives "3-hourly",
  // and 90 stays "90-minute".
  if (minutes % 1440 == 0) return fmt::format("{}-day", minutes / 1440);
  if (minutes == 60) return "hourly";
  if (minutes % 60 == 0) return fmt::format("{}-hourly", minutes / 60);
  return fmt::format("{}-minute", minutes);
}

// A missing, zero or negative step also gives the empty adjective, so the callers word it as
// daily.
std::string step_adjective(std::optional<long> minutes) {
  return minutes && *minutes > 0 ? step_adjective(*minutes) : std::string();
}

}  // namespace

// For example, 48 records at 60 minutes on 2 days give "48 hourly steps on 2 days". For a daily
// step the count is itself in days, and `days` is ignored.
std::string records(std::size_t n, std::optional<long> step_minutes, std::optional<std::size_t> days) {
  const std::string adjective = step_adjective(step_minutes);
  if (adjective.empty()) return fmt::format("{} {}", count(n), n == 1 ? "day" : "days");
  // An adjective that is not empty means step_minutes holds a positive value, which is what allows
  // it to be dereferenced below.
  std::string out = fmt::format("{} {} {}", count(n), adjective, n == 1 ? "step" : "steps");
  // Steps of a day or more each fill their days: only shorter ones share them.
  if (days && *step_minutes < 1440) out += fmt::format(" on {} {}", count(*days), *days == 1 ? "day" : "days");
  return out;
}

// Shortens the daily form alone, 365 to "365 d"; other steps keep the full wording, without the
// days they fall on.
std::string records_short(std::size_t n, std::optional<long> step_minutes) {
  return step_adjective(step_minutes).empty() ? count(n) + " d" : records(n, step_minutes);
}

// "hourly" has a phrase of its own; the other adjectives go into a common pattern, such as "in
// 3-hourly steps".
std::string step_by_step(std::optional<long> step_minutes) {
  const std::string adjective = step_adjective(step_minutes);
  if (adjective.empty()) return "day by day";
  if (adjective == "hourly") return "hour by hour";
  return fmt::format("in {} steps", adjective);
}

std::string each_step(std::optional<long> step_minutes) {
  const std::string adjective = step_adjective(step_minutes);
  return adjective.empty() ? "daily" : adjective;
}

std::string records_head(std::optional<long> step_minutes) {
  std::string adjective = step_adjective(step_minutes);
  if (adjective.empty()) return "Days";
  // An adjective may begin with a digit, as in "15-minute", which has no capital and is left as it
  // is.
  if (adjective[0] >= 'a' && adjective[0] <= 'z') adjective[0] = static_cast<char>(adjective[0] - 'a' + 'A');
  return adjective + " steps";
}

namespace {

// Keys are matched whole and by case, and the first match wins, so a repeated key further down
// would have no effect. Several keys may share one text, as the two spellings SNOBAL_CEMA_NIEGE
// and SNOBAL_CEMA_NEIGE do.
constexpr std::pair<std::string_view, std::string_view> kPlainNames[] = {
    // channel and catchment routing
    {"ROUTE_NONE", "no routing"},
    {"ROUTE_DIFFUSIVE_WAVE", "diffusive wave"},
    {"ROUTE_HYDROLOGIC", "level-pool storage routing"},
    {"ROUTE_PLUG_FLOW", "plug flow"},
    {"ROUTE_MUSKINGUM", "Muskingum"},
    {"ROUTE_MUSKINGUM_CUNGE", "Muskingum–Cunge"},
    {"ROUTE_STORAGE_COEFF", "storage coefficient"},
    {"ROUTE_TRI_CONVOLUTION", "triangular unit hydrograph"},
    {"ROUTE_GAMMA_CONVOLUTION", "gamma unit hydrograph"},
    {"ROUTE_RESERVOIR_SERIES", "series of linear reservoirs"},
    {"ROUTE_DUMP", "straight to the outlet"},
    {"ROUTE_EXPONENTIAL", "exponential unit hydrograph"},
    {"TRIANGULAR_UH", "triangular unit hydrograph"},
    {"GAMMA_UH", "gamma unit hydrograph"},
    {"EXPONENTIAL_UH", "exponential unit hydrograph"},
    {"DUMP", "straight to the channel"},
    {"RESERVOIR_SERIES", "series of linear reservoirs"},
    {"DELAYED_FIRST_ORDER", "delayed first-order store"},
    // potential evapotranspiration
    {"PET_HARGREAVES_1985", "Hargreaves 1985, from air temperature"},
    {"PET_HARGREAVES", "Hargreaves, from air temperature"},
    {"PET_HAMON", "Hamon, from temperature and day length"},
    {"PET_HAMON_1961", "Hamon 1961, from temperature and day length"},
    {"PET_PRIESTLEY_TAYLOR", "Priestley–Taylor, from radiation"},
    {"PET_PENMAN_MONTEITH", "Penman–Monteith"},
    {"PET_PENMAN_COMBINATION", "Penman combination"},
    {"PET_FROMMONTHLY", "from monthly averages"},
    {"PET_MONTHLY_FACTOR", "monthly factors"},
    {"PET_DATA", "from the forcing data"},
    {"PET_CONSTANT", "constant"},
    {"PET_OUDIN", "Oudin, from temperature"},
    {"PET_TURC_1961", "Turc 1961"},
    {"PET_MAKKINK_1957", "Makkink 1957"},
    {"PET_BLENDED", "blend of methods"},
    {"PET_LINACRE", "Linacre"},
    {"PET_GRANGER", "Granger"},
    {"PET_SHUTTLEWORTH_WALLACE", "Shuttleworth–Wallace"},
    // rain and snow
    {"RAINSNOW_DINGMAN", "Dingman, by temperature"},
    {"RAINSNOW_HBV", "HBV, over a temperature range"},
    {"RAINSNOW_UBCWM", "UBC watershed model"},
    {"RAINSNOW_DATA", "from the forcing data"},
    {"RAINSNOW_HSPF", "HSPF"},
    {"RAINSNOW_BRAKENSIEK", "Brakensiek"},
    {"RAINSNOW_HARDER", "Harder"},
    {"RAINSNOW_THRESHOLD", "temperature threshold"},
    // soil models
    {"SOIL_ONE_LAYER", "one soil layer"},
    {"SOIL_TWO_LAYER", "two soil layers"},
    {"SOIL_MULTILAYER", "several soil layers"},
    // process algorithms
    {"PRECIP_RAVEN", "rain and snow to the surface"},
    {"RAVEN_DEFAULT", "Raven's default"},
    {"INF_HBV", "HBV infiltration"},
    {"INF_GREEN_AMPT", "Green–Ampt infiltration"},
    {"INF_SCS", "SCS curve number"},
    {"INF_RATIONAL", "rational method"},
    {"INF_VIC_ARNO", "VIC/ARNO infiltration"},
    {"INF_GR4J", "GR4J infiltration"},
    {"INF_UBC", "UBC infiltration"},
    {"INF_HMETS", "HMETS infiltration"},
    {"PERC_GAWSER", "GAWSER percolation"},
    {"PERC_LINEAR", "linear percolation"},
    {"PERC_POWER_LAW", "power-law percolation"},
    {"PERC_CONSTANT", "constant percolation"},
    {"PERC_GR4J", "GR4J percolation"},
    {"PERC_GR4JEXCH", "GR4J groundwater exchange"},
    {"PERC_GR4JEXCH2", "GR4J groundwater exchange"},
    {"BASE_LINEAR", "linear reservoir"},
    {"BASE_LINEAR_ANALYTIC", "linear reservoir (exact)"},
    {"BASE_POWER_LAW", "power-law reservoir"},
    {"BASE_VIC", "VIC baseflow"},
    {"BASE_GR4J", "GR4J baseflow"},
    {"BASE_THRESH_POWER", "power law above a threshold"},
    {"BASE_CONSTANT", "constant baseflow"},
    {"BASE_TOPMODEL", "TOPMODEL baseflow"},
    {"SOILEVAP_HBV", "HBV soil evaporation"},
    {"SOILEVAP_VIC", "VIC soil evaporation"},
    {"SOILEVAP_TOPMODEL", "TOPMODEL soil evaporation"},
    {"SOILEVAP_LINEAR", "linear in soil moisture"},
    {"SOILEVAP_ROOT", "by root fraction"},
    {"SOILEVAP_GR4J", "GR4J soil evaporation"},
    {"SOILEVAP_SEQUEN", "layer after layer"},
    {"SOILEVAP_ALL", "at the full potential rate"},
    {"SOILEVAP_HYPR", "HYPR soil evaporation"},
    {"CRISE_HBV", "HBV capillary rise"},
    {"RISE_HBV", "HBV capillary rise"},
    {"GMELT_HBV", "HBV glacier melt"},
    {"GRELEASE_HBV_EC", "HBV glacier release"},
    {"LAKE_EVAP_BASIC", "lake evaporation at the potential rate"},
    {"OPEN_WATER_EVAP", "open-water evaporation"},
    {"SNOBAL_CEMA_NIEGE", "CemaNeige snow balance"},
    {"SNOTEMP_NEWTONS", "snow temperature by Newton cooling"},
    {"POTMELT_DEGREE_DAY", "degree-day melt"},
    {"POTMELT_HBV", "HBV degree-day melt"},
    {"OROCORR_HBV", "HBV elevation correction"},
    {"OROCORR_SIMPLELAPSE", "simple lapse-rate correction"},
    {"INTERP_NEAREST_NEIGHBOR", "nearest station"},
    {"CLOUDCOV_NONE", "no cloud cover"},
    {"SNOBAL_SIMPLE_MELT", "simple melt"},
    {"SNOBAL_HBV", "HBV snow balance"},
    {"SNOBAL_UBCWM", "UBC snow balance"},
    {"SNOBAL_CEMA_NEIGE", "CemaNeige snow balance"},
    {"SNOBAL_HMETS", "HMETS snow balance"},
    {"MELT_HBV", "HBV degree-day melt"},
    {"MELT_DEGREE_DAY", "degree-day melt"},
    {"FREEZE_DEGREE_DAY", "degree-day refreeze"},
    {"INTERFLOW_PRMS", "PRMS interflow"},
    {"CONVOL_GR4J_1", "GR4J unit hydrograph 1"},
    {"CONVOL_GR4J_2", "GR4J unit hydrograph 2"},
    {"CANEVP_RUTTER", "Rutter canopy evaporation"},
    {"CANEVP_MAXIMUM", "canopy evaporation at the potential rate"},
    {"CANEVP_ALL", "all canopy water evaporates"},
    {"LAKEREL_LINEAR", "linear lake release"},
    {"GLACMELT_DEGREE_DAY", "degree-day glacier melt"},
    {"GLACREL_HBV", "HBV glacier release"},
    {"ABST_PERCENTAGE", "a share of rainfall"},
    {"ABST_FILL", "fills the depressions first"},
    {"DEPOVF_THRESHOLD", "overflow above a threshold"},
    // stores
    {"ATMOS_PRECIP", "precipitation"},
    {"ATMOSPHERE", "atmosphere"},
    {"PONDED_WATER", "ponded water"},
    {"SURFACE_WATER", "surface water"},
    {"FAST_RESERVOIR", "fast reservoir"},
    {"SLOW_RESERVOIR", "slow reservoir"},
    {"SNOW", "snow pack"},
    {"SNOW_LIQ", "liquid water in the snow pack"},
    {"CANOPY", "canopy"},
    {"CANOPY_SNOW", "snow on the canopy"},
    {"GLACIER", "glacier"},
    {"GLACIER_ICE", "glacier ice"},
    {"DEPRESSION", "depression storage"},
    {"LAKE_STORAGE", "lake"},
    {"GROUNDWATER", "groundwater"},
    {"MULTIPLE", "several stores"},
    {"TOPSOIL", "top soil"},
};

// "CapillaryRise" -> "capillary rise": a process name's words.
std::optional<std::string> camel_words(std::string_view keyword) {
  if (keyword.empty() || keyword.front() < 'A' || keyword.front() > 'Z') return std::nullopt;
  std::string out;
  for (const char c : keyword) {
    // A digit, underscore or bracket shows that the keyword is not made of joined words, so the
    // whole reading is given up rather than returned in part.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    if (c >= 'A' && c <= 'Z') {
      // Each capital starts a word; the first one gets no space before it.
      if (!out.empty()) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  // An upper-case keyword ("SNOW") is no process name, and one word ("Baseflow") is plain
  // already.
  if (out.find(' ') == std::string::npos) return std::nullopt;
  return out;
}

}  // namespace

// The view returned points into the constant table, so it stays valid after the call.
std::optional<std::string_view> plain_name(std::string_view keyword) {
  for (const auto& [key, name] : kPlainNames)
    if (key == keyword) return name;
  return std::nullopt;
}

// Tries the exact name first, then a numbered store, then joined words. The keyword itself stays
// in front in each case, so the reader can still find it in the model's files.
std::string with_plain_name(std::string_view keyword) {
  if (const auto name = plain_name(keyword)) return fmt::format("{} ({})", keyword, *name);
  // A layered store: "SOIL[0]" is the first soil layer.
  const auto open = keyword.find('[');
  if (open != std::string_view::npos && keyword.ends_with(']')) {
    const auto base = keyword.substr(0, open);
    // Drops both brackets: "SOIL[12]" has 8 characters with the bracket at 4, so 2 characters are
    // taken from position 5. The closing bracket comes after the opening one, so the length cannot
    // fall below zero.
    const auto index = keyword.substr(open + 1, keyword.size() - open - 2);
    // Text that is no integer gets no layer name. The largest int is refused because adding 1 to
    // it would overflow.
    if (const auto index_number = integer::parse<int>(index);
        index_number && *index_number < std::numeric_limits<int>::max()) {
      // Indexes count from 0 and the printed layers from 1, so "SOIL[2]" is soil layer 3.
      const int layer = *index_number + 1;
      if (base == "SOIL") return fmt::format("{} (soil layer {})", keyword, layer);
      if (base == "CONVOLUTION") return fmt::format("{} (routing store {})", keyword, layer);
      if (base == "AQUIFER") return fmt::format("{} (aquifer {})", keyword, layer);
    }
  }
  // An indexed keyword with another base also arrives here; its bracket makes camel_words refuse
  // it, and it is returned as it came.
  if (const auto words = camel_words(keyword)) return fmt::format("{} ({})", keyword, *words);
  return std::string(keyword);
}

// Each bound belongs to the better class, so exactly 0.5 is satisfactory. The tests must run from
// the highest down, since each relies on the ones before it having failed.
std::string_view nse_rating(double nse) {
  if (nse >= 0.75) return "very good";
  if (nse >= 0.65) return "good";
  if (nse >= 0.5) return "satisfactory";
  return "unsatisfactory";
}

// Adds the unit where the score has one. A key without a label is shown as it is, so a new metric
// still gets a heading.
std::string score_label(std::string_view key) {
  struct Label {
    std::string_view key, label;
  };
  static constexpr Label kLabels[] = {
      {"NSE", "NSE"},
      {"LOG_NSE", "log NSE"},
      {"KGE", "KGE"},
      {"PBIAS", "PBIAS (%)"},
      {"R2", "R\u00b2"},
      {"RMSE", "RMSE (m\u00b3/s)"},
      {"PEAK_ERROR", "Peak flow error (%)"},
      {"VOLUME_ERROR", "Volume error (%)"},
  };
  for (const auto& l : kLabels)
    if (l.key == key) return std::string(l.label);
  return std::string(key);
}

}  // namespace tolvane::reporting::wording
