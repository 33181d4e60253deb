#pragma once
// Reading Raven's text input files line by line, as Raven reads them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results::raven_lines {

// The lines of a text (text::split_lines), each without its comment (raven_text::strip_comment).
std::vector<std::string_view> split_lines(std::string_view text);
// The tokens of a line, separated by blanks, tabs or commas.
std::vector<std::string_view> weight_line_tokens(std::string_view line);
// Calls `on_line` with each line of the file, without its comment, its bytes read by the
// model-file rule (a line that is not UTF-8 as Windows-1252), until it returns false: the
// file is read a chunk at a time. False when it cannot be read.
bool for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_line);

}  // namespace tolvane::results::raven_lines
