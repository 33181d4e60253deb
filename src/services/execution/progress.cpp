#include "services/execution/progress.hpp"

#include "core/text.hpp"
#include "core/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace tolvane::execution {

namespace {

constexpr double kStart = 0.05, kSimulated = 0.85, kLineStep = 0.01, kLinesCap = 0.9, kEnd = 0.95;

// Whether `line` holds `lower` (lower-case ASCII) in any case of its letters, without a
// lower-case copy of every line of a run.
bool holds_ignoring_case(std::string_view line, std::string_view lower) {
  auto lower_char = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(line.begin(), line.end(), lower.begin(), lower.end(),
                     [&](char a, char b) { return lower_char(a) == b; }) != line.end();
}

bool mentions_end_of_simulation(std::string_view line) {
  // Raven 4.12 ends a good run with "...Raven Simulation Complete:" on standard output;
  // older builds print "Successful Simulation".
  return holds_ignoring_case(line, "successful simulation") || holds_ignoring_case(line, "raven simulation complete");
}

// A progress line: the date alone on its line.
std::optional<tabular::DateTime> progress_date(std::string_view line) {
  auto trimmed = text::trim(line);
  if (trimmed.size() != 10 || trimmed[4] != '-' || trimmed[7] != '-') return std::nullopt;
  return tabular::parse_datetime(trimmed);
}

}  // namespace

double progress_after(double progress, std::string_view line, const std::optional<model_reader::SimulationWindow>& window) {
  if (mentions_end_of_simulation(line)) return std::max(progress, kEnd);
  if (!window) return progress < kLinesCap ? std::min(progress + kLineStep, kLinesCap) : progress;
  auto date = progress_date(line);
  if (!date) return progress;
  const double share = std::chrono::duration<double>(*date - window->start).count() /
                       std::chrono::duration<double>(window->end - window->start).count();
  return std::max(progress, kStart + kSimulated * std::clamp(share, 0.0, 1.0));
}

}  // namespace tolvane::execution
