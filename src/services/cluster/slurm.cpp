/*
 * Runs Slurm's command-line tools and turns their text into job ids, job rows and plain answers.
 * Each call goes through run_command, which finds the program, runs it within a time limit and
 * sorts the outcome into a Said; the callers then check that and parse its output. For following
 * jobs, a scheduler that could not be asked must stay distinct from one that answered without
 * listing the job, so queue returns an empty optional for the first and a map for the second. No
 * state is kept between calls.
 */
#include "services/cluster/slurm.hpp"

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/text.hpp"
#include "services/settings/engine_process.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <unistd.h>

namespace tolvane::cluster {

namespace fs = std::filesystem;

namespace {

// Generous: a busy controller may take its message timeout (10 s by default) more than once.
constexpr std::chrono::milliseconds kCommandLimit{45000};
// Also what sacct puts between fields under --parsable2, so split_fields serves both squeue's
// format string and the accounting.
constexpr char kFieldSeparator = '|';

// A configured commands folder replaces the PATH instead of being added to it: a command missing
// there is reported, not taken from another installation. Empty PATH parts are skipped, since
// joining one with the name would give a path relative to the current folder.
std::optional<fs::path> find_command(const settings::ClusterSettings& cluster, const std::string& name) {
  std::vector<std::string> folders;
  // The PATH is held here: the parts split from it are views into it.
  const std::string path = environment::get("PATH").value_or("/usr/bin:/bin");
  if (!cluster.commands_dir.empty()) folders.push_back(cluster.commands_dir);
  else
    for (auto part : text::split(path, ':'))
      if (!part.empty()) folders.emplace_back(part);
  // The first folder with an executable match wins, which keeps the PATH's own order of
  // preference.
  for (const auto& folder : folders) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Trimming comes first so that leading blank lines do not count: "\n 4182\nmore" gives "4182".
// Without a line break the whole text is kept.
std::string first_line(std::string_view text) {
  const auto trimmed = text::trim(text);
  const auto nl = trimmed.find('\n');
  return std::string(text::trim(trimmed.substr(0, nl)));
}

// The controller's own words for not being reached, as Slurm's commands print them.
bool unreachable(std::string_view error) {
  // Matched as written, letter case included. Error text with none of these words counts as an
  // answer from the scheduler, for instance a refusal.
  static constexpr std::array<std::string_view, 5> kWords{
      "Unable to contact slurm controller", "Socket timed out", "Connection refused", "Zero Bytes were transmitted",
      "not responding"};
  for (auto w : kWords)
    if (error.find(w) != std::string_view::npos) return true;
  return false;
}

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (auto f : text::split(line, kFieldSeparator)) fields.emplace_back(text::trim(f));
  return fields;
}

}  // namespace

Said run_command(const settings::ClusterSettings& cluster, const std::string& name, std::vector<std::string> args) {
  // Both flags start false, so the early returns below (not found, not started, timed out) all
  // reach the caller as "not answered", with `error` saying why.
  Said said;
  const auto program = find_command(cluster, name);
  if (!program) {
    said.error = cluster.commands_dir.empty()
                     ? fmt::format("{} is not on the PATH: install Slurm's commands or set the cluster's commands folder.", name)
                     : fmt::format("{} is not in {}.", name, cluster.commands_dir);
    return said;
  }
  settings::BoundedCommand command{program->string(), std::move(args), fs::current_path(), environment::entries(),
                                   kCommandLimit};
  const auto outcome = settings::run_bounded(command);
  if (outcome.end == settings::BoundedOutcome::End::NotStarted) {
    said.error = fmt::format("{} could not be started: {}", name, outcome.start_error);
    return said;
  }
  if (outcome.end == settings::BoundedOutcome::End::TimedOut) {
    said.error = fmt::format("{} did not answer within {} s.", name, kCommandLimit.count() / 1000);
    return said;
  }
  said.out = settings::lossy_utf8(outcome.out);
  const std::string err = first_line(settings::lossy_utf8(outcome.err));
  // Error text alone makes this false; error text beside some output, such as a warning, leaves it
  // true. Callers that cannot accept a warning test `error` themselves.
  said.ok = err.empty() || outcome.out.size() > 0;
  said.answered = !unreachable(err);
  said.error = err;
  return said;
}

std::vector<std::string> submit_arguments(const settings::ClusterSettings& cluster, const std::string& job_name,
                                          const fs::path& folder) {
  // Slurm reads a bare --time number as minutes and a bare --mem number as megabytes, which is how
  // the two settings are kept. Both output files go into the run folder, beside the script.
  std::vector<std::string> args{"--parsable",
                                "--job-name=" + job_name,
                                "--chdir=" + folder.string(),
                                "--output=" + (folder / "raven.out").string(),
                                "--error=" + (folder / "raven.err").string(),
                                "--ntasks=1",
                                "--cpus-per-task=1",
                                fmt::format("--time={}", cluster.time_limit_minutes),
                                fmt::format("--mem={}", cluster.memory_mb)};
  // Left out when unset, so that the cluster's own defaults apply; an empty value would be passed
  // on as a choice.
  if (!cluster.partition.empty()) args.push_back("--partition=" + cluster.partition);
  if (!cluster.account.empty()) args.push_back("--account=" + cluster.account);
  if (!cluster.qos.empty()) args.push_back("--qos=" + cluster.qos);
  return args;
}

std::string submit(const settings::ClusterSettings& cluster, const fs::path& script, const std::string& job_name) {
  auto args = submit_arguments(cluster, job_name, script.parent_path());
  // The script must come last: sbatch hands whatever follows it to the script as arguments.
  args.push_back(script.string());
  const Said said = run_command(cluster, "sbatch", std::move(args));
  // Tells silence from refusal. "sbatch: error: invalid partition" with no output counts as
  // answered and contains "error", so it passes on to the id check and becomes a BadRequest. Error
  // text without that word and without output is taken as Unavailable.
  if (!said.answered || (said.out.empty() && said.error.find("error") == std::string::npos && !said.ok))
    throw AppError::unavailable("The cluster's scheduler does not answer: " + said.error);
  // --parsable answers "<id>" or "<id>;<cluster>".
  const std::string id = first_line(said.out).substr(0, first_line(said.out).find(';'));
  // Only digits pass, since the id is later used as an argument of sacct and scancel and as a key
  // into queue's rows. Empty output fails here too.
  const bool numeric = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  if (!numeric) throw AppError::bad_request("The cluster refused the job: " + (said.error.empty() ? said.out : said.error));
  return id;
}

std::optional<std::map<std::string, JobRow>> queue(const settings::ClusterSettings& cluster) {
  const Said said = run_command(cluster, "squeue", {"--me", "--states=all", "--noheader", "--format=%i|%T|%r|%N"});
  // Any error text voids the whole listing, even when rows came with it: the Tracker marks a
  // followed job as gone when a listing lacks it, so a partial one must not count. No output and
  // no error is a valid empty map.
  if (!said.answered || !said.error.empty()) return std::nullopt;
  std::map<std::string, JobRow> jobs;
  for (auto line : text::split(said.out, '\n')) {
    const auto f = split_fields(line);
    // Passes over blank lines and rows too short to hold id, state, reason and node.
    if (f.size() < 4 || f[0].empty()) continue;
    jobs[f[0]] = {f[1], f[2], f[3]};
  }
  return jobs;
}

namespace {

// Cuts a job step or cluster suffix, so "4182.batch" and "4182;alpha" both give "4182". Lines that
// are not a plain number after the cut, such as "4182_3", are passed over.
std::optional<std::string> first_id(std::string_view out) {
  for (auto line : text::split(out, '\n')) {
    std::string id(text::trim(line));
    id = id.substr(0, id.find_first_of(".;"));
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) return id;
  }
  return std::nullopt;
}

}  // namespace

