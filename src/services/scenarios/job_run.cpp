// The body of one scenario job: a scratch copy of the project's model changed by the
// scenario, one Raven run on it, and the run kept with the scenario.
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/cluster/cluster_run.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/output_folders.hpp"
#include "services/model_runner/outside_names.hpp"
#include "services/model_runner/runner.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/scenarios/apply.hpp"
#include "services/scenarios/job_output.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace tolvane::scenarios {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A Raven file of the folder in the words of a scratch copy, which names the files outside
// by their absolute paths: the folder and its copy then give the same bytes. A file too
// large to hold keeps its names in the copy too.
void add_as_copied(project_store::Digest& digest, const model_reader::Model& model, const fs::path& file) {
  std::error_code ec;
  const std::string ext = text::to_lower_ascii(file.extension().string());
  const bool held = ext.starts_with(".rv") && fs::file_size(file, ec) <= text::kMaxWholeModelFileBytes && !ec;
  if (auto bytes = held ? files::try_read_file(file) : std::nullopt) {
    digest.add(model_runner::in_copy_words(model, file.lexically_relative(model.model_dir), std::move(*bytes)));
    return;
  }
  digest.add_file(file);
}

}  // namespace

// A fingerprint of a model's files: every file Raven reads (redirected and named files, and
// files outside the model folder, included; old files it doesn't read left out), by its name
// and bytes. A file outside the folder goes by its real path, and the folder's files by the
// bytes a scratch copy of them holds (the fingerprints jobs recorded were taken that way).
std::string model_files_digest(const fs::path& folder, const std::optional<std::string>& primary_rvi) {
  const model_reader::Model model = model_reader::read_folder(folder, primary_rvi);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  project_store::Digest digest;
  for (const model_reader::ModelFile& file : model.files) {
    const fs::path relative = file.path.lexically_relative(folder);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    std::error_code ec;
    digest.add(inside ? file.label : project_store::path_text(fs::weakly_canonical(file.path, ec)));
    digest.add(std::string_view("\0", 1));
    if (!file.readable()) {
      digest.add(model_reader::kind_name(file.kind));  // a file gone, or named so Raven can't open it
      continue;
    }
    if (!seen.insert({file.device, file.inode}).second) continue;
    if (inside) add_as_copied(digest, model, file.path);
    else digest.add_file(file.path);
  }
  return digest.hex();
}

