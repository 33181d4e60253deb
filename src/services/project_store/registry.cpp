// The store folder and the registry of project records.
#include "core/app_error.hpp"
#include "core/file_version.hpp"
#include "core/environment.hpp"
#include "core/atomic_write.hpp"
#include "core/change_set.hpp"
#include "core/file_env.hpp"
#include "core/time.hpp"
#include "core/ids.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tolvane::project_store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordFile = "metadata.json";
constexpr const char* kWorkspaceFile = "raven-project.json";
constexpr const char* kChangesFolder = "changes";
constexpr const char* kActivityFile = "activity.json";
// In a record's folder while its project is being made: the workspace made for it. Without
// the record beside it, the start removes both.
constexpr const char* kCreatingNote = "creating.json";
// In a record's folder from the moment a removal with the files begins.
constexpr const char* kRemovingNote = "removing.json";
constexpr int kModelDepth = 3;

fs::path home_folder() {
  if (auto home = environment::get("HOME"); home && !home->empty()) return fs::path(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path(".");
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::string workspace_description(const Project& p) {
  json::object o;
  o["schema_version"] = 1;
  o["project"] = project_store::to_json(p);
  return json::write_pretty(o);
}

// Moves a folder to a fresh hidden name in `aside_dir`, in one rename.
fs::path move_aside(files::Env& env, const fs::path& folder, const fs::path& aside_dir) {
  env.make_folder(aside_dir);
  fs::path aside = aside_dir / (".removing-" + ids::new_uuid());
  env.rename(folder, aside);
  return aside;
}

void delete_moved_aside(files::Env& env, const fs::path& aside) {
  try {
    env.remove(aside);
  } catch (const AppError& e) {
    logging::get("tolvane::project_store")
        ->warn("Could not delete {} of a removed project: {}", project_store::path_text(aside), e.text());
  }
}

// Whether the folder holds nothing but the temporaries of writes a kill cut.
bool holds_only_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") || name.find(".tmp-") == std::string::npos) return false;
  }
  return !ec;
}

}  // namespace

fs::path ProjectStore::default_root() {
  // An empty value is treated as unset: it would make the current folder the store and
  // have its "runs" folder emptied at every start.
  if (auto dir = environment::get("RAVEN_PROJECT_STORE_DIR"); dir && !dir->empty() && text::is_valid_utf8(*dir))
    return fs::path(*dir);
  fs::path home = home_folder();
  fs::path current = home / ".tolvane";
  fs::path legacy = home / ".raven-gui";
  std::error_code ec;
  if (fs::exists(current, ec)) return current;
  if (fs::exists(legacy, ec)) return legacy;
  return current;
}

ProjectStore::ProjectStore(fs::path root, std::shared_ptr<files::Env> env)
    : root_(std::move(root)), env_(files::required(std::move(env), "The project store")), registry_(root_ / "registry"), projects_(root_ / "projects") {
  env_->try_make_folder(registry_);
  env_->try_make_folder(projects_);
  delete_removal_leftovers();
}

files::Env& ProjectStore::env() const { return *env_; }

fs::path ProjectStore::removing_dir() const { return root_ / ".removing"; }

void ProjectStore::delete_removal_leftovers() const {
  env().try_remove(removing_dir());
  std::error_code ec;
  for (fs::directory_iterator it(projects_, ec), end; !ec && it != end; it.increment(ec)) {
    // Also the marked name the removal gives a folder set aside ("..removing-{id}.removing-…").
    const std::string name = it->path().filename().string();
    if (name.starts_with(".removing-") || name.starts_with("..removing-")) env().try_remove(it->path());
  }
}

fs::path ProjectStore::scratch_dir() const { return root_ / "runs"; }

void ProjectStore::purge_scratch() const {
  std::error_code ec;
  for (fs::directory_iterator it(scratch_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) env().try_remove(it->path());
  }
}

