#pragma once
// The simulation period a scenario asks for: two calendar days, both simulated in full,
// and the primary .rvi rewritten to simulate them.
#include "core/json.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_changes::period {

struct Period {
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;  // not before start
  bool operator==(const Period&) const = default;
};

// One period day: nothing when the value is absent, not a text or blank; else the trimmed
// text read as YYYY-MM-DD (a longer text is read by its first ten bytes, so a date with a
// time of day reads as its date). Throws BadRequest "The {label} date “{text}” isn't a
// date (YYYY-MM-DD)." for anything else; `label` is "start" or "end".
std::optional<std::chrono::year_month_day> date(const json::value* value, std::string_view label);

// The period of "period_start" and "period_end": nothing when neither is given. Throws
// BadRequest when a day isn't a date, when only one is given, or when the period ends
// before it starts.
std::optional<Period> period_from(const json::value& parameters);

// Throws BadRequest naming the forcing's span when the model's forcing doesn't cover the
// period's days in full; nothing when it does, or when the forcing's span can't be read.
void check_forcing(const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                   std::chrono::year_month_day start, std::chrono::year_month_day end);

// Rewrites the primary .rvi's :StartDate, :EndDate and :Duration lines for a simulation
// from the start day through the end day, after checking that the forcing covers them;
// answers "period {start} to {end}". Throws NotFound "No .rvi file found", BadRequest
// when the forcing doesn't cover the period or the .rvi has no :StartDate, Io.
std::string apply_period(files::Env& env, const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                         std::chrono::year_month_day start, std::chrono::year_month_day end);

}  // namespace tolvane::model_changes::period
