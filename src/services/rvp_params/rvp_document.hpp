#pragma once
// A Raven .rvp parameter file held as its lines, whose values (":GlobalParameter" lines and
// class rows of parameter tables) are read and rewritten one token at a time. Every byte
// that is not a rewritten token stays as it was, so users keep their layout and comments.
// A document is a plain value: load it, query and edit it in memory, save it at most once.
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/model_text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::rvp_params {

// One value position in the text.
struct Cell {
  std::optional<double> value;            // none when the token is not a number ("-", "_DEFAULT") or Raven's blank
  std::optional<std::string> class_name;  // upper case, brackets removed; none on a :GlobalParameter line
  std::size_t line = 0;                   // 0-based
  std::size_t start = 0;                  // byte span of the token within the line, end exclusive
  std::size_t end = 0;
};

// Selected and rewritten cells of one edit.
struct EditCount {
  std::size_t selected = 0;
  std::size_t rewritten = 0;
  bool operator==(const EditCount&) const = default;
};

// One parameter of the document: every value of one name, however many tables hold it.
struct ParamEntry {
  std::string name;   // upper case
  std::string table;  // "GlobalParameter" or the table name as its opening line writes it
  std::vector<rvp_params::Cell> cells;
  bool fraction_unit = false;  // a :Units cell of its column reads "frac" or "fract"
};

// A file the .rvp redirects to: Raven reads its lines in place of the line that names it.
struct RedirectedRvp {
  std::size_t from = 0;  // the naming file: 0 for the main .rvp, k for the k-th of these
  std::size_t line = 0;  // 1-based line of the naming file
  std::filesystem::path path;
  std::string label;                   // its name in answers
  std::optional<std::string> refusal;  // why it may not be written, when so
};

// A definition Raven does not use: a later one of the same parameter and class replaces it.
struct Redefined {
  std::string name;  // upper case
  std::optional<std::string> class_name;
  std::size_t line = 0;       // 0-based, the definition passed over
  std::size_t used_line = 0;  // 0-based, the last definition, the one Raven uses
};

class RvpDocument {
 public:
  using ClassValue = std::pair<std::optional<std::string>, double>;

  // Throws AppError Io when the file cannot be read, PayloadTooLarge naming it and its size
  // when it is larger than text::kMaxWholeModelFileBytes. A file that is not UTF-8 reads as
  // Windows-1252 and saves in it.
  static RvpDocument load(const std::filesystem::path& path);
  // The main .rvp with the files it redirects to, their lines where Raven reads them, so
  // that the definitions Raven uses are found across them. A redirected file is written
  // back only when a value of it changed.
  static RvpDocument load(const std::filesystem::path& path, const std::vector<RedirectedRvp>& redirects);
  // No file access; `path` is where save() would write, in `encoding`.
  static RvpDocument parse(std::filesystem::path path, std::string_view text,
                           text::Encoding encoding = text::Encoding::Utf8);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // "\r\n" when the source text holds one anywhere, else "\n".
  const std::string& line_ending() const { return line_ending_; }
  // The encoding the file was read in and is saved in.
  text::Encoding encoding() const { return encoding_; }

  // The main file's lines joined with the line ending, plus a final one.
  std::string text() const;
  // The files of the document whose values changed (the main file first).
  std::vector<std::filesystem::path> changed_files() const;
  // Each redirected file whose values changed, with the bytes save() would write into it;
  // Conflict with its refusal for one that may not be written.
  std::vector<std::pair<std::filesystem::path, std::string>> changed_redirected_files() const;
  // The file and 1-based line a line of lines() stands on.
  std::pair<std::string, std::size_t> where(std::size_t line) const;
  // The label of the redirected file a line of lines() stands in; none for the main file.
  std::optional<std::string> redirected_label(std::size_t line) const;
  // The cells rewritten by the edits so far, per file (the main file by its name, the others
  // by their labels), in document order; files with none left out.
  std::vector<std::pair<std::string, std::size_t>> rewritten_per_file() const;
  // The files, as rewritten_per_file names them, holding the cells `key` selects.
  std::vector<std::string> files_of(std::string_view key) const;
  // Writes text() over the file in place, in its encoding, and each redirected file whose
  // values changed (Conflict with its refusal when it may not be written); throws AppError Io, or
  // BadRequest when an edit brought a character the encoding cannot hold. A scratch copy's
  // file needs no flush (files::Flush::None). The write goes through `env`.
  void save(files::Env& env, files::Flush flush = files::Flush::Durable) const;

  // Computed afresh on every call, in order of each name's first appearance; of a
  // parameter defined twice for one class, the last definition only, as Raven reads it.
  std::vector<ParamEntry> entries() const;
  // The definitions a later one replaces, in document order.
  std::vector<Redefined> redefined() const;

  // Keys are "NAME" (every numeric value of the name) or "NAME::CLASS" (the values of one
  // class row, numeric or not); ASCII case and blanks around the parts do not matter. Only
  // the definitions Raven uses are read and changed: a ":GlobalParameter" line or class
  // cell that a later one of the same name and class replaces is left as it stands, and
  // so is a ":globalparameter" line (Raven ignores it).
  std::optional<double> get(std::string_view key) const;
  std::vector<ClassValue> cell_values(std::string_view key) const;

  // Rewrite every selected cell. A value that would read back equal to the old one within
  // 1e-12 (relative, at least absolute) is left untouched; non-finite results change nothing.
  rvp_params::EditCount set(std::string_view key, double value);
  rvp_params::EditCount scale(std::string_view key, double factor);
  rvp_params::EditCount shift(std::string_view key, double offset);

  // Sets each number member of `values` in order; members that are not numbers are
  // skipped. Returns the cells rewritten, or throws BadRequest "Parameter(s) not found in
  // {file}: {keys}" naming the keys that select nothing (the other edits stay in memory).
  std::size_t apply_values(const json::object& values);

  // Adds ":GlobalParameter NAME value" lines under a comment before the last ":End" line,
  // or at the end followed by ":End". Raven reads a global parameter only in this form.
  void append_unmapped_directives(const std::vector<std::pair<std::string, double>>& values);

  // One row per parameter with at least one numeric value: current value, suggested
  // bounds, group mode and per-class values. "source" is `source` for a parameter of the
  // main file, else the label of the redirected file its value comes from; "note", where
  // the parameter is defined more than once, names the lines Raven does not use.
  json::array list_parameters(std::string_view source) const;

 private:
  RvpDocument() = default;
  // load(), the file named `label` in a refusal.
  static RvpDocument load_part(const std::filesystem::path& path, std::string_view label);
  std::vector<rvp_params::Cell> select(const raven_text::KeyParts& key) const;
  template <class NewValue>
  rvp_params::EditCount rewrite(std::string_view key, NewValue new_value);
  std::size_t part(std::size_t line) const { return part_of_.empty() ? 0 : part_of_[line]; }
  std::string part_text(std::size_t part) const;
  std::string label(std::size_t part) const;

  // The files read in place of a redirect; part k is parts_[k - 1], part 0 the main file.
  struct Part {
    std::filesystem::path path;
    std::string label;
    text::Encoding encoding = text::Encoding::Utf8;
    std::string line_ending = "\n";
    std::optional<std::string> refusal;
  };
  std::vector<Part> parts_;
  std::vector<std::size_t> part_of_;    // per line; empty for a document of one file
  std::vector<std::size_t> number_of_;  // per line, 1-based in its file; the same
  std::vector<bool> changed_ = {false};  // per part
  std::vector<std::size_t> rewritten_ = {0};  // per part, the cells the edits rewrote

  std::filesystem::path path_;
  std::vector<std::string> lines_;
  // Per line, the ending it was read with: a rewrite keeps each line's own, in a file of
  // mixed endings too.
  std::vector<std::string> endings_;
  std::string line_ending_ = "\n";
  text::Encoding encoding_ = text::Encoding::Utf8;
};

}  // namespace tolvane::rvp_params
