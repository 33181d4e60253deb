#include "services/preflight/locate.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/preflight/syntax.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tolvane::preflight {
namespace fs = std::filesystem;
namespace {

// Whether the path leads to a regular file (through links), the look's answer in `st`.
bool is_file(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// True when the folder holds an entry of exactly this name (a dangling link counts: it is
// the entry Raven would try to open); `st` then describes the entry itself.
bool has_entry(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

Located found_file(Located found, const struct stat& st) {
  found.device = static_cast<std::uint64_t>(st.st_dev);
  found.inode = static_cast<std::uint64_t>(st.st_ino);
  return found;
}

// The first entry of the folder, in listing order, whose name equals `name` when ASCII
// case is ignored; nullopt when there is none or the folder cannot be listed.
std::optional<std::string> find_ignoring_case(const fs::path& folder, std::string_view name,
                                              FolderListings& listings) {
  for (const std::string& entry : listings.of(folder))
    if (text::iequals_ascii(entry, name)) return entry;
  return std::nullopt;
}

// Without a trailing "/", so that ".." really leaves the folder.
fs::path normal_folder(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

Located walk(const fs::path& base, std::string_view reference, FolderListings& listings) {
  struct stat st {};
  fs::path ref(reference);
  if (ref.is_absolute()) return is_file(ref, st) ? found_file(Located::exact(ref), st) : Located::missing();
  // "dir/" names a folder, never a file.
  if (!reference.empty() && reference.back() == '/') return Located::missing();

  fs::path current = normal_folder(base);
  std::optional<std::string> differing;
  // The entry the walk stopped at, as its own look saw it: a regular file there needs no
  // second look (only a link, or a name found in another case, does).
  bool entry_is_file = false;
  std::size_t begin = 0;
  while (begin <= reference.size()) {
    std::size_t slash = std::min(reference.find('/', begin), reference.size());
    std::string_view part = reference.substr(begin, slash - begin);
    begin = slash + 1;
    if (part.empty() || part == ".") continue;
    entry_is_file = false;
    if (part == "..") {
      // The system leaves the folder a link leads to, not the one the link stands in.
      std::error_code ec;
      fs::path real = fs::canonical(current, ec);
      current = (ec ? current : real).parent_path();
      continue;
    }
    if (fs::path exact = current / part; has_entry(exact, st)) {
      current = std::move(exact);
      entry_is_file = S_ISREG(st.st_mode);
      continue;
    }
    std::optional<std::string> on_disk = find_ignoring_case(current, part, listings);
    if (!on_disk) return Located::missing();
    current /= *on_disk;
    differing = std::move(on_disk);
  }
  if (!entry_is_file && !is_file(current, st)) return Located::missing();
  if (differing) return found_file(Located::case_mismatch(std::move(current), std::move(*differing)), st);
  return found_file(Located::exact(std::move(current)), st);
}

}  // namespace

const std::vector<std::string>& FolderListings::of(const fs::path& folder) {
  auto [it, added] = listed_.try_emplace(folder);
  if (!added) return it->second;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec), end;
  for (; !ec && entries != end; entries.increment(ec)) it->second.push_back(entries->path().filename().string());
  return it->second;
}

Located locate(const fs::path& first_base, const fs::path& second_base, std::string_view reference) {
  FolderListings listings;
  return locate(first_base, second_base, reference, listings);
}

Located locate(const fs::path& first_base, const fs::path& second_base, std::string_view reference,
               FolderListings& listings) {
  std::string ref(reference);
  std::replace(ref.begin(), ref.end(), '\\', '/');
  Located first = walk(first_base, ref, listings);
  if (first.kind == Located::Kind::Exact || second_base == first_base) return first;
  Located second = walk(second_base, ref, listings);
  if (second.kind == Located::Kind::Exact) return second;
  return first.found() ? first : second;
}

void case_mismatch(json::array& issues, std::string_view reference, std::string_view actual, std::string_view file,
                   std::optional<std::uint64_t> line) {
  std::string message = text::lossy_utf8(std::string(reference) + " is named " + std::string(actual) +
                                   " on disk (letter case differs). Raven can't find it on Linux.");
  issues.push_back(issue("error", "files", message, file, line,
                         "Rename the file or fix the reference so the case matches exactly."));
}

// The name of a file spelled as right inside the folder ("{folder}/{name}"), or nothing:
// the label of most model files, found without normalising either path.
std::optional<std::string_view> name_in_folder(const std::string& folder, const std::string& file) {
  if (folder.empty() || file.size() <= folder.size() || !file.starts_with(folder)) return std::nullopt;
  std::string_view rest = std::string_view(file).substr(folder.size());
  if (folder.back() != '/') {
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest == "." || rest == ".." || rest.find('/') != std::string_view::npos) return std::nullopt;
  return rest;
}

std::string file_label(const fs::path& model_dir, const fs::path& file) {
  if (std::optional<std::string_view> name = name_in_folder(model_dir.native(), file.native())) {
    std::string label = text::lossy_utf8(*name);
    std::replace(label.begin(), label.end(), '\\', '/');
    return label;
  }
  fs::path normal = file.lexically_normal();
  fs::path relative = normal.lexically_relative(normal_folder(model_dir));
  bool inside = !relative.empty() && *relative.begin() != "..";
  std::string label = project_store::path_text(inside ? relative : normal);
  std::replace(label.begin(), label.end(), '\\', '/');
  return label;
}

}  // namespace tolvane::preflight
