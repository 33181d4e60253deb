#pragma once
// Where the engine executables are looked for, and the plain checks of a chosen file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::settings {
class SettingsStore;

// "{name} executable not found at {path}" or "{path} is not an executable program", or
// nothing when the path names a regular file with an execute bit. Nothing is run.
std::optional<std::string> executable_problem_for(const std::string& path, std::string_view program_name);

// The full check before Raven is started: the file check, then the identity probe. A file
// that ran and did not answer like Raven is refused; one that gave no answer may run.
std::optional<std::string> executable_problem(const std::string& path);

// The settings' Raven when it passes that check: BadRequest "Raven executable not found.
// Set its path in Settings." or "{problem}. Set the Raven path in Settings.". Blocking.
std::string usable_raven_path(const SettingsStore& settings);

// The folders searched for Raven, in order (program folders, the local data folder, the
// program's own folder, PATH).
std::vector<std::filesystem::path> raven_candidate_folders();
// The first regular file named like Raven in those folders, as text; no other check.
std::optional<std::string> detect_raven();

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);
// The home folder: HOME, else the user database; nullopt when neither knows one.
std::optional<std::filesystem::path> home_folder();
// XDG_DATA_HOME when it is absolute, else ~/.local/share; nullopt without a home folder.
std::optional<std::filesystem::path> local_data_folder();
// The folder of the running program file.
std::optional<std::filesystem::path> program_folder();
// The entries of PATH, split at ":" (an empty entry is the current folder).
std::vector<std::filesystem::path> path_entries();
// Whether the path names a regular file, following symbolic links.
bool is_file(const std::filesystem::path& path);

}  // namespace tolvane::settings
