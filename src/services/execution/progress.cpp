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

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  line = line.substr(0, line.find('#'));
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t begin = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > begin) out.push_back(line.substr(begin, i - begin));
  }
  return out;
}

// "YYYY-MM-DD" and an optional time of day.
std::optional<tabular::DateTime> date_of(const std::vector<std::string_view>& w) {
  if (w.size() < 2) return std::nullopt;
  std::string text(w[1]);
  if (w.size() >= 3 && w[2].find(':') != std::string_view::npos) text += " " + std::string(w[2]);
  return tabular::parse_datetime(text);
}

std::optional<double> days_of(const std::vector<std::string_view>& w) {
  if (w.size() < 2) return std::nullopt;
  const auto d = decimal::parse(w[1], {.finite_only = true});
  if (!d || *d <= 0.0) return std::nullopt;
  return d;
}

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

std::optional<SimulatedWindow> simulated_window(std::string_view rvi_text) {
  // The last :EndDate or :Duration counts; plain values keep the compiler's flow analysis simple.
  enum class EndBy { Nothing, Date, Days } end_by = EndBy::Nothing;
  tabular::DateTime start{}, end{};
  bool has_start = false;
  double days = 0.0;
  for (std::string_view line : text::split_lines(rvi_text)) {
    auto w = words(line);
    if (!w.empty() && w[0] == ":StartDate") {
      auto d = date_of(w);
      has_start = d.has_value();
      if (d) start = *d;
    } else if (!w.empty() && w[0] == ":EndDate") {
      auto d = date_of(w);
      end_by = d ? EndBy::Date : EndBy::Nothing;
      if (d) end = *d;
    } else if (!w.empty() && w[0] == ":Duration") {
      auto n = days_of(w);
      end_by = n ? EndBy::Days : EndBy::Nothing;
      if (n) days = *n;
    }
  }
  if (!has_start || end_by == EndBy::Nothing) return std::nullopt;
  if (end_by == EndBy::Days)
    end = start + std::chrono::duration_cast<tabular::DateTime::duration>(std::chrono::duration<double, std::ratio<86400>>(days));
  if (end <= start) return std::nullopt;
  return SimulatedWindow{start, end};
}

double progress_after(double progress, std::string_view line, const std::optional<SimulatedWindow>& window) {
  if (mentions_end_of_simulation(line)) return std::max(progress, kEnd);
  if (!window) return progress < kLinesCap ? std::min(progress + kLineStep, kLinesCap) : progress;
  auto date = progress_date(line);
  if (!date) return progress;
  const double share = std::chrono::duration<double>(*date - window->start).count() /
                       std::chrono::duration<double>(window->end - window->start).count();
  return std::max(progress, kStart + kSimulated * std::clamp(share, 0.0, 1.0));
}

}  // namespace tolvane::execution
