/*
 * Applies a batch of file changes so that it either happens completely or is undone, with a JSON
 * record on disk as its memory across a stop. replace and replace_with only queue entries; commit
 * turns them into steps, writes the record, stages the contents, marks the record ready and
 * renames. finish_changes later reads any record left behind and completes or undoes its steps,
 * using the staged files still present to tell how far the renames got. The record is removed last
 * on both paths, so an interrupted change stays discoverable.
 */
#include "core/change_set.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {

// The record says "staging" until every new content and original is in place beside its
// target, then "ready": only a ready change is rolled forward.
constexpr std::string_view kStaging = "staging";
constexpr std::string_view kReady = "ready";

// lstat looks at the path itself, so a symbolic link is not regular even when it points to a
// regular file.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_at_all(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The file a symbolic link points to; any other path as it is.
fs::path through_link(const fs::path& target) {
  // Resolved when the entry is queued, so the staged file lies beside the real file and the rename
  // leaves the link in place. If resolving fails, the path is used as given.
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  auto real = fs::weakly_canonical(target, ec);
  return ec ? target : real;
}

// One changed file as the record keeps it.
struct Step {
  fs::path target;
  fs::path staged;
  std::optional<fs::path> backup;
  // Set when commit chose the backup's path itself; only such backups are deleted afterwards.
  bool own_backup = false;
  bool had_original = false;
};

std::string record_text(std::string_view what, std::string_view state, const std::vector<Step>& steps) {
  boost::json::array files;
  for (const auto& s : steps) {
    boost::json::object f;
    f["target"] = s.target.string();
    f["staged"] = s.staged.string();
    // A null backup tells finish_change, which checks for a string, that the step has none.
    if (s.backup) f["backup"] = s.backup->string();
    else f["backup"] = nullptr;
    f["own_backup"] = s.own_backup;
    f["had_original"] = s.had_original;
    files.push_back(std::move(f));
  }
  boost::json::object o;
  o["what"] = std::string(what);
  o["state"] = std::string(state);
  o["files"] = std::move(files);
  return json::write_pretty(o);
}

// The original back at the target; an added file removed.
void put_back(Env& env, const Step& s) {
  // Copied, not renamed, so a backup named by the caller is still there afterwards.
  if (s.had_original && s.backup) env.copy(*s.backup, s.target);
  else if (!s.had_original) env.remove(s.target);
}

void drop_passing_files(Env& env, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    if (exists_at_all(s.staged)) env.try_remove(s.staged);
    if (s.own_backup && s.backup) env.try_remove(*s.backup);
  }
}

}  // namespace

ChangeSet::ChangeSet(Env& env, fs::path record, std::string what, Links links)
    : env_(env), record_(std::move(record)), what_(std::move(what)), links_(links) {}

void ChangeSet::replace(const fs::path& target, const fs::path& from, std::optional<fs::path> backup) {
  Entry e;
  e.target = links_ == Links::Follow ? through_link(target) : target;
  e.from = from;
  e.backup = std::move(backup);
  entries_.push_back(std::move(e));
}

// Leaves `from` unset, which is what makes commit write the bytes; an empty string therefore gives
// an empty file.
void ChangeSet::replace_with(const fs::path& target, std::string bytes, std::optional<fs::path> backup) {
  Entry e;
  e.target = links_ == Links::Follow ? through_link(target) : target;
  e.bytes = std::move(bytes);
  e.backup = std::move(backup);
  entries_.push_back(std::move(e));
}

