#pragma once
// The model's main .rvt and everything an import does to it: which file it is, the copy
// kept before it is rewritten, the names of fragment files, and the rewriting that links a
// forcing fragment from the gauge or an observation fragment from the top level.
#include "core/json.hpp"
#include "core/model_text.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/model_reader/model_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

// The main .rvt the project's .rvi reads (the one it names, else "{stem}.rvt"), or
// model_dir/"model.rvt" when there is no .rvi.
std::filesystem::path primary_rvt(const project_store::ProjectStore& store, std::string_view project_id,
                                  const std::filesystem::path& model_dir);
// The same for a road that writes it: BadRequest with Raven's sentence when the .rvi names
// a file Raven cannot open as written (letter case, a backslash, a byte-order mark).
std::filesystem::path writable_primary_rvt(const project_store::ProjectStore& store, std::string_view project_id,
                                           const std::filesystem::path& model_dir);

// Copies an existing regular file into the project's backups folder as
// "{name}.{YYYYMMDD-HHMMSS-NNNNNNNNN}.bak" (UTC) and returns the copy; nothing for a file
// that is not there. Throws AppError.
std::optional<std::filesystem::path> backup_file(const project_store::ProjectStore& store, std::string_view project_id,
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

// What becomes of one inline block or linked file of the gauge when a forcing fragment is
// linked: the variables it keeps giving and those the fragment's take the place of.
struct SourceChange {
  std::string label;  // the file as the gauge links it, or "the inline :MultiData block"
  bool linked = false;
  // Its variables as written; nothing when the file could not be read.
  std::optional<std::vector<std::string>> variables;
  std::vector<std::string> kept;
  struct Dropped {
    std::string variable;
    std::vector<std::string> replaced_by;  // the fragment's variables of the same quantity
  };
  std::vector<Dropped> dropped;
  // "kept" (left as it is), "split" (its kept columns alone stay, in `kept_in`), "replaced"
  // (nothing of it stays) or "unread".
  std::string change;
  // The file the kept columns are written to, linked in the source's place; empty for an
  // inline block, which is rewritten where it stands.
  std::string kept_in;
};

// What one gauge reads after the rewiring.
struct GaugeChange {
  std::string gauge;  // as Raven names it: "Gauge{n}" for one without a name
  bool added = false;
  std::string fragment;
  std::vector<std::string> from_fragment;
  std::vector<SourceChange> sources;
};

// A model file a rewiring writes besides the main .rvt.
struct KeptFile {
  std::filesystem::path path;
  std::string text;
};

// What a rewiring does: whether the main .rvt is to be written and its new text, the
// files of kept columns to write first, what the gauge reads afterwards and what the user
// should know. Nothing is written here, so that a caller can check everything that may
// refuse before its first write, and show the change before it is made.
struct Wiring {
  bool written = false;
  // Whether the fragment was not linked before.
  bool linked_now = false;
  std::vector<std::string> warnings;
  std::string text;
  std::vector<KeptFile> kept_files;
  std::optional<GaugeChange> gauge;
  // The .rvt's encoding, which `text` is written back in.
  text::Encoding encoding = text::Encoding::Utf8;
};

// Links the forcing fragment, which supplies `supplies` (Raven variable names), from the
// gauge that links it already, else the first :Gauge block, so that Raven reads every
// quantity the fragment brings (compared by meaning, rvp_params::forcing_quantity) from
// it alone. Each inline block or linked file of that gauge is left as it is when it gives
// none of those quantities, unlinked when it gives nothing else, and otherwise keeps its
// other variables alone: an inline block is rewritten in place; a linked file is left
// untouched and a file of its kept columns ("{stem}_kept.rvt" in the model folder) is
// linked in its place. The fragment's line takes the place of the first unlinked source,
// else goes before :EndGauge. Without a gauge a new one goes before the file's :End,
// located by gauge_location. Throws AppError.
// With `gauge`, the gauge of that name (as Raven names it) is the one; BadRequest naming the
// model's gauges when it has none of that name. The gauge's linked files are those the model
// reader resolved for its redirect lines; BadRequest with the reader's sentence when the main
// .rvt or one of them has a line Raven cannot read as written (model_reader::refusal_for).
Wiring wire_forcing(const model_reader::Model& model, const std::filesystem::path& rvt_path,
                    std::string_view fragment, const Station* station,
                    const std::vector<std::string>& supplies,
                    const std::optional<std::string>& gauge = std::nullopt);

// The :Gauge blocks of the .rvt as Raven names them, in file order: their own names, else
// "Gauge{n}". Empty for a file that cannot be read.
std::vector<std::string> model_gauges(const std::filesystem::path& rvt_path);

// The gauge change as the import's answer and the wizard show it.
json::object change_json(const GaugeChange& change);

// Links an observation fragment with a top-level ":RedirectToFile" before the file's :End;
// nothing to write when it is already referenced. Throws AppError, and refuses a main .rvt
// with a line Raven cannot read as wire_forcing does.
Wiring wire_observation(const model_reader::Model& model, const std::filesystem::path& rvt_path,
                        std::string_view fragment);

// The subbasin ids the :SubBasins tables of the .rvh files the model reads list, in order.
std::vector<std::string> model_subbasins(const model_reader::Model& model);

// Raven drops observations of a subbasin it does not know with only a warning: BadRequest
// "The model has no subbasin {id}. Its subbasins are {ids}." when the model lists
// subbasins and not this one.
void check_subbasin(const model_reader::Model& model, std::int64_t subbasin_id);

}  // namespace tolvane::data_pipeline
