#pragma once
// The climate rewrites' shared parts: the pass over one file's text, and the files of a
// model it runs over. Only the files of this folder include it.
#include "services/model_changes/climate/climate.hpp"
#include "core/model_text.hpp"
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_changes::climate {

// The two layouts of forcing a pass reads: an .rvt's blocks, or an EnSim table whose
// header names and dates its columns.
enum class Layout : unsigned char { Rvt, EnsimTable };

// A line that names a file (":RedirectToFile ../forcing/x.rvt") made to name another.
struct NameEdit {
  std::size_t line = 0;  // 1-based
  std::string name;
};

class Pass;

// The pass over one file's lines, one at a time, with `edits` (ascending by line) naming
// other files on their lines.
class ForcingLines {
 public:
  ForcingLines(const ClimateChange& change, Layout layout, std::span<const NameEdit> edits = {});
  ~ForcingLines();
  ForcingLines(const ForcingLines&) = delete;
  ForcingLines& operator=(const ForcingLines&) = delete;

  // Appends the next line, without its ending, to `out`, rewritten where the change asks;
  // true when it was.
  bool line(std::string_view line, std::string& out);
  // Whether the next line, too long to hold, of which `head` is the start, leaves the pass
  // as it is whatever follows (a comment, or values outside the blocks the change reads).
  bool passes_over(std::string_view head);
  const ClimateCounts& counts() const;
  // The number of the line last read.
  std::size_t number() const { return number_; }

 private:
  std::unique_ptr<Pass> pass_;
  std::span<const NameEdit> edits_;
  std::size_t number_ = 0;
  std::size_t next_ = 0;
};

// What the rewrite of one file did.
struct FileRewrite {
  ClimateCounts counts;
  bool changed = false;  // some value or name was rewritten, and the new text written
};

// The file at `from` with the change made (and `edits` made on their lines), written to
// `to` through `env` (unflushed: the folder is a scratch copy) when something in it
// changed; nothing is written otherwise. The file is read a line at a time, so files of
// gigabytes take little memory; the text keeps its encoding and is joined with its own
// line ending, one after the last. A line too long to hold is copied as it is where the
// change reads nothing in it, else refused (AppError PayloadTooLarge) with nothing written.
FileRewrite rewrite_forcing_file(files::Env& env, const std::filesystem::path& from, const std::filesystem::path& to,
                                 const ClimateChange& change, Layout layout, std::span<const NameEdit> edits = {});

// The text files of the model's time series and the EnSim tables its gauges read, each once
// (a file Raven cannot read is kept however often it is named, for its refusal).
std::vector<const model_reader::ModelFile*> forcing_inputs(const model_reader::Model& model);

// The .rvt rewrite: every one of `inside` (files inside the model folder) rewritten in
// place, and the files outside it they redirect to changed in copies inside it.
ClimateCounts rewrite_rvt_files(files::Env& env, const model_reader::Model& model, const std::vector<const model_reader::ModelFile*>& inside,
                                const ClimateChange& change);

// The EnSim rewrite: one table inside the model folder, rewritten in place when it changed.
ClimateCounts rewrite_ensim_table(files::Env& env, const std::filesystem::path& path, const ClimateChange& change);

}  // namespace tolvane::model_changes::climate
