#include "services/raven_text/named_files.hpp"
#include "core/text.hpp"

#include "core/atomic_write.hpp"
#include "core/line_stream.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <system_error>

namespace tolvane::raven_text {

namespace fs = std::filesystem;

namespace {

// ":RVH_Filename", ":RVT_Filename", ...: the .rvi's names for the other main files.
bool is_main_file_name(std::string_view directive) {
  constexpr std::string_view kEnd = "_filename";
  return directive.size() == 4 + kEnd.size() && text::istarts_with_ascii(directive, ":rv") &&
         text::iequals_ascii(directive.substr(4), kEnd);
}

// The directive of a line: its first token, up to white space or a comma.
std::string_view directive_of(std::string_view code) {
  std::size_t end = 0;
  while (end < code.size() && code[end] != ',' && text::whitespace_length(code, end) == 0) ++end;
  return code.substr(0, end);
}

fs::path without_trailing_slash(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

bool names_a_file(std::string_view directive) {
  return text::iequals_ascii(directive, ":RedirectToFile") || text::iequals_ascii(directive, ":FileNameNC") ||
         text::iequals_ascii(directive, ":EnsimTimeSeries") || is_main_file_name(directive);
}

std::optional<NamedFile> named_file_of_line(std::string_view line, std::size_t number) {
  const std::string_view code = text::trim(strip_comment(line));
  if (code.empty() || code.front() != ':') return std::nullopt;
  const std::string_view directive = directive_of(code);
  if (!names_a_file(directive)) return std::nullopt;
  std::string_view rest = code.substr(directive.size());
  // Raven takes the words after the directive, blanks between them kept, as the name.
  // Commas separate words for Raven: one ending the line is not part of the name (checked
  // with Raven 4.12), while quotes are ("Cannot find file \"flow.rvt\"").
  while (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
  rest = text::trim(rest);
  while (!rest.empty() && rest.back() == ',') rest = text::trim(rest.substr(0, rest.size() - 1));
  if (rest.empty()) return std::nullopt;
  const auto offset = static_cast<std::size_t>(rest.data() - line.data());
  return NamedFile{number, std::string(directive), std::string(rest), offset};
}

std::vector<NamedFile> named_files(std::string_view text) {
  std::vector<NamedFile> out;
  std::size_t number = 0;
  // Line by line, without a list of every line of a data file.
  for (std::string_view unread = text; !unread.empty();) {
    const std::string_view line = text::take_line(unread);
    ++number;
    if (auto named = named_file_of_line(line, number)) {
      named->offset += static_cast<std::size_t>(line.data() - text.data());
      out.push_back(std::move(*named));
    }
  }
  return out;
}

// The path the system opens for it: links followed where they stand, so that ".." leaves
// the folder a link leads to, as it does for Raven; the part that doesn't exist, lexically.
fs::path physical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

fs::path where_raven_reads(const fs::path& model_dir, std::string_view name) {
  // Raven on Linux opens the name as written: a backslash is part of a file name there.
  const fs::path named{std::string(name)};
  return physical(named.is_absolute() ? named : model_dir / named);
}

bool lies_outside(const fs::path& folder, const fs::path& path) {
  const fs::path relative = physical(path).lexically_relative(without_trailing_slash(physical(folder)));
  return relative.empty() || *relative.begin() == "..";
}

bool leads_outside(const fs::path& model_dir, std::string_view name) {
  return !fs::path(std::string(name)).is_absolute() && lies_outside(model_dir, where_raven_reads(model_dir, name));
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string missing_file_sentence(const NamedFile& named, std::string_view file_label) {
  return "Cannot find file " + named.name + ", named by " + named.directive + " on line " +
         std::to_string(named.line) + " of " + std::string(file_label) +
         ". Check the name: relative names start from the model folder.";
}

std::optional<std::pair<NamedFile, std::string>> line_naming(const fs::path& model_dir, std::string_view name) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(model_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    std::error_code type_ec;
    if (ext.size() >= 3 && text::istarts_with_ascii(ext, ".rv") && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  // A line at a time: a data file of the folder may run to gigabytes.
  for (const auto& file : files) {
    std::optional<NamedFile> found;
    std::size_t number = 0;
    files::for_each_line(file, [&](std::string_view line) {
      if (auto named = named_file_of_line(line, ++number); named && named->name == name) found = std::move(named);
      return !found;
    });
    if (found) return std::pair{std::move(*found), file.filename().string()};
  }
  return std::nullopt;
}

}  // namespace tolvane::raven_text
