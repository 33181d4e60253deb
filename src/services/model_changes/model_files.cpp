#include "services/model_changes/model_files.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <algorithm>
#include <system_error>

namespace tolvane::model_changes {

namespace fs = std::filesystem;

void TextLines::insert(std::size_t at, std::string line) {
  const std::string ending(text::ending_for_lines_put_in(endings, at, line_ending));
  const auto offset = static_cast<std::ptrdiff_t>(std::min(at, lines.size()));
  lines.insert(lines.begin() + offset, std::move(line));
  endings.insert(endings.begin() + std::min(offset, static_cast<std::ptrdiff_t>(endings.size())), ending);
}

std::string TextLines::text() const {
  const std::string_view after_the_last = endings.empty() ? std::string_view(line_ending) : endings.back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += i < endings.size() ? std::string_view(endings[i]) : after_the_last;
  }
  return out;
}

TextLines split_text(std::string_view text) {
  TextLines out;
  out.line_ending = text::line_ending_of(text);
  for (const text::EndedLine& line : text::split_ended_lines(text)) {
    out.lines.emplace_back(line.line);
    out.endings.emplace_back(line.ending);
  }
  return out;
}

TextLines read_lines(const fs::path& path) {
  const text::ModelText read = text::read_whole_model_file(path);
  TextLines lines = split_text(read.text);
  lines.encoding = read.encoding;
  return lines;
}

std::optional<TextLines> try_read_lines(const fs::path& path) {
  try {
    return read_lines(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void write_lines(files::Env& env, const fs::path& path, const TextLines& lines) {
  env.write(path, text::model_bytes(lines.text(), lines.encoding, path.filename().string()),
                      files::Flush::None);
}

}  // namespace tolvane::model_changes
