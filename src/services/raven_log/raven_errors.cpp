/*
 * Turns the text of Raven's log into a summary of its findings, and hides what the log quotes from
 * files outside the model folder. read_raven_log loads a log and passes it line by line through
 * OutsideLineFilter, which uses an OutsideFiles value to decide what to hide. The filter remembers
 * whether the next line continues a quote, so one filter must get the lines of one log in order.
 * summarise_raven_log then classifies, counts and collects the lines of the text it is given, and
 * raven_errors_issue gives the same result as JSON. unused_parameters searches a log separately
 * for parameters the model does not use.
 */
#include "services/raven_log/raven_errors.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::raven_log {

namespace {

constexpr std::size_t kPreviewSize = 5;
constexpr std::size_t kMaxEntries = kRavenLogEntryLimit;

// The values index Counts::by_class, so a new class needs a larger array there as well as a name
// in class_name.
enum class LineClass { Error, Warning, Advisory, Debug, Unknown };

constexpr std::string_view class_name(LineClass c) {
  switch (c) {
    case LineClass::Error:
      return "error";
    case LineClass::Warning:
      return "warning";
    case LineClass::Advisory:
      return "advisory";
    case LineClass::Debug:
      return "debug";
    case LineClass::Unknown:
      break;
  }
  return "unknown";
}

// Rows of dashes, equal signs or stars (blanks between them allowed) frame Raven's log.
bool is_ruler(std::string_view line) { return line.find_first_not_of("-=* ") == std::string_view::npos; }

// The version banner and the end-of-run line carry no finding.
bool is_skipped(std::string_view line) {
  if (line.empty() || is_ruler(line)) return true;
  std::string upper = text::to_upper_ascii(line);
  return upper.starts_with("RAVEN V") || upper.starts_with("SIMULATION COMPLETE");
}

// Only the start of the line decides, in any letter case: "Warning: low flow" is a warning, while
// "Found an error" is Unknown. The line must come trimmed, since a leading blank would hide the
// prefix.
LineClass classify(std::string_view line) {
  std::string upper = text::to_upper_ascii(line);
  if (upper.starts_with("ERROR")) return LineClass::Error;
  if (upper.starts_with("WARNING")) return LineClass::Warning;
  if (upper.starts_with("ADVISORY")) return LineClass::Advisory;
  if (upper.starts_with("DEBUG")) return LineClass::Debug;
  return LineClass::Unknown;
}

// Raven folds a run of identical messages into "**[PREVIOUS WARNING REPEATED 12 TIMES]**".
std::optional<std::uint64_t> repeat_count(std::string_view line) {
  // At most 18 digits always fit in 64 bits. A longer number does not match, and the line is then
  // counted as an ordinary message.
  static const RE2 kRepeat(R"((?i)^\*\*\[\s*PREVIOUS\s+\w+\s+REPEATED\s+(\d{1,18})\s+TIMES?\s*\]\*\*$)");
  std::uint64_t n = 0;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), kRepeat, &n)) return std::nullopt;
  return n;
}

struct Counts {
  std::array<std::uint64_t, 5> by_class{};
  std::uint64_t& operator[](LineClass c) { return by_class[static_cast<std::size_t>(c)]; }
  std::uint64_t at(LineClass c) const { return by_class[static_cast<std::size_t>(c)]; }
  // Debug lines are left out, so a log that holds nothing else gives no summary.
  bool any_finding() const {
    return at(LineClass::Error) + at(LineClass::Warning) + at(LineClass::Advisory) + at(LineClass::Unknown) > 0;
  }
};

// One error and twelve warnings give "1 error, 12 warnings". Classes with a zero count are
// dropped, and lines of no known class appear as "messages".
std::string count_summary(const Counts& counts) {
  struct Piece {
    LineClass cls;
    const char* one;
    const char* many;
  };
  static constexpr std::array<Piece, 4> kPieces{{{LineClass::Error, "error", "errors"},
                                                 {LineClass::Warning, "warning", "warnings"},
                                                 {LineClass::Advisory, "advisory", "advisories"},
                                                 {LineClass::Unknown, "message", "messages"}}};
  std::vector<std::string> counted;
  for (const auto& p : kPieces) {
    std::uint64_t n = counts.at(p.cls);
    if (n > 0) counted.push_back(std::to_string(n) + " " + (n == 1 ? p.one : p.many));
  }
  return text::join(counted, ", ");
}

