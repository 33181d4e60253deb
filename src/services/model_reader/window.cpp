/*
 * Works out when a simulation starts and ends from its .rvi lines. A bare text and a whole model
 * both feed their lines, one at a time, into the same small state, and the window is computed only
 * once the last line is in. A duration becomes an end through the date arithmetic at the bottom,
 * which gives nothing where the result would overflow.
 */
#include "services/model_reader/window.hpp"

#include "core/text.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/raven_text/raven_text.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::model_reader {

namespace {

// "1.0" days, or "01:00:00" as hours, minutes and seconds; 1 for anything else.
double time_step_days(const std::vector<std::string_view>& args) {
  if (args.empty()) return 1;
  if (auto days = raven_text::parse_number(args.front())) return *days;
  std::vector<double> parts;
  std::string_view rest = args.front();
  for (;;) {
    const auto colon = rest.find(':');
    // A piece that is no number is left out, so "01:xx:00" yields two parts and the step falls
    // back to 1.
    if (auto n = raven_text::parse_number(rest.substr(0, colon))) parts.push_back(*n);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // "06:00:00" gives 21600 / 86400 = 0.25 days.
  return parts.size() == 3 ? (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400 : 1;
}

// A date and, when given, its time of day: Raven reads the two words after the command.
std::optional<tabular::DateTime> date_time(const std::vector<std::string_view>& args) {
  if (args.empty()) return std::nullopt;
  std::string text(args[0]);
  if (args.size() > 1) text += " " + std::string(args[1]);
  return tabular::parse_datetime(text);
}

// Feeds the .rvi's lines in Raven's order; the last line of each command counts.
class WindowReading {
 public:
  void feed(std::string_view code, LinePlace place) {
    const auto words = raven_words(code);
    // Taking the arguments from begin() + 1 needs at least one word.
    if (words.empty()) return;
    const std::vector<std::string_view> args(words.begin() + 1, words.end());
    if (words.front() == ":StartDate") {
      // A :StartDate that does not read clears an earlier good one.
      start_ = date_time(args);
      start_line_ = place;
    } else if (words.front() == ":EndDate") {
      // The whole End is replaced, so nothing of an earlier :EndDate or :Duration survives to
      // compete with this one.
      end_ = End{date_time(args), std::nullopt, place};
    } else if (words.front() == ":Duration") {
      end_ = End{std::nullopt, args.empty() ? std::nullopt : raven_text::parse_number(args.front()), place};
    } else if (words.front() == ":TimeStep") {
      time_step_ = time_step_days(args);
    }
  }

  std::optional<SimulationWindow> window() const {
    if (!start_) return std::nullopt;
    // The end is a placeholder until one of the branches below sets it.
    SimulationWindow w{*start_, *start_, kDefaultDays, time_step_, start_line_, SimulationWindow::EndBy::Default,
                       std::nullopt};
    if (end_) {
      w.end_line = end_->place;
      w.end_by = end_->date ? SimulationWindow::EndBy::EndDate : SimulationWindow::EndBy::Duration;
      // An unreadable deciding command does not fall back to 365 days.
      if (!end_->date && !end_->days) return std::nullopt;
      if (end_->date) {
        // The end stays as written: days and back could lose a second of it.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(*end_->date - *start_);
        // Checked after flooring: an end 0.5 s after the start counts as 0 s and gives no window.
        if (seconds.count() <= 0) return std::nullopt;
        w.duration_days = static_cast<double>(seconds.count()) / 86400;
        w.end = *start_ + seconds;
        return w;
      }
      w.duration_days = *end_->days;
    }
    // Written as a negation so that NaN is refused too.
    if (!(w.duration_days > 0)) return std::nullopt;
    const auto end = add_days(*start_, w.duration_days);
    // Seconds are truncated, so 0.000005 days (0.432 s) would end at the start itself.
    if (!end || *end <= *start_) return std::nullopt;
    w.end = *end;
    return w;
  }

 private:
  // Raven's length without :EndDate or :Duration.
  static constexpr double kDefaultDays = 365;
  // At most one of `date` and `days` is set; neither is when the command did not read.
  struct End {
    std::optional<tabular::DateTime> date;
    std::optional<double> days;
    LinePlace place;
  };
  std::optional<tabular::DateTime> start_;
  LinePlace start_line_;
  std::optional<End> end_;
  double time_step_ = 1;
};

}  // namespace

std::optional<SimulationWindow> simulation_window(std::string_view rvi_lines) {
  WindowReading reading;
  std::size_t number = 0;
  // The number goes up before the line is looked at, so lines without a command count too.
  for (const std::string_view line : text::split_lines(rvi_lines))
    reading.feed(raven_text::strip_comment(line), LinePlace{0, ++number});
  return reading.window();
}

std::optional<SimulationWindow> simulation_window(const Model& model) {
  WindowReading reading;
  for_each_raven_line(model, Kind::Rvi, [&](const RavenLine& line) {
    reading.feed(line.code, LinePlace{line.file, line.number});
    return true;
  });
  return reading.window();
}

std::optional<tabular::DateTime> add_days(tabular::DateTime t, double days) {
  const double seconds = days * 86400;
  // Has to come before add_seconds, which gives nothing for NaN.
  if (std::isnan(seconds)) return t;
  return add_seconds(t, seconds);
}

std::optional<tabular::DateTime> add_seconds(tabular::DateTime t, double seconds) {
  // Beyond this no whole number of nanoseconds fits 64 bits, whatever the start.
  constexpr double kLimit = 9.3e9;
  // The negated test also stops NaN, and it keeps the cast below within 64 bits, outside which the
  // conversion is undefined.
  if (!(std::abs(seconds) < kLimit)) return std::nullopt;
  std::int64_t ns = 0, sum = 0;
  // The limit is a coarse gate: 9.25e9 s passes it, but 9.25e18 ns exceeds the 64-bit maximum of
  // about 9.22e18 and the multiplication catches it. The sum has its own check because a span that
  // fits can still overflow once the start is added.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(seconds), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(t.time_since_epoch().count(), ns, &sum))
    return std::nullopt;
  return tabular::DateTime{std::chrono::nanoseconds{sum}};
}

}  // namespace tolvane::model_reader
