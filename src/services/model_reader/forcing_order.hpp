#pragma once
// The forcing blocks of a model in the order Raven reads them: a redirected file's blocks
// in place of the line that redirects to it, the blocks on lines Raven skips left out.
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <vector>

namespace tolvane::model_reader {

struct ForcingAt {
  std::size_t file = 0;  // index in Model::files of the file the block stands in
  const ForcingBlock* block = nullptr;
};

// The blocks Raven reads from the main .rvt and the files it redirects to, in its order.
std::vector<ForcingAt> forcing_in_raven_order(const Model& model);

// The line of the main file that led Raven to `file`: its redirect, or the naming of a
// table or NetCDF file; none for a main file itself.
const Naming* naming_in_main_file(const Model& model, const ModelFile& file);

}  // namespace tolvane::model_reader
