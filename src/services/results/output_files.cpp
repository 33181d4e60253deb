#include "services/results/output_files.hpp"
#include "services/raven_log/raven_errors.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/raven_extensions.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/stat.h>

namespace tolvane::results {

namespace fs = std::filesystem;

namespace {

// The entries of a folder whose name passes `keep`, in byte order of the name, first
// one answered; `regular_only` follows links and keeps regular files only.
template <typename Keep>
std::optional<fs::path> first_by_name(const fs::path& dir, bool regular_only, Keep keep) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name) || !keep(text::to_lower_ascii(name))) continue;
    std::error_code type_ec;
    if (regular_only && !fs::is_regular_file(it->path(), type_ec)) continue;
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  return dir / *std::min_element(names.begin(), names.end());
}

// A folder lists its entries in no order: the listing goes by name as a file manager
// shows it, letter case aside, then byte by byte.
void sort_by_file_name(json::array& files) {
  auto name = [](const json::value& v) { return std::string_view(v.at("filename").as_string()); };
  std::sort(files.begin(), files.end(), [&](const json::value& a, const json::value& b) {
    const std::string la = text::to_lower_ascii(name(a)), lb = text::to_lower_ascii(name(b));
    return la != lb ? la < lb : name(a) < name(b);
  });
}

timefmt::TimePoint time_point(const struct timespec& ts) {
  return timefmt::TimePoint{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

json::value modified_text(const struct stat& st) {
  return json::value(timefmt::format(time_point(st.st_mtim), timefmt::Offset::Numeric, timefmt::Fraction::Auto));
}

// The last named component of a requested name: the text after its last slash, empty
// and "." components ignored; none for ".." or a name without any.
std::optional<std::string> bare_file_name(std::string_view requested) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  while (pos <= requested.size()) {
    std::size_t slash = requested.find('/', pos);
    std::string_view piece = requested.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::string mebibytes(std::uintmax_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

// Whether the output folder is the model folder itself (a folder opened before any run).
bool is_model_folder(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& dir) {
  try {
    std::error_code ec;
    return fs::equivalent(dir, store.model_dir(project_id), ec);
  } catch (const AppError&) {
    return false;
  }
}

// A file Raven reads rather than writes: the model's .rvi, .rvp, .rvh, .rvt, .rvc, .rve and
// .rvd files; Raven's own "solution.rvc" (with a run name before it) is output.
bool is_model_input(const fs::path& file) {
  const std::string name = text::to_lower_ascii(project_store::path_text(file.filename()));
  return text::has_raven_extension(name) && !name.ends_with("solution.rvc");
}

}  // namespace

std::optional<fs::path> find_diagnostics_file(const fs::path& output_dir) {
  return first_by_name(output_dir, true, [](const std::string& lower) { return lower.ends_with("diagnostics.csv"); });
}

std::optional<fs::path> find_watershed_storage_file(const fs::path& output_dir, bool regular_only) {
  auto of_form = [&](std::string_view extension) {
    const std::string ending = "watershedstorage" + std::string(extension);
    return first_by_name(output_dir, regular_only, [&](const std::string& lower) { return lower.ends_with(ending); });
  };
  std::error_code ec;
  const fs::path preferred = output_dir / "WatershedStorage.csv";
  std::optional<fs::path> csv = fs::is_regular_file(preferred, ec) ? std::optional(preferred) : of_form(".csv");
  return newer_output_form(std::move(csv), of_form(".tb0"));
}

json::array list_result_files(const project_store::ProjectStore& store, std::string_view project_id) {
  fs::path dir = results_dir(store, project_id);
  json::array out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  const bool model_folder = is_model_folder(store, project_id, dir);
  fs::directory_iterator it(dir, ec);
  if (ec) throw AppError::io(ec, dir, "read the folder");
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw AppError::io(ec, dir, "read the folder");
    const fs::path& path = it->path();
    struct stat target{}, entry{};
    // The type of what a link points to; the size and time of the entry itself.
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    if (model_folder && is_model_input(path)) continue;
    if (::lstat(path.c_str(), &entry) != 0) throw AppError::io_from_errno(errno, path, "read");
    json::object o;
    o["filename"] = project_store::path_text(path.filename());
    o["size"] = static_cast<std::uint64_t>(entry.st_size);
    o["modified"] = modified_text(entry);
    o["path"] = project_store::path_text(path);
    out.push_back(std::move(o));
  }
  if (ec) throw AppError::io(ec, dir, "read the folder");
  sort_by_file_name(out);
  return out;
}

json::object read_output_file(const project_store::ProjectStore& store, std::string_view project_id, std::string_view filename) {
  fs::path dir = results_dir(store, project_id);
  auto name = bare_file_name(filename);
  if (!name) throw AppError::bad_request("Invalid filename");
  fs::path path = dir / *name;
  std::string shown = project_store::path_text(fs::path(*name));
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw AppError::not_found("File not found: " + shown);
  if (!S_ISREG(st.st_mode))
    throw AppError::bad_request(shown + " is a folder, not a file. Choose one of the files of the output folder.");
  auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > kMaxShownFileBytes)
    throw AppError::payload_too_large(shown + " is " + mebibytes(size) +
                                      " MiB, too large to show here (the limit is 50 MiB). Open it from the "
                                      "output folder: " +
                                      project_store::path_text(path));
  std::string content = files::read_file(path);
  if (!text::is_valid_utf8(content))
    throw AppError::bad_request(shown + " is not a text file, so it can't be shown here. Open it from the output "
                                        "folder: " +
                                project_store::path_text(path));
  if (::stat(path.c_str(), &st) != 0) throw AppError::io_from_errno(errno, path, "read");
  json::object o;
  o["filename"] = shown;
  // Raven's log and console quote lines of the files it read, some of which may lie anywhere.
  o["content"] = raven_log::without_outside_lines(std::move(content), raven_log::outside_files_of_project(store, project_id));
  o["size"] = static_cast<std::uint64_t>(st.st_size);
  o["modified"] = modified_text(st);
  return o;
}

}  // namespace tolvane::results
