/*
 * Finds an Ostrich program by building lists of folders and testing a few file names in each.
 * detect_ostrich takes the candidate folders in order, widens each to the subfolders an unpacked
 * archive has, and returns the first regular file; only then does it try the PATH folders, just as
 * they are. Nothing is cached or run, so each call reads the disk again, and a folder that cannot
 * be listed adds nothing.
 */
#include "services/settings/ostrich_search.hpp"
#include "core/environment.hpp"
#include "core/integer.hpp"

#include "core/text.hpp"
#include "services/settings/engine_process.hpp"
#include "services/settings/executables.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tolvane::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> kFileNames{"Ostrich", "ostrich", "OstrichGCC"};

// These folders are not searched themselves: candidate_folders only takes their entries whose
// names start with "ostrich". A program lying loose in Downloads is not found through this list.
std::vector<fs::path> search_roots() {
  std::vector<fs::path> roots;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    if (auto value = environment::get(var)) roots.emplace_back(*value);
  if (auto data = settings::local_data_folder()) roots.push_back(*data / "Programs");
  if (auto home = settings::home_folder()) {
    roots.push_back(*home);
    for (const char* sub : {"Downloads", "Desktop", "Documents", "bin", "opt"}) roots.push_back(*home / sub);
  }
  roots.emplace_back("/opt");
  roots.emplace_back("/usr/local");
  return roots;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Entries of a root that look like an unpacked Ostrich ("Ostrich", "ostrich-2", ...).
void add_ostrich_folders(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  // An error while listing ends the loop and keeps what was found so far. The listing order is
  // unspecified, so two matching folders in one root may come in either order.
  for (; !ec && it != end; it.increment(ec)) {
    auto name = settings::lossy_utf8(it->path().filename().native());
    if (text::istarts_with_ascii(name, "ostrich") && is_folder(it->path())) out.push_back(it->path());
  }
}

std::vector<fs::path> candidate_folders(const std::optional<fs::path>& raven_executable) {
  std::vector<fs::path> out;
  if (raven_executable && raven_executable->has_parent_path()) out.push_back(raven_executable->parent_path());
  if (auto own = settings::program_folder()) out.push_back(*own);
  for (const auto& root : search_roots()) add_ostrich_folders(root, out);
  return out;
}

// The version folders under an archive's "Linux/openmpi", newest first.
std::vector<fs::path> version_folders(const fs::path& openmpi) {
  std::vector<fs::path> found;
  if (!is_folder(openmpi)) return found;
  std::error_code ec;
  fs::directory_iterator it(openmpi, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (is_folder(it->path())) found.push_back(it->path());
  // Keys compare number by number, so 4.10 comes before 4.9, which a text comparison would turn
  // round.
  std::stable_sort(found.begin(), found.end(),
                   [](const fs::path& a, const fs::path& b) { return version_key(a) > version_key(b); });
  return found;
}

std::vector<fs::path> folders_to_search(const fs::path& d) {
  // The folder itself comes first, so a program at its top wins over one in a version folder.
  std::vector<fs::path> out{d, d / "Windows", d / "Ostrich" / "Windows", d / "bin"};
  for (const auto& openmpi : {d / "Linux" / "openmpi", d / "Ostrich" / "Linux" / "openmpi"}) {
    auto versions = version_folders(openmpi);
    out.insert(out.end(), versions.begin(), versions.end());
  }
  return out;
}

std::optional<std::string> executable_in(const fs::path& folder) {
  for (const char* name : kFileNames)
    if (auto candidate = folder / name; settings::is_file(candidate)) return settings::lossy_utf8(candidate.native());
  return std::nullopt;
}

}  // namespace

std::vector<std::uint32_t> version_key(const fs::path& folder) {
  std::vector<std::uint32_t> key;
  // A path that ends in a slash has no file name; its empty key sorts below any other.
  if (!folder.has_filename()) return key;
  std::string name = settings::lossy_utf8(folder.filename().native());
  std::string_view rest(name);
  // "openmpi-4.1" gives 0, 1, because "openmpi-4" is not a number. The last segment has no dot
  // after it and ends the loop.
  while (true) {
    auto dot = rest.find('.');
    // A segment that is not a number sorts as 0.
    key.push_back(integer::parse<std::uint32_t>(rest.substr(0, dot), {.plus = true}).value_or(0));
    if (dot == std::string_view::npos) return key;
    rest.remove_prefix(dot + 1);
  }
}

std::optional<std::string> detect_ostrich(const std::optional<fs::path>& raven_executable) {
  for (const auto& candidate : candidate_folders(raven_executable))
    for (const auto& folder : folders_to_search(candidate))
      if (auto found = executable_in(folder)) return found;
  for (const auto& folder : settings::path_entries())
    if (auto found = executable_in(folder)) return found;
  return std::nullopt;
}

}  // namespace tolvane::settings
