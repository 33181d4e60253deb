/*
 * Condenses the integrity answer into one status, a few counts and a short list of messages.
 * run_health fetches the answer as JSON and run_health_of takes it apart: log_counts reads the
 * totals of the "raven_errors" issue, while has_run_notice and own_counts look at the issues from
 * other sources. The two groups are kept apart, so the status can be "error" while the top-level
 * error_count is 0. Members that are absent or of another type count as zero, empty or null
 * instead of failing.
 */
#include "services/diagnostics/health.hpp"

#include "services/diagnostics/integrity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::diagnostics {

namespace {

// Applied only after duplicates are dropped, so repeated messages do not use up places.
constexpr std::size_t kMaxMainIssues = 8;

struct LogCounts {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t advisories = 0;
};

// A count only when it is a non-negative JSON integer.
std::uint64_t count_member(const json::object& counts, std::string_view key) {
  const auto* v = counts.if_contains(key);
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

// Returns a reference into the given object, or to the static empty array, and copies nothing. The
// object must outlive every use of the result.
const json::array& issues_of(const json::object& integrity) {
  static const json::array kNone;
  const auto* v = integrity.if_contains("issues");
  return v && v->is_array() ? v->get_array() : kNone;
}

// The first "raven_errors" issue settles the answer: if it has no counts object, all three totals
// are zero and later issues are not searched.
LogCounts log_counts(const json::array& issues) {
  for (const auto& issue : issues) {
    const auto* o = issue.if_object();
    if (!o) continue;
    const auto* source = o->if_contains("source");
    if (!source || *source != "raven_errors") continue;
    const auto* counts = o->if_contains("counts");
    if (!counts || !counts->is_object()) return {};
    const auto& c = counts->get_object();
    return {count_member(c, "error"), count_member(c, "warning"), count_member(c, "advisory")};
  }
  return {};
}

const boost::json::string* string_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

// Each issue offers its own message first and then its error and warning preview entries, so the
// order of the issues decides what survives the cap. One issue with a message and ten distinct
// preview errors gives 11 lines, of which the first 8 are returned.
json::array main_issues(const json::array& issues) {
  std::vector<std::string> lines;
  auto offer = [&](const boost::json::string* text) {
    if (!text) return;
    std::string s(*text);
    if (std::find(lines.begin(), lines.end(), s) == lines.end()) lines.push_back(std::move(s));
  };
  for (const auto& issue : issues) {
    const auto* o = issue.if_object();
    if (!o) continue;
    offer(string_member(*o, "message"));
    const auto* preview = o->if_contains("preview");
    if (!preview || !preview->is_array()) continue;
    for (const auto& entry : preview->get_array()) {
      const auto* e = entry.if_object();
      if (!e) continue;
      const auto* severity = e->if_contains("severity");
      if (!severity || (*severity != "error" && *severity != "warning")) continue;
      offer(string_member(*e, "message"));
    }
  }
  json::array out;
  for (std::size_t i = 0; i < lines.size() && i < kMaxMainIssues; ++i) out.emplace_back(lines[i]);
  return out;
}

// Whether an issue that is not Raven's log summary has this severity (a run's own error,
// EnSim output).
bool has_run_notice(const json::array& issues, std::string_view severity) {
  for (const auto& issue : issues) {
    const auto* o = issue.if_object();
    if (!o) continue;
    const auto* source = string_member(*o, "source");
    const auto* s = string_member(*o, "severity");
    if (source && *source != "raven_errors" && s && *s == severity) return true;
  }
  return false;
}

// The order of the tests is the rule: an error wins over "ready", and "ready" wins over a warning.
// With no errors, ready true and one warning notice the status is "ok"; the same notice with ready
// false gives "warning".
std::string_view health_status(const LogCounts& counts, const json::object& integrity) {
  const json::array& issues = issues_of(integrity);
  if (counts.errors > 0 || has_run_notice(issues, "error")) return "error";
  const auto* ready = integrity.if_contains("ready");
  if (ready && ready->is_bool() && ready->get_bool()) return "ok";
  if (has_run_notice(issues, "warning")) return "warning";
  return "unknown";
}

// The program's own notices of the last run, counted apart from Raven's log.
json::object own_counts(const json::array& issues) {
  std::uint64_t errors = 0, warnings = 0;
  for (const auto& issue : issues) {
    const auto* o = issue.if_object();
    if (!o) continue;
    const auto* source = string_member(*o, "source");
    const auto* severity = string_member(*o, "severity");
    // Severities other than "error" and "warning" fall through both tests below and are left out
    // of the counts.
    if (!source || *source == "raven_errors" || !severity) continue;
    if (*severity == "error") ++errors;
    else if (*severity == "warning") ++warnings;
  }
  return json::object{{"error_count", errors}, {"warning_count", warnings}};
}

// Null when the answer names no log file. A named file with no usable counts still gives an
// object, with zeros in it.
json::value raven_log(const json::object& integrity, const LogCounts& counts) {
  const auto* file = string_member(integrity, "raven_errors_file");
  if (!file) return nullptr;
  json::object log;
  log["message"] = std::string(*file) + ": " + std::to_string(counts.errors) + " errors, " +
                   std::to_string(counts.warnings) + " warnings, " + std::to_string(counts.advisories) + " advisories";
  log["error_count"] = counts.errors;
  log["warning_count"] = counts.warnings;
  log["advisory_count"] = counts.advisories;
  return log;
}

}  // namespace

json::object run_health_of(const json::object& integrity) {
  const json::array& issues = issues_of(integrity);
  LogCounts counts = log_counts(issues);
  json::object o;
  o["status"] = health_status(counts, integrity);
  o["error_count"] = counts.errors;
  o["warning_count"] = counts.warnings;
  o["main_issues"] = main_issues(issues);
  o["tolvane_qa"] = own_counts(issues);
  o["raven_log"] = raven_log(integrity, counts);
  return o;
}

json::object run_health(const project_store::ProjectStore& store, std::string_view project_id) {
  // The temporary answer lives until the call returns, which keeps the issues reference inside
  // run_health_of valid.
  return run_health_of(output_integrity(store, project_id));
}

}  // namespace tolvane::diagnostics
