#include "services/reporting/report_folder.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/time.hpp"
#include "services/project_store/project_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using report_documents::Format;

namespace {

bool is_report_file(const fs::directory_entry& entry, std::error_code& ec) {
  // Judged without following links: a link to a report is not one.
  const auto type = entry.symlink_status(ec).type();
  if (ec) return false;
  return type == fs::file_type::regular && Format::from_filename(entry.path().filename().native()).has_value();
}

void append_reports_of(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) throw AppError::io(ec, dir, "read the folder");
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const bool report = is_report_file(*it, ec);
    if (ec) throw AppError::io(ec, it->path(), "read");
    if (report) out.push_back(it->path());
  }
  if (ec) throw AppError::io(ec, dir, "read the folder");
}

timefmt::TimePoint time_of(const struct statx_timestamp& t) {
  return timefmt::TimePoint(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One listed file, with the text of its modification time it is sorted by.
struct ReportEntry {
  std::string modified;
  json::object entry;
};

// The entry of one listed file; none when the file went away since the folder was read
// (another window deleted it).
std::optional<ReportEntry> report_entry(const fs::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw AppError::io_from_errno(errno, path, "read");
  }
  if (!(st.stx_mask & STATX_MTIME)) throw AppError::io_from_errno(ENODATA, path, "read");
  const std::string modified = timefmt::format(time_of(st.stx_mtime), timefmt::Offset::Numeric);
  const std::string created =
      (st.stx_mask & STATX_BTIME) ? timefmt::format(time_of(st.stx_btime), timefmt::Offset::Numeric) : modified;
  const std::string name = project_store::path_text(path.filename());
  json::object entry;
  entry["filename"] = name;
  entry["size"] = st.stx_size;
  entry["created"] = created;
  entry["modified"] = modified;
  entry["format"] = upper_ascii(name.substr(name.rfind('.') + 1));
  return ReportEntry{modified, std::move(entry)};
}

// A byte that a name of a file in the reports folder may not hold: a path separator, the
// drive and stream separator of other systems, and what cannot stand between the quotes of
// the download's Content-Disposition (control characters end or forge a header line).
bool refused_in_name(unsigned char c) { return c == '/' || c == ':' || c == '\\' || c == '"' || c < 0x20 || c == 0x7F; }

}  // namespace

fs::path reports_dir(const project_store::ProjectStore& store, std::string_view project_id) {
  return store.state_dir(project_id) / "reports";
}

std::vector<fs::path> report_paths(const project_store::ProjectStore& store, std::optional<std::string_view> project_id) {
  std::vector<fs::path> out;
  if (project_id) {
    append_reports_of(reports_dir(store, *project_id), out);
    return out;
  }
  for (const auto& project : store.list()) {
    fs::path dir;
    try {
      dir = reports_dir(store, project.id);
    } catch (const AppError& e) {
      // Removed since the registry was read: it has no reports any more.
      if (e.kind() == AppError::Kind::NotFound) continue;
      throw;
    }
    append_reports_of(dir, out);
  }
  return out;
}

json::object list(const project_store::ProjectStore& store, std::optional<std::string_view> project_id) {
  return list_answer(report_paths(store, project_id));
}

json::object list_answer(const std::vector<fs::path>& paths) {
  std::vector<ReportEntry> entries;
  for (const auto& path : paths)
    if (auto entry = report_entry(path)) entries.push_back(std::move(*entry));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ReportEntry& a, const ReportEntry& b) { return a.modified > b.modified; });
  json::array reports;
  for (auto& e : entries) reports.emplace_back(std::move(e.entry));
  json::object answer;
  answer["success"] = true;
  answer["count"] = reports.size();
  answer["reports"] = std::move(reports);
  return answer;
}

FoundReport find(const project_store::ProjectStore& store, std::string_view filename) {
  if (filename.starts_with('.') || std::any_of(filename.begin(), filename.end(), [](char c) {
        return refused_in_name(static_cast<unsigned char>(c));
      }))
    throw AppError::bad_request("Invalid report filename.");
  const auto format = Format::from_filename(filename);
  if (!format) throw AppError::bad_request("Invalid report format.");
  for (auto& path : report_paths(store, std::nullopt))
    if (path.filename().native() == filename) return {std::move(path), *format};
  throw AppError::not_found("Report " + std::string(filename) + " not found.");
}

std::string_view content_type(Format format) {
  switch (format) {
    case Format::Pdf: return "application/pdf";
    case Format::Docx: return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case Format::Pptx: return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    case Format::Markdown: return "text/markdown; charset=utf-8";
  }
  return "application/octet-stream";
}

std::string content_disposition(std::string_view filename) {
  std::string out = "attachment; filename=\"";
  for (char c : filename) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

json::object delete_report(const project_store::ProjectStore& store, std::string_view filename) {
  const FoundReport report = find(store, filename);
  // A report already gone is an error here, where the removal would take it as done.
  struct stat entry {};
  if (::lstat(report.path.c_str(), &entry) != 0) throw AppError::io_from_errno(errno, report.path, "delete");
  store.env().remove(report.path);
  json::object answer;
  answer["success"] = true;
  answer["message"] = "Deleted " + std::string(filename) + ".";
  return answer;
}

}  // namespace tolvane::reporting
