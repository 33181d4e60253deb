#pragma once
// The line model of the Raven text files that scenarios rewrite, and the search of a model
// folder for the files of one kind. A rewritten file keeps each line's own ending and always
// ends with one, and is written in the encoding it was read in.
#include "core/model_text.hpp"
#include "core/text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_changes {

// The lines of a model file with their own endings (text::EndedLines), and its encoding.
struct TextLines : text::EndedLines {
  // The file's encoding: UTF-8, or Windows-1252 for bytes that are not UTF-8.
  text::Encoding encoding = text::Encoding::Utf8;

  using text::EndedLines::insert;
  // Puts one line in before line `at`.
  void insert(std::size_t at, std::string line) { insert(at, std::vector<std::string>{std::move(line)}); }
};

// Splits a text as the line model says (text::split_lines).
TextLines split_text(std::string_view text);
// The file as lines; throws AppError Io when it cannot be read.
TextLines read_lines(const std::filesystem::path& path);
// The file as lines, or none when it cannot be read: for scans that pass such files over.
std::optional<TextLines> try_read_lines(const std::filesystem::path& path);
// Writes text() in the file's encoding over the file through a temporary file and a
// rename, unflushed: the modifications work on scratch copies, which a power cut leaves
// only to be thrown away. Throws AppError Io, or BadRequest when a changed line holds a
// character the encoding cannot.
void write_lines(files::Env& env, const std::filesystem::path& path, const TextLines& lines);

}  // namespace tolvane::model_changes
