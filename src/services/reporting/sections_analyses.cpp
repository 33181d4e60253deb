// The section of the last run's messages: the errors and warnings Raven reported.
#include "core/text.hpp"
#include "services/diagnostics/integrity.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/reporting/sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace tolvane::reporting {

using report_documents::Block;
using namespace section_text;

namespace {

constexpr std::size_t kWarningRows = 40;

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

int severity_order(const raven_log::RavenLogLine& entry) {
  if (entry.severity == "error") return 0;
  if (entry.severity == "warning") return 1;
  return 2;
}

// How many lines of the log the table could list: its entries, or the counted errors,
// warnings and advisories when the entries stopped at their limit.
std::size_t listable_lines(const raven_log::RavenLogSummary& log, std::size_t entries, bool entries_full) {
  if (!entries_full) return entries;
  const auto counted = static_cast<std::size_t>(log.errors + log.warnings + log.advisories);
  return std::max(entries, counted);
}

// The error of a failed last run that Raven's log does not tell, as the integrity check
// notes it: Raven stopped before writing anything but its banner, or was stopped.
std::optional<std::string_view> run_failure(const diagnostics::OutputIntegrity& integrity) {
  for (const auto& n : integrity.run_notices)
    if (n.source == "run" && n.severity == "error") return n.message;
  return std::nullopt;
}

// Raven's "WARNING : text" without its upper-case prefix; other colons stay.
std::string message_text(std::string_view message) {
  const auto colon = message.find(':');
  if (colon != std::string_view::npos) {
    const auto prefix = text::trim(message.substr(0, colon));
    if (std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      message.remove_prefix(colon + 1);
  }
  return std::string(text::trim(message));
}

}  // namespace

namespace sections {

SectionResult warnings(const SectionContext& context) {
  diagnostics::OutputIntegrity integrity;
  try {
    integrity = diagnostics::check_output(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("warnings", "the output check", std::current_exception());
  }
  if (!integrity.output_dir_exists) return missing_run(context).value_or(std::string("Run the model first."));

  const auto& log = integrity.raven_log;
  std::vector<Block> blocks;
  if (const auto failure = run_failure(integrity))
    blocks.push_back(Block::text(fmt::format("The last run failed: {}", *failure)));
  if (!log) {
    // Without a finished run no log says anything of the model as it is.
    if (const auto missing = missing_run(context)) {
      if (blocks.empty()) return *missing;
      blocks.push_back(Block::text(*missing));
      return blocks;
    }
    if (blocks.empty()) blocks.push_back(Block::text("Raven reported no errors, warnings or advisories on the last run."));
    return blocks;
  }

  blocks.push_back(Block::facts({{"Errors", std::to_string(log->errors)},
                                 {"Warnings", std::to_string(log->warnings)},
                                 {"Advisories", std::to_string(log->advisories)}}));

  const bool entries_full = log->entries.size() >= raven_log::kRavenLogEntryLimit;
  std::vector<const raven_log::RavenLogLine*> entries;
  for (const auto& e : log->entries)
    if (e.severity != "debug") entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return severity_order(*a) < severity_order(*b);
  });
  if (!entries.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < entries.size() && i < kWarningRows; ++i)
      rows.push_back({capitalised(entries[i]->severity), message_text(entries[i]->message)});
    blocks.push_back(Block::table({"Level", "Message"}, std::move(rows)));
  }
  if (const auto lines = listable_lines(*log, entries.size(), entries_full); lines > kWarningRows)
    blocks.push_back(Block::note(fmt::format("{} more not listed. See Raven_errors.txt.", lines - kWarningRows)));
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting
