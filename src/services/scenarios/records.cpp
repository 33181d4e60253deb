#include "services/scenarios/records.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include <sys/stat.h>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

// The record of a scenario folder, read through the store's file environment; the text
// must be UTF-8.
std::string record_text(files::Env& env, const fs::path& file) {
  std::string text = env.read(file);
  if (!text::is_valid_utf8(text)) throw AppError::io_from_errno(EILSEQ, file, "read");
  return text;
}

// The record a scenario folder holds; none when it holds none (one being made, a stray
// file, a folder in the record's place). One that cannot be read or parsed is its error
// (Io naming the file, or Internal "Corrupt scenario: …"), never "none".
std::optional<Scenario> folder_record(files::Env& env, const fs::path& folder) {
  const fs::path file = folder / kRecordFile;
  struct ::stat st {};
  if (const int err = env.stat(file, st)) {
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    throw AppError::io_from_errno(err, file, "read");
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  return parse(record_text(env, file));
}

// A listed folder's record, or why it cannot be read.
struct ListedRecord {
  std::optional<Scenario> scenario;
  std::optional<std::string> error;
};

constexpr std::size_t kRecordsPerThread = 64;

bool newer_first(const Scenario& a, const Scenario& b) { return a.created_at > b.created_at; }

void write_record(files::Env& env, const fs::path& dir, const Scenario& scenario, files::Flush flush) {
  env.make_folder(dir);
  const fs::path file = dir / kRecordFile;
  const std::string text = json::write_pretty(to_json(scenario));
  env.write(file, text, flush);
}

}  // namespace

std::vector<std::string> project_ids(const project_store::ProjectStore& store) {
  std::vector<std::string> ids;
  try {
    ids = store.ids();
  } catch (const AppError&) {
    return {};
  }
  // A folder whose name is no project id holds no project.
  std::erase_if(ids, [](const std::string& id) { return !project_store::is_valid_project_id(id); });
  return ids;
}

Scenario find(const project_store::ProjectStore& store, std::string_view scenario_id) {
  // Scenario ids name one folder, as project ids do: the same rule keeps a path out.
  if (project_store::is_valid_project_id(scenario_id)) {
    const fs::path relative = fs::path("scenarios") / std::string(scenario_id);
    // A registry or a record that cannot be read is an I/O error, never "not found"; a
    // corrupt record is reported, not passed over for a later project's.
    for (const auto& project : store.ids()) {
      if (!project_store::is_valid_project_id(project)) continue;
      if (auto found = folder_record(store.env(), store.stored_state_dir(project) / relative)) return std::move(*found);
    }
  }
  throw AppError::not_found(fmt::format("Scenario {} not found", scenario_id));
}

json::object get(const project_store::ProjectStore& store, std::string_view scenario_id) {
  return scenario_response(find(store, scenario_id));
}

fs::path scenario_dir(const project_store::ProjectStore& store, const Scenario& scenario) {
  // A record read from disk names its own id; one that is no folder name is not followed.
  if (!project_store::is_valid_project_id(scenario.id))
    throw AppError::internal(fmt::format("Corrupt scenario: the id `{}` can't name a scenario folder", scenario.id));
  return store.state_dir(scenario.base_project_id) / "scenarios" / scenario.id;
}

fs::path output_dir(const project_store::ProjectStore& store, const Scenario& scenario) {
  return scenario_dir(store, scenario) / "output";
}

fs::path files_dir(const project_store::ProjectStore& store, const Scenario& scenario) {
  return scenario_dir(store, scenario) / "files";
}

void save(const project_store::ProjectStore& store, const Scenario& scenario, files::Flush flush) {
  write_record(store.env(), scenario_dir(store, scenario), scenario, flush);
}

void save_group(const project_store::ProjectStore& store, const std::vector<Scenario>& members) {
  std::vector<fs::path> written;
  written.reserve(members.size());
  try {
    for (const auto& member : members) {
      fs::path dir = scenario_dir(store, member);
      // Every member has a fresh id: its folder holds nothing but what this save puts there.
      written.push_back(dir);
      write_record(store.env(), dir, member, files::Flush::Durable);
    }
  } catch (...) {
    // A group is whole or absent: a part of it would list and run as if it were all.
    for (const auto& dir : written) store.env().try_remove(dir);
    throw;
  }
}

std::vector<std::pair<Scenario, fs::path>> stored_scenarios(const project_store::ProjectStore& store, std::string_view project_id,
                                                            std::vector<UnreadableRecord>* unreadable) {
  std::vector<fs::path> entries;
  try {
    const fs::path dir = store.state_dir(project_id) / "scenarios";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  } catch (const std::exception&) {
    return {};
  }
  // Every listing reads every record: a project of many scenarios reads them on a few
  // threads, each in its own stretch of the listing, and keeps the listing's order.
  std::vector<ListedRecord> read(entries.size());
  const std::size_t blocks = std::clamp<std::size_t>(entries.size() / kRecordsPerThread, 1, parallel::default_threads());
  parallel::for_each_index(blocks, [&](std::size_t b) {
    for (std::size_t i = b * entries.size() / blocks; i < (b + 1) * entries.size() / blocks; ++i) {
      try {
        read[i].scenario = folder_record(store.env(), entries[i]);
      } catch (const AppError& e) {
        read[i].error = e.text();
      }
    }
  });
  std::vector<std::pair<Scenario, fs::path>> out;
  out.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].scenario) out.emplace_back(std::move(*read[i].scenario), std::move(entries[i]));
    // Left out of what is run or compared, but said where the records are listed.
    else if (read[i].error && unreadable)
      unreadable->push_back({project_store::path_text(entries[i].filename()), std::string(project_id), std::move(*read[i].error)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return newer_first(a.first, b.first); });
  return out;
}

std::vector<Scenario> scenarios_for(const project_store::ProjectStore& store, std::string_view project_id) {
  auto stored = stored_scenarios(store, project_id);
  std::vector<Scenario> out;
  out.reserve(stored.size());
  for (auto& entry : stored) out.push_back(std::move(entry.first));
  return out;
}

std::vector<Scenario> list_scenarios(const project_store::ProjectStore& store, const std::optional<std::string>& project_id,
                                     const std::optional<std::string>& scenario_type,
                                     std::vector<UnreadableRecord>* unreadable) {
  std::vector<Scenario> all;
  const auto projects = project_id ? std::vector<std::string>{*project_id} : project_ids(store);
  for (const auto& project : projects)
    for (auto& entry : stored_scenarios(store, project, unreadable)) all.push_back(std::move(entry.first));
  if (scenario_type && !scenario_type->empty())
    std::erase_if(all, [&](const Scenario& s) { return s.scenario_type != *scenario_type; });
  // Members of one group share their creation time and so keep their names' order.
  std::stable_sort(all.begin(), all.end(), [](const Scenario& a, const Scenario& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.name < b.name;
  });
  return all;
}

json::array list(const project_store::ProjectStore& store, const std::optional<std::string>& project_id,
                 const std::optional<std::string>& scenario_type) {
  std::vector<UnreadableRecord> unreadable;
  auto all = list_scenarios(store, project_id, scenario_type, &unreadable);
  json::array answer;
  answer.reserve(all.size() + unreadable.size());
  for (auto& s : all) answer.emplace_back(scenario_response(std::move(s)));
  // Listed with why it cannot be opened, never left out without a word.
  for (auto& u : unreadable)
    answer.emplace_back(json::object{{"id", u.id}, {"name", u.id}, {"base_project_id", u.project_id}, {"error", std::move(u.error)}});
  return answer;
}

}  // namespace tolvane::scenarios
