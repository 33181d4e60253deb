/*
 * Feeds Raven input text to its callers as lines without comments, either from a string or
 * straight from a file, and cuts a line into tokens.
 */
#include "services/results/raven_lines.hpp"

#include "core/line_stream.hpp"
#include "core/text.hpp"
#include "core/model_text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <system_error>

namespace tolvane::results::raven_lines {

namespace fs = std::filesystem;

std::vector<std::string_view> split_lines(std::string_view text) {
  auto lines = text::split_lines(text);
  for (auto& line : lines) line = raven_text::strip_comment(line);
  return lines;
}

// The tokens are views into `line`. A run of separators counts as one, so "1,,2" gives two tokens
// and no empty one between them.
std::vector<std::string_view> weight_line_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && sep(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !sep(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool for_each_line(const fs::path& path, const std::function<bool(std::string_view)>& on_line) {
  return files::for_each_line(path, [&](std::string_view line) {
    line = raven_text::strip_comment(line);
    if (text::is_valid_utf8(line)) return on_line(line);
    // The decoded text is a temporary that lives only until `on_line` returns, so a callback must
    // copy whatever it keeps.
    return on_line(text::decode_model_bytes(std::string(line)).text);
  });
}

}  // namespace tolvane::results::raven_lines
