// Creating a batch and cancelling one.
#include "core/text.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/body_shape.hpp"
#include "core/ids.hpp"
#include "core/runtime.hpp"
#include "services/raven_text/raven_text.hpp"
#include "core/atomic_write.hpp"
#include "core/logging.hpp"
#include "services/cluster/cluster_run.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvane::scenarios {

namespace {

constexpr std::uint64_t kDefaultConcurrent = 2;
constexpr std::uint64_t kMostConcurrent = 4;

std::string batch_name(std::string_view requested, timefmt::TimePoint now) {
  // White space as the scenario names count it, Unicode blanks included.
  std::string name(text::trim(requested));
  if (!name.empty()) return name;
  return "Batch " + date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(now));
}

BatchJob new_job(const Scenario& s, const std::string& project_id) {
  BatchJob j;
  j.job_id = ids::new_uuid();
  j.scenario_id = s.id;
  j.scenario_name = s.name;
  j.project_id = project_id;
  return j;
}

}  // namespace

const body::Shape<BatchCreate>& body_shape(std::type_identity<BatchCreate>) {
  using namespace body;
  static const Shape<BatchCreate> shape("BatchCreate", {
                                                           member("name", &BatchCreate::name),
                                                           member_or("description", &BatchCreate::description),
                                                           member("scenario_ids", &BatchCreate::scenario_ids),
                                                           member_or("max_concurrent", &BatchCreate::max_concurrent),
                                                       },
                                        Forms::ObjectOrArray, UnknownKeys::Refuse);
  return shape;
}

namespace {

// The batch files of a project as they stand, without the repairs of reading.
std::vector<Batch> stored_batches(const project_store::ProjectStore& projects, const std::string& project_id) {
  std::vector<Batch> found;
  std::error_code ec;
  const fs::path dir = projects.state_dir(project_id) / "batches";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json")
      if (auto text = files::try_read_file(it->path()))
        if (auto batch = parse_batch(*text)) found.push_back(std::move(*batch));
  return found;
}

// The cluster a batch's jobs go to, once its scheduler has answered; none for this machine.
std::shared_ptr<const settings::ClusterSettings> cluster_for_batches(const settings::SettingsStore& settings) {
  auto cluster = settings::cluster_settings(settings.preferences());
  if (!cluster.on_slurm()) return nullptr;
  cluster::require_scheduler(cluster);
  return std::make_shared<const settings::ClusterSettings>(std::move(cluster));
}

}  // namespace

std::size_t ScenarioHub::resume_cluster_batches(const settings::SettingsStore& settings) {
  std::size_t resumed = 0;
  for (const auto& project : project_ids(*projects_)) {
    for (Batch& batch : stored_batches(*projects_, project)) {
      if (!batch.on_cluster || !is_live_status(batch.status) || is_live(batch.batch_id)) continue;
      try {
        auto cluster = std::make_shared<const settings::ClusterSettings>(settings::cluster_settings(settings.preferences()));
        // A job that was out goes back to pending: its run folder keeps its job id, which
        // the run follows instead of submitting again.
        batch.status = "running";
        for (auto& j : batch.jobs)
          if (j.status == "running") j.status = "pending";
        std::string exe = settings::usable_raven_path(settings);
        std::string stem = projects_->primary_rvi_stem(batch.project_id);
        const std::string id = batch.batch_id;
        LiveBatch live{std::make_shared<GuardedBatch>(std::move(batch)), concurrency::CancelToken(), std::move(cluster)};
        live_batches_.insert_or_assign(id, live);
        auto task = run_batch(std::move(live), std::move(exe), std::move(stem));
        boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()), std::move(task), boost::asio::detached);
        ++resumed;
      } catch (const std::exception& e) {
        logging::get("tolvane::scenarios")->error("Could not resume batch {} on the cluster: {}", batch.batch_id, e.what());
      }
    }
  }
  return resumed;
}

