#include "services/execution/history.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/version_cache.hpp"
#include "services/project_store/project_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text) { return text::trim(text).empty(); }

// The history file's text; nullopt when there is none. A file that cannot be opened or
// read throws, naming the file and the system's error: it is never taken for no history.
std::optional<std::string> history_file_text(files::Env& env, const fs::path& file) {
  struct ::stat st {};
  const int err = env.stat(file, st);
  if (err == ENOENT) return std::nullopt;
  if (err) throw AppError::io_from_errno(err, file, "read");
  return env.read(file);
}

// "runs.json.unreadable-20250301-081530-250", with "-2", "-3", ... when that is taken.
fs::path set_aside_name(const fs::path& file) {
  const std::string stamp = timefmt::file_stamp(timefmt::now(), timefmt::Fraction::Millis);
  fs::path base = file;
  base += ".unreadable-" + stamp;
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

// Keeps an unreadable history file under another name instead of writing over it.
void set_aside(files::Env& env, const fs::path& file, std::string_view why) {
  auto target = set_aside_name(file);
  env.rename(file, target);
  logging::get("tolvane::execution")
      ->warn("The run history {} could not be read ({}); it was kept as {} and a new history was started",
             file.string(), why, target.filename().string());
}

// The stored list that a new record joins. Only a file that reads but holds no history is
// set aside; one that cannot be opened stays as it is, its runs with it, and the store fails.
std::vector<ExecutionRecord> records_to_update(files::Env& env, const fs::path& file) {
  const auto text = history_file_text(env, file);
  if (!text || blank(*text)) return {};
  try {
    return parse_records(*text);
  } catch (const AppError& e) {
    set_aside(env, file, e.text());
    return {};
  }
}

std::optional<double> kge_of(const ExecutionRecord& r) {
  const auto* v = json::find(r.metrics, "KGE");
  return v ? json::as_number(*v) : std::nullopt;
}

// A stored record with its text in the file.
struct StoredRecord {
  ExecutionRecord record;
  std::string text;
};

// The histories this process wrote last, each with the text written: while the file still
// holds that text, the next record joins the records kept instead of the file being
// checked and read into records again, and each written out anew (a run stores two
// records, a history holds up to 200). Reading the file to compare it is cheap beside that.
class WrittenHistories {
 public:
  // The records of `file` as written, when it holds what was written; taken out, so that
  // a failed write leaves nothing stale behind.
  std::optional<std::vector<StoredRecord>> take(files::Env& env, const fs::path& file) {
    auto entry = kept_.take(file.native());
    if (!entry) return std::nullopt;
    // Read through the environment as any read of the history: a file that cannot be
    // read fails the store here too.
    const auto now = history_file_text(env, file);
    if (!now || *now != entry->text) return std::nullopt;
    return std::move(entry->records);
  }

  // The text is the check: a history written twice within the file system's clock tick
  // keeps its version.
  void keep(const fs::path& file, std::string text, std::vector<StoredRecord> records) {
    kept_.keep(file.native(), {}, Entry{std::move(text), std::move(records)});
  }

 private:
  struct Entry {
    std::string text;
    std::vector<StoredRecord> records;
  };
  files::VersionCache<Entry> kept_{8};  // projects; each up to a few hundred KiB
};

WrittenHistories& written_histories() {
  static WrittenHistories histories;
  return histories;
}

std::vector<StoredRecord> stored_records(files::Env& env, const fs::path& file) {
  if (auto written = written_histories().take(env, file)) return std::move(*written);
  std::vector<StoredRecord> out;
  for (auto& r : records_to_update(env, file)) {
    auto text = json::write_compact(to_json(r));
    out.push_back({std::move(r), std::move(text)});
  }
  return out;
}

// The compact JSON array of the records, as serialize_records writes it.
std::string history_text(const std::vector<StoredRecord>& records) {
  std::size_t size = 2;
  for (const auto& r : records) size += r.text.size() + 1;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += records[i].text;
  }
  out.push_back(']');
  return out;
}

json::value optional_number(std::optional<double> d) { return d ? json::number(*d) : json::value(nullptr); }

