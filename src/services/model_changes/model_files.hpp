#pragma once
// The line model of the Raven text files that scenarios rewrite, and the search of a model
// folder for the files of one kind. A rewritten file keeps each line's own ending and always
// ends with one, and is written in the encoding it was read in.
#include "core/model_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_changes {

struct TextLines {
  // Without their line endings; a last line without one is included, nothing after a
  // final line ending is.
  std::vector<std::string> lines;
  // Per line, the ending it was read with (text::split_ended_lines): a line changed in
  // place keeps its own. Lines past the end of it, pushed on after reading, end as the last
  // line read does.
  std::vector<std::string> endings;
  // "\r\n" when the text holds one anywhere, else "\n": the ending of a file read empty.
  std::string line_ending = "\n";
  // The file's encoding: UTF-8, or Windows-1252 for bytes that are not UTF-8.
  text::Encoding encoding = text::Encoding::Utf8;

  // Puts `line` in before line `at`, ending as lines put into a parameter file do
  // (text::ending_for_lines_put_in).
  void insert(std::size_t at, std::string line);
  // Each line followed by its ending.
  std::string text() const;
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
