/*
 * Compares how much of the model's run a gauge's old files cover with how much the new forcing
 * series cover, and words the sentence to confirm when the new series cover less. shorter_period
 * folds the new series into one span, then takes the change's sources in order and answers for the
 * first one that loses coverage. Spans are half-open and clipped to the run before they are
 * measured, so data outside the run counts for neither side.
 */
#include "services/data_pipeline/replaced_period.hpp"

#include "core/text.hpp"
#include "services/data_pipeline/continuity.hpp"

#include <algorithm>
#include <chrono>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

using tabular::DateTime;
using std::chrono::days;

struct Span {
  DateTime start;
  DateTime end;  // the instant after the last record's interval
};

std::chrono::nanoseconds covered(const Span& span, const SimulationWindow& window) {
  // A span that does not meet the window leaves `to` at or before `from`, which counts as zero,
  // not as a negative length.
  const DateTime from = std::max(span.start, window.start), to = std::min(span.end, window.end);
  return to > from ? to - from : std::chrono::nanoseconds(0);
}

// From the first valued point of the series to the step after their last.
std::optional<Span> new_span(const std::vector<const Series*>& forcing, std::string_view timestep) {
  // All series share one span, from the earliest valued point to the latest, so gaps between those
  // two points do not shorten it.
  std::optional<Span> out;
  for (const Series* s : forcing)
    for (const Point& p : s->points) {
      if (!p.value) continue;
      if (!out) out = Span{p.time, p.time};
      out->start = std::min(out->start, p.time);
      out->end = std::max(out->end, p.time);
    }
  // Makes the end exclusive: a daily series whose last value is at 2003-03-31 00:00 ends at
  // 2003-04-01 00:00.
  if (out) out->end += grid_step(timestep);
  return out;
}

std::optional<ForcingCoverage> file_coverage(const fs::path& model_dir, const std::string& name) {
  const auto text = utf8_file_text(model_dir / name);
  if (!text) return std::nullopt;
  return forcing_coverage(*text, model_dir, 1, model_dir);
}

std::string span_days_text(std::chrono::nanoseconds span) {
  const auto n = std::chrono::ceil<days>(span).count();
  return std::to_string(n) + (n == 1 ? " day" : " days");
}

// What the new file leaves uncovered of the part of the run the old data covered, as the
// sentence's second half says it.
std::string shortfall(const Span& fresh, const Span& old, const SimulationWindow& window) {
  // An exclusive end of 2003-04-01 00:00, less one second, gives the last covered day, 2003-03-31.
  const auto day_before = [](DateTime t) { return tabular::date_text(t - std::chrono::seconds(1)); };
  const DateTime old_from = std::max(old.start, window.start), old_to = std::min(old.end, window.end);
  std::vector<std::string> parts;
  if (fresh.start > old_from) {
    // Where the new file starts only after the old data ended, the gap stops at the old end.
    const DateTime gap_end = std::min(fresh.start, old_to);
    parts.push_back("starts " + tabular::date_text(fresh.start) + ", so Raven would not start: it would have no forcing from " +
                    tabular::date_text(old_from) + " to " + day_before(gap_end) + " (" + span_days_text(gap_end - old_from) +
                    ")");
  }
  if (fresh.end < old_to) {
    const DateTime stop = std::max(fresh.end, old_from);
    // Raven refuses a run its forcing does not cover to the end, and simulates no day of it.
    parts.push_back("ends " + day_before(fresh.end) + ", so Raven would not start: it would have no forcing from " +
                    tabular::date_text(stop) + " to " + day_before(old_to) + " (" + span_days_text(old_to - stop) +
                    "), and the model's run ends on " + day_before(window.end));
  }
  // The caller asks only when coverage shrinks, so at least one part is present.
  return text::join(parts, "; it ");
}

}  // namespace

std::optional<std::string> shorter_period(const std::optional<SimulationWindow>& window, const GaugeChange& change,
                                          const fs::path& model_dir, const std::vector<const Series*>& forcing,
                                          std::string_view timestep) {
  if (!window) return std::nullopt;
  const auto fresh = new_span(forcing, timestep);
  if (!fresh) return std::nullopt;
  for (const SourceChange& source : change.sources) {
    if (!source.linked || source.dropped.empty()) continue;
    const auto coverage = file_coverage(model_dir, source.label);
    if (!coverage) continue;
    const Span old{coverage->start, coverage->end};
    // An old file without data in the run covers zero and is passed over here, so shortfall always
    // gets an old span that meets the window.
    if (covered(*fresh, *window) >= covered(old, *window)) continue;
    return source.label + " now covers " + tabular::date_text(coverage->start) + " to " +
           tabular::date_text(coverage->last_record()) + "; the new file " + shortfall(*fresh, old, *window) + ".";
  }
  return std::nullopt;
}

}  // namespace tolvane::data_pipeline
