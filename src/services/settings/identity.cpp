#include "services/settings/identity.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/file_version.hpp"
#include "core/ids.hpp"
#include "core/integer.hpp"
#include "core/text.hpp"
#include "services/model_runner/env.hpp"
#include "services/settings/engine_process.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/settings_store.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <tuple>

namespace tolvane::settings {

namespace fs = std::filesystem;

namespace {

constexpr auto kProbeTimeLimit = std::chrono::seconds(5);
constexpr std::size_t kVersionLineChars = 120;

// ---- the two process-wide caches ----

// A program is probed again once its file is another version (rebuilt, replaced).
struct FileKey {
  std::string path;
  std::optional<files::FileVersion> version;
  auto operator<=>(const FileKey&) const = default;
};

FileKey key_of(const std::string& path) { return {path, files::version_of(fs::path(path))}; }

struct IdentityCache {
  std::mutex lock;  // guards both maps; never held through a probe
  std::map<FileKey, Identity> verdicts;
  // The probe running for a file: one per file at a time, later callers share its answer,
  // and probes of other files go on beside it.
  std::map<FileKey, std::shared_future<Identity>> running;
};

struct VersionCache {
  std::shared_mutex lock;
  std::map<std::string, std::string, std::less<>> versions;
};

// Never destroyed: a probe may still run on a pool thread while the process exits.
IdentityCache& identities() {
  static auto* cache = new IdentityCache;
  return *cache;
}

VersionCache& versions() {
  static auto* cache = new VersionCache;
  return *cache;
}

// ---- reading what the program printed ----

bool starts_with_digit(std::string_view s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }

std::string without_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == ',' || s.back() == ';')) s.remove_suffix(1);
  return std::string(s);
}

// "V3.8.1," and "version 3.7" style words.
std::optional<std::string> version_word(std::string_view text) {
  for (auto line : text::split_lines(text)) {
    auto words = text::split_ws(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto word = words[i];
      if ((word[0] == 'v' || word[0] == 'V') && starts_with_digit(word.substr(1)) &&
          word.substr(1).find('.') != std::string_view::npos)
        return without_trailing_separators(word.substr(1));
      if (!text::iequals_ascii(word, "v") && !text::iequals_ascii(word, "version")) continue;
      if (i + 1 == words.size()) break;
      if (starts_with_digit(words[i + 1])) return without_trailing_separators(words[i + 1]);
      ++i;  // the word after "version" is not examined on its own
    }
  }
  return std::nullopt;
}

bool has_ascii_digit(std::string_view s) {
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) return true;
  return false;
}

// The first line that mentions Raven, a version or any number, cut to a sensible length.
std::optional<std::string> version_line(std::string_view text) {
  for (auto line : text::split_lines(text)) {
    auto trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    auto lower = text::to_lower_ascii(trimmed);
    if (lower.find("raven") != std::string::npos || lower.find("version") != std::string::npos ||
        has_ascii_digit(trimmed))
      return std::string(text::first_chars(trimmed, kVersionLineChars));
  }
  return std::nullopt;
}

bool names_raven(std::string_view text) {
  auto upper = text::to_upper_ascii(text);
  return upper.find("RAVEN") != std::string::npos || upper.find("GRACEFULLY EXIT") != std::string::npos;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// ---- running the program ----

// "tolvane-probe-{pid}-{6 random}": the start-up sweep knows a dead prober's folder by it.
constexpr std::string_view kProbePrefix = "tolvane-probe-";

std::string probe_folder_name() {
  return std::string(kProbePrefix) + std::to_string(::getpid()) + "-" + ids::new_uuid().substr(0, 6);
}

// A private, fresh folder for the probed program to write into.
class ProbeFolder {
 public:
  ProbeFolder() {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (ec) {
      error_ = AppError::io(ec).text();
      return;
    }
    try {
      fs::path candidate;
      // Private: only this user reads what the probed program writes.
      do candidate = tmp / probe_folder_name();
      while (!files::env().make_new_folder(candidate, files::Flush::None, 0700));
      path_ = candidate;
    } catch (const AppError& e) {
      error_ = e.text();
    }
  }
  ~ProbeFolder() {
    if (!path_.empty()) files::env().try_remove(path_);
  }
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;

  const fs::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

BoundedOutcome run_in(const fs::path& folder, const std::string& path, std::vector<std::string> args) {
  return run_bounded({path, std::move(args), folder, model_runner::engine_environment(),
                      std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeLimit)});
}

std::string printed_text(const BoundedOutcome& outcome) {
  return lossy_utf8(outcome.out) + "\n" + lossy_utf8(outcome.err);
}

// Raven 4.12 answers "-v" with nothing but its version. Started without arguments it shows
// its banner, which does name it.
Identity judge_answer(const fs::path& folder, const std::string& path, const std::string& answer) {
  auto verdict = classify_output(answer);
  if (!verdict.is_not_raven()) return verdict;
  auto version = bare_version(answer);
  if (!version) return verdict;
  auto banner = run_in(folder, path, {});
  // A banner that is slow to come on a busy machine says nothing against the program.
  if (banner.end == BoundedOutcome::End::TimedOut) return Identity::no_answer(std::string(kProbeTimedOut));
  if (banner.end == BoundedOutcome::End::Finished && names_raven(printed_text(banner))) return Identity::raven(version);
  return verdict;
}

}  // namespace

