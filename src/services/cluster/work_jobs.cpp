/*
 * Keeps the JSON record of a piece of work's cluster jobs, one entry per run name, and lists it in
 * natural order. job_submitted has to come before job_state, which changes only an entry that
 * exists.
 */
#include "services/cluster/work_jobs.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tolvane::cluster {

namespace {

// The run's name without its trailing number, and the number: the list sorts on both.
std::pair<std::string, std::size_t> sort_key(std::string_view run) {
  // Walks back over the trailing digits: "trial-10" gives {"trial-", 10} and "trial-2" gives
  // {"trial-", 2}, so 2 sorts before 10. A name without trailing digits gets the number 0.
  std::size_t digits = run.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(run[digits - 1]))) --digits;
  std::size_t number = 0;
  for (char c : run.substr(digits)) number = number * 10 + static_cast<std::size_t>(c - '0');
  return {std::string(run.substr(0, digits)), number};
}

}  // namespace

void job_submitted(json::object& jobs, const std::string& run, const std::string& job_id) {
  // Replaces the whole entry, so the state of an earlier job of the same run does not linger.
  jobs[run] = json::object{{"job_id", job_id}};
}

void job_state(json::object& jobs, const std::string& run, const std::string& sentence) {
  if (auto* job = jobs.if_contains(run); job && job->is_object()) job->as_object()["state"] = sentence;
}

json::array job_list(const json::object& jobs) {
  std::vector<std::string> runs;
  for (const auto& [run, job] : jobs) runs.emplace_back(run);
  std::sort(runs.begin(), runs.end(), [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
  json::array out;
  for (const auto& run : runs) {
    json::object row{{"run", run}};
    if (const auto* job = jobs.at(run).if_object())
      for (const auto& [key, value] : *job) row[key] = value;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tolvane::cluster