void ChangeSet::commit() {
  if (entries_.empty()) return;
  std::vector<Step> steps;
  for (auto& e : entries_) {
    Step s;
    s.target = e.target;
    s.staged = temporary_path(e.target);
    // Settled before anything is touched: after the renames, an added file and a replaced one look
    // the same.
    s.had_original = is_regular(e.target);
    if (s.had_original && !e.backup) {
      s.backup = temporary_path(e.target);
      s.own_backup = true;
    } else if (s.had_original) {
      s.backup = e.backup;
    }
    steps.push_back(std::move(s));
  }
  env_.make_folder(record_.parent_path(), files::Flush::Durable);
  // Written before the first staged file, so that a stop during staging leaves a list of what to
  // clean up.
  env_.write(record_, record_text(what_, kStaging, steps));
  std::size_t renamed = 0;
  try {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& e = entries_[i];
      const auto& s = steps[i];
      if (s.own_backup) env_.copy(s.target, *s.backup);
      if (e.from) env_.copy(*e.from, s.staged);
      else env_.write(s.staged, e.bytes);
    }
    // The turning point: a stop before this write is undone at the next start, and one after it
    // can be rolled forward because all the new contents are in place.
    env_.write(record_, record_text(what_, kReady, steps));
    // `renamed` counts the finished renames, for the handler below. If the third of three throws,
    // it is 2, and steps 1 and 0 are put back while step 2 was never changed.
    for (; renamed < steps.size(); ++renamed) env_.rename(steps[renamed].staged, steps[renamed].target);
  } catch (...) {
    auto log = logging::get("tolvane::files");
    for (std::size_t i = renamed; i-- > 0;) {
      try {
        put_back(env_, steps[i]);
      } catch (const std::exception& err) {
        // Logged and passed over, so that one failure neither stops the other files from being put
        // back nor replaces the exception rethrown below.
        log->error("could not put back {} after a failed change: {}", steps[i].target.string(), err.what());
      }
    }
    drop_passing_files(env_, steps);
    env_.try_remove(record_);
    throw;
  }
  drop_passing_files(env_, steps);
  env_.remove(record_);
}

namespace {

// Finishes one change; its sentence.
std::string finish_change(Env& env, const fs::path& record) {
  const auto value = json::parse(read_file(record));
  const auto& o = value.as_object();
  const std::string what(o.at("what").as_string());
  // Any state other than ready counts as staging and leads to the way back.
  const bool ready = o.at("state").as_string() == kReady;
  std::vector<Step> steps;
  for (const auto& f : o.at("files").as_array()) {
    const auto& fo = f.as_object();
    Step s;
    s.target = std::string(fo.at("target").as_string());
    s.staged = std::string(fo.at("staged").as_string());
    if (fo.at("backup").is_string()) s.backup = std::string(fo.at("backup").as_string());
    s.own_backup = fo.at("own_backup").as_bool();
    s.had_original = fo.at("had_original").as_bool();
    steps.push_back(std::move(s));
  }
  // A staged file gone from a ready change was renamed onto its target, unless the target
  // of an added file is missing too: then the change cannot be completed.
  bool forward = ready;
  for (const auto& s : steps)
    if (!exists_at_all(s.staged) && !s.had_original && !exists_at_all(s.target)) forward = false;
  std::string sentence;
  if (forward) {
    // Steps renamed before the stop have no staged file and are skipped, so running this again
    // after another interruption continues where it ended.
    for (const auto& s : steps)
      if (exists_at_all(s.staged)) env.rename(s.staged, s.target);
    sentence = fmt::format("Tolvane was stopped while {}; the change was completed at the next start ({} file{}).",
                           what, steps.size(), steps.size() == 1 ? "" : "s");
  } else {
    // Before it was ready nothing was renamed: the targets still hold their old bytes.
    if (ready)
      for (const auto& s : steps)
        if (!exists_at_all(s.staged)) put_back(env, s);
    sentence = fmt::format(
        "Tolvane was stopped while {}; at the next start every file was put back as it was before the change.", what);
  }
  drop_passing_files(env, steps);
  // Comes last: if anything above throws, the record stays and the change is tried again at the
  // next start.
  env.remove(record);
  return sentence;
}

}  // namespace

std::vector<std::string> finish_changes(Env& env, const fs::path& folder) {
  std::vector<std::string> sentences;
  std::error_code ec;
  std::vector<fs::path> records;
  // A folder that is missing or cannot be read ends the loop through `ec` and gives no error. The
  // paths are gathered first because finishing a change removes its record from this folder.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json" && is_regular(it->path())) records.push_back(it->path());
  std::sort(records.begin(), records.end());
  for (const auto& record : records) {
    try {
      sentences.push_back(finish_change(env, record));
    } catch (const std::exception& e) {
      logging::get("tolvane::files")->error("could not finish the change of {}: {}", record.string(), e.what());
    }
  }
  return sentences;
}

}  // namespace tolvane::files
