// The files of a model the editor lists.
#include "services/model_reader/model_reader.hpp"

#include <algorithm>

namespace tolvane::model_reader {

std::vector<std::string> names_in_model_folder(const Model& model) {
  std::vector<std::string> out;
  for (const ModelFile& file : model.files) {
    // A label is the path from the model folder for a name in it, or a whole path outside it.
    // A link in the folder to a file outside it is listed: the editor says where it leads.
    if (!file.readable() || file.label.starts_with('/')) continue;
    if (std::find(out.begin(), out.end(), file.label) == out.end()) out.push_back(file.label);
  }
  return out;
}

}  // namespace tolvane::model_reader
