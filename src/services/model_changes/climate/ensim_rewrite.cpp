// The EnSim rewrite: a gauge's .tb0 table, whose header names and dates its columns.
#include "services/model_changes/climate/rewrites.hpp"

#include "core/model_text.hpp"

namespace tolvane::model_changes::climate {

ClimateCounts rewrite_ensim_table(files::Env& env, const std::filesystem::path& path, const ClimateChange& change) {
  const text::ModelText read = text::read_whole_model_file(path);
  const Rewritten r = rewrite_forcing(read.text, change, Layout::EnsimTable);
  if (r.changed) write_forcing_file(env, path, r.text, read.encoding);
  return r.counts;
}

}  // namespace tolvane::model_changes::climate
