#include "services/cluster/cluster_run.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/cluster/tracker.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/output_folders.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <set>
#include <variant>

namespace tolvane::cluster {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using model_runner::on_blocking_pool;
using model_runner::RunOutcome;

namespace {

constexpr std::string_view kJobIdFile = "job_id";
// The job's name, written before sbatch is asked: a job whose answer was lost with the
// program is found again by its name instead of being submitted a second time.
constexpr std::string_view kSubmissionFile = "submission";
constexpr std::string_view kStatusFile = "exit_status";
// The job's id as the job itself writes it when it starts.
constexpr std::string_view kStartedFile = "started_as";
constexpr std::string_view kScriptFile = "job.sh";
constexpr auto kFirstRetry = std::chrono::seconds(2);
constexpr auto kLongestRetry = std::chrono::seconds(15);
// How long a cancelled job is followed until the scheduler says it has ended.
constexpr auto kCancelWait = std::chrono::seconds(12);

std::shared_ptr<spdlog::logger> log() { return logging::get("tolvane::cluster"); }

// One argument of the job script, quoted for sh: nothing in it is read by the shell.
std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string job_script(const model_runner::RunRequest& r, const fs::path& folder, const fs::path& model,
                       const fs::path& output) {
  const std::string status = sh_quoted((folder / kStatusFile).string());
  const std::string part = sh_quoted((folder / kStatusFile).string() + ".part");
  return fmt::format(
      "#!/bin/sh\n"
      "# One Raven run, submitted by Tolvane. Raven's exit status is written into the run folder\n"
      "# when it ends, so that its end can be read whether or not the cluster keeps accounting.\n"
      "echo \"$SLURM_JOB_ID\" > {}\n"
      "cd {} || exit 126\n"
      "{} {} -o {}\n"
      "code=$?\n"
      "echo \"$code\" > {} && mv -f {} {}\n"
      "exit \"$code\"\n",
      sh_quoted((folder / kStartedFile).string()), sh_quoted(model.string()), sh_quoted(r.exe), sh_quoted(r.stem), sh_quoted(model_runner::output_argument(output)), part, part,
      status);
}

// The job name: the run folder's last two parts and a token of this submission, in
// characters sbatch keeps as they are.
std::string job_name(const fs::path& folder) {
  std::string name = "tolvane-" + folder.parent_path().filename().string() + "-" + folder.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  return name.substr(0, 100) + "-" + ids::new_uuid().substr(0, 8);
}

std::optional<std::string> pending_name(const fs::path& folder) {
  const auto text = files::try_read_file(folder / kSubmissionFile);
  if (!text) return std::nullopt;
  std::string name(text::trim(*text));
  if (name.empty()) return std::nullopt;
  return name;
}

// What a folder tells of its job before anything is submitted for it.
struct Found {
  std::optional<std::string> job_id;
  std::optional<std::string> name;  // of a submission whose answer was not kept
  bool silent = false;              // the scheduler could not say whether it has that job
};

std::optional<std::string> stored_job_id(const fs::path& folder, std::string_view file = kJobIdFile) {
  const auto text = files::try_read_file(folder / file);
  if (!text) return std::nullopt;
  std::string id(text::trim(*text));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return id;
}

// Work folders in which a job has written its exit status: the nodes see them.
std::mutex seen_roots_mutex;
std::set<std::string> seen_roots;

bool root_seen(const fs::path& root) {
  std::lock_guard lock(seen_roots_mutex);
  return seen_roots.contains(root.string());
}

void mark_root_seen(const fs::path& root) {
  std::lock_guard lock(seen_roots_mutex);
  seen_roots.insert(root.string());
}

RunOutcome failed(std::string error) {
  RunOutcome o;
  o.succeeded = false;
  o.error = std::move(error);
  return o;
}

RunOutcome cancelled_outcome() {
  RunOutcome o = failed("Cancelled");
  o.cancelled = true;
  return o;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const auto text = files::try_read_file(file);
  if (!text) return lines;
  for (auto line : text::split(*text, '\n')) lines.emplace_back(text::without_ending_cr(line));
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void copy_output(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path target = to / it->path().lexically_relative(from);
    files::env().make_folder(target.parent_path());
    files::env().copy(it->path(), target, files::Flush::BytesOnly);
  }
}

class ClusterRun : public model_runner::RemoteRunner {
 public:
  ClusterRun(settings::ClusterSettings cluster, fs::path root, JobHooks hooks)
      : cluster_(std::move(cluster)), root_(std::move(root)), folder_(root_ / hooks.key), hooks_(std::move(hooks)) {}

