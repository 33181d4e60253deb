#pragma once
// Reading Raven's text input files line by line, as Raven reads them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results::raven_lines {

// The lines of a text (text::split_lines), each cut at its first "#".
std::vector<std::string_view> split_lines(std::string_view text);
// The tokens of a line, separated by blanks, tabs or commas.
std::vector<std::string_view> weight_line_tokens(std::string_view line);
// The files of a folder (not below it) with that extension in any letter case, sorted.
std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& dir, std::string_view extension);
// The file's text by the model-file rule, or none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

}  // namespace tolvane::results::raven_lines
