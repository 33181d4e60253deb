#include "services/scenario_extras/period.hpp"

#include "core/app_error.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <cstdio>

namespace tolvane::scenario_extras {

namespace {

using std::chrono::year_month_day;

// Digits only, between `min` and `max` of them.
std::optional<int> digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return std::nullopt;
  int out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

// YYYY-MM-DD with a four-digit year; one-digit months and days are read too. Impossible
// days (2001-02-30) are refused.
std::optional<year_month_day> read_ymd(std::string_view s) {
  const std::size_t first = s.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = s.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto y = digits(s.substr(0, first), 4, 4);
  const auto m = digits(s.substr(first + 1, second - first - 1), 1, 2);
  const auto d = digits(s.substr(second + 1), 1, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                           std::chrono::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

bool starts_character(unsigned char byte) { return (byte & 0xC0) != 0x80; }

const json::value* member(const json::value& parameters, std::string_view key) {
  return parameters.is_object() ? json::find(parameters.get_object(), key) : nullptr;
}

}  // namespace

std::optional<year_month_day> date(const json::value* value, std::string_view label) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = text::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  std::string_view read = text;
  if (read.size() > 10 && starts_character(static_cast<unsigned char>(read[10]))) read = read.substr(0, 10);
  if (auto day = read_ymd(read)) return day;
  throw AppError::bad_request("The " + std::string(label) + " date \u201c" + std::string(text) +
                              "\u201d isn't a date (YYYY-MM-DD).");
}

std::optional<Period> period_from(const json::value& parameters) {
  const auto start = date(member(parameters, "period_start"), "start");
  const auto end = date(member(parameters, "period_end"), "end");
  if (!start && !end) return std::nullopt;
  if (!start || !end) throw AppError::bad_request("Give the period both a start and an end date.");
  if (std::chrono::sys_days{*end} < std::chrono::sys_days{*start})
    throw AppError::bad_request("The period ends before it starts.");
  return Period{*start, *end};
}

std::string day_text(const year_month_day& day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return buf;
}

}  // namespace tolvane::scenario_extras
