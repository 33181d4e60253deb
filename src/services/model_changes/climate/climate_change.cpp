// Reading a scenario's climate change from its parameters, and the limits it must keep.
#include "services/model_changes/climate/climate.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/model_changes/climate/forcing_number.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace tolvane::model_changes::climate {

namespace {

// A JSON number passes only when finite, and a string goes through forcing_number, which refuses
// "nan" and "inf", so a value returned here is finite. Monthly entries are trimmed first; the text
// of a single key is handed on as written.
std::optional<double> number_from(const json::value& v, bool trim_text) {
  if (auto n = json::as_number(v)) return std::isfinite(*n) ? n : std::nullopt;
  if (!v.is_string()) return std::nullopt;
  std::string_view text = v.get_string();
  if (trim_text) text = text::trim(text);
  return forcing_number(text);
}

// An absent key and an unreadable value both give none. A caller that must tell them apart looks
// the key up itself, as refuse_unread_climate_fields does.
std::optional<double> key_number(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  return v ? number_from(*v, false) : std::nullopt;
}

// All or nothing: 11 entries, or 12 with one unreadable, give none rather than a partly filled
// year.
std::optional<std::array<double, 12>> monthly(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  if (!v || !v->is_array() || v->get_array().size() != 12) return std::nullopt;
  std::array<double, 12> out{};
  for (std::size_t m = 0; m < 12; ++m) {
    auto n = number_from(v->get_array()[m], true);
    if (!n) return std::nullopt;
    out[m] = *n;
  }
  return out;
}

// Indexed like the monthly arrays, with January at 0.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

// The value as the scenario reads it, or every month's when its monthly form is given.
struct Given {
  std::optional<std::array<double, 12>> months;
  std::optional<double> value;
};

// The refusal receives the offending value's text, followed by the month when there is one: slot 2
// adds " in March". The first month out of range throws, and when neither form was read nothing is
// checked.
void check_range(const Given& given, double low, double high, const std::function<std::string(std::string)>& refusal) {
  auto check = [&](double v, std::string where) {
    // Both limits are themselves allowed. The negated test would also refuse a NaN, which v < low
    // || v > high would let through.
    if (!(v >= low && v <= high)) throw AppError::bad_request(refusal(raven_text::format_value(v) + where));
  };
  // The monthly form wins, as in climate_change_from, so a single value given beside it is not
  // checked because it is not used.
  if (given.months) {
    for (std::size_t m = 0; m < 12; ++m) check((*given.months)[m], " in " + std::string(kMonths[m]));
  } else if (given.value) {
    check(*given.value, "");
  }
}

}  // namespace

// Fields that cannot be read count as absent here and pass; refusing those is the work of
// refuse_unread_climate_fields.
void check_climate_limits(const json::value& parameters) {
  if (!parameters.is_object()) return;
  const json::object& p = parameters.get_object();
  const std::string most_change = raven_text::format_value(kMostTemperatureChange);
  const std::string most_factor = raven_text::format_value(kMostFactor);
  check_range({monthly(p, "monthly_temperature_delta"), key_number(p, "temperature_delta")},
              -kMostTemperatureChange, kMostTemperatureChange, [&](std::string given) {
                return "Temperature changes should be between \u2212" + most_change + " \u00b0C and +" + most_change +
                       " \u00b0C (this scenario asks " + given + ").";
              });
  check_range({monthly(p, "monthly_precipitation_factor"), key_number(p, "precipitation_factor")},
              0, kMostFactor, [&](std::string given) {
                return "Precipitation factors should be between 0 and " + most_factor + " (this scenario asks " +
                       given + "); a negative factor would mean less than no precipitation.";
              });
  check_range({std::nullopt, key_number(p, "pet_factor")}, 0, kMostFactor, [&](std::string given) {
    return "Evaporation factors should be between 0 and " + most_factor + " (this scenario asks " + given + ").";
  });
}

// Without this check an unreadable field would be dropped quietly: climate_change_from would meet
// a list of 11 temperatures by falling back to temperature_delta, or to 0.
void refuse_unread_climate_fields(const json::value& parameters) {
  if (!parameters.is_object()) return;
  const json::object& p = parameters.get_object();
  for (const std::string_view key : {"temperature_delta", "precipitation_factor", "pet_factor"})
    if (const json::value* v = json::find(p, key); v && !key_number(p, key))
      throw AppError::bad_request(std::string(key) + " is " + json::write_compact(*v) + ", not a number.");
  for (const std::string_view key : {"monthly_temperature_delta", "monthly_precipitation_factor"})
    if (const json::value* v = json::find(p, key); v && !monthly(p, key))
      throw AppError::bad_request(std::string(key) + " is read as 12 numbers, January first; " +
                                  json::write_compact(*v) + " is not.");
  if (const json::value* v = json::find(p, "shift_temperature_normals"); v && !v->is_bool())
    throw AppError::bad_request("shift_temperature_normals is " + json::write_compact(*v) + ": it is true or false.");
}

// A count added to ClimateCounts must be summed here too, or totals over several files lose it.
ClimateCounts& ClimateCounts::operator+=(const ClimateCounts& o) {
  adjusted += o.adjusted;
  undated += o.undated;
  normals_shifted += o.normals_shifted;
  normals_unchanged += o.normals_unchanged;
  return *this;
}

// Does not throw for a missing or unreadable field but takes its default, and applies no upper
// limit; the two checks above do the refusing.
ClimateChange climate_change_from(const json::value& parameters) {
  static const json::object kEmpty;
  const json::object& p = parameters.is_object() ? parameters.get_object() : kEmpty;
  ClimateChange c;
  // The defaults leave values unchanged: add 0, multiply by 1. With neither list given, each array
  // holds one repeated value, so varies_by_month is false and the pass needs no dates.
  const double t = key_number(p, "temperature_delta").value_or(0);
  const double f = key_number(p, "precipitation_factor").value_or(1);
  if (auto months = monthly(p, "monthly_temperature_delta")) c.temperature = *months;
  else c.temperature.fill(t);
  if (auto months = monthly(p, "monthly_precipitation_factor")) {
    // Raising negatives to 0 also affects the yearly mean used for undated values: eleven months
    // of 1 and one of -0.5 average 11/12, not 10.5/12.
    for (std::size_t m = 0; m < 12; ++m) c.precipitation[m] = std::max((*months)[m], 0.0);
  } else {
    c.precipitation.fill(f);
  }
  c.pet_factor = std::max(key_number(p, "pet_factor").value_or(1), 0.0);
  if (const json::value* v = json::find(p, "shift_temperature_normals"); v && v->is_bool())
    c.shift_temperature_normals = v->get_bool();
  return c;
}

}  // namespace tolvane::model_changes::climate
