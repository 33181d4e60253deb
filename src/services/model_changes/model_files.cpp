/*
 * Turns a Raven file into lines plus their encoding and back, so that an edit made between
 * read_lines and write_lines is saved in the encoding the file came in.
 */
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

TextLines split_text(std::string_view text) {
  TextLines out;
  // Only the base part is assigned, so the encoding keeps its Utf8 default until read_lines sets
  // it from the file.
  static_cast<text::EndedLines&>(out) = text::EndedLines(text);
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
    // Other exceptions, such as bad_alloc, still reach the caller.
    return std::nullopt;
  }
}

void write_lines(files::Env& env, const fs::path& path, const TextLines& lines) {
  env.write(path, text::model_bytes(lines.text(), lines.encoding, path.filename().string()),
                      files::Flush::None);
}

}  // namespace tolvane::model_changes
