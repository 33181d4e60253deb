// The files a climate change rewrites, checked before any is written, and the change
// carried out over them.
#include "services/model_changes/climate/climate.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "services/model_changes/climate/rewrites.hpp"
#include "services/model_reader/model_reader.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane::model_changes::climate {

namespace fs = std::filesystem;
using model_reader::ForcingBlock;
using FileKind = model_reader::Kind;
using model_reader::Model;
using model_reader::ModelFile;

namespace {

// A form added here also needs its own wording in unchangeable_forcing, whose last case calls
// whatever is left plain NetCDF forcing.
bool is_netcdf(const ForcingBlock& block) {
  return block.form == ForcingBlock::Form::Gridded || block.form == ForcingBlock::Form::Station ||
         block.form == ForcingBlock::Form::NetCdfData;
}

}  // namespace

// Collects the EnSim tables and the files that belong to the main .rvt, NetCDF files excepted, in
// the order of `model.files`. The pointers lead into that vector, so the model must outlive the
// result and its file list must not change meanwhile.
std::vector<const ModelFile*> forcing_inputs(const Model& model) {
  std::vector<const ModelFile*> out;
  // Inode and device tell one file reached under two names, which would otherwise be rewritten
  // twice: a shift of 2 degrees would add 4.
  auto seen = [&](const ModelFile& f) {
    return std::any_of(out.begin(), out.end(), [&](const ModelFile* o) { return o->inode == f.inode && o->device == f.device; });
  };
  for (const ModelFile& f : model.files) {
    const bool series = f.kind == FileKind::EnsimTable ||
                        (f.kind != FileKind::NetCdf && model.main_kind_of(f) == FileKind::Rvt);
    // A file with a problem is listed even when it matches an earlier one, so that the refusal
    // check gets to see it.
    if (series && !(f.problem == model_reader::Problem::None && seen(f))) out.push_back(&f);
  }
  return out;
}

// Stops at the first block found. The text has no full stop because check_climate_inputs sets it
// in the middle of its own sentence.
std::optional<std::string> unchangeable_forcing(const Model& model) {
  for (const ModelFile* file : model.forcing_files())
    for (const ForcingBlock& block : file->forcing) {
      if (!is_netcdf(block)) continue;
      const std::string kind = block.form == ForcingBlock::Form::Gridded   ? "gridded NetCDF forcing"
                               : block.form == ForcingBlock::Form::Station ? "station NetCDF forcing"
                                                                           : "NetCDF forcing";
      // `data_file` is an index into `model.files`; a block without one is reported without its
      // source.
      const std::string source = block.data_file ? " from " + model.files[*block.data_file].label : std::string();
      return file->label + " reads " + kind + source;
    }
  return std::nullopt;
}

// Only reads the model and throws at the first check that fails, so the order here decides which
// message the user sees when several apply.
void check_climate_inputs(const Model& model) {
  const std::vector<const ModelFile*> inputs = forcing_inputs(model);
  if (auto refusal = model_reader::refusal_for(model, inputs)) throw AppError::bad_request(*refusal);
  // A line Raven cannot read as written in any .rvt: the change would be made to a model
  // Raven then refuses, or reads otherwise.
  if (auto refusal = model_reader::refusal_for(model, model.of_kind(FileKind::Rvt))) throw AppError::bad_request(*refusal);
  // The null test must come first, as the second half dereferences the main file.
  if (model.main(FileKind::Rvt) == nullptr || !model.main(FileKind::Rvt)->readable())
    throw AppError::bad_request("The model reads no .rvt file, so it has no forcing to change.");
  if (auto found = unchangeable_forcing(model))
    throw AppError::bad_request("No temperature or precipitation forcing could be changed: " + *found +
                                ", which climate scenarios can't rewrite yet (only text forcing: :Data and "
                                ":MultiData blocks and EnSim .tb0 tables).");
  // Only tables are refused for lying outside: apply_climate rewrites a table at its own path,
  // which would change the original, while an outside .rvt is copied into the folder when it
  // changes.
  for (const ModelFile* f : inputs)
    if (f->kind == FileKind::EnsimTable && f->outside)
      throw AppError::bad_request("No forcing was changed: the EnSim table " + f->label +
                                  " lies outside the model folder. Copy it into the model folder and name the copy, "
                                  "so that the scenario can change it without changing the original.");
}

// The checks run before the first write, so a refused model is left untouched. After that, the
// .rvt texts go through one call together and the tables follow one at a time, their counts added
// to the same total. A failure at a table therefore comes when the .rvt files may already be
// rewritten.
ClimateCounts apply_climate(files::Env& env, const Model& model, const ClimateChange& change) {
  check_climate_inputs(model);
  std::vector<const ModelFile*> texts;
  std::vector<fs::path> tables;
  for (const ModelFile* f : forcing_inputs(model)) {
    if (f->outside) continue;  // reached through its naming file, and copied into the folder when changed
    // Tables are passed on by path alone, whereas the .rvt rewrite gets the model and its file
    // entries, which it needs to follow redirects.
    if (f->kind == FileKind::EnsimTable) tables.push_back(f->path);
    else texts.push_back(f);
  }
  ClimateCounts total = rewrite_rvt_files(env, model, texts, change);
  for (const auto& path : tables) total += rewrite_ensim_table(env, path, change);
  return total;
}

// Files that could not be read don't count, even if their flag is set; a model without files gives
// false.
bool has_temperature_normals(const Model& model) {
  return std::any_of(model.files.begin(), model.files.end(),
                     [](const ModelFile& f) { return f.readable() && f.temperature_normals; });
}

}  // namespace tolvane::model_changes::climate
