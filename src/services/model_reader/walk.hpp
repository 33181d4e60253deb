#pragma once
// The walk over a model's files, uncached (model_reader::read keeps its answers).
#include "services/model_reader/model_reader.hpp"

#include <filesystem>
#include <string_view>

namespace tolvane::model_reader {

Model walk_model(const std::filesystem::path& model_dir, std::string_view rvi_name);

}  // namespace tolvane::model_reader
