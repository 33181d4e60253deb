#pragma once
// A scratch copy lies elsewhere than its model folder, so a relative name that climbs out
// of the folder ("../forcing/x.rvt") would miss there. The copy names such files by their
// absolute paths instead, and is read back in the project's own words when it is compared
// with the project or written into it. Nothing outside the model folder is written.
#include "services/model_reader/model_reader.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_runner {

// Rewrites, in the files of `copy` (a copy of the model's folder), every relative name the
// model reads that leads outside its folder to a file there into that file's absolute path;
// every other byte stays. Where a name can't be rewritten (it stands in a file outside the
// folder, which the copy reads where it lies, or in a file too large to hold), a link is
// put where the name leads from the copy, in the copy's scratch folder. Throws AppError Io
// when a file can't be written.
void name_outside_files_absolutely(files::Env& env, const model_reader::Model& model, const std::filesystem::path& copy);

// The bytes of the model's file at `relative` as a scratch copy of the folder holds them:
// each relative name it gives that climbs out of the folder to a file there given by its
// absolute path, as name_outside_files_absolutely writes it.
std::string in_copy_words(const model_reader::Model& model, const std::filesystem::path& relative, std::string bytes);

// The bytes of the copy's file at `relative` as the model's file there words them: the
// absolute names the copy was given are put back as the model's file wrote them. Bytes
// without such names are answered as they are.
std::string in_project_words(const model_reader::Model& model, const std::filesystem::path& relative, std::string bytes);

// What the model's file at `relative` becomes from the copy's file `copy_file`: nothing
// when the two hold the same (byte for byte, or but for the absolute names the copy was
// given); else the bytes in the project's words, read whole only when both files are of at
// most text::kMaxWholeModelFileBytes. A larger changed file comes without bytes: the caller
// takes them from `copy_file` itself. Files of gigabytes are compared a chunk at a time.
struct CopyChange {
  std::optional<std::string> bytes;
};
std::optional<CopyChange> change_from_copy(const model_reader::Model& model, const std::filesystem::path& relative,
                                           const std::filesystem::path& copy_file);

}  // namespace tolvane::model_runner
