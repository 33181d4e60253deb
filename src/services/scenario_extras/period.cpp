/*
 * Turns the "period_start" and "period_end" fields of a scenario's parameters into a checked pair
 * of dates. Absent, non-text and blank fields count as not given, so the pair comes out whole, is
 * missing altogether or is refused.
 */
#include "services/scenario_extras/period.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/tabular/datetime.hpp"

namespace tolvane::scenario_extras {

namespace {

using std::chrono::year_month_day;

const json::value* member(const json::value& parameters, std::string_view key) {
  return parameters.is_object() ? json::find(parameters.get_object(), key) : nullptr;
}

}  // namespace

std::optional<year_month_day> date(const json::value* value, std::string_view label) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = text::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  if (auto day = tabular::parse_date(text)) return day;
  throw AppError::bad_request("The " + std::string(label) + " date \u201c" + std::string(text) +
                              "\u201d isn't a date (YYYY-MM-DD).");
}

std::optional<Period> period_from(const json::value& parameters) {
  // The start is read first, so when both texts are unreadable the error names the start.
  const auto start = date(member(parameters, "period_start"), "start");
  const auto end = date(member(parameters, "period_end"), "end");
  if (!start && !end) return std::nullopt;
  if (!start || !end) throw AppError::bad_request("Give the period both a start and an end date.");
  // Equal dates pass: 2001-01-01 to 2001-01-01 is a period of one day.
  if (std::chrono::sys_days{*end} < std::chrono::sys_days{*start})
    throw AppError::bad_request("The period ends before it starts.");
  return Period{*start, *end};
}


}  // namespace tolvane::scenario_extras
