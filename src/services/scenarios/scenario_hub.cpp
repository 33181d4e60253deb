#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

scenarios::ScenarioHub::RecordWriter default_writer() {
  return [](const fs::path& path, std::string_view bytes, files::Flush flush) {
    files::env().write(path, bytes, flush);
  };
}

// The record in a folder, when it can be read as UTF-8 text.
std::optional<std::string> record_text(const fs::path& folder) {
  auto text = files::try_read_file(folder / scenarios::kRecordFile);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

constexpr std::size_t kRecordsPerThread = 64;
// How long the exit lets cancelled jobs end by themselves.
constexpr std::chrono::seconds kExitWait{2};

bool newer_first(const Scenario& a, const Scenario& b) { return a.created_at > b.created_at; }

}  // namespace

scenarios::ScenarioHub::ScenarioHub(std::shared_ptr<ProjectStore> projects, RecordWriter write_record)
    : projects_(std::move(projects)), write_record_(write_record ? std::move(write_record) : default_writer()) {}

std::vector<std::string> scenarios::ScenarioHub::project_ids() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(projects_->registry_dir(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(project_store::path_text(it->path().filename()));
  return names;
}

Scenario scenarios::ScenarioHub::find(std::string_view scenario_id) const {
  // Scenario ids name one folder, as project ids do: the same rule keeps a path out.
  if (project_store::is_valid_project_id(scenario_id)) {
    const fs::path relative = fs::path("scenarios") / std::string(scenario_id);
    for (const auto& project : project_ids()) {
      // A corrupt record is reported, not passed over for a later project's.
      if (auto text = record_text(projects_->registry_dir() / project / relative)) return scenarios::parse(*text);
    }
  }
  throw AppError::not_found(fmt::format("Scenario {} not found", scenario_id));
}

json::object scenarios::ScenarioHub::get(std::string_view scenario_id) const { return scenarios::scenario_response(find(scenario_id)); }

fs::path scenarios::ScenarioHub::scenario_dir(const Scenario& scenario) const {
  // A record read from disk names its own id; one that is no folder name is not followed.
  if (!project_store::is_valid_project_id(scenario.id))
    throw AppError::internal(fmt::format("Corrupt scenario: the id `{}` can't name a scenario folder", scenario.id));
  return projects_->state_dir(scenario.base_project_id) / "scenarios" / scenario.id;
}

void scenarios::ScenarioHub::save_scenario(const Scenario& scenario, files::Flush flush) const {
  write_into(scenario_dir(scenario), scenario, flush);
}

void scenarios::ScenarioHub::write_into(const fs::path& dir, const Scenario& scenario, files::Flush flush) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::io(ec);
  write_record_(dir / scenarios::kRecordFile, json::write_pretty(scenarios::to_json(scenario)), flush);
}

void scenarios::ScenarioHub::save_group(const std::vector<Scenario>& members) const {
  std::vector<fs::path> written;
  written.reserve(members.size());
  try {
    for (const auto& member : members) {
      fs::path dir = scenario_dir(member);
      // Every member has a fresh id: its folder holds nothing but what this save puts there.
      written.push_back(dir);
      write_into(dir, member);
    }
  } catch (...) {
    // A group is whole or absent: a part of it would list and run as if it were all.
    std::error_code ignored;
    for (const auto& dir : written) fs::remove_all(dir, ignored);
    throw;
  }
}

std::vector<std::pair<Scenario, fs::path>> scenarios::ScenarioHub::stored_scenarios(std::string_view project_id) const {
  std::vector<fs::path> entries;
  try {
    const fs::path dir = projects_->state_dir(project_id) / "scenarios";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  } catch (const std::exception&) {
    return {};
  }
  // Every listing reads every record: a project of many scenarios reads them on a few
  // threads, each in its own stretch of the listing, and keeps the listing's order.
  std::vector<std::optional<Scenario>> read(entries.size());
  const std::size_t blocks = std::clamp<std::size_t>(entries.size() / kRecordsPerThread, 1, parallel::default_threads());
  parallel::for_each_index(blocks, [&](std::size_t b) {
    for (std::size_t i = b * entries.size() / blocks; i < (b + 1) * entries.size() / blocks; ++i) {
      auto text = record_text(entries[i]);
      if (!text) continue;
      try {
        read[i] = scenarios::parse(*text);
      } catch (const AppError&) {
        // An unreadable record is left out of the listings; find reports it.
      }
    }
  });
  std::vector<std::pair<Scenario, fs::path>> out;
  out.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i]) out.emplace_back(std::move(*read[i]), std::move(entries[i]));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return newer_first(a.first, b.first); });
  return out;
}

