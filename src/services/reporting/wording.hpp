#pragma once
// How a report words numbers and Raven's keywords for people: figures rounded to what they
// can tell, in plain decimals for every ordinary magnitude, and each keyword with a plain
// name beside it.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::reporting::wording {

// Three significant figures in plain decimals without trailing zeros ("0.357", "17.6",
// "0.64", "453", "12,300", "0.00187"), a minus sign (U+2212) for negatives, "—" for no finite number; scientific
// notation ("8.70×10⁻⁴") only below 0.001 or above 10,000,000, as every number of a report.
std::string number(double x);
// The same with its trailing zeros ("0.700", "1.00"): the scores of a table stand in one
// column or row, and "0.7" beside "0.701" reads as a score known less well.
std::string score(double x);
// The same with at most `decimals` places ("0.36" for 0.357 and 2).
std::string fixed(double x, int decimals);
// "+12.9 %", "−3.1 %", "±0.0 %", "+44,312.5 %" (a no-break space before the sign); "—" for
// no finite number.
std::string change_percent(double percent);
// "1,096": a count with thousands separated.
std::string count(std::size_t n);
// A whole number of days and, from a year on, the years: "731 days (2.0 years)".
std::string days(double days);

// Counts of the run's records, named by the model's time step in minutes: days for a daily
// model (or a step not known), else "45,072 hourly steps", "28,800 15-minute steps",
// "1 3-hourly step"; with the days those steps fall on, a sentence says them too ("45,072
// hourly steps on 1,880 days"). The head of a column of such counts: "Days", "Hourly steps".
std::string records(std::size_t n, std::optional<long> step_minutes, std::optional<std::size_t> days = std::nullopt);
std::string records_head(std::optional<long> step_minutes);
// The same beside a figure: "7,139 d" for days.
std::string records_short(std::size_t n, std::optional<long> step_minutes);
// How a figure of the run's records goes through time, by the same rule: "day by day" for a
// daily model (or a step not known), "hour by hour", else "in 15-minute steps", "in 3-hourly
// steps". A record of each step ("the daily median"): "daily", "hourly", "15-minute".
std::string step_by_step(std::optional<long> step_minutes);
std::string each_step(std::optional<long> step_minutes);

// The plain name of a Raven keyword (":Routing"'s ROUTE_TRI_CONVOLUTION: "triangular unit
// hydrograph"); none for a keyword without one here.
std::optional<std::string_view> plain_name(std::string_view keyword);
// "ROUTE_TRI_CONVOLUTION (triangular unit hydrograph)"; the keyword alone without one.
std::string with_plain_name(std::string_view keyword);

// A fit score's name as a table shows it, with its unit: "log NSE" for LOG_NSE, "R²" for
// R2, "Peak flow error (%)" for PEAK_ERROR, "RMSE (m³/s)"; the key itself for any other.
std::string score_label(std::string_view key);

// The rating of an NSE (Moriasi et al. 2007 for monthly flow): "very good" from 0.75,
// "good" from 0.65, "satisfactory" from 0.5, else "unsatisfactory".
std::string_view nse_rating(double nse);

}  // namespace tolvane::reporting::wording
