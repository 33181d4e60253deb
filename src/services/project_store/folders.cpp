// The folders of a project, its Raven files and the choice of the primary .rvi.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/raven_extensions.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <fmt/format.h>

namespace tolvane::project_store {

namespace fs = std::filesystem;

namespace {

bool ends_with_rvi(std::string_view name) { return text::to_lower_ascii(name).ends_with(".rvi"); }

}  // namespace

// Gives the names in byte order, because a directory is listed in no set order and
// choose_primary_rvi may fall back on the first. A path that is no folder gives an empty list; a
// folder that fails to open or breaks off while being read throws, so a partial list is not
// returned.
std::vector<std::string> list_raven_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return names;
  // A folder that is there but cannot be read is an error, never a folder without files.
  fs::directory_iterator it(folder, ec);
  if (ec) throw AppError::io(ec, folder, "read the folder");
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one entry whose type cannot be read is skipped instead of ending
    // the whole listing.
    std::error_code type_ec;
    // Follows links: a link to a regular file is listed, a dangling one is not.
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    fs::path name = it->path().filename();
    // A file named just ".rvi" has no extension in the sense of std::filesystem, so it is left
    // out.
    const bool raven_file = name.has_extension() && text::has_raven_extension(name.native());
    if (!raven_file || !text::is_valid_utf8(name.native())) continue;
    names.push_back(name.native());
  }
  // A failed increment also ends the loop, so only this test tells a failure from the true end.
  if (ec) throw AppError::io(ec, folder, "read the folder");
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> infer_primary_rvi(const fs::path& folder) { return choose_primary_rvi(list_raven_files(folder)); }

// "model.rvi" in any letter case wins wherever it stands; otherwise the first .rvi in the order
// given. {"a.rvi", "Model.rvi"} gives "Model.rvi", {"b.rvi", "c.rvi"} gives "b.rvi".
std::optional<std::string> choose_primary_rvi(const std::vector<std::string>& names) {
  std::vector<std::string> rvis;
  for (const auto& name : names)
    if (ends_with_rvi(name)) rvis.push_back(name);
  if (rvis.empty()) return std::nullopt;
  for (const auto& name : rvis)
    if (text::iequals_ascii(name, "model.rvi")) return name;
  return rvis.front();
}

std::string scratch_hash(std::string_view text) {
  Digest d;
  d.add(text);
  // This closing byte is part of the hash: without it the same text would lead to another folder
  // name.
  d.add("\xff");
  // Keeps the low 32 bits, padded with zeros to eight hex digits.
  return fmt::format("{:08x}", static_cast<unsigned>(d.value() & 0xffffffffULL));
}

std::vector<std::string> rvi_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& name : list_raven_files(folder))
    if (ends_with_rvi(name)) out.push_back(std::move(name));
  return out;
}

fs::path ProjectStore::workspace(std::string_view id) const {
  Project p = load(id);
  if (!p.workspace_path) throw AppError::bad_request("Project has no workspace path");
  return fs::path(*p.workspace_path);
}

fs::path ProjectStore::model_dir_for_workspace(const fs::path& workspace, bool managed) {
  fs::path input = workspace / "input";
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return workspace;
  // A managed project uses "input" even while it is empty; any other needs a Raven file in it, or
  // the workspace itself is the model folder. The order also spares a managed project the listing,
  // which can throw.
  if (managed || !project_store::list_raven_files(input).empty()) return input;
  return workspace;
}

fs::path ProjectStore::model_dir(std::string_view id) const {
  Project p = load(id);
  if (!p.workspace_path) throw AppError::bad_request("Project has no workspace path");
  return model_dir_for_workspace(fs::path(*p.workspace_path), p.is_managed());
}

namespace {

// The folder an ":OutputDirectory dir/" of the .rvi names, where Raven writes when it is run
// in the model folder without -o; none when that folder is not there.
std::optional<fs::path> output_folder_named(const fs::path& model_dir, const std::string& named) {
  fs::path dir = fs::path(named);
  if (dir.is_relative()) dir = model_dir / dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  dir = dir.lexically_normal();
  // A path written with a trailing "/" has no file name after normalising; its parent is the same
  // folder without the slash: "/m/out/" becomes "/m/out".
  return dir.has_filename() ? dir : dir.parent_path();
}

}  // namespace

// Tries the workspace's "output" folder, then the folder the .rvi names, then settles for the
// workspace. The workspace is looked up outside the try, so a project without one is still an
// error.
fs::path ProjectStore::output_dir(std::string_view id) const {
  fs::path ws = workspace(id);
  std::error_code ec;
  if (fs::is_directory(ws / "output", ec)) return ws / "output";
  // A folder the user ran Raven in keeps its output where the .rvi sends it.
  try {
    const fs::path dir = model_dir(id);
    if (output_directory_reader_)
      if (const auto named = output_directory_reader_(dir, primary_rvi_stem(id) + ".rvi"))
        if (auto folder = output_folder_named(dir, *named)) return *folder;
  } catch (const AppError&) {
    // A model that cannot be read names no output folder of its own: the workspace it is.
  }
  return ws;
}

fs::path ProjectStore::state_dir(std::string_view id) const {
  // Called for its failure alone: if the record cannot be loaded, it throws before a folder is
  // made.
  load(id);
  fs::path dir = record_dir(id);
  env().make_folder(dir);
  return dir;
}

fs::path ProjectStore::backups_dir(std::string_view id) const { return state_dir(id) / "backups"; }

// Hashing both parts keeps slashes and long names out of the path, and puts the scratch folders of
// one project under one parent.
fs::path ProjectStore::scratch_dir(std::string_view id, std::string_view key) const {
  return scratch_dir() / project_store::scratch_hash(id) / project_store::scratch_hash(key);
}

// The recorded name goes before the chosen one. Only its last component counts, so "sub/basin.rvi"
// gives "basin"; a name with no usable stem, such as "..", gives "model".
std::string ProjectStore::primary_rvi_stem(std::string_view id) const {
  Project p = load(id);
  fs::path dir = model_dir(id);
  std::optional<std::string> name = p.primary_rvi ? p.primary_rvi : main_rvi_of(dir);
  if (!name) throw AppError::bad_request("No .rvi file found for this project");
  fs::path file = fs::path(*name).filename();
  if (file.empty() || file == "." || file == "..") return "model";
  std::string stem = file.stem().native();
  if (stem.empty() || !text::is_valid_utf8(stem)) return "model";
  return stem;
}

void ProjectStore::set_main_rvi_chooser(MainRviChooser choose) { main_rvi_chooser_ = std::move(choose); }

void ProjectStore::set_output_directory_reader(OutputDirectoryReader read) { output_directory_reader_ = std::move(read); }

std::optional<std::string> ProjectStore::main_rvi_of(const fs::path& folder) const {
  // A chooser replaces the default rule entirely: when it finds nothing, infer_primary_rvi is not
  // tried.
  return main_rvi_chooser_ ? main_rvi_chooser_(folder) : project_store::infer_primary_rvi(folder);
}

Project ProjectStore::set_primary_rvi(std::string_view id, std::string_view name) const {
  files::refuse_nul(name);
  // Taken before the load and held through the save, so a change made by another holder of the
  // lock is not overwritten with an older record.
  auto lock = lock_record(id);
  Project p = load(id);
  p.primary_rvi = std::string(name);
  p.updated_at = timefmt::now();
  save(p);
  return p;
}

}  // namespace tolvane::project_store