Named job_named(const settings::ClusterSettings& cluster, const std::string& name) {
  const Said queued = run_command(cluster, "squeue", {"--me", "--states=all", "--noheader", "--format=%i", "--name=" + name});
  // Must not look like "no such job": a caller that took silence for absence could submit the run
  // twice.
  if (!queued.answered || !queued.error.empty()) return {};
  if (auto id = first_id(queued.out)) return {true, id};
  // A job the controller has forgotten may still be in the accounting.
  const Said kept = run_command(cluster, "sacct", {"--name=" + name, "--noheader", "--parsable2", "--allocations",
                                                   "--starttime=now-30days", "--format=JobID"});
  if (kept.answered && kept.error.empty()) return {true, first_id(kept.out)};
  return {true, std::nullopt};
}

std::optional<JobRow> accounting(const settings::ClusterSettings& cluster, const std::string& job_id) {
  // --allocations keeps the job's steps out of the listing, so the first line is the job itself.
  const Said said = run_command(cluster, "sacct", {"--jobs=" + job_id, "--noheader", "--parsable2", "--allocations",
                                                   "--format=State,Reason,NodeList"});
  if (!said.answered || !said.error.empty()) return std::nullopt;
  const auto f = split_fields(first_line(said.out));
  if (f.size() < 3 || f[0].empty()) return std::nullopt;
  // "CANCELLED by 0" names who cancelled: the word is the first.
  return JobRow{f[0].substr(0, f[0].find(' ')), f[1], f[2]};
}

bool cancel(const settings::ClusterSettings& cluster, const std::vector<std::string>& job_ids) {
  // An empty list needs no command, and scancel is not started without a job to name.
  if (job_ids.empty()) return true;
  auto args = job_ids;
  // Tells only whether the scheduler was reached; a job it declined to cancel, such as one already
  // ended, still gives true.
  return run_command(cluster, "scancel", std::move(args)).answered;
}

bool is_end_state(std::string_view state) {
  // Compared as whole words, so COMPLETING is not an end, and "CANCELLED by 0" has to be cut to
  // its first word beforehand, as accounting does.
  static constexpr std::array<std::string_view, 11> kEnds{"COMPLETED", "FAILED",    "TIMEOUT",  "OUT_OF_MEMORY",
                                                          "NODE_FAIL", "CANCELLED", "BOOT_FAIL", "DEADLINE",
                                                          "PREEMPTED", "REVOKED",   "SPECIAL_EXIT"};
  for (auto e : kEnds)
    if (state == e) return true;
  return false;
}

}  // namespace tolvane::cluster