// The worst class present decides; advisories and unclassified messages alone stay at "info".
std::string_view severity_of(const Counts& counts) {
  if (counts.at(LineClass::Error) > 0) return "error";
  if (counts.at(LineClass::Warning) > 0) return "warning";
  return "info";
}

// With the entries full, an error line takes the place of the latest entry that is not an
// error: a long run's thousands of repeated warnings must not hide the error that ended it.
// `spare` is where the search for such an entry goes on from; it only moves back.
bool make_room_for_error(std::vector<RavenLogLine>& entries, std::size_t& spare) {
  // Everything from `spare` on is already an error. With four entries E W W E and `spare` at 4,
  // the search passes the last E and erases the W at index 2; the caller then appends the new
  // error, giving E W E E. The next call goes on from index 2 and erases the W at index 1. Once
  // `spare` is 0, every entry is an error and further errors are not listed.
  while (spare > 0) {
    --spare;
    if (entries[spare].severity != class_name(LineClass::Error)) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(spare));
      return true;
    }
  }
  return false;
}

json::array lines_json(const std::vector<RavenLogLine>& lines) {
  json::array out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    json::object entry;
    entry["severity"] = l.severity;
    entry["message"] = l.message;
    if (l.repeats > 0) entry["repeats"] = l.repeats;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::optional<RavenLogSummary> summarise_raven_log(std::string_view text, std::string_view file_name) {
  Counts counts;
  RavenLogSummary out;
  auto& preview = out.preview;
  auto& entries = out.entries;
  std::optional<LineClass> previous;
  // Whether the line before is the last of the preview, of the entries.
  bool previewed = false, listed = false;
  // Matches the size of the full list, because make_room_for_error is first called when the
  // entries have reached the limit; a larger start would index past the end.
  std::size_t spare = kMaxEntries;
  while (!text.empty()) {
    std::string_view line = text::trim(text::take_line(text));
    if (is_skipped(line)) continue;
    // The count goes to the class of the line before, whatever class the note itself names: a
    // warning followed by a note of 12 repeats makes 13 warnings. Skipped lines in between do not
    // change `previous`. A note with no line before it falls through and is counted as an unknown
    // message.
    if (auto repeats = repeat_count(line); repeats && previous) {
      counts[*previous] += *repeats;
      if (previewed) preview.back().repeats += *repeats;
      if (listed) entries.back().repeats += *repeats;
      continue;
    }
    LineClass cls = classify(line);
    previous = cls;
    ++counts[cls];
    // Cleared before the debug lines are dropped, so that a repeat note after a debug line is not
    // added to an older entry.
    previewed = listed = false;
    if (cls == LineClass::Debug) continue;
    // The counts go on past the limit; only the list is bounded. Room is made only when the list
    // is full, and the push below fills the freed place again.
    listed = entries.size() < kMaxEntries || (cls == LineClass::Error && make_room_for_error(entries, spare));
    previewed = preview.size() < kPreviewSize;
    if (previewed || listed) {
      RavenLogLine entry{class_name(cls), std::string(line)};
      // The preview takes a copy first, because the entries then move the same value away.
      if (previewed) preview.push_back(entry);
      if (listed) entries.push_back(std::move(entry));
    }
  }
  if (!counts.any_finding()) return std::nullopt;

  out.severity = severity_of(counts);
  out.message = std::string(file_name) + ": " + count_summary(counts);
  out.file = std::string(file_name);
  out.errors = counts.at(LineClass::Error);
  out.warnings = counts.at(LineClass::Warning);
  out.advisories = counts.at(LineClass::Advisory);
  out.debug = counts.at(LineClass::Debug);
  return out;
}

json::object RavenLogSummary::to_json() const {
  json::object issue;
  issue["severity"] = severity;
  issue["source"] = "raven_errors";
  issue["message"] = message;
  issue["file"] = file;
  issue["preview"] = lines_json(preview);
  issue["entries"] = lines_json(entries);
  json::object c;
  c["error"] = errors;
  c["warning"] = warnings;
  c["advisory"] = advisories;
  c["debug"] = debug;
  // Unclassified messages have no count here; they show only in the "message" text and among the
  // listed lines.
  issue["counts"] = std::move(c);
  return issue;
}

std::optional<json::object> raven_errors_issue(std::string_view text, std::string_view file_name) {
  auto summary = summarise_raven_log(text, file_name);
  if (!summary) return std::nullopt;
  return summary->to_json();
}

namespace {

constexpr std::string_view kHidden = "(a line of a file outside the model folder, not shown)";

// Compares path text only, so both paths must already have their links resolved. From /m, the path
// /m/a becomes "a" and is inside, while /x becomes "../x" and is outside. The first component is
// compared whole, so a file named "..a" still counts as inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// A name as the log gives it, from the model folder when relative, links followed.
bool leads_outside(std::string_view name, const OutsideFiles& outside) {
  // Decided by the text alone, without the disk. Even "a/../b.rvt", which would end up inside,
  // counts as outside.
  if (name.starts_with('/') || name.starts_with("../") || name.find("/../") != std::string_view::npos) return true;
  if (outside.model_dir.empty()) return false;
  std::error_code ec;
  const auto folder = std::filesystem::canonical(outside.model_dir, ec);
  if (ec) return false;
  // The weak form also resolves a name whose file no longer exists. A name that cannot be resolved
  // counts as outside.
  const auto real = std::filesystem::weakly_canonical(folder / std::filesystem::path(std::string(name)), ec);
  return ec || !inside(real, folder);
}

// "Unrecognized command in .rvh file:" ending a line, with a kind the model reads outside.
bool continues_outside_quote(std::string_view line, const OutsideFiles& outside) {
  constexpr std::string_view kOpen = "Unrecognized command in ", kClose = " file:";
  line = text::trim(line);
  if (!line.ends_with(kClose)) return false;
  line.remove_suffix(kClose.size());
  const auto at = line.rfind(kOpen);
  // What is left after the opening words is the kind with its dot, such as ".rvh", the same form
  // outside_files stores.
  return at != std::string_view::npos && outside.kinds.contains(line.substr(at + kOpen.size()));
}

std::string without_named_quotes(std::string text, const OutsideFiles& outside) {
  constexpr std::string_view kFile = "| file: ";
  for (std::size_t at = text.find(kFile); at != std::string::npos; at = text.find(kFile, at + 1)) {
    const std::size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    // `at` is the closing bar, so the search for the opening one begins just before it. In "|:Cmd
    // 5| file: ../a.rvt line: 3" only ":Cmd 5" is replaced; the name and line number stay
    // readable.
    const std::size_t open = text.rfind('|', at == 0 ? 0 : at - 1);
    if (open == std::string::npos || open < line_start || open >= at) continue;
    const std::size_t name_start = at + kFile.size();
    // npos is the largest value, so a mark that is missing loses to the one that is found. The
    // newline keeps a " line:" of a later line from stretching the name.
    std::size_t name_end = std::min(text.find(" line:", name_start), text.find('\n', name_start));
    if (name_end == std::string::npos) name_end = text.size();
    std::string_view name = std::string_view(text).substr(name_start, name_end - name_start);
    if (name.ends_with('\r')) name.remove_suffix(1);
    if (!leads_outside(name, outside)) continue;
    text.replace(open + 1, at - open - 1, kHidden);
    // Now the new position of the closing bar, since the text changed length; the next search
    // starts after it.
    at = open + 1 + kHidden.size();
  }
  return text;
}

// The command Raven quotes of a line it ignores: "IGNORING unrecognized command: |:x| in .rvt
// file <name> line: <n>" (a .rvt's, named), or "Ignoring unrecognized command starting with
// :x in .rvp file" (the other kinds', unnamed: told by the kind, as a continued quote is).
void hide_ignored_command(std::string& line, const OutsideFiles& outside) {
  constexpr std::string_view kNamed = "IGNORING unrecognized command: |", kNamedEnd = "| in .";
  constexpr std::string_view kUnnamed = "Ignoring unrecognized command starting with ", kFile = " file";
  if (const auto at = line.find(kNamed); at != std::string::npos) {
    const std::size_t open = at + kNamed.size() - 1;
    const std::size_t close = line.find(kNamedEnd, open + 1);
    if (close == std::string::npos) return;
    const std::size_t name_start = line.find(" file ", close);
    if (name_start == std::string::npos) return;
    std::string_view name = std::string_view(line).substr(name_start + 6);
    // Without " line:" the search gives npos and the whole rest is taken as the name.
    name = name.substr(0, name.rfind(" line:"));
    if (leads_outside(text::trim(name), outside)) line.replace(open + 1, close - open - 1, kHidden);
    return;
  }
  const auto at = line.find(kUnnamed);
  if (at == std::string::npos || !text::trim(line).ends_with(kFile)) return;
  const std::size_t quote = at + kUnnamed.size();
  // The last " in ." is taken because the quoted command may contain those characters itself. One
  // that lies before the quote would make the replaced length wrap around, hence the check that
  // follows.
  const std::size_t in = line.rfind(" in .");
  if (in == std::string::npos || in < quote) return;
  // Skipping four of the five characters of " in ." keeps the dot: ".rvp file" remains, and
  // without " file" it is ".rvp".
  const std::string_view kind = text::trim(std::string_view(line).substr(in + 4));
  if (outside.kinds.contains(kind.substr(0, kind.size() - kFile.size()))) line.replace(quote, in - quote, kHidden);
}

}  // namespace

OutsideFiles outside_files(const model_reader::Model& model) {
  OutsideFiles out;
  out.model_dir = model.model_dir;
  for (const auto& file : model.files) {
    if (!file.outside || !file.readable()) continue;
    const auto kind = model.main_kind_of(file);
    if (kind == model_reader::Kind::NetCdf || kind == model_reader::Kind::EnsimTable) continue;
    // The leading dot is part of the key, because the filter looks kinds up as the log writes
    // them.
    out.kinds.insert("." + std::string(model_reader::kind_name(kind)));
  }
  return out;
}

OutsideFiles outside_files_of_project(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return outside_files(model_reader::read_project(store, project_id));
  } catch (const AppError&) {
    // With no kinds and no model folder, names in the log are judged by their text alone.
    return {};
  }
}

