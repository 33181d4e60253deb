#pragma once
// The fresh scratch copy of a model that trials, analyses and scenario jobs run in (a
// project run's own folder is the execution service's: execution/run_output.hpp).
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
