#pragma once
// The store folder, the registry of project records, managed workspaces and the folder
// conventions every other service uses to find a project's files.
#include "core/body_shape.hpp"
#include "core/file_version.hpp"
#include "core/json.hpp"
#include "core/model_text.hpp"
#include "core/thread_safety.hpp"
#include "core/time.hpp"
#include "services/project_store/project_locks.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tolvane::files {
class ChangeSet;
class Env;
std::shared_ptr<Env> process_env();
}  // namespace tolvane::files

namespace tolvane::project_store {

// One project record, as kept in {root}/registry/{id}/metadata.json.
struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string model_type;
  timefmt::TimePoint created_at{};
  timefmt::TimePoint updated_at{};
  std::string status = "idle";
  std::optional<std::string> workspace_path;
  std::optional<bool> managed_workspace;
  std::optional<std::string> primary_rvi;
  std::optional<std::vector<std::string>> open_warnings;

  bool is_managed() const { return managed_workspace.value_or(false); }
};

// The body of project creation and update.
struct ProjectCreate {
  std::string name;
  std::optional<std::string> description;
  std::string model_type = "custom";
  std::optional<std::string> workspace_path;  // creation only: the parent of the new workspace
};
// The shape the request reader checks ("struct ProjectCreate").
const body::Shape<ProjectCreate>& body_shape(std::type_identity<ProjectCreate>);

std::string default_status();      // "idle"
std::string default_model_type();  // "custom"

// The one rule for project ids: an id names one folder directly under the registry, so
// it must not be empty, "." or "..", longer than 200 bytes, nor hold "/" or a control byte. Every id that comes
// from a path, a body or a file goes through here before it reaches a folder join.
bool is_valid_project_id(std::string_view id);
// Throws NotFound "Project not found" for an id that breaks the rule.
void check_project_id(std::string_view id);

// RFC 3339 with any offset (converted to UTC), else one of the offset-free forms
// "%Y-%m-%d %H:%M:%S[.f]" and "%Y-%m-%dT%H:%M:%S[.f]" taken as UTC.
std::optional<timefmt::TimePoint> parse_flexible_datetime(std::string_view text);
// "2025-03-01T08:15:30.250+00:00": fraction only when not zero, in 3, 6 or 9 digits.
std::string serialize_utc(timefmt::TimePoint tp);

// The record as written to disk and answered by the API, keys in their fixed order.
json::object to_json(const Project& p);
// Reads "metadata.json" text; throws Json with the reader's message and position.
Project parse_record(std::string_view text);

// The name part of a managed workspace folder: 'My Model #1' gives 'my-model-1'; at most
// 80 bytes.
std::string slugify(std::string_view name);
// Non-ASCII text in ASCII letters ("é" gives "e", "ß" gives "ss", "Δ" gives "D"); text
// without a transliteration stays as it is.
std::string ascii_transliteration(std::string_view utf8);
// Path text with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Where `file` leads, its links followed (a dangling one too), when that lies outside
// `folder`, both taken as the system opens them; nothing for a file inside the folder.
std::optional<std::filesystem::path> link_out_of(const std::filesystem::path& folder,
                                                 const std::filesystem::path& file);

// A model file's path from the model folder as the editor names it ("data_obs/flow.rvt"),
// its empty and "." pieces left out. BadRequest "Invalid filename" for a name with no file
// in it or with a NUL; BadRequest with a sentence for an absolute path or one with "..".
std::string model_file_path(std::string_view name);
// The last piece of an uploaded file's name: an upload is stored in the model folder itself.
std::string upload_file_name(std::string_view name);

// The Raven files of a folder, sorted by byte order; never fails.
std::vector<std::string> list_raven_files(const std::filesystem::path& folder);
// The .rvi files among them, in the same order.
std::vector<std::string> rvi_names(const std::filesystem::path& folder);
// The main .rvi of a folder: "model.rvi" in any case, else the first by byte order.
std::optional<std::string> infer_primary_rvi(const std::filesystem::path& folder);
// The main .rvi among a folder's Raven file names (sorted by byte order), by the rule of
// infer_primary_rvi.
std::optional<std::string> choose_primary_rvi(const std::vector<std::string>& names);
// The eight hex digits that name scratch folders: h('abc') is '895a251d'.
std::string scratch_hash(std::string_view text);

// A fingerprint of bytes fed in pieces (SipHash-1-3 with a zero key): the same bytes give
// the same value however they are cut.
class Digest {
 public:
  void add(std::string_view bytes);
  // The bytes of a file, read a piece at a time; throws Io.
  void add_file(const std::filesystem::path& file);
  std::uint64_t value() const;
  // The value as 16 hex digits.
  std::string hex() const;