std::string OutsideLineFilter::line(std::string line) {
  // The hidden line is not itself examined, so one opening line hides exactly one line after it.
  // Its indentation is kept.
  if (hide_next_) {
    hide_next_ = false;
    const auto indent = line.find_first_not_of(" \t");
    return line.substr(0, indent == std::string::npos ? 0 : indent) + std::string(kHidden);
  }
  // Tested on the line as it came, before the two steps below replace parts of it.
  hide_next_ = continues_outside_quote(line, outside_);
  hide_ignored_command(line, outside_);
  return without_named_quotes(std::move(line), outside_);
}

std::string without_outside_lines(std::string text, const OutsideFiles& outside) {
  OutsideLineFilter filter(outside);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::size_t body_end = end;
    if (body_end > start && text[body_end - 1] == '\r') --body_end;
    out += filter.line(text.substr(start, body_end - start));
    // Copies the line ending as it was: for "ab\r\ncd" the filter gets "ab", then "\r\n" is
    // appended from the text. A last line without a newline gets none added.
    out.append(text, body_end, last ? end - body_end : end + 1 - body_end);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_raven_log(const std::filesystem::path& path, const OutsideFiles& outside) {
  auto bytes = files::try_read_file(path);
  if (!bytes) return std::nullopt;
  return without_outside_lines(text::lossy_utf8(*bytes), outside);
}

std::map<std::string, std::string, std::less<>> unused_parameters(std::string_view text) {
  // "ADVISORY : ParseClassPropertiesFile: Vegetation parameter TFRAIN specified in .rvp file,
  // but is not used within this model formulation." The sentence starts at the table's name.
  static const RE2 kUnused(R"((?i)((?:\w+ )*parameter (\S+) specified in \.rvp file, but is not used within this model formulation\.?))");
  std::map<std::string, std::string, std::less<>> unused;
  while (!text.empty()) {
    const auto line = text::trim(text::take_line(text));
    std::string sentence, name;
    // The words before "parameter" cannot run across a colon, so in "ParseClassPropertiesFile:
    // Vegetation parameter TFRAIN specified…" the sentence begins at "Vegetation" and the name is
    // "TFRAIN".
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), kUnused, &sentence, &name)) continue;
    const auto colon = sentence.rfind(": ");
    if (colon != std::string::npos) sentence.erase(0, colon + 2);
    // A parameter reported more than once keeps its first sentence.
    unused.try_emplace(std::move(name), std::move(sentence));
  }
  return unused;
}

}  // namespace tolvane::raven_log