std::vector<Scenario> scenarios::ScenarioHub::scenarios_for(std::string_view project_id) const {
  auto stored = stored_scenarios(project_id);
  std::vector<Scenario> out;
  out.reserve(stored.size());
  for (auto& entry : stored) out.push_back(std::move(entry.first));
  return out;
}

std::vector<Scenario> scenarios::ScenarioHub::list_scenarios(const std::optional<std::string>& project_id,
                                                  const std::optional<std::string>& scenario_type) const {
  std::vector<Scenario> all;
  const auto projects = project_id ? std::vector<std::string>{*project_id} : project_ids();
  for (const auto& project : projects) {
    auto records = scenarios_for(project);
    std::move(records.begin(), records.end(), std::back_inserter(all));
  }
  if (scenario_type && !scenario_type->empty())
    std::erase_if(all, [&](const Scenario& s) { return s.scenario_type != *scenario_type; });
  // Members of one group share their creation time and so keep their names' order.
  std::stable_sort(all.begin(), all.end(), [](const Scenario& a, const Scenario& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.name < b.name;
  });
  return all;
}

json::array scenarios::ScenarioHub::list(const std::optional<std::string>& project_id,
                              const std::optional<std::string>& scenario_type) const {
  auto all = list_scenarios(project_id, scenario_type);
  json::array answer;
  answer.reserve(all.size());
  for (auto& s : all) answer.emplace_back(scenarios::scenario_response(std::move(s)));
  return answer;
}

fs::path scenarios::ScenarioHub::output_dir(const Scenario& scenario) const { return scenario_dir(scenario) / "output"; }

fs::path scenarios::ScenarioHub::files_dir(const Scenario& scenario) const { return scenario_dir(scenario) / "files"; }

void scenarios::ScenarioHub::cancel_all() {
  closing_ = true;
  std::vector<std::pair<std::string, LiveBatch>> live;
  live_batches.for_each([&](const std::string& id, const LiveBatch& entry) { live.emplace_back(id, entry); });
  for (const auto& [id, entry] : live) cancel_live(id, entry);
  // Cancelled jobs stop their Raven and put their scenarios back themselves, in moments.
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  while (live_batches.size() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // What is still running then is put back here, as the next start would, and its batch
  // stored as it stands, with the jobs' starts.
  live_batches.for_each([&](const std::string&, const LiveBatch& entry) {
    if (!entry.batch) return;
    const Batch copy = entry.batch->copy();
    for (const auto& job : copy.jobs)
      if (job.status == "running") put_back_interrupted(job.scenario_id);
    save_batch(copy);
  });
}

void scenarios::ScenarioHub::put_back_interrupted(const std::string& scenario_id) const {
  try {
    Scenario s = find(scenario_id);
    if (s.status != "running") return;
    s.status = s.last_run_status == "complete" ? "complete" : "draft";
    s.last_error = std::string(scenarios::kRunInterrupted);
    save_scenario(s);
  } catch (const std::exception& e) {
    logging::get("tolvane::scenarios")->warn("Could not put back the interrupted run of scenario {}: {}", scenario_id,
                                             e.what());
  }
}

std::size_t scenarios::ScenarioHub::repair_interrupted_runs() const {
  std::size_t repaired = 0;
  for (const auto& project : project_ids()) {
    for (const auto& s : scenarios_for(project)) {
      if (s.status != "running" || in_live_batch(s.id)) continue;
      put_back_interrupted(s.id);
      ++repaired;
    }
  }
  if (repaired > 0)
    logging::get("tolvane::scenarios")
        ->info("Put back {} scenario run(s) that the program stopped during, as cancelled runs", repaired);
  return repaired;
}

bool scenarios::ScenarioHub::busy_with(std::string_view project_id) const {
  return live_batches.any_of([&](const std::string&, const LiveBatch& live) {
    if (!live.batch) return false;
    return live.batch->with([&](const Batch& b) {
      return b.project_id == project_id && (b.status == "queued" || b.status == "pending" || b.status == "running");
    });
  });
}

}  // namespace tolvane
