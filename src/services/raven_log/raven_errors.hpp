#pragma once
// The summary of Raven's own error log ("Raven_errors.txt"): one issue object with a
// severity for the whole log, a count line, the first lines for display and the
// classified lines for inspection.
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::raven_log {

// The most lines of a log that its issue lists as entries.
inline constexpr std::size_t kRavenLogEntryLimit = 1000;

// {"severity", "source": "raven_errors", "message", "file", "preview", "entries", "counts"};
// none when the log holds no error, warning, advisory or unclassified line. The entries are
// the classified lines in file order, at most kRavenLogEntryLimit of them, error lines kept
// in place of the latest other lines when there are more. A line
// "**[PREVIOUS WARNING REPEATED n TIMES]**" counts as n more lines of the class of the line
// before it. Never fails.
std::optional<json::object> raven_errors_issue(std::string_view text, std::string_view file_name);

// The log's text, every byte that is not UTF-8 made U+FFFD: Raven echoes names and lines of
// the model's files as they are, and a Latin-1 file name must not hide the whole log. None
// when the file cannot be read.
std::optional<std::string> read_raven_log(const std::filesystem::path& path);

}  // namespace tolvane::raven_log
