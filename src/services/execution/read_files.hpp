#pragma once
// The files a run read, kept with the run as they stood when it started, and the one rule
// by which its results are of the model files as they are now: a file is the one the run
// read while its bytes are those it read, whatever its stamps say (a save of the same
// text, a copy back); any other bytes, a file gone or a file Raven reads now that the run
// did not read make the results those of earlier files.
#include "core/file_version.hpp"
#include "core/time.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::model_reader {
struct Model;
}  // namespace tolvane::model_reader

namespace tolvane::execution {

struct ReadFile {
  std::string name;  // the model reader's label
  files::FileVersion version;
  // The version had not changed for files::kSettledNs when taken: while the file keeps
  // it, its bytes are those fingerprinted.
  bool settled = false;
  // Of its bytes; none when the file could not be read (missing, or named so Raven can't
  // open it).
  std::optional<std::string> fingerprint;
};

// Every file Raven reads in `model` (redirected and named files and those outside the
// model folder included), each once, with its version and fingerprint; Raven's own
// solution file in a model folder that is also `output_dir` is output, not a model file.
// Never fails: a file that cannot be read is kept without a fingerprint.
std::vector<ReadFile> read_files_now(const model_reader::Model& model, const std::filesystem::path& output_dir);

struct ChangedFile {
  std::string name;
  std::optional<timefmt::TimePoint> saved_at;  // none: the file is gone
};

// The files of `kept` whose bytes differ now or that are gone, and the files Raven reads
// now that are not among them, by their labels.
std::vector<ChangedFile> changed_since(const std::vector<ReadFile>& kept, const model_reader::Model& model,
                                       const std::filesystem::path& output_dir);

// When the file was last saved (its modified time); none when it cannot be examined.
std::optional<timefmt::TimePoint> saved_time(const std::filesystem::path& file);

// For a run that kept no files (one stored before they were kept, or output made
// elsewhere): the files Raven reads last saved after `moment`.
std::vector<ChangedFile> saved_after(const model_reader::Model& model, const std::filesystem::path& output_dir,
                                     timefmt::TimePoint moment);

}  // namespace tolvane::execution
