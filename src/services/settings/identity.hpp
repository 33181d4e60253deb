#pragma once
// Is this executable Raven, and which version? The file is run once with a version
// argument and what it prints is judged. Verdicts are cached for the life of the process,
// keyed by path text, size and modification time; one probe runs per file at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::settings {
class SettingsStore;

inline constexpr std::string_view kNotRavenMessage =
    "This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows)";

class Identity {
 public:
  enum class Kind { Raven, NotRaven, NoAnswer };

  static Identity raven(std::optional<std::string> version) { return {Kind::Raven, std::move(version), {}}; }
  static Identity not_raven() { return {Kind::NotRaven, std::nullopt, {}}; }
  static Identity no_answer(std::string reason) { return {Kind::NoAnswer, std::nullopt, std::move(reason)}; }

  Kind kind() const { return kind_; }
  bool is_raven() const { return kind_ == Kind::Raven; }
  bool is_not_raven() const { return kind_ == Kind::NotRaven; }
  // The version a Raven printed, when one could be read.
  const std::optional<std::string>& version() const { return version_; }
  // Why a program gave no answer.
  const std::string& reason() const { return reason_; }
  bool operator==(const Identity&) const = default;

 private:
  Identity(Kind kind, std::optional<std::string> version, std::string reason)
      : kind_(kind), version_(std::move(version)), reason_(std::move(reason)) {}
  Kind kind_;
  std::optional<std::string> version_;
  std::string reason_;
};

inline constexpr std::string_view kNoOutput = "no output";
inline constexpr std::string_view kProbeTimedOut = "it didn't finish within 5 seconds";

// The cached verdict for the file as it is now, or a fresh probe (or the answer of the
// probe already running for it). Never fails.
Identity raven_identity(const std::string& path);
// The cached verdict, without waiting: when there is none, a probe is started on a thread
// of its own (unless one runs for the file already) and nothing is answered.
std::optional<Identity> identity_if_known(const std::string& path);
// The known version of the path, else the version from its identity when the file passes
// the file check.
std::optional<std::string> version_for(const std::string& path);
// The version cache alone: no probe, no file access.
std::optional<std::string> known_version(const std::string& path);
// Resolves the Raven executable and fills the caches for it; the answer is dropped.
void detect_raven_version(const SettingsStore& store);

// Runs the file with "-v", then "--version" when that gave nothing, and judges the answer.
Identity run_version_probe(const std::string& path);

// The start-up sweep of the probes' own folders ("tolvane-probe-{pid}-{6 characters}") in
// the system temp folder `temp`: those of this user whose process is gone, which a kill
// left behind. A folder of a running process stays.
void remove_stale_probe_folders(files::Env& env, const std::filesystem::path& temp);

// The verdict on what a program printed for a version argument.
Identity classify_output(std::string_view text);
// The version read out of free text (first a "V1.2"/"version 1.2" word, else a telling line).
std::optional<std::string> read_version(std::string_view text);
// "4.12" for a bare version answer such as "4.12 w/ netCDF" or "4.12"; nullopt otherwise.
std::optional<std::string> bare_version(std::string_view text);

}  // namespace tolvane::settings
