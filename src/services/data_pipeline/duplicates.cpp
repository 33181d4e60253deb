/*
 * Reduces repeated time steps in a dataset to one point a step and reports what was found.
 * resolve_repeated_steps does the work: it rewrites the points of the series and leaves counts,
 * examples and the choice in dataset.repeated. check_repeated_steps and repeated_steps_json read
 * that record, so they have something to tell once it has run. Refusal is a separate step:
 * resolving with "refuse" still thins the series and adds a warning, and the check is what throws.
 */
#include "services/data_pipeline/duplicates.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

namespace tolvane::data_pipeline {
namespace {

constexpr std::size_t kStepsListed = 5;

// The shortest text that reads back as the value, with a decimal point as sources write it;
// the figure as the .rvt holds it where that is shorter (a converted 39 °F, 3.888888889).
std::string value_text(const std::optional<double>& v) {
  if (!v) return "no value";
  std::string s = fmt::format("{}", *v);
  if (std::string written = raven_text::format_value(*v); written.size() < s.size()) s = std::move(written);
  // A whole number such as 5 prints as "5" and becomes "5.0". The letters in the search keep the
  // suffix off exponents (1e+20) and off inf and nan, which both hold an n.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string times_text(std::size_t n) { return n == 2 ? "twice" : std::to_string(n) + " times"; }

}  // namespace

bool is_duplicate_choice(std::string_view text) { return text == "first" || text == "last" || text == "refuse"; }

void resolve_repeated_steps(Dataset& dataset, const std::string& choice) {
  RepeatedSteps& repeated = dataset.repeated;
  // Clears the record of an earlier run, so that calling again doesn't add to old counts.
  repeated = {};
  repeated.choice = choice;
  // Each disagreeing step's rows and its variables' values, across the series.
  std::map<tabular::DateTime, std::pair<std::size_t, std::vector<std::string>>> differing;
  std::map<tabular::DateTime, bool> steps;  // step -> whether its rows agree in every series
  for (Series& s : dataset.series) {
    std::vector<Point> kept;
    kept.reserve(s.points.size());
    // Rows i to j - 1 form one run of equal times. Just neighbouring rows are compared, so the
    // points must be in time order for repeats to be found.
    for (std::size_t i = 0; i < s.points.size();) {
      std::size_t j = i + 1;
      while (j < s.points.size() && s.points[j].time == s.points[i].time) ++j;
      if (j - i > 1) {
        ++repeated.by_variable[s.variable];
        // Two missing values agree, while a missing value beside a number disagrees.
        const bool agree = std::all_of(s.points.begin() + static_cast<std::ptrdiff_t>(i), s.points.begin() + static_cast<std::ptrdiff_t>(j),
                                       [&](const Point& p) { return p.value == s.points[i].value; });
        auto [at, fresh] = steps.try_emplace(s.points[i].time, agree);
        // A step counts once however many series repeat it, and one series that disagrees is
        // enough to make it differing.
        if (!fresh) at->second = at->second && agree;
        if (!agree) {
          std::vector<std::string> values;
          for (std::size_t k = i; k < j; ++k) values.push_back(value_text(s.points[k].value));
          auto& entry = differing[s.points[i].time];
          entry.first = j - i;
          entry.second.push_back(s.variable + " " + text::join(values, " and "));
        }
      }
      // "refuse" keeps the first row here, as "first" does.
      kept.push_back(choice == "last" ? s.points[j - 1] : s.points[i]);
      i = j;
    }
    s.points = std::move(kept);
  }
  for (const auto& [time, agree] : steps) (agree ? repeated.equal : repeated.differing)++;
  for (const auto& [time, entry] : differing) {
    // The map runs in time order, so the earliest steps are listed; the counts above still cover
    // the rest.
    if (repeated.listed.size() == kStepsListed) break;
    repeated.listed.push_back(tabular::format_datetime(time) + " appears " + times_text(entry.first) + ": " +
                              text::join(entry.second, ", "));
  }
  if (repeated.differing == 0) return;
  const std::string steps_text = std::to_string(repeated.differing) + (repeated.differing == 1 ? " date is" : " dates are");
  const std::string kept = choice == "last" ? "the last row of each was kept" :
                           choice == "first" ? "the first row of each was kept" :
                                               "choose the first or the last row of each, or mend the file";
  dataset.warnings.push_back(steps_text + " given more than once with different values (" + text::join(repeated.listed, "; ") +
                             "): " + kept + ".");
}

void check_repeated_steps(const Dataset& dataset) {
  const RepeatedSteps& repeated = dataset.repeated;
  if (repeated.differing == 0 || repeated.choice != "refuse") return;
  throw AppError::bad_request(std::to_string(repeated.differing) +
                              (repeated.differing == 1 ? " date is" : " dates are") +
                              " given more than once with different values (" + text::join(repeated.listed, "; ") +
                              "). Choose the first or the last row of each, or mend the file. Nothing was written.");
}

json::object repeated_steps_json(const RepeatedSteps& repeated) {
  json::object o;
  o["count"] = repeated.equal + repeated.differing;
  o["equal"] = repeated.equal;
  o["differing"] = repeated.differing;
  o["listed"] = json::array(repeated.listed.begin(), repeated.listed.end());
  o["choice"] = repeated.choice;
  return o;
}

}  // namespace tolvane::data_pipeline
