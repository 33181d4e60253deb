#pragma once
// The folders around a run: setting the previous run's output aside before a project run,
// and the fresh scratch copy of a model that trials, analyses and scenario jobs run in.
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_runner {

// Every change of a file below goes through `env`.

// Moves the regular files of `output_dir` into `output_dir`/.previous (replacing what was
// there; sub-folders stay). Returns how many files there were; 0 when the folder does not
// exist or holds no files. Throws AppError Io on the first failure.
std::size_t set_aside_previous_output(files::Env& env, const std::filesystem::path& output_dir);

// The same, leaving the deletion of the set it replaces to the caller: that set is renamed
// to a folder of its own (".previous-replaced-…" beside it), which a run need not wait
// for. Replaced sets left behind by an earlier stop are deleted here.
struct SetAside {
  std::size_t moved = 0;
  std::optional<std::filesystem::path> replaced;  // to delete; none when nothing was replaced
};
SetAside set_aside_output(files::Env& env, const std::filesystem::path& output_dir);

// The folders a scratch copy leaves out (version control, output, backups, node_modules),
// by name, ASCII case ignored; and how many levels deep it copies.
bool skipped_folder(const std::filesystem::path& name);
inline constexpr int kScratchDepth = 4;

// Deletes `scratch`, then copies the model's folder to `scratch`/model (four levels deep,
// without version-control, output, backup and node_modules folders and without links)
// and creates `scratch`/output. The copy names the files outside the model folder by
// their absolute paths (outside_names.hpp), so that it reads what the model reads.
// Returns (model copy, output folder); throws AppError Io.
std::pair<std::filesystem::path, std::filesystem::path> prepare_scratch(files::Env& env,
                                                                        const model_reader::Model& model,
                                                                        const std::filesystem::path& scratch);

}  // namespace tolvane::model_runner
