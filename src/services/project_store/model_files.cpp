// The plain file operations behind the model editor, and the preference overrides.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/change_set.hpp"
#include "core/file_env.hpp"
#include "core/regular_file.hpp"
#include "core/file_names.hpp"
#include "core/ids.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tolvane::project_store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreferencesFile = "preferences.json";

// The pieces of a name between its slashes, empty ones and "." left out.
std::vector<std::string_view> name_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

void refuse_invalid(std::string_view name, const std::vector<std::string_view>& pieces) {
  if (name.find('\0') != std::string_view::npos || pieces.empty() || (pieces.size() == 1 && pieces[0] == ".."))
    throw AppError::bad_request("Invalid filename");
  for (std::string_view piece : pieces) files::refuse_too_long_name(piece);
}

}  // namespace

std::string upload_file_name(std::string_view name) {
  const auto pieces = name_pieces(name);
  project_store::refuse_invalid(name, pieces);
  if (pieces.back() == "..") throw AppError::bad_request("Invalid filename");
  return std::string(pieces.back());
}

std::string model_file_path(std::string_view name) {
  const auto pieces = name_pieces(name);
  project_store::refuse_invalid(name, pieces);
  if (name.starts_with('/') || std::find(pieces.begin(), pieces.end(), "..") != pieces.end())
    throw AppError::bad_request("\u201c" + text::lossy_utf8(std::string(name)) +
                                "\u201d is not the name of a file in the model folder: the editor opens and saves "
                                "files of the model folder only. Name the file by its path from the model folder, "
                                "such as data_obs/flow.rvt.");
  std::string path;
  for (std::string_view piece : pieces) path += (path.empty() ? "" : "/") + std::string(piece);
  return path;
}

namespace {

std::string file_type_of(std::string_view name) {
  std::string ext = fs::path(std::string(name)).extension().string();
  return ext.empty() ? std::string() : text::to_lower_ascii(std::string_view(ext).substr(1));
}

json::value modified_at(const struct stat& st) {
  using namespace std::chrono;
  timefmt::TimePoint tp{seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)};
  return json::value(project_store::serialize_utc(tp));
}

// Links are followed one at a time, so that one whose target is not there still tells
// where a write through it would land; as many as the system follows.
fs::path link_destination(fs::path file) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, ec)); ++hops) {
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(file, ec);
  return ec ? file.lexically_normal() : resolved;
}

// A model file reached through a link that leaves the model folder: refused, naming where
// the link leads, with the sentence that says what became of the request.
[[noreturn]] void refuse_outside_link(const std::string& name, const fs::path& target, const std::string& sentence) {
  json::object detail;
  detail["message"] = name + " is a link to " + project_store::path_text(target) + ", outside the model folder; " +
                      sentence;
  detail["code"] = "outside_link";
  detail["filename"] = name;
  detail["target"] = project_store::path_text(target);
  throw AppError::conflict_detail(std::move(detail));
}

}  // namespace

std::optional<fs::path> link_out_of(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return std::nullopt;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path target = link_destination(file);
  const fs::path relative = target.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return std::nullopt;
  return target;
}

