// The .rvt rewrite: the model's time-series files inside its folder rewritten in place, and
// every file outside the folder that they reach through :RedirectToFile, as the model
// reader found them, changed in a copy written into the folder under the original's name
// and redirected to instead. A file outside the folder is only ever read.
#include "services/model_changes/climate/rewrites.hpp"

#include "core/model_text.hpp"

#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace tolvane::model_changes::climate {

namespace fs = std::filesystem;
using model_reader::Model;
using model_reader::ModelFile;

namespace {

class RvtRewrite {
 public:
  RvtRewrite(files::Env& env, const Model& model, const ClimateChange& change)
      : env_(env), model_(model), change_(change) {}

  ClimateCounts run(const std::vector<const ModelFile*>& inside) {
    for (const ModelFile* file : inside) (void)rewritten(*file, true);
    return total_;
  }

 private:
  // The file with the change made and its redirects to changed outside files pointed at
  // their copies, written when something changed: over the file itself, or as a new file
  // of the model folder (named once the copies it names are written); the file written.
  std::optional<fs::path> rewritten(const ModelFile& file, bool in_place) {
    const std::size_t index = static_cast<std::size_t>(&file - model_.files.data());
    std::vector<NameEdit> edits;
    // The model reader lists a file's redirects in the order of their lines.
    for (const ModelFile& named : model_.files)
      if (named.kind == model_reader::Kind::Redirected && named.outside && named.named_by &&
          named.named_by->file == index)
        if (auto copy = copy_of(named)) edits.push_back({named.named_by->line, std::move(*copy)});
    const fs::path to = in_place ? file.path : model_.model_dir / free_name(file.path);
    const FileRewrite r = rewrite_forcing_file(env_, file.path, to, change_, Layout::Rvt, edits);
    total_ += r.counts;
    if (!r.changed) return std::nullopt;
    return to;
  }

  // The name of the changed copy of an outside file; none when it needs no change.
  std::optional<std::string> copy_of(const ModelFile& outside) {
    if (auto seen = copies_.find(outside.real_path); seen != copies_.end()) return seen->second;
    copies_.emplace(outside.real_path, std::nullopt);  // a circle ends here
    const auto copy = rewritten(outside, false);
    if (!copy) return std::nullopt;
    copies_[outside.real_path] = copy->filename().string();
    return copies_[outside.real_path];
  }

  // Whether anything (a file, a folder, a link, one leading nowhere) has the name.
  static bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
  }

  // The original's file name, or "{stem}_2{ext}", "_3", ... when the folder holds that name.
  std::string free_name(const fs::path& original) const {
    const std::string stem = original.stem().string(), ext = original.extension().string();
    std::string name = original.filename().string();
    for (unsigned k = 2; taken(model_.model_dir / name); ++k) name = stem + "_" + std::to_string(k) + ext;
    return name;
  }

  files::Env& env_;
  const Model& model_;
  const ClimateChange& change_;
  ClimateCounts total_;
  std::map<fs::path, std::optional<std::string>> copies_;
};

}  // namespace

ClimateCounts rewrite_rvt_files(files::Env& env, const Model& model, const std::vector<const ModelFile*>& inside,
                                const ClimateChange& change) {
  return RvtRewrite(env, model, change).run(inside);
}

}  // namespace tolvane::model_changes::climate
