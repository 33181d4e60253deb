// The EnSim rewrite: a gauge's .tb0 table, whose header names and dates its columns.
#include "services/model_changes/climate/rewrites.hpp"

namespace tolvane::model_changes::climate {

ClimateCounts rewrite_ensim_table(files::Env& env, const std::filesystem::path& path, const ClimateChange& change) {
  return rewrite_forcing_file(env, path, path, change, Layout::EnsimTable).counts;
}

}  // namespace tolvane::model_changes::climate