namespace {

struct Prepared {
  fs::path model_dir;
  std::optional<std::string> primary_rvi;
  fs::path scratch_model;
  fs::path scratch_output;
  std::string summary;
  std::optional<std::string> model_files;
  raven_log::OutsideFiles outside;  // of the model folder the scratch copies
};

// The fingerprint of the model folder's files that `copy` copies. It is taken of the folder
// itself, as the comparison takes it, not of the copy: a name the copy reads from elsewhere
// (an absolute path into the folder) would give the copy other names than the folder has.
// A folder saved while it was copied gives no fingerprint: the run's files are not known.
template <class Copy>
std::optional<std::string> files_copied(const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                                        Copy&& copy) {
  const std::string before = model_files_digest(model_dir, primary_rvi);
  copy();
  if (model_files_digest(model_dir, primary_rvi) != before) return std::nullopt;
  return before;
}

std::string relative_text(const fs::path& p) {
  std::string text = project_store::path_text(p);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

std::filesystem::path ScenarioHub::cluster_folder(const settings::ClusterSettings& cluster, const std::string& project_id,
                                                  const std::string& batch_id) const {
  return cluster::work_root(cluster, projects_->root()) / project_id / batch_id;
}

model_runner::Placement ScenarioHub::cluster_placement(const JobContext& job) const {
  if (!job.live.cluster) return nullptr;
  auto self = shared_from_this();
  cluster::JobHooks hooks;
  hooks.key = job.project_id + "/" + job.batch_id + "/" + job.job_id;
  hooks.submitted = [self, live = job.live, batch_id = job.batch_id, job_id = job.job_id](const std::string& id) {
    self->edit_job(live, job_id, [&](BatchJob& j) { j.cluster_job_id = id; });
    self->request_save(batch_id, live.batch);
  };
  hooks.state = [self, live = job.live, batch_id = job.batch_id, job_id = job.job_id](const std::string& sentence) {
    self->edit_job(live, job_id, [&](BatchJob& j) { j.cluster_state = sentence; });
    self->request_save(batch_id, live.batch);
  };
  hooks.leave_running = [self] { return self->closing_.load(); };
  hooks.keep_folder = true;
  return cluster::on_cluster(*job.live.cluster, cluster::work_root(*job.live.cluster, projects_->root()),
                             std::move(hooks));
}

asio::awaitable<ScenarioHub::JobResult> ScenarioHub::execute_job(const JobContext& job, std::string scenario_id,
                                                                 fs::path scratch, bool& marked_running) {
  auto self = shared_from_this();
  const std::string project_id = job.project_id;
  auto preparing = model_runner::on_blocking_pool([self, project_id, scenario_id, scratch] {
    Scenario s = find(*self->projects_, scenario_id);
    const project_store::Project project = self->projects_->load(project_id);
    Prepared p;
    p.model_dir = self->projects_->model_dir(project_id);
    p.primary_rvi = project.primary_rvi;
    const model_reader::Model model = model_reader::read_folder(p.model_dir, project.primary_rvi);
    p.model_files = files_copied(p.model_dir, project.primary_rvi, [&] {
      std::tie(p.scratch_model, p.scratch_output) = model_runner::prepare_scratch(self->projects_->env(), model, scratch);
    });
    p.outside = raven_log::outside_files(model);
    const fs::path files = files_dir(*self->projects_, s);
    p.summary = apply_modifications_with(self->projects_->env(), p.scratch_model, project.primary_rvi, s.scenario_type,
                                                        s.parameters, files);
    s.status = "running";
    // Passing: the job's end writes the record again, durably; a power cut before that
    // may leave the record as it was before the run, which is what a run cut short leaves.
    self->save_scenario(s, files::Flush::BytesOnly);
    return p;
  });
  const Prepared prepared = co_await std::move(preparing);
  marked_running = true;
  edit_job(job.live, job.job_id, [&](BatchJob& j) { j.model_files = prepared.model_files; });

  std::optional<std::chrono::seconds> time_limit;
  if (const auto secs = execution::shared_run_slots()->time_limit_secs()) time_limit = std::chrono::seconds(secs);
  // A scenario job keeps none of Raven's output lines: no handler.
  auto run = model_runner::run_raven(job.exe, prepared.scratch_model, job.stem, prepared.scratch_output, job.live.cancel,
                                     time_limit, nullptr, prepared.outside, cluster_placement(job));
  const model_runner::RunOutcome outcome = co_await std::move(run);

  auto keeping = model_runner::on_blocking_pool([self, scenario_id, prepared, outcome]() -> JobResult {
    Scenario s = find(*self->projects_, scenario_id);
    if (outcome.cancelled) {
      s.status = s.last_run_status == "complete" ? "complete" : "draft";
      if (self->closing_) s.last_error = std::string(kRunInterrupted);
      self->save_scenario(s);
      throw AppError::bad_request("Cancelled");
    }
    s.last_run_at = timefmt::now();
    if (!outcome.succeeded) {
      const std::string message = outcome.error.value_or("Raven run failed");
      s.status = "failed";
      s.last_run_status = "failed";
      s.last_error = message;
      self->save_scenario(s);
      throw AppError::bad_request(message);
    }
    const fs::path output = output_dir(*self->projects_, s);
    const auto changed =
        changed_model_files(model_reader::read_folder(prepared.model_dir, prepared.primary_rvi), prepared.scratch_model);
    replace_output(self->projects_->env(), output, prepared.scratch_output, prepared.scratch_model, changed);
    s.last_run_inputs.clear();
    for (const auto& relative : changed) s.last_run_inputs.push_back(relative_text(relative));
    s.status = "complete";
    s.last_run_status = "complete";
    s.last_output_path = project_store::path_text(output);
    s.last_run_model_files = prepared.model_files;
    s.last_run_summary = prepared.summary;
    s.last_error.reset();
    self->save_scenario(s);
    return {prepared.summary, output};
  });
  JobResult result = co_await std::move(keeping);
  marked_running = false;
  co_return result;
}

}  // namespace tolvane::scenarios
