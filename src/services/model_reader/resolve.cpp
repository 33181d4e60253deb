/*
 * Turns a name into a path and asks the disk about it. A name that leads somewhere gets its
 * link-free path, size, device and inode; the near misses are tried only after that lookup fails,
 * so what exists under the literal name comes first. Whether a path lies in the model folder is
 * decided on its text, so links are followed or paths normalised before that comparison.
 */
#include "services/model_reader/resolve.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/project_store/project_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace tolvane::model_reader {

namespace fs = std::filesystem;

namespace {

// "./data//rain.rvt" gives "data" and "rain.rvt"; ".." stays, since it moves the lookup. The views
// point into `name`, which must outlive them.
std::vector<std::string_view> parts_of(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::string_view piece : text::split(name, '/'))
    if (!piece.empty() && piece != ".") parts.push_back(piece);
  return parts;
}

// Compares text only: "/m/a" against "/m" leaves "a", which is under it, and "/mm/a" leaves
// "../mm/a", which is not. The folder itself leaves "." and counts as under.
bool lies_under(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether the name, read from the model folder, passes through a symbolic link.
bool passes_a_link(const fs::path& base, std::string_view name) {
  fs::path at = fs::path(name).is_absolute() ? fs::path("/") : base;
  for (std::string_view part : parts_of(name)) {
    at /= std::string(part);
    struct stat st {};
    // lstat looks at the part itself where stat would follow it. For a relative name, links in the
    // path of `base` do not count.
    if (part != ".." && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// The name as the folders on disk spell it, where some part differs only in ASCII letter
// case; none when no such file exists.
std::optional<std::string> spelled_on_disk(const fs::path& base, std::string_view name) {
  fs::path at = fs::path(name).is_absolute() ? fs::path("/") : base;
  std::string spelled = fs::path(name).is_absolute() ? "/" : "";
  bool differs = false;
  for (std::string_view part : parts_of(name)) {
    std::string found(part);
    struct stat st {};
    // A part that exists as written is kept; only one that does not costs a directory scan. Among
    // entries differing only in case, the first the directory yields is taken.
    if (part != ".." && ::lstat((at / found).c_str(), &st) != 0) {
      std::error_code ec;
      std::optional<std::string> match;
      for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (text::iequals_ascii(entry, part)) {
          match = entry;
          break;
        }
      }
      if (!match) return std::nullopt;
      found = *match;
      differs = true;
    }
    at /= found;
    if (!spelled.empty() && spelled.back() != '/') spelled += '/';
    spelled += found;
  }
  struct stat st {};
  // With no part changed this is no case mismatch; the stat also refuses a folder or a dangling
  // link.
  if (!differs || ::stat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return spelled;
}

void describe(Resolved& r, const fs::path& real_model_dir, const struct stat& st) {
  std::error_code ec;
  r.real_path = fs::canonical(r.path, ec);
  if (ec) r.real_path = r.path.lexically_normal();
  r.outside = !lies_under(real_model_dir, r.real_path);
  r.size = static_cast<std::uint64_t>(st.st_size);
  r.device = static_cast<std::uint64_t>(st.st_dev);
  r.inode = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

Resolved resolve(const fs::path& model_dir, const fs::path& real_model_dir, std::string_view name) {
  Resolved r;
  const fs::path named{std::string(name)};
  r.path = named.is_absolute() ? named : model_dir / named;
  struct stat st {};
  // stat follows links, so a dangling one counts as not found, while a folder is found, described
  // and marked NotAFile.
  if (::stat(r.path.c_str(), &st) == 0) {
    describe(r, real_model_dir, st);
    r.link = passes_a_link(model_dir, name);
    if (!S_ISREG(st.st_mode)) r.problem = Problem::NotAFile;
    return r;
  }
  if (name.find('\\') != std::string_view::npos) {
    std::string forward(name);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const fs::path fixed{forward};
    const fs::path at = fixed.is_absolute() ? fixed : model_dir / fixed;
    if (::stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      r.problem = Problem::Backslash;
      r.corrected = std::move(forward);
      return r;
    }
  }
  if (std::optional<std::string> spelled = spelled_on_disk(model_dir, name)) {
    r.problem = Problem::CaseMismatch;
    r.disk_name = std::move(*spelled);
    return r;
  }
  r.problem = Problem::Missing;
  return r;
}

std::string label_of(const fs::path& model_dir, const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  fs::path folder = model_dir.lexically_normal();
  // "/m/basin/" normalises with an empty last part, which parent_path drops; "/" has no relative
  // path and stays whole.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::string label = project_store::path_text(lies_under(folder, normal) ? normal.lexically_relative(folder) : normal);
  return text::lossy_utf8(label);
}

}  // namespace tolvane::model_reader
