#pragma once
// The summary of Raven's own error log ("Raven_errors.txt"): one issue object with a
// severity for the whole log, a count line, the first lines for display and the
// classified lines for inspection.
#include "core/json.hpp"
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::raven_log {

// The most lines of a log that its issue lists as entries.
inline constexpr std::size_t kRavenLogEntryLimit = 1000;

// One line of the log with its class: "error", "warning", "advisory" or "unknown".
struct RavenLogLine {
  std::string_view severity;
  std::string message;  // the trimmed line
  // How many more times Raven gave it ("PREVIOUS WARNING REPEATED n TIMES" after it): the
  // counts include them, so a list of lines says so beside the line.
  std::uint64_t repeats = 0;
};

// What the log says: the lines of each class counted, the first lines for display and the
// classified lines for inspection.
struct RavenLogSummary {
  std::string_view severity;  // "error", "warning" or "info"
  std::string message;        // "{file}: 2 errors, 1 warning"
  std::string file;
  std::vector<RavenLogLine> preview;
  std::vector<RavenLogLine> entries;
  std::uint64_t errors = 0, warnings = 0, advisories = 0, debug = 0;

  // {"severity", "source": "raven_errors", "message", "file", "preview", "entries",
  // "counts": {"error", "warning", "advisory", "debug"}}.
  json::object to_json() const;
};

// None when the log holds no error, warning, advisory or unclassified line. The entries are
// the classified lines in file order, at most kRavenLogEntryLimit of them, error lines kept
// in place of the latest other lines when there are more. A line
// "**[PREVIOUS WARNING REPEATED n TIMES]**" counts as n more lines of the class of the line
// before it. Never fails.
std::optional<RavenLogSummary> summarise_raven_log(std::string_view text, std::string_view file_name);
// The summary as its issue object.
std::optional<json::object> raven_errors_issue(std::string_view text, std::string_view file_name);

// What the quotes of files outside a model folder are told by. Raven quotes a line it could
// not read as "… |<the line>| file: <name> line: <n>", or, for every file kind but the
// .rvt, as "Unrecognized command in .rvh file:" with the line again on the next log line,
// without a name. The command of a line it ignores comes as "IGNORING unrecognized command:
// |<command>| in .rvt file <name> line: <n>", or, for the other kinds, as "Ignoring
// unrecognized command starting with <command> in .rvp file", without a name.
struct OutsideFiles {
  // Where the names of the log start (the model folder); empty: the names alone tell.
  std::filesystem::path model_dir;
  // The file kinds (".rvh", ...) of which the model reads a file that lies outside its
  // folder, redirected files counted as their main file's kind.
  std::set<std::string, std::less<>> kinds;
};
// The outside files of a model, links followed.
OutsideFiles outside_files(const model_reader::Model& model);
// The same for a project's model; only the names tell when it cannot be read.
OutsideFiles outside_files_of_project(const project_store::ProjectStore& store, std::string_view project_id);

// The quoted line of a file outside the model folder (an absolute name, one that climbs out
// with "..", or one whose real path, links followed, lies outside) is replaced by a note,
// and so is the line after a continued quote of a kind `outside` names: a redirect may
// name any file of the machine, and its lines are not for the answers. Other text stays.
std::string without_outside_lines(std::string text, const OutsideFiles& outside = {});

// The same for lines that come one at a time (Raven's console): it remembers a continued
// quote across calls.
class OutsideLineFilter {
 public:
  explicit OutsideLineFilter(OutsideFiles outside) : outside_(std::move(outside)) {}
  std::string line(std::string line);

 private:
  OutsideFiles outside_;
  bool hide_next_ = false;
};

// The parameters the log says the model does not use, each with Raven's sentence
// ("Vegetation parameter TFRAIN specified in .rvp file, but is not used within this model
// formulation."), keyed by the parameter's name.
std::map<std::string, std::string, std::less<>> unused_parameters(std::string_view text);

// The log's text, every byte that is not UTF-8 made U+FFFD: Raven echoes names and lines of
// the model's files as they are, and a Latin-1 file name must not hide the whole log. The
// lines of files outside the model folder are left out (without_outside_lines). None when
// the file cannot be read.
std::optional<std::string> read_raven_log(const std::filesystem::path& path, const OutsideFiles& outside = {});

}  // namespace tolvane::raven_log
