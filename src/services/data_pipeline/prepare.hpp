#pragma once
// The last step of an import: a normalised dataset becomes Raven input of the project's
// model. Its gaps are checked (and filled when asked), its forcing or observation block is
// written into the model folder and linked from the main .rvt (after a backup), and each of
// its series is kept in the data folder with its provenance record and the manifest of
// the preparation. A file that already is Raven input is copied in unchanged.
#include "core/json.hpp"
#include "services/data_pipeline/dataset.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

struct PrepareRequest {
  Dataset dataset;
  // The upload's bytes as received; only a Raven file passed through uses them.
  std::string_view upload;
  // Fill method per Raven variable; "linear" (zeros for PRECIP) otherwise.
  std::map<std::string, std::string> infill_methods;
  // The subbasin an observed series belongs to.
  std::int64_t subbasin_id = 1;
  // Whether gaps in forcing may be filled.
  bool apply_infill = false;
  // The gauge a forcing series is for; the model's first (or the one linking it) otherwise.
  std::optional<std::string> gauge;
  // Whether the user confirmed replacing old data by a file that covers less of the model's run.
  bool replace_shorter = false;
};

// The reply of a preparation: {"success": true, ...} when written, {"success": false, ...}
// when gaps in forcing block it, or when it would replace a gauge's old data by a file that
// covers less of the model's run and the request does not confirm that ("shorter_period" then
// holds the sentence); nothing is written then. Throws AppError for input that
// cannot become Raven input and for failures of the project or the disk.
json::object prepare_raven_input(const project_store::ProjectStore& store, std::string_view project_id, PrepareRequest request);

// What the preparation of a forcing dataset would do to the model, worked out without
// writing: {"gauges": [what each changed gauge reads from the new file, keeps from the
// old ones and no longer reads], "warnings": [the same in sentences], "error": the
// sentence the write would refuse with, or null}, and "shorter_period", the sentence of old
// data replaced by a file that covers less of the model's run, when that is so. Empty lists for other datasets.
json::object write_plan(const project_store::ProjectStore& store, std::string_view project_id, const Dataset& dataset,
                        const std::optional<std::string>& gauge = std::nullopt);

}  // namespace tolvane::data_pipeline
