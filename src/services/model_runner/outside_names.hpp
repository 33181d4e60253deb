#pragma once
// A scratch copy lies elsewhere than its model folder, so a relative name that climbs out
// of the folder ("../forcing/x.rvt") would miss there. The copy names such files by their
// absolute paths instead, and is read back in the project's own words when it is compared
// with the project or written into it. Nothing outside the model folder is written.
#include <filesystem>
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

// The bytes of the copy's file at `relative` as the project's file there (`original`)
// words them: the absolute names the copy was given are put back as the project's file
// wrote them. Bytes without such names are answered as they are.
std::string in_project_words(const std::filesystem::path& model_dir, const std::filesystem::path& relative,
                             std::string_view original, std::string bytes);

}  // namespace tolvane::model_runner