  asio::awaitable<RunOutcome> run(model_runner::RunRequest r) override {
    auto finding = find_until_answered(r.cancel);
    Found found = co_await std::move(finding);
    // A job found out there is followed even now: following it cancels it (or leaves it out
    // for the next start).
    if (r.cancel.is_cancelled() && !found.job_id) co_return cancelled_outcome();
    std::optional<std::string> job_id = found.job_id;
    if (!job_id) {
      const std::string name = found.name.value_or(job_name(folder_));
      auto preparing = on_blocking_pool([this, &r, name] { prepare(r, name); });
      co_await std::move(preparing);
      auto submitting = submit_until_answered(name, r.cancel);
      auto answer = co_await std::move(submitting);
      if (auto* refused = std::get_if<RunOutcome>(&answer)) {
        files::env().try_remove(folder_);
        co_return std::move(*refused);
      }
      job_id = std::get<std::string>(answer);
    }
    if (hooks_.submitted) hooks_.submitted(*job_id);
    Tracker::shared().follow(*job_id, cluster_);
    auto following = follow(*job_id, r.cancel);
    const std::optional<JobRow> end = co_await std::move(following);
    Tracker::shared().forget(*job_id);
    if (r.cancel.is_cancelled()) {
      // Left for the next start to follow: the folder and the job stay.
      if (!leaving()) files::env().try_remove(folder_);
      co_return cancelled_outcome();
    }
    auto judging = on_blocking_pool([this, &r, id = *job_id, end] { return read_end(r, id, end); });
    RunOutcome outcome = co_await std::move(judging);
    co_return outcome;
  }

 private:
  bool leaving() const { return hooks_.leave_running && hooks_.leave_running(); }
  fs::path model_copy() const { return folder_ / "model"; }
  fs::path output_copy() const { return folder_ / "output"; }

  void prepare(const model_runner::RunRequest& r, const std::string& name) {
    const auto model = model_reader::read(r.model_dir, r.stem + ".rvi");
    files::env().make_folder(root_);
    const auto [copy, output] = model_runner::prepare_scratch(files::env(), model, folder_);
    files::env().write(folder_ / kScriptFile, job_script(r, folder_, copy, output), files::Flush::BytesOnly);
    // Durable before sbatch is asked: a kill in between leaves the name to look for.
    files::env().write(folder_ / kSubmissionFile, name + "\n");
  }

  // The job of the folder: its kept id, else the job the scheduler knows by the name of a
  // submission whose answer was lost. Blocking.
  Found find_submitted() const {
    Found found;
    found.job_id = stored_job_id(folder_);
    if (found.job_id) return found;
    found.name = pending_name(folder_);
    if (!found.name) return found;
    const Named named = job_named(cluster_, *found.name);
    if (!named.answered) {
      found.silent = true;
      return found;
    }
    // A job the scheduler no longer knows has still said its id if it started.
    found.job_id = named.job_id ? named.job_id : stored_job_id(folder_, kStartedFile);
    if (found.job_id) {
      log()->info("Job {} of {} was submitted before the program stopped: it is followed, not submitted again",
                  *found.job_id, folder_.string());
      files::env().write(folder_ / kJobIdFile, *found.job_id + "\n");
    }
    return found;
  }

  // find_submitted, asked again while the scheduler cannot say.
  asio::awaitable<Found> find_until_answered(concurrency::CancelToken cancel) {
    auto wait = std::chrono::seconds(kFirstRetry);
    while (true) {
      auto finding = on_blocking_pool([this] { return find_submitted(); });
      Found found = co_await std::move(finding);
      if (!found.silent || cancel.is_cancelled()) co_return found;
      auto pausing = wait_for_scheduler("The cluster's scheduler cannot say what it was given", wait, cancel);
      co_await std::move(pausing);
    }
  }

