#pragma once
// Model time: instants to the second, as Raven's dates and time steps need them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace stand_in {

using Instant = std::chrono::sys_seconds;
using Span = std::chrono::seconds;

// "2000-01-01" with an optional time "0:00:00" / "00:00:00.00".
std::optional<Instant> parse_instant(std::string_view date, std::string_view time = {});
// A time step or duration in days ("1.0", "0.25") or as "hh:mm:ss".
std::optional<Span> parse_span(std::string_view text);

std::string date_text(Instant t);  // 2000-01-01
std::string hour_text(Instant t);  // 00:00:00.00
double in_days(Span s);
bool first_of_month(Instant t);
unsigned month_of(Instant t);
double day_of_year(Instant t);

}  // namespace stand_in
