#pragma once
// The files a Raven model file names (:RedirectToFile, :FileNameNC, :EnsimTimeSeries, the .rvi's
// :RVH_Filename and its kin), where Raven reads each, and the sentence for one it cannot
// find. Raven reads a relative name from the model folder (the .rvi's folder), whichever
// file names it, so a name like "../forcing/x.rvt" or "/data/x.rvt" reaches outside it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::raven_text {

// One line that names a file.
struct NamedFile {
  std::size_t line = 0;   // 1-based
  std::string directive;  // as written (":RedirectToFile")
  std::string name;       // as written: the rest of the line before any comment, trimmed
  std::size_t offset = 0;  // where the name starts in the text
};

// Whether the directive takes a file name (ASCII case ignored).
bool names_a_file(std::string_view directive);

// The name a line gives, when it is a command that takes a file name; `offset` is where
// the name starts in the line.
std::optional<NamedFile> named_file_of_line(std::string_view line, std::size_t number);

// The lines of the text that name a file, in order; lines are split as split_lines does.
std::vector<NamedFile> named_files(std::string_view text);

// Where Raven reads a name: an absolute name as it stands, a relative one from the model
// folder, byte for byte (a backslash is part of a name on Linux). The path the system opens: links followed, so that
// ".." after a linked folder leaves the folder the link leads to.
std::filesystem::path where_raven_reads(const std::filesystem::path& model_dir, std::string_view name);

// Whether the path lies outside the folder, both taken as the system opens them.
bool lies_outside(const std::filesystem::path& folder, const std::filesystem::path& path);

// A relative name that leads outside the model folder ("../forcing/x.rvt", or the name of
// a link to a file elsewhere).
bool leads_outside(const std::filesystem::path& model_dir, std::string_view name);

// Whether anything (a file, a folder, a link) stands at the path.
bool exists_at(const std::filesystem::path& path);

// Raven's own words for a name it cannot open, with the line that gave it:
// "Cannot find file ../forcing/x.rvt, named by :RedirectToFile on line 31 of model.rvt. ..."
std::string missing_file_sentence(const NamedFile& named, std::string_view file_label);

// The first line of the model folder's Raven files (".rv" extensions, the folder's own
// entries, in name order) that names `name` and that file's name (the offset counted from the
// line's start: the files are read a line at a time); none when no line does.
std::optional<std::pair<NamedFile, std::string>> line_naming(const std::filesystem::path& model_dir,
                                                             std::string_view name);

}  // namespace tolvane::raven_text
