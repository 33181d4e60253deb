// Opening a user's model folder in place, the example copy and the model folder summaries.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/file_env.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace tolvane::project_store {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kGenericFolderNames{"src", "models", "inputs", "model", "input", "raven"};

// The path's components that name something: no empty pieces and no ".".
std::vector<std::string> named_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// The folder's own name, or its parent's when the folder has a generic name such as
// "model" or "Input"; "Project" for a path without a last component.
std::string project_name_for(std::string_view folder) {
  auto parts = named_components(folder);
  if (parts.empty() || parts.back() == "..") return "Project";
  const std::string& name = parts.back();
  std::string lower = text::to_lower_ascii(name);
  bool generic = std::find(kGenericFolderNames.begin(), kGenericFolderNames.end(), lower) != kGenericFolderNames.end();
  if (generic && parts.size() >= 2 && parts[parts.size() - 2] != "..") return parts[parts.size() - 2];
  return name;
}

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The "project" object of a workspace description file, when it has a readable one.
std::optional<json::object> read_description(const fs::path& file) {
  try {
    json::value v = json::parse(files::read_file(file));
    if (!v.is_object()) return std::nullopt;
    const json::value* project = json::find(v.get_object(), "project");
    if (!project || !project->is_object()) return std::nullopt;
    return project->get_object();
  } catch (const AppError&) {
    return std::nullopt;
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The model folder relative to the workspace, "/"-separated; "" when it is the workspace
// itself or lies outside it.
std::string relative_inside(const fs::path& dir, const fs::path& workspace) {
  auto d = dir.begin();
  for (auto w = workspace.begin(); w != workspace.end(); ++w, ++d) {
    if (w->empty() && std::next(w) == workspace.end()) break;  // a trailing "/"
    if (d == dir.end() || *d != *w) return "";
  }
  fs::path rel;
  for (; d != dir.end(); ++d) rel /= *d;
  std::string out = project_store::path_text(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

json::value optional_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::array text_array(const std::vector<std::string>& names) {
  json::array a;
  for (const auto& n : names) a.emplace_back(n);
  return a;
}

}  // namespace

// A description file's id is kept only when it is free or already names this folder; an
// id registered for another workspace (a copied folder, say) gets the folder a fresh id
// so that the other project's record is left alone.
std::optional<std::string> ProjectStore::takeover_id(const std::string& candidate, const fs::path& folder) const {
  if (!project_store::is_valid_project_id(candidate)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(record_dir(candidate), ec)) return candidate;
  try {
    Project existing = load(candidate);
    if (existing.workspace_path && canonical_or_self(fs::path(*existing.workspace_path)) == canonical_or_self(folder))
      return candidate;
  } catch (const AppError&) {
    // An unreadable record is no project of this folder: a fresh id leaves it alone.
  }
  return std::nullopt;
}

Project ProjectStore::open_folder(std::string_view folder_text) const {
  files::refuse_nul(folder_text);
  fs::path folder{std::string(folder_text)};
  std::error_code ec;
  if (folder_text.empty() || !fs::is_directory(folder, ec)) throw AppError::bad_request("Path is not a directory");
  // Two opens of one folder at once (a double click, two tabs, two spellings of it) would
  // each find no project and register one of their own.
  const ProjectLock opening = folder_opens_.acquire(project_store::path_text(canonical_or_self(folder)));

  Project p;
  p.id = ids::new_uuid();
  p.name = project_name_for(folder_text);
  p.model_type = project_store::default_model_type();
  p.created_at = timefmt::now();
  p.status = project_store::default_status();
  bool managed = false;
  std::optional<std::string> primary;

  fs::path description_file = folder / "raven-project.json";
  if (fs::exists(fs::status(description_file, ec))) {
    if (auto d = read_description(description_file)) {
      if (auto id = json::get_string(*d, "id"))
        if (auto kept = takeover_id(*id, folder)) p.id = *kept;
      if (auto v = json::get_string(*d, "name")) p.name = *v;
      if (auto v = json::get_string(*d, "description")) p.description = *v;
      if (auto v = json::get_string(*d, "model_type")) p.model_type = *v;
      managed = json::get_bool(*d, "managed_workspace").value_or(false);
      primary = json::get_string(*d, "primary_rvi");
      if (auto v = json::get_string(*d, "created_at"))
        if (auto tp = timefmt::parse(*v)) p.created_at = *tp;
    }
  } else if (auto known = find_by_workspace(folder)) {
    p.id = known->id;
    p.name = known->name;
    p.description = known->description;
    p.model_type = known->model_type;
    p.status = known->status;
    p.created_at = known->created_at;
    primary = known->primary_rvi;
  }

  fs::path model = model_dir_for_workspace(folder, managed);
  if (primary && !is_file(model / *primary)) primary.reset();
  if (!primary) primary = main_rvi_of(model);
  if (project_store::rvi_names(model).empty())
    throw AppError::bad_request("No Raven model (.rvi file) found in " + project_store::path_text(model) +
                                ". Choose the folder that contains your .rvi file.");

  p.primary_rvi = primary;
  p.updated_at = timefmt::now();
  p.workspace_path = std::string(folder_text);
  p.managed_workspace = managed;
  auto lock = lock_record(p.id);
  save(p);
  return p;
}

// Every file and folder flushed: the record that lists the project comes after them, and a
// power cut must never leave it listing a project whose files were lost.
void ProjectStore::copy_example_files(const fs::path& example, const fs::path& workspace) const {
  env().make_folder(workspace, files::Flush::Durable);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(example, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& source = it->path();
    fs::path target = workspace / source.lexically_relative(example);
    std::error_code type_ec;
    if (fs::is_directory(source, type_ec)) {
      env().make_folder(target, files::Flush::Durable);
    } else if (fs::is_regular_file(source, type_ec)) {
      env().make_folder(target.parent_path(), files::Flush::Durable);
      env().copy(source, target, files::Flush::Durable);
    }
  }
}

json::object ProjectStore::model_path_info(std::string_view id) const {
  Project p = load(id);
  fs::path ws = workspace(id);
  fs::path dir = model_dir(id);
  json::object o;
  o["workspace"] = project_store::path_text(ws);
  o["model_dir"] = project_store::path_text(dir);
  o["model_dir_relative"] = relative_inside(dir, ws);
  o["primary_rvi"] = optional_text(p.primary_rvi);
  o["rvi_files"] = text_array(project_store::rvi_names(dir));
  return o;
}

json::object ProjectStore::import_inventory(std::string_view id) const {
  Project p = load(id);
  fs::path dir = model_dir(id);
  auto names = project_store::list_raven_files(dir);
  json::array files;
  std::optional<std::string> primary_rvt;
  std::vector<std::string> rvis;
  for (const auto& name : names) {
    std::error_code ec;
    auto size = fs::file_size(dir / name, ec);
    json::object f;
    f["filename"] = name;
    f["size"] = static_cast<std::uint64_t>(ec ? 0 : size);
    f["path"] = project_store::path_text(dir / name);
    files.push_back(std::move(f));
    std::string lower = text::to_lower_ascii(name);
    if (!primary_rvt && lower.ends_with(".rvt")) primary_rvt = name;
    if (lower.ends_with(".rvi")) rvis.push_back(name);
  }
  std::optional<std::string> stem;
  if (p.primary_rvi) {
    std::string s = *p.primary_rvi;
    while (s.ends_with(".rvi")) s.resize(s.size() - 4);
    while (s.ends_with(".RVI")) s.resize(s.size() - 4);
    stem = s;
  }
  json::object o;
  o["files"] = std::move(files);
  o["warnings"] = json::array{};
  o["primary_rvi"] = optional_text(p.primary_rvi);
  o["primary_rvt"] = optional_text(primary_rvt);
  o["project_stem"] = optional_text(stem);
  o["rvi_files"] = text_array(rvis);
  o["has_existing_model"] = !names.empty();
  return o;
}

}  // namespace tolvane::project_store
