#pragma once
// A scratch copy lies elsewhere than its model folder, so a relative name that climbs out
// of the folder ("../forcing/x.rvt") would miss there. The copy names such files by their
// absolute paths instead, and is read back in the project's own words when it is compared
// with the project or written into it. Nothing outside the model folder is written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_runner {

// Rewrites, in the Raven files (".rv" extensions) of `copy`, every relative name that leads
// outside `model_dir` to a file that exists there into that file's absolute path; every
// other byte stays. A file outside that names another by a relative name climbing out of
// the folder (read from the model folder, so from the copy's) gets a link to it in the
// copy's scratch folder, where the name leads from the copy. Throws AppError Io when a
// file can't be written.
void name_outside_files_absolutely(files::Env& env, const std::filesystem::path& model_dir, const std::filesystem::path& copy);

// The bytes of a Raven file of `model_dir` as a scratch copy of the folder holds them: each
// relative name that climbs out of the folder to a file there given by its absolute path.
std::string in_copy_words(const std::filesystem::path& model_dir, std::string bytes);

// The bytes of the copy's file at `relative` as the project's file there (`original`)
// words them: the absolute names the copy was given are put back as the project's file
// wrote them. Bytes without such names are answered as they are.
std::string in_project_words(const std::filesystem::path& model_dir, const std::filesystem::path& relative,
                             std::string_view original, std::string bytes);

// What the project's file at `relative` becomes from the copy's file `copy_file`: nothing
// when the two hold the same (byte for byte, or but for the absolute names the copy was
// given); else the bytes in the project's words, read whole only when both files are of at
// most text::kMaxWholeModelFileBytes. A larger changed file comes without bytes: the caller
// takes them from `copy_file` itself. Files of gigabytes are compared a chunk at a time.
struct CopyChange {
  std::optional<std::string> bytes;
};
std::optional<CopyChange> change_from_copy(const std::filesystem::path& model_dir, const std::filesystem::path& relative,
                                           const std::filesystem::path& copy_file);

}  // namespace tolvane::model_runner
