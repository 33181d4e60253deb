/*
 * Hands the path and bytes unchanged to the write of the given environment.
 */
#include "services/data_pipeline/write_data_file.hpp"

#include "core/file_env.hpp"

namespace tolvane::data_pipeline {

void write_data_file(files::Env& env, const std::filesystem::path& path, std::string_view bytes) {
  env.write(path, bytes);
}

}  // namespace tolvane::data_pipeline