 private:
  void compress(std::uint64_t word);
  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  unsigned tail_bytes_ = 0;
  std::uint64_t total_ = 0;
};
// The version of a model file that the editor's saves carry: 16 hex digits of its bytes'
// fingerprint.
std::string content_version(std::string_view bytes);
// The versions a write of a model file may replace, "*" standing for any file that is
// there; none: the file is written whatever it holds.
using ExpectedVersions = std::optional<std::vector<std::string>>;

// Shared by every thread of the server (one, in AppState; the hubs hold it too): its folders
// never change once built, and the hooks (set_live_work_probe, set_main_rvi_chooser,
// set_output_directory_reader) are set once at the start, before serving. records_mutex_
// guards the cache of records and is never held during I/O. The files are guarded per
// project or folder, by keyed mutexes: lock_record serialises the load-change-save of one
// record, the project's gate (hold_project) keeps a removal apart from the start of work,
// and folder_opens_ lets one opening of a folder through at a time.
class ProjectStore {
 public:
  // RAVEN_PROJECT_STORE_DIR when set and not empty, else ".tolvane" in the home folder
  // (or the legacy ".raven-gui" when only it exists).
  static std::filesystem::path default_root();

  // Creates the store's registry and projects folders; failures are ignored. `env` is the
  // file environment the store changes files through.
  explicit ProjectStore(std::filesystem::path root, std::shared_ptr<files::Env> env = files::process_env());
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  const std::filesystem::path& root() const { return root_; }
  files::Env& env() const;
  const std::filesystem::path& registry_dir() const { return registry_; }
  // {root}/runs, the parent of every scratch folder.
  std::filesystem::path scratch_dir() const;
  // Empties the scratch folder; failures are ignored.
  void purge_scratch() const;
  // Removes the temporary files a killed writer left in the folders the program writes:
  // the store folder, every project's record and state folder, and each workspace with its
  // model, data and output folders. For the start only; failures are ignored.
  // First each project's multi-file changes that a kill cut are completed or undone
  // (files::finish_changes), each with a line in the project's activity.
  void remove_leftover_temporaries() const;
  // For the start: removes what a killed creation made (a record or folder without the
  // other) and finishes a killed removal of a project with its files.
  void finish_interrupted_projects() const;
  // The folder of a project's records of multi-file changes under way (files::ChangeSet).
  std::filesystem::path changes_dir(std::string_view id) const;
  // A line in the project's activity: what the program did on its own, for the user to
  // read ({"at", "text"}, newest last; the last kActivityLines kept).
  static constexpr std::size_t kActivityLines = 200;
  void add_activity(std::string_view id, std::string_view text) const;
  json::array activity(std::string_view id) const;

  // Registry.
  // A registered project whose record could not be read, and why.
  struct UnreadableProject {
    std::string id;
    std::string error;
  };
  // The readable projects, newest change first; the others go to `unreadable` when given.
  std::vector<Project> list(std::vector<UnreadableProject>* unreadable = nullptr) const;
  // The names of the registry's project folders, in the order of the listing and each once;
  // nothing is loaded. Io when the registry can't be listed.
  std::vector<std::string> ids() const;
  Project load(std::string_view id) const;
  void save(const Project& project) const;
  // The folders a new project's model is written into before its record exists.
  struct NewProjectFolders {
    std::filesystem::path workspace, model_dir, backups_dir, changes_dir;
  };
  using FillNewProject = std::function<void(const NewProjectFolders&)>;
  // A new project, its workspace filled by `fill` (when given) before the record is saved:
  // no listed project lacks its files. A failure removes what was made and is thrown again;
  // a kill is undone at the next start (finish_interrupted_projects).
  Project create(const ProjectCreate& request, const FillNewProject& fill = nullptr) const;
  Project update(std::string_view id, const ProjectCreate& request) const;
  // True when the workspace folder was deleted too (only for an application copy). The
  // caller holds the project's gate. The record and the workspace are first moved aside
  // in one rename each, so a failure leaves the project whole; then they are deleted. A
  // deletion of the files is noted in the record first: one a kill cut is finished at the
  // next start.
  bool remove(std::string_view id, bool delete_files) const;
  void record_run_status(std::string_view id, std::string_view status) const;
  std::optional<Project> find_by_workspace(const std::filesystem::path& folder) const;

  // The project's gate. Removal holds it across its busy check and the deletion; a
  // service that starts work on a project (a run, a calibration, an analysis, a batch)
  // holds it while it checks the project and registers that work, so nothing can start
  // between the check and the deletion. It is keyed by the project and by its canonical
  // model folder, so that two projects on one folder (a folder opened through two
  // spellings, say) share it.
  ProjectLock hold_project(std::string_view id) const;
  // The other projects whose model folder is this project's, through any spelling.
  std::vector<Project> sharing_model_folder(std::string_view id) const;
  // The gate for a writer of the project's files: held, then the project checked to be
  // there (NotFound "Project not found" when it is gone), so that a writer never runs
  // beside a removal nor recreates the folders of a removed project.
  ProjectLock hold_existing_project(std::string_view id) const;
  // The line to the gate for requests: a request waits its turn here as a task, parked off
  // the blocking pool, and only then takes the gate on a thread, so that writers queued on
  // one project never take the threads the other projects and the project list need.
  std::shared_ptr<concurrency::AsyncMutex> gate_line(std::string_view id) const { return gate_lines_.get(id); }