  // The job id, or the outcome of a refused submission; a silent scheduler is asked again,
  // and first asked whether the submission it did not answer reached it after all.
  asio::awaitable<std::variant<std::string, RunOutcome>> submit_until_answered(std::string name,
                                                                               concurrency::CancelToken cancel) {
    auto wait = std::chrono::seconds(kFirstRetry);
    bool asked = false;
    while (!cancel.is_cancelled()) {
      auto submitting = on_blocking_pool([this, &name, asked]() -> std::variant<std::string, AppError> {
        try {
          std::optional<std::string> id;
          if (asked) {
            const Named named = job_named(cluster_, name);
            if (!named.answered) throw AppError::unavailable("The cluster's scheduler does not answer squeue");
            id = named.job_id;
          }
          if (!id) id = submit(cluster_, folder_ / kScriptFile, name);
          // Kept before anyone is told: a second run of this folder follows it.
          files::env().write(folder_ / kJobIdFile, *id + "\n");
          return *id;
        } catch (const AppError& e) {
          return e;
        }
      });
      auto answer = co_await std::move(submitting);
      if (auto* id = std::get_if<std::string>(&answer)) {
        Tracker::shared().scheduler_answered(true);
        co_return *id;
      }
      const AppError& error = std::get<AppError>(answer);
      if (error.kind() != AppError::Kind::Unavailable) co_return failed(error.text());
      asked = true;
      auto pausing = wait_for_scheduler("Submission to the cluster waits: " + error.text(), wait, cancel);
      co_await std::move(pausing);
    }
    co_return cancelled_outcome();
  }

  // Says that the scheduler is silent, then waits `wait` (doubled for the next time) or
  // the cancel.
  asio::awaitable<void> wait_for_scheduler(const std::string& why, std::chrono::seconds& wait,
                                           const concurrency::CancelToken& cancel) {
    Tracker::shared().scheduler_answered(false);
    log()->warn("{}", why);
    if (hooks_.state) hooks_.state(silent_sentence(Tracker::shared().silent_since().value_or("now")));
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto pause = timer.async_wait(asio::use_awaitable) || cancel.wait_cancelled();
    co_await std::move(pause);
    wait = std::min(wait * 2, std::chrono::seconds(kLongestRetry));
  }

  // Until the job has ended (its last state, when the scheduler still told it) or the run is
  // cancelled (then the job is cancelled too, and followed until it has ended).
  asio::awaitable<std::optional<JobRow>> follow(const std::string& job_id, concurrency::CancelToken cancel) {
    Tracker& tracker = Tracker::shared();
    std::string told;
    std::optional<asio::steady_timer> cancel_deadline;
    while (true) {
      const auto epoch = tracker.changes().epoch();
      const Tracker::Seen seen = tracker.seen(job_id);
      if (seen.row && is_end_state(seen.row->state)) co_return seen.row;
      if (seen.gone) {
        if (cancel.is_cancelled()) co_return std::nullopt;
        auto asking = on_blocking_pool([this, job_id] { return accounting(cluster_, job_id); });
        co_return co_await std::move(asking);
      }
      if (cancel.is_cancelled() && leaving()) co_return std::nullopt;
      if (cancel.is_cancelled() && !cancel_deadline) {
        auto cancelling = on_blocking_pool([this, job_id] { return cancel_jobs(job_id); });
        co_await std::move(cancelling);
        cancel_deadline.emplace(co_await asio::this_coro::executor, kCancelWait);
      }
      const auto silent = tracker.silent_since();
      std::string sentence = silent ? silent_sentence(*silent)
                             : seen.row ? state_sentence(*seen.row)
                                        : fmt::format("Submitted to the cluster as job {}", job_id);
      if (sentence != told && hooks_.state) hooks_.state(sentence);
      told = std::move(sentence);
      if (cancel_deadline) {
        auto either = tracker.changes().async_wait(epoch, asio::use_awaitable) ||
                      cancel_deadline->async_wait(asio::use_awaitable);
        if ((co_await std::move(either)).index() == 1) co_return std::nullopt;
      } else {
        auto either = tracker.changes().async_wait(epoch, asio::use_awaitable) || cancel.wait_cancelled();
        co_await std::move(either);
      }
    }
  }

  bool cancel_jobs(const std::string& job_id) {
    const bool answered = cancel(cluster_, {job_id});
    if (!answered) log()->warn("scancel {} found no scheduler to answer", job_id);
    return answered;
  }

  RunOutcome read_end(const model_runner::RunRequest& r, const std::string& job_id, const std::optional<JobRow>& end) {
    RunOutcome outcome = judge_end(r, job_id, end);
    if (!hooks_.keep_folder) files::env().try_remove(folder_);
    return outcome;
  }

