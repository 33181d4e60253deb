#pragma once
// The bytes of the embedded "model_files.json", exactly as compiled in.
#include <string_view>

namespace tolvane::templates {

std::string_view embedded_model_files_json();

}  // namespace tolvane::templates