Identity classify_output(std::string_view text) {
  if (!names_raven(text)) return Identity::not_raven();
  return Identity::raven(read_version(text));
}

std::optional<std::string> read_version(std::string_view text) {
  if (auto v = version_word(text)) return v;
  return version_line(text);
}

std::optional<std::string> bare_version(std::string_view text) {
  auto answer = text::trim(text);
  constexpr std::string_view kNetcdf = " w/ netCDF";
  if (answer.ends_with(kNetcdf)) answer.remove_suffix(kNetcdf.size());
  std::size_t dots = 0;
  for (auto rest = answer;; ++dots) {
    auto dot = rest.find('.');
    if (!is_digits(rest.substr(0, dot))) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (dots == 0) return std::nullopt;  // "4" alone is not a version line
  return std::string(answer);
}

Identity run_version_probe(const std::string& path) {
  ProbeFolder folder;
  if (folder.path().empty()) return Identity::no_answer(folder.error());
  std::string reason(kNoOutput);
  for (const char* arg : {"-v", "--version"}) {
    auto outcome = run_in(folder.path(), path, {arg});
    if (outcome.end == BoundedOutcome::End::NotStarted) return Identity::no_answer(outcome.start_error);
    if (outcome.end == BoundedOutcome::End::TimedOut) {
      reason = kProbeTimedOut;
      continue;
    }
    auto answer = printed_text(outcome);
    if (text::trim(answer).empty()) continue;
    return judge_answer(folder.path(), path, answer);
  }
  return Identity::no_answer(reason);
}

namespace {

void remember(const std::string& path, const Identity& verdict) {
  if (!verdict.is_raven() || !verdict.version()) return;
  auto& known = versions();
  std::unique_lock write(known.lock);
  known.versions[path] = *verdict.version();
}

Identity probe_guarded(const std::string& path) {
  try {
    return run_version_probe(path);
  } catch (const std::exception& e) {
    return Identity::no_answer(e.what());
  }
}

// Runs the probe for `key` that the caller registered with `promise`, and publishes it.
Identity finish_probe(const FileKey& key, const std::string& path, std::promise<Identity>& promise) {
  auto verdict = probe_guarded(path);
  remember(path, verdict);
  auto& cache = identities();
  {
    std::lock_guard lock(cache.lock);
    cache.verdicts.insert_or_assign(key, verdict);
    cache.running.erase(key);
  }
  promise.set_value(verdict);
  return verdict;
}

}  // namespace

Identity raven_identity(const std::string& path) {
  auto key = key_of(path);
  auto& cache = identities();
  std::promise<Identity> promise;
  {
    std::unique_lock lock(cache.lock);
    if (auto it = cache.verdicts.find(key); it != cache.verdicts.end()) return it->second;
    if (auto it = cache.running.find(key); it != cache.running.end()) {
      auto answer = it->second;
      lock.unlock();
      return answer.get();
    }
    cache.running.emplace(key, promise.get_future().share());
  }
  return finish_probe(key, path, promise);
}

std::optional<Identity> identity_if_known(const std::string& path) {
  auto key = key_of(path);
  auto& cache = identities();
  auto promise = std::make_shared<std::promise<Identity>>();
  {
    std::lock_guard lock(cache.lock);
    if (auto it = cache.verdicts.find(key); it != cache.verdicts.end()) return it->second;
    if (cache.running.contains(key)) return std::nullopt;
    cache.running.emplace(key, promise->get_future().share());
  }
  try {
    std::thread([key, path, promise] { (void)finish_probe(key, path, *promise); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: probe here rather than leave the entry waiting for ever.
    return finish_probe(key, path, *promise);
  }
  return std::nullopt;
}

std::optional<std::string> known_version(const std::string& path) {
  auto& known = versions();
  std::shared_lock read(known.lock);
  if (auto it = known.versions.find(path); it != known.versions.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> version_for(const std::string& path) {
  if (auto v = known_version(path)) return v;
  if (executable_problem_for(path, "Raven")) return std::nullopt;
  auto identity = raven_identity(path);
  return identity.is_raven() ? identity.version() : std::nullopt;
}

void detect_raven_version(const SettingsStore& store) {
  if (auto path = store.raven_executable()) (void)version_for(path->string());
}

namespace {

// The process id a probe folder's name carries, or none for another name. A removal cut
// short leaves the folder under its marked name (".{name}.removing-{8 random}").
std::optional<pid_t> probe_owner(std::string_view name) {
  if (name.starts_with('.')) {
    constexpr std::string_view kMark = ".removing-";
    const std::size_t mark = name.rfind(kMark);
    if (mark == std::string_view::npos || name.size() - mark - kMark.size() != 8) return std::nullopt;
    name = name.substr(1, mark - 1);
  }
  if (!name.starts_with(kProbePrefix)) return std::nullopt;
  name.remove_prefix(kProbePrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return std::nullopt;
  const auto pid = integer::parse<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void remove_stale_probe_folders(files::Env& env, const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = probe_owner(it->path().filename().native());
    struct stat st {};
    if (!owner || *owner == ::getpid() || ::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && process_gone(*owner)) env.try_remove(it->path());
  }
}

}  // namespace tolvane::settings
