#pragma once
// The issue object shared by every check of a model, the reading of one Raven command
// line, and the syntax check of the dates, durations and time steps Raven must read.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::preflight {

// {"severity", "category", "message", "file", "line", "suggestion"}, keys in this order;
// "line" and "suggestion" are null when absent.
json::object issue(std::string_view severity, std::string_view category, std::string_view message,
                   std::string_view file, std::optional<std::uint64_t> line,
                   std::optional<std::string_view> suggestion);

// Both parts are views into the line read: a check reads every line of every file, and
// copies of each would cost it two allocations a line.
struct Command {
  std::string_view name;      // as written, without the ":" (may be empty)
  std::string_view argument;  // trimmed of white space, quotes and commas at both ends
};

// One Raven command line: the text before the first "#", trimmed, starting with ":".
// Anything else is no command. The command views the line, which must outlive it.
std::optional<Command> command(std::string_view line);

// The number at the start of the first word: an optional sign, then digits and at most one
// point ("10days" reads 10, "1e3" reads 1); none when it does not start that way or is not
// finite.
std::optional<double> leading_number(std::string_view text);

// Appends one error of category "syntax" to `errors` for each :Duration, :TimeStep,
// :StartDate or :EndDate line (any letter case) whose value Raven cannot read. Lines are
// numbered from 1; `file` labels every issue.
void check_syntax(std::string_view file, std::string_view text, json::array& errors);
// The same for one command, read from line `line` of the file.
void check_command_syntax(std::string_view file, const Command& c, std::uint64_t line, json::array& errors);

}  // namespace tolvane::preflight