  // The one rule for the writers of a project's model files: none writes while a run, a
  // batch, a calibration or an analysis of the project is live, so that the live work runs
  // one model from its start to its end. The probe names the live work as the start of a
  // sentence ("A scenario batch of this project is running"), or gives nothing; the
  // application sets it once, before serving. `whose` names the project in the sentence
  // ("this project", or another project on the same model folder).
  using LiveWorkProbe =
      std::function<std::optional<std::string>(std::string_view project_id, std::string_view whose)>;
  void set_live_work_probe(LiveWorkProbe probe);
  // The gate of hold_existing_project for such a writer, refused with a 409 while work is
  // live: "{what runs}; stop it or wait for it to finish before {doing}." (`doing`:
  // "applying calibrated values"). Held until the write is done, so nothing can start in
  // between.
  ProjectLock hold_for_model_write(std::string_view id, std::string_view doing) const;
  // The same refusal on the gate of hold_project, for a writer that checks the project
  // itself and in its own order (its other refusals come first for a project that is not).
  ProjectLock hold_while_idle(std::string_view id, std::string_view doing) const;
  // Makes the change with the project's record as `edit` leaves it among its files: the
  // files and the record change all or nothing, also across a kill (the next start
  // completes or undoes both). The record's time of change is set.
  void commit_with_record(std::string_view id, files::ChangeSet& change,
                          const std::function<void(Project&)>& edit) const;

  // Folders of a project, derived from the record on every call.
  std::filesystem::path workspace(std::string_view id) const;
  std::filesystem::path model_dir(std::string_view id) const;
  static std::filesystem::path model_dir_for_workspace(const std::filesystem::path& workspace, bool managed);
  std::filesystem::path output_dir(std::string_view id) const;
  // Created with missing parents.
  std::filesystem::path state_dir(std::string_view id) const;
  // Where state_dir is, without loading the project or creating anything: for readers that
  // look for what may be stored there.
  std::filesystem::path stored_state_dir(std::string_view id) const;
  // The folder "backups" in the state folder, shared by every writer that keeps a copy of
  // a model file before replacing it; not created here.
  std::filesystem::path backups_dir(std::string_view id) const;
  // {root}/runs/{h(id)}/{h(key)}; neither created nor looked at.
  std::filesystem::path scratch_dir(std::string_view id, std::string_view key) const;
  std::string primary_rvi_stem(std::string_view id) const;
  Project set_primary_rvi(std::string_view id, std::string_view name) const;

  // Model files, named by their path from the model folder (model_file_path). A file that a
  // link, its own or a folder's on its way, leads out of the model folder has
  // "outside_target", where it leads, in its listing entry and its answers.
  // The editor's list: the files the model reads inside the model folder (`read_names`, as
  // the model reader finds them, by path) and the other Raven files of the model folder
  // itself, which Raven doesn't read, by name; each {"file_type", "filename", "size",
  // "modified_at", "read"}.
  json::array list_model_files(std::string_view id, const std::vector<std::string>& read_names) const;
  // {"file_type", "filename", "content", "size", "version", "encoding"}: the content is the
  // file's text in UTF-8, read from UTF-8 or, for bytes that are not UTF-8, from
  // Windows-1252; the version is project_store::content_version of its bytes. A link out of
  // the model folder is read only when the user opens it (`open_outside`): else refused
  // with a 409 whose detail has the code "outside_link" and the target, and nothing of it.
  json::object read_model_file(std::string_view id, std::string_view filename, bool open_outside = false) const;
  // What a write does with a file whose name is a link out of the model folder: refuses it,
  // or, where the user confirmed it, puts a regular file with the new bytes in the link's
  // place, the file it led to left as it was.
  enum class LinkOut { Refuse, CopyIntoFolder };
  // Writes the text in `encoding`, or else in the encoding the file now has (UTF-8 for a new
  // file). A text the encoding cannot hold is refused with a 409 whose detail names the
  // encoding and the character, so that the user can choose UTF-8; nothing is written.
  // With `expected_versions` (see write_model_file_bytes) the file must still be one of them.
  json::object write_model_file(std::string_view id, std::string_view filename, std::string_view content,
                                std::optional<text::Encoding> encoding = std::nullopt,
                                const ExpectedVersions& expected_versions = std::nullopt,
                                LinkOut link_out = LinkOut::Refuse) const;
  // Stores the bytes as they came (an upload), in a folder of the model folder only when it
  // is there (BadRequest with a sentence otherwise). With `expected_versions` (versions read
  // before, or "*" for any file that is there) a file changed or removed since is refused
  // with a 409 whose detail has the code "version_conflict" and the current version;
  // nothing is written. Without one the file is written whatever it holds now. A link out
  // of the model folder is never written through: refused with a 409 ("outside_link"), or
  // replaced by a copy as `link_out` says.
  json::object write_model_file_bytes(std::string_view id, std::string_view filename, std::string_view bytes,
                                      const ExpectedVersions& expected_versions = std::nullopt,
                                      LinkOut link_out = LinkOut::Refuse) const;
  // The files of one upload, each stored under the last piece of its name: all or nothing.
  // Each is checked as write_model_file_bytes checks it (a folder's name is a BadRequest,
  // two files of one name too) before the first is written, and they are written in one
  // change, so that a refusal, a failure or a kill leaves every file old or every file new.
  // An upload of more than kMaxUploadFiles files is refused (PayloadTooLarge). The answer
  // has one entry per file, as write_model_file_bytes answers.
  struct UploadedFile {
    std::string_view filename;
    std::string_view bytes;
  };
  static constexpr std::size_t kMaxUploadFiles = 500;
  json::array write_uploaded_files(std::string_view id, const std::vector<UploadedFile>& uploaded,
                                   const ExpectedVersions& expected_versions = std::nullopt,
                                   LinkOut link_out = LinkOut::Refuse) const;
  // With `expected_versions`, a file there that is none of them is refused as a write is.
  void delete_model_file(std::string_view id, std::string_view filename,
                         const ExpectedVersions& expected_versions = std::nullopt) const;

