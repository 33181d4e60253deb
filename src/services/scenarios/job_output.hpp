#pragma once
// What a finished scenario job keeps: the model inputs its modifications changed, and the
// scenario's output folder replaced as a whole by the run's output and those inputs.
#include "services/model_reader/model_reader.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::scenarios {

// The regular files of the scratch copy (links not followed) that differ from the model
// folder's file at the same relative path, or that it lacks; in the walk's order. A file
// the copy only names outside files in by their absolute paths doesn't differ.
std::vector<std::filesystem::path> changed_model_files(const model_reader::Model& model,
                                                       const std::filesystem::path& scratch_model_dir);

// A fingerprint of a model folder: every file the model reads, by its name and bytes. A job
// takes it of the folder it copies; taken of the project's model folder now, it tells
// whether a run was made on the files the model has now.
std::string model_files_digest(const std::filesystem::path& folder, const std::optional<std::string>& primary_rvi);

// Replaces `output_dir` by the regular files at the top of `run_output` and, under
// "inputs", the listed files of `scratch_model_dir` at their relative paths. The files
// are taken out of the scratch folders (moved where they can be, else copied), so those
// are only fit for removal afterwards. Everything goes into a sibling folder first and is
// then swapped in by renames, so a move or copy that fails leaves the previous output as
// it was; what an earlier replacement stopped part way left beside it is cleared first.
// Throws AppError Io. Every change goes through `env`.
void replace_output(files::Env& env, const std::filesystem::path& output_dir, const std::filesystem::path& run_output,
                    const std::filesystem::path& scratch_model_dir,
                    const std::vector<std::filesystem::path>& changed_inputs);

}  // namespace tolvane::scenarios