void ProjectStore::remove_leftover_temporaries() const {
  env().sweep(root_, 0);
  std::error_code ec;
  for (fs::directory_iterator it(registry_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    const std::string id = project_store::path_text(it->path().filename());
    if (project_store::is_valid_project_id(id))
      for (const auto& sentence : files::finish_changes(env(), it->path() / kChangesFolder)) {
        logging::get("tolvane::project_store")->warn("{}: {}", id, sentence);
        add_activity(id, sentence);
      }
    env().sweep(it->path(), std::numeric_limits<int>::max());
    try {
      const Project p = load(id);
      if (!p.workspace_path) continue;
      const fs::path workspace(*p.workspace_path);
      for (const auto& dir : {workspace, workspace / "input", workspace / "data", workspace / "output"})
        env().sweep(dir, 0);
      // The model's own subfolders (data_obs/ and the like), as deep as a scratch copy goes.
      env().sweep(model_dir_for_workspace(workspace, p.is_managed()), kModelDepth);
    } catch (const AppError&) {
      // A record that cannot be read names no workspace to tidy.
    }
  }
}

void ProjectStore::finish_interrupted_projects() const {
  auto log = logging::get("tolvane::project_store");
  std::error_code ec;
  for (fs::directory_iterator it(registry_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = project_store::path_text(it->path().filename());
    std::error_code type_ec;
    if (!project_store::is_valid_project_id(id) || it->symlink_status(type_ec).type() != fs::file_type::directory)
      continue;
    const bool has_record = fs::exists(it->path() / kRecordFile, type_ec);
    if (fs::exists(it->path() / kRemovingNote, type_ec) && has_record) {
      log->warn("Finishing the removal of the project {}, cut short by the last exit", id);
      finish_removal(id);
    } else if (!has_record && holds_only_temporaries(it->path())) {
      // A creation killed before its note was whole.
      env().try_remove(it->path());
    } else if (const auto creating = files::try_read_file(it->path() / kCreatingNote)) {
      if (has_record) {
        env().try_remove(it->path() / kCreatingNote);
        continue;
      }
      log->warn("Removing the project {}, whose making was cut short by the last exit", id);
      try {
        const auto workspace = json::parse(*creating).as_object().at("workspace").as_string();
        discard_new_project(id, fs::path(std::string(workspace)));
      } catch (const std::exception& e) {
        log->warn("The note of the project {} not made cannot be read ({}): its record is kept", id, e.what());
      }
    }
  }
}

void ProjectStore::finish_removal(std::string_view id) const {
  try {
    const Project p = load(id);
    std::error_code ec;
    // A folder already moved aside is gone with the other leftovers of removals.
    if (is_app_copy(p)) {
      const fs::path workspace = fs::canonical(fs::path(*p.workspace_path), ec);
      if (!ec) delete_moved_aside(env(), move_aside(env(), workspace, workspace.parent_path()));
    }
    delete_moved_aside(env(), move_aside(env(), record_dir(id), removing_dir()));
  } catch (const AppError& e) {
    logging::get("tolvane::project_store")->warn("Could not finish the removal of the project {}: {}", id, e.text());
  }
}

fs::path ProjectStore::changes_dir(std::string_view id) const { return state_dir(id) / kChangesFolder; }

void ProjectStore::add_activity(std::string_view id, std::string_view text) const {
  auto lock = lock_record(id);
  json::array lines = activity(id);
  json::object line;
  line["at"] = timefmt::now_rfc3339(timefmt::Offset::Z);
  line["text"] = std::string(text);
  lines.push_back(std::move(line));
  if (lines.size() > kActivityLines) lines.erase(lines.begin(), lines.begin() + (lines.size() - kActivityLines));
  env().write(record_dir(id) / kActivityFile, json::write_pretty(lines));
}

json::array ProjectStore::activity(std::string_view id) const {
  const auto text = files::try_read_file(record_dir(id) / kActivityFile);
  if (!text) return {};
  try {
    const auto value = json::parse(*text);
    if (value.is_array()) return value.as_array();
  } catch (const AppError&) {
    // A damaged activity file starts again.
  }
  return {};
}

fs::path ProjectStore::record_dir(std::string_view id) const {
  project_store::check_project_id(id);
  return registry_ / fs::path(std::string(id));
}

fs::path ProjectStore::stored_state_dir(std::string_view id) const { return record_dir(id); }

ProjectLock ProjectStore::lock_record(std::string_view id) const { return record_locks_.acquire(id); }

ProjectLock ProjectStore::hold_project(std::string_view id) const {
  project_store::check_project_id(id);
  ProjectLock gate = gates_.acquire(id);
  std::optional<fs::path> folder;
  try {
    folder = canonical_or_given(model_dir(id));
  } catch (const AppError&) {
    // A project without a readable record has no folder to share.
  }
  // Ids and folder paths never meet as keys: an id holds no "/".
  if (folder) gate.also_hold(gates_.acquire(project_store::path_text(*folder)));
  return gate;
}

std::vector<Project> ProjectStore::sharing_model_folder(std::string_view id) const {
  std::vector<Project> out;
  fs::path own;
  std::vector<Project> all;
  try {
    own = canonical_or_given(model_dir(id));
    all = list();
  } catch (const AppError&) {
    return out;
  }
  for (auto& p : all) {
    if (p.id == id || !p.workspace_path) continue;
    fs::path theirs = canonical_or_given(model_dir_for_workspace(fs::path(*p.workspace_path), p.is_managed()));
    if (theirs == own) out.push_back(std::move(p));
  }
  return out;
}

ProjectLock ProjectStore::hold_existing_project(std::string_view id) const {
  ProjectLock gate = hold_project(id);
  std::error_code ec;
  if (!fs::is_regular_file(record_dir(id) / kRecordFile, ec)) throw AppError::not_found("Project not found");
  return gate;
}

void ProjectStore::set_live_work_probe(LiveWorkProbe probe) { live_work_probe_ = std::move(probe); }

// The work of another project on the same model folder runs on these very files.
void ProjectStore::refuse_live_work(std::string_view id, std::string_view doing) const {
  if (!live_work_probe_) return;
  auto refuse = [&](const std::string& live) {
    throw AppError::conflict(fmt::format("{}; stop it or wait for it to finish before {}.", live, doing));
  };
  if (auto live = live_work_probe_(id, "this project")) refuse(*live);
  for (const auto& other : sharing_model_folder(id))
    if (auto live = live_work_probe_(other.id, fmt::format("the project “{}”, which uses the same model folder,", other.name)))
      refuse(*live);
}

ProjectLock ProjectStore::hold_for_model_write(std::string_view id, std::string_view doing) const {
  ProjectLock gate = hold_existing_project(id);
  refuse_live_work(id, doing);
  return gate;
}

ProjectLock ProjectStore::hold_while_idle(std::string_view id, std::string_view doing) const {
  ProjectLock gate = hold_project(id);
  refuse_live_work(id, doing);
  return gate;
}

std::vector<std::string> ProjectStore::ids() const {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(registry_, ec)) return out;
  fs::directory_iterator it(registry_, ec);
  if (ec) throw AppError::io(ec, registry_, "read the folder");
  std::set<std::string> seen;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (ec) throw AppError::io(ec, it->path(), "read");
    if (type != fs::file_type::directory) continue;
    std::string id = project_store::path_text(it->path().filename());
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  if (ec) throw AppError::io(ec, registry_, "read the folder");
  return out;
}

std::vector<Project> ProjectStore::list(std::vector<UnreadableProject>* unreadable) const {
  std::vector<Project> out;
  auto log = logging::get("tolvane::project_store");
  for (const auto& id : ids()) {
    try {
      out.push_back(load(id));
    } catch (const AppError& e) {
      log->warn("skip project {}: {}", id, e.text());
      // Removed meanwhile, it is simply gone; any other failure is said.
      if (unreadable && e.kind() != AppError::Kind::NotFound) unreadable->push_back({id, e.text()});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Project& a, const Project& b) { return a.updated_at > b.updated_at; });
  return out;
}

Project ProjectStore::load(std::string_view id) const {
  fs::path file = record_dir(id) / kRecordFile;
  struct stat st {};
  if (const int err = env().stat(file, st)) {
    {
      MutexLock lock(records_mutex_);
      records_.erase(std::string(id));
    }
    // Only a record that is not there is no project; one that cannot be read says why.
    if (err == ENOENT || err == ENOTDIR) throw AppError::not_found("Project not found");
    throw AppError::io_from_errno(err, file, "read");
  }
  if (S_ISDIR(st.st_mode)) throw AppError::io_from_errno(EISDIR, file, "read");
  const files::FileVersion identity = files::version_of(st);
  {
    MutexLock lock(records_mutex_);
    if (auto it = records_.find(std::string(id)); it != records_.end() && it->second.file == identity)
      return it->second.project;
  }
  std::string content = files::read_file(file);
  if (!text::is_valid_utf8(content)) throw AppError::io_from_errno(EILSEQ, file, "read");
  Project project = project_store::parse_record(content);
  // Kept only when the file is still the one that was read.
  if (files::version_of(file) == identity) {
    MutexLock lock(records_mutex_);
    records_.insert_or_assign(std::string(id), CachedRecord{identity, project});
  }
  return project;
}

namespace {

// The workspace's description file the record is copied into, when it gets one: a user's
// folder that never had the file does not get one.
std::optional<fs::path> description_file(const Project& project) {
  if (!project.workspace_path) return std::nullopt;
  fs::path workspace(*project.workspace_path);
  if (!is_folder(workspace)) return std::nullopt;
  fs::path description = workspace / kWorkspaceFile;
  std::error_code ec;
  if (project.is_managed() || fs::exists(description, ec)) return description;
  return std::nullopt;
}

// The record into `dir` always durably; the workspace's description as `description_flush` says.
void save_project(files::Env& env, const fs::path& dir, const Project& project, files::Flush description_flush) {
  env.make_folder(dir);
  env.write(dir / kRecordFile, json::write_pretty(project_store::to_json(project)));
  if (auto description = description_file(project))
    env.write(*description, workspace_description(project), description_flush);
}

}  // namespace

void ProjectStore::save(const Project& project) const {
  save_project(env(), record_dir(project.id), project, files::Flush::Durable);
}

void ProjectStore::commit_with_record(std::string_view id, files::ChangeSet& change,
                                      const std::function<void(Project&)>& edit) const {
  auto lock = lock_record(id);
  Project p = load(id);
  edit(p);
  p.updated_at = timefmt::now();
  change.replace_with(record_dir(p.id) / kRecordFile, json::write_pretty(project_store::to_json(p)));
  if (auto description = description_file(p)) change.replace_with(*description, workspace_description(p));
  change.commit();
}

Project ProjectStore::new_project(const ProjectCreate& request) const {
  Project p;
  p.id = ids::new_uuid();
  std::string folder_name = project_store::slugify(request.name) + "-" + p.id.substr(0, 8);
  fs::path workspace;
  if (request.workspace_path) {
    files::refuse_nul(*request.workspace_path);
    fs::path parent(*request.workspace_path);
    if (!is_folder(parent)) throw AppError::bad_request("Chosen folder is not a directory or does not exist");
    workspace = parent / folder_name;
  } else {
    workspace = projects_ / folder_name;
  }
  p.name = request.name;
  p.description = request.description;
  p.model_type = request.model_type;
  p.created_at = p.updated_at = timefmt::now();
  p.status = project_store::default_status();
  p.workspace_path = project_store::path_text(workspace);
  p.managed_workspace = true;
  return p;
}

Project ProjectStore::create(const ProjectCreate& request, const FillNewProject& fill) const {
  Project p = new_project(request);
  const fs::path workspace(*p.workspace_path);
  const fs::path record = record_dir(p.id);
  // The note comes first: from its write on, a kill is undone at the next start.
  try {
    env().make_folder(record, files::Flush::Durable);
    json::object note;
    note["workspace"] = *p.workspace_path;
    env().write(record / kCreatingNote, json::write_pretty(note));
  } catch (...) {
    env().try_remove(record);
    throw;
  }
  // A fresh folder, so that undoing the creation removes nothing of anyone else's.
  if (!env().make_new_folder(workspace, files::Flush::Durable)) {
    env().try_remove(record);
    throw AppError::conflict(fmt::format("A folder {} is already there: nothing was changed.", p.workspace_path.value()));
  }
  try {
    // Durable, as every file the fill writes: the record saved next lists the project.
    for (const char* sub : {"input", "output", "data"}) env().make_folder(workspace / sub, files::Flush::Durable);
    if (fill) {
      const fs::path model = model_dir_for_workspace(workspace, true);
      fill(NewProjectFolders{workspace, model, record / "backups", record / kChangesFolder});
      p.primary_rvi = main_rvi_of(model);
    }
    save(p);
  } catch (...) {
    discard_new_project(p.id, workspace);
    throw;
  }
  // Left by a failure, the note is removed at the next start: the record beside it stays.
  env().try_remove(record / kCreatingNote);
  return p;
}

bool ProjectStore::discard_new_project(std::string_view id, const fs::path& workspace) const {
  auto log = logging::get("tolvane::project_store");
  // The record goes last: while it stays, its note tells the next start to try again.
  if (!env().try_remove(workspace)) {
    log->warn("Could not remove {} of a project not made; the next start tries again", project_store::path_text(workspace));
    return false;
  }
  if (!env().try_remove(record_dir(id))) {
    log->warn("Could not remove the record of the project {} not made; the next start tries again", id);
    return false;
  }
  return true;
}

Project ProjectStore::update(std::string_view id, const ProjectCreate& request) const {
  auto lock = lock_record(id);
  Project p = load(id);
  p.name = request.name;
  p.model_type = request.model_type;
  p.description = request.description;
  p.updated_at = timefmt::now();
  save(p);
  return p;
}


bool ProjectStore::remove(std::string_view id, bool delete_files) const {
  auto lock = lock_record(id);
  Project p = load(id);
  bool delete_workspace = delete_files && is_app_copy(p);
  fs::path workspace;
  std::optional<fs::path> workspace_aside;
  std::error_code ec;
  const fs::path note = record_dir(id) / kRemovingNote;
  if (delete_workspace) {
    // The canonical path is the one is_app_copy vetted, so delete exactly that.
    workspace = fs::canonical(fs::path(*p.workspace_path), ec);
    if (ec) throw AppError::io(ec, *p.workspace_path, "find the folder");
    // Before the folder goes: a kill past here leaves the record naming a folder that is
    // gone, and the next start finishes the removal by the note.
    env().write(note, "{}");
    try {
      workspace_aside = move_aside(env(), workspace, workspace.parent_path());
    } catch (...) {
      env().try_remove(note);
      throw;
    }
  }
  fs::path record_aside;
  try {
    record_aside = move_aside(env(), record_dir(id), removing_dir());
  } catch (...) {
    // Put the workspace back: the project stays whole.
    if (workspace_aside && env().try_rename(*workspace_aside, workspace)) env().try_remove(note);
    throw;
  }
  delete_moved_aside(env(), record_aside);
  if (workspace_aside) delete_moved_aside(env(), *workspace_aside);
  return delete_workspace;
}

void ProjectStore::record_run_status(std::string_view id, std::string_view status) const {
  auto lock = lock_record(id);
  Project p = load(id);
  p.status = std::string(status);
  p.updated_at = timefmt::now();
  // What a run changes in the workspace's description (the status and the time) is never
  // read back from it: reopening the folder takes only the project's identity, name and
  // settings there. So the new description need not survive a power cut under its name;
  // its bytes are still on disk before the rename, so a cut leaves the old one or the new
  // one whole, never a torn file. The record itself stays durable.
  save_project(env(), record_dir(p.id), p, files::Flush::BytesOnly);
}

std::optional<Project> ProjectStore::find_by_workspace(const fs::path& folder) const {
  fs::path target = canonical_or_given(folder);
  std::vector<Project> all;
  try {
    all = list();
  } catch (const AppError&) {
    return std::nullopt;
  }
  for (auto& p : all)
    if (p.workspace_path && canonical_or_given(fs::path(*p.workspace_path)) == target) return std::move(p);
  return std::nullopt;
}

bool ProjectStore::is_app_copy(const Project& project) const {
  if (!project.is_managed() || !project.workspace_path) return false;
  std::error_code ec;
  fs::path workspace = fs::canonical(fs::path(*project.workspace_path), ec);
  if (ec) return false;
  fs::path projects = fs::canonical(projects_, ec);
  if (ec) return false;
  if (workspace == projects) return false;
  auto w = workspace.begin();
  for (auto q = projects.begin(); q != projects.end(); ++q, ++w)
    if (w == workspace.end() || *w != *q) return false;
  return true;
}

}  // namespace tolvane::project_store
