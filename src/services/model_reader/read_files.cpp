// The files of a model the editor lists.
#include "services/model_reader/model_reader.hpp"

#include <algorithm>

namespace tolvane::model_reader {

std::vector<std::string> names_in_model_folder(const Model& model) {
  std::vector<std::string> out;
  for (const ModelFile& file : model.files) {
    // A label is the path from the model folder for a file in it, or a whole path outside it.
    if (!file.readable() || file.outside || file.label.starts_with('/')) continue;
    if (std::find(out.begin(), out.end(), file.label) == out.end()) out.push_back(file.label);
  }
  return out;
}

}  // namespace tolvane::model_reader