  // Per-project preference overrides: {"preferences", "uses_project_overrides",
  // "effective_preferences"}.
  json::object preferences(std::string_view id) const;
  json::object update_preferences(std::string_view id, const json::value& body) const;

  // Which .rvi a folder runs when the record names none: infer_primary_rvi unless the model
  // reader's choice is given (the program gives it at start).
  using MainRviChooser = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;
  void set_main_rvi_chooser(MainRviChooser choose);
  std::optional<std::string> main_rvi_of(const std::filesystem::path& folder) const;
  // The :OutputDirectory a folder's .rvi gives as Raven reads it, its redirects followed:
  // the model reader's answer, given by the program at start. Without it output_dir never
  // looks in the .rvi.
  using OutputDirectoryReader =
      std::function<std::optional<std::string>(const std::filesystem::path& folder, const std::string& rvi_name)>;
  void set_output_directory_reader(OutputDirectoryReader read);

  // Opening model folders in place, the example copy and two summaries of a model folder.
  Project open_folder(std::string_view folder) const;
  bool is_app_copy(const Project& project) const;
  // The example's files into `workspace`, without touching any record.
  void copy_example_files(const std::filesystem::path& example, const std::filesystem::path& workspace) const;
  json::object model_path_info(std::string_view id) const;
  json::object import_inventory(std::string_view id) const;

 private:
  std::filesystem::path record_dir(std::string_view id) const;
  // Where a removal moves a record before deleting it; emptied at start with any
  // workspace a removal moved aside and could not delete.
  std::filesystem::path removing_dir() const;
  void delete_removal_leftovers() const;
  // Removes a new project's workspace and then its record folder; false, logged, when
  // either stays.
  bool discard_new_project(std::string_view id, const std::filesystem::path& workspace) const;
  void finish_removal(std::string_view id) const;
  Project new_project(const ProjectCreate& request) const;
  // Serialises the load-change-save cycles of one project.
  ProjectLock lock_record(std::string_view id) const;
  void refuse_live_work(std::string_view id, std::string_view doing) const;
  std::optional<std::string> takeover_id(const std::string& candidate, const std::filesystem::path& folder) const;

  std::filesystem::path root_;
  std::shared_ptr<files::Env> env_;
  std::filesystem::path registry_;
  std::filesystem::path projects_;
  mutable KeyedMutexes record_locks_;
  mutable KeyedMutexes gates_;
  mutable KeyedAsyncMutexes gate_lines_;
  // Opening a folder checks for its project and registers it under its canonical path.
  mutable KeyedMutexes folder_opens_;
  LiveWorkProbe live_work_probe_;
  MainRviChooser main_rvi_chooser_;
  OutputDirectoryReader output_directory_reader_;

  // The records as last read, each with the version of the file it was read from: the
  // registry is the only writer, and a record is read again only when its file changed.
  struct CachedRecord {
    files::FileVersion file;
    Project project;
  };
  mutable Mutex records_mutex_;
  mutable std::unordered_map<std::string, CachedRecord> records_ GUARDED_BY(records_mutex_);
};

}  // namespace tolvane::project_store
