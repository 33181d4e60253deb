#pragma once
// Reading Raven's text input files line by line, as Raven reads them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results::raven_lines {

// The lines of a text ("\n", a "\r" before it dropped).
std::vector<std::string_view> text_lines(std::string_view text);
// The same, each cut at its first "#".
std::vector<std::string_view> split_lines(std::string_view text);
// The tokens of a line, separated by blanks, tabs or commas.
std::vector<std::string_view> weight_line_tokens(std::string_view line);
// The files of a folder (not below it) with that extension in any letter case, sorted.
std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& dir, std::string_view extension);
// The file as UTF-8 text, or none when it cannot be read as such.
std::optional<std::string> read_text(const std::filesystem::path& path);

}  // namespace tolvane::results::raven_lines