  RunOutcome judge_end(const model_runner::RunRequest& r, const std::string& job_id, const std::optional<JobRow>& end) {
    if (end)
      if (auto why = end_sentence(*end, job_id, cluster_)) return failed(*why);
    const auto status_text = files::try_read_file(folder_ / kStatusFile);
    if (!status_text) {
      if (!root_seen(root_))
        return failed(fmt::format("The cluster's nodes cannot see {}: set a work folder on a shared file system.",
                                  root_.string()));
      return failed(fmt::format("Job {} ended on the cluster without writing Raven's exit status into {}: the run is "
                                "counted as failed.",
                                job_id, folder_.string()));
    }
    mark_root_seen(root_);
    const std::string code_text(text::trim(*status_text));
    int code = 0;
    for (char c : code_text) code = c >= '0' && c <= '9' ? code * 10 + (c - '0') : code;
    if (code == 126 && !fs::exists(output_copy() / "Raven_errors.txt"))
      return failed(fmt::format("Job {} could not enter its run folder {} on the cluster's node.", job_id,
                                folder_.string()));
    copy_output(output_copy(), r.output_dir);
    if (r.on_line) {
      auto lines = lines_of(folder_ / "raven.out");
      if (!lines.empty()) r.on_line(lines);
    }
    std::optional<std::string> early;
    for (const auto& line : lines_of(folder_ / "raven.err"))
      if (!early) early = model_runner::early_exit_statement(line);
    // A shell says 128 + the signal's number for a program a signal ended.
    const bool exited = code < 128;
    return model_runner::judge_finished(exited, exited ? code : 0, model_copy(), r.stem, r.output_dir, early,
                                        r.outside);
  }

  settings::ClusterSettings cluster_;
  fs::path root_;
  fs::path folder_;
  JobHooks hooks_;
};

}  // namespace

fs::path work_root(const settings::ClusterSettings& cluster, const fs::path& store_root) {
  return cluster.work_dir.empty() ? store_root / "cluster" : fs::path(cluster.work_dir);
}

model_runner::Placement on_cluster(settings::ClusterSettings cluster, fs::path root, JobHooks hooks) {
  return std::make_shared<ClusterRun>(std::move(cluster), std::move(root), std::move(hooks));
}

void require_scheduler(const settings::ClusterSettings& cluster) {
  const Said said = run_command(cluster, "sinfo", {"--noheader", "--format=%P"});
  if (!said.answered || !said.error.empty()) {
    Tracker::shared().scheduler_answered(false);
    throw AppError::unavailable("The cluster's scheduler does not answer: " + said.error);
  }
  Tracker::shared().scheduler_answered(true);
}

std::string state_sentence(const JobRow& row) {
  if (row.state == "PENDING" || row.state == "REQUEUED")
    return row.reason.empty() || row.reason == "None" ? "Queued on the cluster"
                                                      : fmt::format("Queued on the cluster ({})", row.reason);
  if (row.state == "RUNNING" || row.state == "COMPLETING" || row.state == "CONFIGURING")
    return row.node.empty() ? "Running on the cluster" : fmt::format("Running on {}", row.node);
  if (row.state == "SUSPENDED") return "Suspended on the cluster";
  return fmt::format("On the cluster: {}", row.state);
}

std::optional<std::string> end_sentence(const JobRow& row, const std::string& job_id,
                                        const settings::ClusterSettings& cluster) {
  if (row.state == "COMPLETED" || row.state == "FAILED") return std::nullopt;
  if (row.state == "TIMEOUT")
    return fmt::format("Stopped by the cluster at its time limit of {} min (job {}).", cluster.time_limit_minutes,
                       job_id);
  if (row.state == "OUT_OF_MEMORY")
    return fmt::format("Stopped by the cluster: the run needed more than its {} MB of memory (job {}).",
                       cluster.memory_mb, job_id);
  if (row.state == "NODE_FAIL")
    return row.node.empty() ? fmt::format("The cluster's node failed during the run (job {}).", job_id)
                            : fmt::format("The cluster's node {} failed during the run (job {}).", row.node, job_id);
  if (row.state == "CANCELLED")
    return fmt::format("Cancelled on the cluster, by its user or an administrator (job {}).", job_id);
  if (row.state == "PREEMPTED") return fmt::format("Stopped by the cluster for other work (job {}).", job_id);
  return fmt::format("The cluster ended job {} as {}.", job_id, row.state);
}

std::string where_it_ran(const std::string& job_id) { return fmt::format("on the cluster, job {}", job_id); }

}  // namespace tolvane::cluster
