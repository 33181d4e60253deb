#pragma once
// The shared whole-file write of the data pipeline and the services that write through it:
// a reader of the target sees the old bytes or the new ones, never a mixture.
#include <filesystem>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::data_pipeline {

// Replaces the target's content through a temporary file beside it and a rename. Creates
// no folders and takes no lock; throws AppError (Io) and leaves the target as it was.
// The write goes through `env`.
void write_data_file(files::Env& env, const std::filesystem::path& path, std::string_view bytes);

}  // namespace tolvane::data_pipeline