namespace {

// Where a file of a folder of the model folder lies when a link takes that folder out of
// the model folder; nothing when it stays inside.
std::optional<fs::path> folder_out_of(const fs::path& dir, const std::string& path) {
  if (path.find('/') == std::string::npos) return std::nullopt;
  const fs::path file = dir / path;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const fs::path folder = fs::canonical(file.parent_path(), ec);
  if (ec) return std::nullopt;  // no folder there: nothing to lead anywhere
  const fs::path relative = folder.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return std::nullopt;
  return folder / file.filename();
}

// Where a file of the model folder leads when a link on its way, its own or a folder's,
// takes it out of the folder; nothing when it stays inside.
std::optional<fs::path> path_out_of(const fs::path& dir, const std::string& path) {
  if (auto out = link_out_of(dir, dir / path)) return out;
  return folder_out_of(dir, path);
}

// A pipe, socket or device under a model file's name is refused before anything opens it:
// a read or write of one would wait for good.
void refuse_special_file(files::Env& env, const fs::path& file) {
  struct ::stat st {};
  if (env.stat(file, st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw AppError::conflict(files::not_regular_text(file));
}

// A save into a folder of the model folder writes into one that is there: it makes none.
void refuse_missing_folder(const fs::path& dir, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::error_code ec;
  if (fs::is_directory(dir / path.substr(0, slash), ec)) return;
  throw AppError::bad_request("There is no folder " + path.substr(0, slash) + " in the model folder, so " + path +
                              " was not saved. Save it in a folder the model folder has, or make the folder first.");
}

}  // namespace

json::array ProjectStore::list_model_files(std::string_view id, const std::vector<std::string>& read_names) const {
  fs::path dir = model_dir(id);
  std::vector<std::string> names = project_store::list_raven_files(dir);
  names.insert(names.end(), read_names.begin(), read_names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  json::array out;
  for (const auto& name : names) {
    struct stat st{};
    if (::stat((dir / name).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // named by the model but not there: the pre-run checks say so
      throw AppError::io_from_errno(errno, dir / name, "read");
    }
    if (!S_ISREG(st.st_mode)) continue;
    json::object o;
    o["file_type"] = file_type_of(name);
    o["filename"] = name;
    o["size"] = static_cast<std::uint64_t>(st.st_size);
    o["modified_at"] = modified_at(st);
    if (auto outside = path_out_of(dir, name)) o["outside_target"] = project_store::path_text(*outside);
    o["read"] = std::find(read_names.begin(), read_names.end(), name) != read_names.end();
    out.push_back(std::move(o));
  }
  return out;
}

json::object ProjectStore::read_model_file(std::string_view id, std::string_view filename, bool open_outside) const {
  fs::path dir = model_dir(id);
  std::string name = model_file_path(filename);
  fs::path file = dir / name;
  struct ::stat st {};
  if (const int err = env().stat(file, st)) {
    if (err == ENOENT || err == ENOTDIR) throw AppError::not_found("File not found: " + name);
    throw AppError::io_from_errno(err, file, "read");
  }
  if (S_ISDIR(st.st_mode)) throw AppError::io_from_errno(EISDIR, file, "read");
  refuse_special_file(env(), file);
  const auto outside = path_out_of(dir, name);
  if (outside && !open_outside) refuse_outside_link(name, *outside, "it is shown only when you open it in the editor.");
  std::string bytes = text::read_whole_model_bytes(file);
  const std::uint64_t size = bytes.size();
  std::string version = project_store::content_version(bytes);
  text::ModelText read = text::decode_model_bytes(std::move(bytes));
  json::object o;
  o["file_type"] = file_type_of(name);
  o["filename"] = name;
  o["content"] = std::move(read.text);
  o["size"] = size;
  o["version"] = std::move(version);
  o["encoding"] = text::encoding_name(read.encoding);
  if (outside) o["outside_target"] = project_store::path_text(*outside);
  return o;
}

namespace {

// The encoding a model file's bytes are in now; UTF-8 for a file not there.
text::Encoding current_encoding(const fs::path& file) {
  auto read = files::try_read_regular_file(file);
  return read && !text::is_valid_utf8(read->bytes) ? text::Encoding::Windows1252 : text::Encoding::Utf8;
}

bool is_expected(const std::vector<std::string>& expected, const std::string& current) {
  return std::find(expected.begin(), expected.end(), "*") != expected.end() ||
         std::find(expected.begin(), expected.end(), current) != expected.end();
}

// Refuses a save from a version of the file that is no longer the one on disk.
void refuse_changed_file(const fs::path& file, const std::string& name, const std::vector<std::string>& expected) {
  auto read = files::try_read_regular_file(file);
  const auto bytes = read ? std::optional<std::string>(std::move(read->bytes)) : std::nullopt;
  if (bytes && is_expected(expected, project_store::content_version(*bytes))) return;
  json::object detail;
  detail["message"] = bytes ? name + " was changed elsewhere since it was opened; nothing was saved. Reload it to "
                                     "see the other changes, or save again to overwrite them."
                            : name + " was removed elsewhere since it was opened; nothing was saved. Save again to "
                                     "write it anew.";
  detail["code"] = "version_conflict";
  detail["filename"] = name;
  detail["current_version"] = bytes ? json::value(project_store::content_version(*bytes)) : json::value(nullptr);
  throw AppError::conflict_detail(std::move(detail));
}

}  // namespace

json::object ProjectStore::write_model_file(std::string_view id, std::string_view filename, std::string_view content,
                                            std::optional<text::Encoding> encoding,
                                            const ExpectedVersions& expected_versions, LinkOut link_out) const {
  const std::string name = model_file_path(filename);
  const text::Encoding target = encoding.value_or(current_encoding(model_dir(id) / name));
  auto bytes = text::encode_model_text(content, target);
  if (!bytes) {
    json::object detail;
    detail["message"] = name + " is saved in " + std::string(text::encoding_name(target)) + ", which can't hold \u201c" +
                        text::first_unencodable(content, target).value_or("?") +
                        "\u201d. Save it as UTF-8 instead, or remove the character.";
    detail["code"] = "encoding_cannot_hold";
    detail["encoding"] = text::encoding_name(target);
    detail["character"] = text::first_unencodable(content, target).value_or("");
    throw AppError::conflict_detail(std::move(detail));
  }
  json::object o = write_model_file_bytes(id, name, *bytes, expected_versions, link_out);
  o["content"] = content;
  o["encoding"] = text::encoding_name(target);
  return o;
}

namespace {

// Where a save of `name` may go, after the checks every save of a model file makes: the
// folder it names is there, no link leads it out of the model folder unless the user lets a
// copy take the link's place, it is no folder, and it is still a version the user read.
// Gives where a link out of the folder leads, when the copy takes its place.
std::optional<fs::path> check_save(files::Env& env, const fs::path& dir, const std::string& name,
                                   const ExpectedVersions& expected_versions, ProjectStore::LinkOut link_out) {
  refuse_missing_folder(dir, name);
  refuse_special_file(env, dir / name);
  const auto outside = path_out_of(dir, name);
  // A copy takes the place of a link of the file's own; a folder that leads out is not ours
  // to write into.
  if (outside && (link_out == ProjectStore::LinkOut::Refuse || folder_out_of(dir, name)))
    refuse_outside_link(name, *outside,
                        "nothing was saved. To change it here, put a copy of it in the model folder in place of the "
                        "link.");
  std::error_code ec;
  if (!outside && fs::is_directory(dir / name, ec))
    throw AppError::bad_request(name + " is a folder of the model folder, so nothing was saved. Give the file "
                                       "another name.");
  if (expected_versions) refuse_changed_file(dir / name, name, *expected_versions);
  return outside;
}

// The file a save writes for a name that is a link to another file of the model folder.
fs::path written_through_link(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
  const fs::path real = fs::weakly_canonical(file, ec);
  return ec ? file : real;
}

json::object saved_file(const std::string& name, std::string_view content) {
  json::object o;
  o["file_type"] = file_type_of(name);
  o["filename"] = name;
  o["content"] = content;
  o["size"] = static_cast<std::uint64_t>(content.size());
  o["version"] = project_store::content_version(content);
  return o;
}

// A project runs an .rvi of the model folder itself.
bool is_main_rvi_name(const std::string& name) {
  return text::to_lower_ascii(name).ends_with(".rvi") && name.find('/') == std::string::npos;
}

}  // namespace

json::object ProjectStore::write_model_file_bytes(std::string_view id, std::string_view filename,
                                                  std::string_view content,
                                                  const ExpectedVersions& expected_versions, LinkOut link_out) const {
  std::string name = model_file_path(filename);
  auto gate = hold_for_model_write(id, "saving " + name);
  fs::path dir = model_dir(id);
  env().make_folder(dir);
  // Compared and written under the gate: no other save comes in between.
  const auto outside = check_save(env(), dir, name, expected_versions, link_out);
  // Written whole through the atomic write: a failed write leaves the old file intact.
  // A model file that is a link to another file of the model folder is written through it;
  // a link out of it gives way to the new file, which replaces the link, not what it leads to.
  if (outside) env().write(dir / name, content);
  else env().write_through_link(dir / name, content);
  if (is_main_rvi_name(name)) {
    auto lock = lock_record(id);
    Project p = load(id);
    if (!p.primary_rvi) {
      p.primary_rvi = name;
      p.updated_at = timefmt::now();
      save(p);
    }
  }
  return saved_file(name, content);
}

json::array ProjectStore::write_uploaded_files(std::string_view id, const std::vector<UploadedFile>& uploaded,
                                               const ExpectedVersions& expected_versions, LinkOut link_out) const {
  if (uploaded.size() > kMaxUploadFiles)
    throw AppError::payload_too_large("An upload holds at most " + std::to_string(kMaxUploadFiles) + " files; this one holds " +
                                      std::to_string(uploaded.size()) + ", so nothing was saved. Upload them in parts.");
  std::vector<std::string> names;
  for (const auto& file : uploaded) {
    names.push_back(upload_file_name(file.filename));
    if (std::count(names.begin(), names.end(), names.back()) > 1)
      throw AppError::bad_request("The upload holds two files named " + names.back() + ", so nothing was saved. "
                                  "Upload one of them.");
  }
  auto gate = hold_for_model_write(id, names.size() == 1 ? "saving " + names[0] : "saving the uploaded files");
  const fs::path dir = model_dir(id);
  env().make_folder(dir);
  // Every file is checked before the first is written, and all are written in one change:
  // a refusal, a failure or a kill leaves every file old or every file new.
  files::ChangeSet change(env(), changes_dir(id) / (ids::new_uuid() + ".json"), "saving the uploaded files");
  json::array answers;
  std::optional<std::string> main_rvi;
  for (std::size_t i = 0; i < uploaded.size(); ++i) {
    const std::string& name = names[i];
    const auto outside = check_save(env(), dir, name, expected_versions, link_out);
    // As a single save: through a link to another file of the folder, in place of one out of it.
    change.replace_with(outside ? dir / name : written_through_link(dir / name), std::string(uploaded[i].bytes));
    if (!main_rvi && is_main_rvi_name(name)) main_rvi = name;
    answers.push_back(saved_file(name, uploaded[i].bytes));
  }
  if (main_rvi && !load(id).primary_rvi)
    commit_with_record(id, change, [&](Project& p) {
      if (!p.primary_rvi) p.primary_rvi = *main_rvi;
    });
  else
    change.commit();
  return answers;
}

void ProjectStore::delete_model_file(std::string_view id, std::string_view filename,
                                     const ExpectedVersions& expected_versions) const {
  const std::string name = model_file_path(filename);
  auto gate = hold_for_model_write(id, "deleting " + name);
  fs::path file = model_dir(id) / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  // Removing a link removes the link only; a file of a linked folder is the other folder's.
  if (auto outside = folder_out_of(model_dir(id), name))
    refuse_outside_link(name, *outside, "nothing was removed.");
  // Removing a pipe never opens it; only the version check reads the file.
  if (expected_versions) {
    refuse_special_file(env(), file);
    refuse_changed_file(file, name, *expected_versions);
  }
  // A folder of that name is not the editor's to remove.
  if (fs::is_directory(fs::symlink_status(file, ec))) throw AppError::io_from_errno(EISDIR, file, "delete");
  env().remove(file);
}

json::object ProjectStore::preferences(std::string_view id) const {
  load(id);
  fs::path file = record_dir(id) / kPreferencesFile;
  json::object o;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    o["preferences"] = json::object{};
    o["uses_project_overrides"] = false;
    o["effective_preferences"] = json::object{};
    return o;
  }
  json::value prefs;
  try {
    prefs = json::read_file(file);
  } catch (const AppError&) {
    load(id);  // a project removed since it was looked up is not found, not unreadable
    throw;
  }
  o["preferences"] = prefs;
  o["uses_project_overrides"] = true;
  o["effective_preferences"] = std::move(prefs);
  return o;
}

json::object ProjectStore::update_preferences(std::string_view id, const json::value& body) const {
  auto gate = hold_existing_project(id);
  auto lock = lock_record(id);
  load(id);
  fs::path file = record_dir(id) / kPreferencesFile;
  const json::object* o = body.if_object();
  const json::value* clear = o ? json::find(*o, "clear") : nullptr;
  const json::value* prefs = o ? json::find(*o, "preferences") : nullptr;
  if (clear && clear->is_bool() && clear->get_bool()) {
    env().try_remove(file);
  } else if (prefs) {
    env().write(file, json::write_pretty(*prefs));
  }
  // Answered under the gate: a removal right after the write would leave nothing to read.
  return preferences(id);
}

}  // namespace tolvane::project_store