json::value text_or_null(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::array changed_parameters(const ExecutionRecord& current, const ExecutionRecord& previous) {
  std::map<std::string_view, double> before;
  for (const auto& p : previous.parameters) before[p.key] = p.value;
  json::array changed;
  for (const auto& p : current.parameters) {
    auto it = before.find(p.key);
    if (it != before.end() && std::fabs(it->second - p.value) <= 1e-12) continue;
    json::object o;
    o["key"] = p.key;
    o["name"] = p.name;
    o["class_name"] = text_or_null(p.class_name);
    o["from_value"] = it == before.end() ? json::value(nullptr) : json::number(it->second);
    o["to_value"] = json::number(p.value);
    if (p.file) o["file"] = *p.file;
    changed.emplace_back(std::move(o));
  }
  return changed;
}

json::object history_row(const ExecutionRecord& r, const ExecutionRecord* previous) {
  auto kge = kge_of(r);
  auto previous_kge = previous ? kge_of(*previous) : std::nullopt;
  json::object row;
  row["execution_id"] = r.execution_id;
  row["completed_at"] = r.completed_at ? json::value(format_time(*r.completed_at)) : json::value(nullptr);
  row["kge"] = optional_number(kge);
  row["gauge"] = text_or_null(r.scored_gauge);
  if (r.where_it_ran) row["where_it_ran"] = *r.where_it_ran;  // only a run the cluster ran
  // A change of KGE between two gauges says nothing of the run.
  const bool same_gauge = previous && previous->scored_gauge == r.scored_gauge;
  row["delta_kge"] = kge && previous_kge && same_gauge ? json::number(*kge - *previous_kge) : json::value(nullptr);
  json::array pair_kge;
  if (kge) {
    json::object pair{{"pair_id", "obs-sim-0"}, {"kge", json::number(*kge)}};
    if (r.scored_gauge) pair["subbasin_id"] = *r.scored_gauge;
    pair_kge.emplace_back(std::move(pair));
  }
  row["pair_kge"] = std::move(pair_kge);
  json::array parameters;
  for (const auto& p : r.parameters) parameters.emplace_back(to_json(p));
  row["parameters"] = std::move(parameters);
  row["changed"] = previous ? changed_parameters(r, *previous) : json::array{};
  return row;
}

}  // namespace

std::vector<ExecutionRecord> read_history(files::Env& env, const fs::path& state_dir) {
  const fs::path file = state_dir / kHistoryFile;
  const auto text = history_file_text(env, file);
  if (!text || blank(*text)) return {};
  try {
    return parse_records(*text);
  } catch (const AppError& e) {
    throw AppError::io_reason(file, "read", e.text());
  }
}

std::vector<ExecutionRecord> read_history(const fs::path& state_dir) { return read_history(files::env(), state_dir); }

void store_record(files::Env& env, const fs::path& state_dir, const ExecutionRecord& record, files::Flush flush) {
  const fs::path file = state_dir / kHistoryFile;
  auto records = stored_records(env, file);
  std::erase_if(records, [&](const StoredRecord& r) { return r.record.execution_id == record.execution_id; });
  records.insert(records.begin(), StoredRecord{record, json::write_compact(to_json(record))});
  std::stable_sort(records.begin(), records.end(), [](const StoredRecord& a, const StoredRecord& b) {
    return a.record.created_at > b.record.created_at;
  });
  if (records.size() > kMaxStoredRuns) records.resize(kMaxStoredRuns);
  auto text = history_text(records);
  env.write(file, text, flush);
  written_histories().keep(file, std::move(text), std::move(records));
}

json::object run_history_answer(const std::vector<ExecutionRecord>& saved, std::size_t limit) {
  std::vector<const ExecutionRecord*> completed;
  for (const auto& r : saved)
    if (r.status == ExecutionStatus::Completed) completed.push_back(&r);
  const std::size_t rows = std::min(completed.size(), std::max<std::size_t>(limit, 1));
  json::array runs;
  for (std::size_t i = 0; i < rows; ++i)
    runs.emplace_back(history_row(*completed[i], i + 1 < completed.size() ? completed[i + 1] : nullptr));
  return json::object{{"runs", std::move(runs)}};
}

fs::path log_path(files::Env& env, const fs::path& state_dir, std::string_view execution_id) {
  // The id becomes a file name: it must be one plain path component.
  if (!project_store::is_valid_project_id(execution_id)) throw AppError::not_found("Execution not found");
  const fs::path folder = state_dir / kLogFolder;
  env.make_folder(folder);
  return folder / (std::string(execution_id) + ".log");
}

std::vector<std::string> read_log_lines(const fs::path& path) {
  auto text = files::try_read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return {};
  const std::vector<std::string_view> lines = text::split_lines(*text);
  return {lines.begin(), lines.end()};
}

}  // namespace tolvane::execution