boost::asio::awaitable<json::object> ScenarioHub::create_batch(std::shared_ptr<const settings::SettingsStore> settings,
                                                               BatchCreate request) {
  if (request.scenario_ids.empty()) throw AppError::bad_request("Select at least one scenario.");
  auto self = shared_from_this();
  auto checking = model_runner::on_blocking_pool([self, settings, request = std::move(request)]() -> json::object {
    std::vector<Scenario> scenarios;
    scenarios.reserve(request.scenario_ids.size());
    for (const auto& id : request.scenario_ids) scenarios.push_back(find(*self->projects_, id));
    const std::string project_id = scenarios.front().base_project_id;
    for (const auto& s : scenarios)
      if (s.base_project_id != project_id)
        throw AppError::bad_request("All scenarios in a batch must belong to the same project.");
    // Project removal holds the same gate across its busy check.
    auto gate = self->projects_->hold_project(project_id);
    // A delete that got the gate first has removed what was read above.
    for (const auto& s : scenarios) {
      std::error_code ec;
      if (!std::filesystem::exists(scenario_dir(*self->projects_, s) / kRecordFile, ec))
        throw AppError::not_found(fmt::format("Scenario {} not found", s.id));
    }
    std::string exe = settings::usable_raven_path(*settings);
    std::string stem = self->projects_->primary_rvi_stem(project_id);
    auto cluster = cluster_for_batches(*settings);
    // Refreshed now, so that the jobs read the current run time limit.
    execution::run_slots(*settings);

    Batch batch;
    batch.batch_id = ids::new_uuid();
    batch.project_id = project_id;
    batch.created_at = timefmt::now();
    batch.start_time = timefmt::now();
    batch.name = batch_name(request.name, batch.created_at);
    batch.description = request.description;
    batch.status = "running";
    batch.max_concurrent = std::clamp<std::uint64_t>(request.max_concurrent.value_or(kDefaultConcurrent), 1,
                                                     kMostConcurrent);
    batch.jobs.reserve(scenarios.size());
    for (const auto& s : scenarios) batch.jobs.push_back(new_job(s, project_id));
    batch.on_cluster = cluster != nullptr;
    // A batch that is stored nowhere would vanish once it ends: its first save must work.
    self->write_batch(batch);
    json::object view = batch.to_response();
    LiveBatch live{std::make_shared<GuardedBatch>(std::move(batch)), concurrency::CancelToken(), std::move(cluster)};
    self->live_batches_.insert_or_assign(live.batch->batch.batch_id, live);
    // Started here, not by the awaiting request: a request that goes away must not leave a
    // live batch without its task.
    auto task = self->run_batch(std::move(live), std::move(exe), std::move(stem));
    boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()), std::move(task), boost::asio::detached);
    return view;
  });
  co_return co_await std::move(checking);
}

json::object ScenarioHub::cancel_batch(std::string_view batch_id) {
  auto live = live_batches_.find(batch_id);
  if (!live) throw AppError::not_found(fmt::format("Batch {} not found or not running", batch_id));
  cancel_live(std::string(batch_id), *live);
  json::object answer;
  answer["message"] = fmt::format("Cancelling batch {}", batch_id);
  return answer;
}

void ScenarioHub::cancel_live(const std::string& batch_id, const LiveBatch& live) const {
  // The flag first: a job that takes its place from now on ends cancelled by itself.
  live.cancel.cancel();
  if (!live.batch) return;
  // At exit a batch on the cluster keeps its waiting jobs for the next start.
  if (live.cluster && closing_) return;
  // Every waiting job ends here, in one step and one save: ended by their own tasks, one by
  // one, each end would rewrite the whole batch file.
  const bool ended_any = live.batch->edit([](Batch& b) {
    const auto now = timefmt::now();
    bool any = false;
    for (auto& j : b.jobs) {
      if (j.status != "pending") continue;
      j.status = "cancelled";
      j.end_time = now;
      any = true;
    }
    return any;
  });
  if (ended_any) request_save(batch_id, live.batch);
}

}  // namespace tolvane::scenarios
