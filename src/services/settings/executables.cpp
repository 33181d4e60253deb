/*
 * Finds a Raven executable in the usual folders and judges whether a given path can be used.
 * Detection gathers folders from the environment, the user's data folder, this program's own
 * folder and PATH, then takes the first matching file name. Judging goes from the file itself to
 * the program's identity, and usable_raven_path turns a problem into an error for the caller.
 */
#include "services/settings/executables.hpp"
#include "core/app_error.hpp"
#include "core/environment.hpp"

#include "core/text.hpp"
#include "services/settings/engine_process.hpp"
#include "services/settings/identity.hpp"
#include "services/settings/settings_store.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace tolvane::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> kProgramFolderVariables{"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"};
constexpr std::array<const char*, 2> kRavenFolderNames{"RAVEN", "Raven"};
constexpr std::array<const char*, 4> kRavenFileNames{"Raven.exe", "raven.exe", "Raven", "raven"};

}  // namespace

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  auto v = environment::get(name);
  if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<fs::path> home_folder() {
  if (auto home = environment::get("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when it has no limit to suggest, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so `found` is tested too. pw_dir points
  // into buf, and the path must be built before buf goes.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> local_data_folder() {
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to .local/share under the home
  // folder.
  if (auto xdg = environment::get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Empty entries are kept: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin".
std::vector<fs::path> path_entries() {
  std::vector<fs::path> out;
  const auto path = environment::get("PATH");
  if (!path) return out;
  std::string_view rest(*path);
  while (true) {
    auto colon = rest.find(':');
    out.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) return out;
    rest.remove_prefix(colon + 1);
  }
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The order is the preference, since detect_raven stops at the first match; PATH comes last.
std::vector<fs::path> raven_candidate_folders() {
  std::vector<fs::path> folders;
  for (const char* var : kProgramFolderVariables)
    if (auto root = env_text(var))
      for (const char* name : kRavenFolderNames) folders.push_back(fs::path(*root) / name);
  if (auto data = local_data_folder())
    for (const char* name : kRavenFolderNames) folders.push_back(*data / "Programs" / name);
  if (auto own = program_folder()) {
    folders.push_back(*own);
    folders.push_back(*own / "bin" / "raven");
  }
  for (auto& entry : path_entries()) folders.push_back(std::move(entry));
  return folders;
}

std::optional<std::string> detect_raven() {
  for (const auto& folder : raven_candidate_folders())
    for (const char* name : kRavenFileNames)
      if (auto candidate = folder / name; is_file(candidate)) return lossy_utf8(candidate.native());
  return std::nullopt;
}

std::optional<std::string> executable_problem_for(const std::string& path, std::string_view program_name) {
  if (!is_file(path)) return std::string(program_name) + " executable not found at " + path;
  struct stat st {};
  // One execute bit of the three is enough: mode 0644 gives 0 and is refused, 0755 passes. If stat
  // fails here, the path is also reported as not executable.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0) return std::nullopt;
  return path + " is not an executable program";
}

std::optional<std::string> executable_problem(const std::string& path) {
  if (auto problem = executable_problem_for(path, "Raven")) return problem;
  // Asked only after the file checks have passed, so a missing file is never probed for its
  // identity.
  if (raven_identity(path).is_not_raven()) return std::string(kNotRavenMessage);
  return std::nullopt;
}

std::string usable_raven_path(const SettingsStore& settings) {
  auto path = settings.raven_executable();
  if (!path) throw AppError::bad_request("Raven executable not found. Set its path in Settings.");
  if (auto problem = executable_problem(path->string()))
    throw AppError::bad_request(*problem + ". Set the Raven path in Settings.");
  return path->string();
}

}  // namespace tolvane::settings
