#pragma once
// The model's main .rvt and everything an import does to it: which file it is, the copy
// kept before it is rewritten, the names of fragment files, and the rewriting that links a
// forcing fragment from the gauge or an observation fragment from the top level.
#include "core/model_text.hpp"
#include "services/data_pipeline/dataset.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::data_pipeline {

// model_dir/"{primary .rvi stem}.rvt", or model_dir/"model.rvt" when there is no stem.
std::filesystem::path primary_rvt(const ProjectStore& store, std::string_view project_id,
                                  const std::filesystem::path& model_dir);

// Copies an existing regular file into the project's backups folder as
// "{name}.{YYYYMMDD-HHMMSS-NNNNNNNNN}.bak" (UTC) and returns the copy; nothing for a file
// that is not there. Throws AppError.
std::optional<std::filesystem::path> backup_file(const ProjectStore& store, std::string_view project_id,
                                                 const std::filesystem::path& file);

// model_dir/name; Conflict "{name} is the main RVT. Choose a different output name." when
// the name is the main .rvt's own (in any case).
std::filesystem::path fragment_target(const std::filesystem::path& main_rvt, const std::filesystem::path& model_dir,
                                      std::string_view name);

// "{slug of the name's stem}.rvt", the default stem standing in for a blank name.
std::string rvt_target_name(const std::optional<std::string>& target_name, std::string_view default_stem);

struct GaugeLocation {
  double latitude = 0;
  double longitude = 0;
  double elevation = 0;
  bool operator==(const GaugeLocation&) const = default;
};

// The station's coordinates when it has them, else those of the first usable HRU row of
// the model's .rvh, else 0, 0, 0. Never fails.
GaugeLocation gauge_location(const std::filesystem::path& model_dir, const Station* station);

// What a rewiring does: whether the main .rvt is to be written and its new text, and what
// the user should know. Nothing is written here, so that a caller can check everything
// that may refuse before its first write.
struct Wiring {
  bool written = false;
  std::vector<std::string> warnings;
  std::string text;
  // The .rvt's encoding, which `text` is written back in.
  text::Encoding encoding = text::Encoding::Utf8;
};

// Links the forcing fragment, which supplies `supplies` (Raven variable names), from the
// first :Gauge block. Every inline block or referenced file of that gauge that supplies
// only quantities the fragment supplies too is replaced; one that also supplies others
// stays, with a warning. The new line goes after the last block that overlaps it, else
// before :EndGauge. Without a gauge a new one goes before the file's :End, located by
// gauge_location. Nothing to write when the file already references the fragment.
// Throws AppError.
Wiring wire_forcing(const std::filesystem::path& rvt_path, std::string_view fragment,
                    const std::filesystem::path& model_dir, const Station* station,
                    const std::vector<std::string>& supplies);

// Links an observation fragment with a top-level ":RedirectToFile" before the file's :End;
// nothing to write when it is already referenced. Throws AppError.
Wiring wire_observation(const std::filesystem::path& rvt_path, std::string_view fragment);

// The subbasin ids the :SubBasins tables of the model folder's .rvh files list, in order.
std::vector<std::string> model_subbasins(const std::filesystem::path& model_dir);

// Raven drops observations of a subbasin it does not know with only a warning: BadRequest
// "The model has no subbasin {id}. Its subbasins are {ids}." when the model lists
// subbasins and not this one.
void check_subbasin(const std::filesystem::path& model_dir, std::int64_t subbasin_id);

}  // namespace tolvane::data_pipeline
