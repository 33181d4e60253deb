/*
 * Decides whether a program is Ostrich by starting it with nothing to read and looking for the
 * complaint that follows. test_ostrich turns down unsuitable paths first, makes a private folder,
 * runs the program there under a time limit, and hands what it printed and left behind to
 * judge_self_test. That verdict works from its arguments alone, and the caller gets a success flag
 * and a message in JSON.
 */
#include "services/ostrich/self_test.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "services/model_runner/env.hpp"
#include "services/settings/executables.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tolvane::ostrich {

namespace fs = std::filesystem;

namespace {

// judge_self_test writes this limit out as "10 seconds" in its message, so the two must change
// together.
constexpr auto kTimeLimit = std::chrono::seconds(10);

json::object answer(bool success, std::string message, const std::string& path) {
  return {{"success", success}, {"message", std::move(message)}, {"path", path}};
}

std::string read_text_or_empty(const fs::path& file) {
  return settings::lossy_utf8(files::try_read_file(file).value_or(std::string()));
}

// A folder of its own for each test, so that tests at the same time never meet.
class TestFolder {
 public:
  // Sets either path_ or error_. path_ is filled only after make_new_folder reports a new folder,
  // so the destructor cannot remove one that was already there.
  TestFolder() {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (!ec) {
      try {
        auto candidate = tmp / ("tolvane-ostrich-check-" + ids::new_uuid());
        if (files::env().make_new_folder(candidate)) path_ = candidate;
        else error_ = AppError::io_from_errno(EEXIST, candidate, "create the folder").text();
      } catch (const AppError& e) {
        error_ = e.text();
      }
      return;
    }
    error_ = AppError::io(ec).text();
  }
  ~TestFolder() {
    if (!path_.empty()) files::env().try_remove(path_);
  }
  // A copy would hold the same path, and the first of the two to go would remove the folder under
  // the other.
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const fs::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

}  // namespace

json::object judge_self_test(const std::string& path, const settings::BoundedOutcome& outcome,
                             const std::string& error_file_text) {
  using End = settings::BoundedOutcome::End;
  if (outcome.end == End::NotStarted) return answer(false, "Could not start " + path + ": " + outcome.start_error, path);
  if (outcome.end == End::TimedOut)
    return answer(false, path + " didn't finish within 10 seconds, so it doesn't look like Ostrich.", path);
  // The line breaks keep the end of one text and the start of the next from joining into the
  // marker.
  auto combined = settings::lossy_utf8(outcome.out) + "\n" + settings::lossy_utf8(outcome.err) + "\n" + error_file_text;
  if (combined.find("|ostIn.txt|") != std::string::npos) return answer(true, "Ostrich is ready for calibration", path);
  return answer(false,
                path +
                    " ran but didn't answer like Ostrich. Choose the serial Ostrich program (Ostrich.exe on Windows), "
                    "not OstrichMPI or IsoFit.",
                path);
}

json::object test_ostrich(const std::string& path) {
  if (text::trim(path).empty()) return {{"success", false}, {"message", "No Ostrich path provided"}};
  if (auto problem = settings::executable_problem_for(path, "Ostrich")) return answer(false, *problem, path);
  TestFolder folder;
  if (folder.path().empty())
    return answer(false, "Could not create a folder to test Ostrich in: " + folder.error(), path);
  auto outcome = settings::run_bounded({path, {}, folder.path(), model_runner::engine_environment(),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(kTimeLimit)});
  // The error file is read before folder goes out of scope and takes it away.
  return judge_self_test(path, outcome, read_text_or_empty(folder.path() / "OstErrors0.txt"));
}

}  // namespace tolvane::ostrich
