// Reading batches: the list of a project's batches (or every project's) and one batch by
// id, the live copy preferred to the file.
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/comparison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

std::optional<Batch> live_copy(const ShardedMap<LiveBatch>& live_batches_, std::string_view batch_id) {
  auto live = live_batches_.find(batch_id);
  if (!live || !live->batch) return std::nullopt;
  return live->batch->copy();
}

// Each complete job's "model_files_now": "same" or "other" as it ran on the model files as
// they are now or on others, as the comparison judges its runs; null when either is unknown.
void mark_model_files(json::object& view, const Batch& batch, const std::optional<std::string>& now) {
  auto* jobs = view.if_contains("jobs");
  if (!jobs || !jobs->is_array()) return;
  auto& list = jobs->get_array();
  for (std::size_t i = 0; i < list.size() && i < batch.jobs.size(); ++i) {
    const auto& job = batch.jobs[i];
    json::value mark = nullptr;
    if (job.status == "complete" && job.model_files && now) mark = *job.model_files == *now ? "same" : "other";
    if (auto* o = list[i].if_object()) (*o)["model_files_now"] = std::move(mark);
  }
}

}  // namespace

std::vector<Batch> ScenarioHub::find_batches(const std::optional<std::string>& project_id,
                                             const std::optional<std::string>& status,
                                             std::vector<UnreadableRecord>* unreadable) const {
  std::vector<Batch> found;
  const auto projects = project_id ? std::vector<std::string>{*project_id} : project_ids(*projects_);
  for (const auto& project : projects) {
    fs::path dir;
    try {
      dir = projects_->state_dir(project) / "batches";
    } catch (const std::exception&) {
      continue;  // no loadable project of that name
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".json") continue;
      const std::string batch_id = project_store::path_text(path.stem());
      if (auto live = live_copy(live_batches_, batch_id)) {
        found.push_back(std::move(*live));
        continue;
      }
      try {
        if (auto stored = load_batch(path)) found.push_back(std::move(*stored));
      } catch (const AppError& e) {
        if (unreadable) unreadable->push_back({batch_id, project, e.text()});
      }
    }
  }
  if (status && !status->empty())
    std::erase_if(found, [&](const Batch& b) { return b.status != *status; });
  std::stable_sort(found.begin(), found.end(),
                   [](const Batch& a, const Batch& b) { return a.created_at > b.created_at; });
  return found;
}

boost::json::array ScenarioHub::list_batches(const std::optional<std::string>& project_id,
                                             const std::optional<std::string>& status) const {
  std::vector<UnreadableRecord> unreadable;
  const auto found = find_batches(project_id, status, &unreadable);
  const auto now = timefmt::now();
  boost::json::array views;
  views.reserve(found.size() + unreadable.size());
  // The model folder is read once for each project listed.
  std::map<std::string, std::optional<std::string>, std::less<>> files_now;
  for (const auto& b : found) {
    json::object view = b.to_response(now);
    const bool judged = std::any_of(b.jobs.begin(), b.jobs.end(),
                                    [](const BatchJob& j) { return j.status == "complete" && j.model_files; });
    if (judged) {
      auto [at, fresh] = files_now.try_emplace(b.project_id);
      if (fresh) at->second = model_files_now(*projects_, b.project_id);
      mark_model_files(view, b, at->second);
    } else {
      mark_model_files(view, b, std::nullopt);
    }
    views.emplace_back(std::move(view));
  }
  // Listed with why it cannot be read, never left out without a word.
  for (auto& u : unreadable)
    views.emplace_back(json::object{{"batch_id", u.id}, {"project_id", u.project_id}, {"error", std::move(u.error)}});
  return views;
}

json::object ScenarioHub::get_batch(std::string_view batch_id) const {
  if (auto live = live_copy(live_batches_, batch_id)) return live->to_response();
  // The id names one file in each registry entry; the search neither loads a project nor
  // creates a folder.
  if (project_store::is_valid_project_id(batch_id)) {
    const std::string file = std::string(batch_id) + ".json";
    for (const auto& project : project_ids(*projects_))
      if (auto stored = load_batch(projects_->stored_state_dir(project) / "batches" / file)) return stored->to_response();
  }
  throw AppError::not_found(fmt::format("Batch {} not found", batch_id));
}

}  // namespace tolvane::scenarios
