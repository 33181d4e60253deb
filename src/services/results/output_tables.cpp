#include "services/results/output_tables.hpp"

#include "core/app_error.hpp"
#include "services/results/ensim_output.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <chrono>
#include <utility>

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Table;

namespace {

// A wait for room ends after this long even without it: a request that already holds a
// large table and reads a second file must not wait for itself.
constexpr auto kLongestWait = std::chrono::seconds(60);

// "812.0 KiB", "1.4 GiB": one decimal in the largest unit under which the size stays 1 or more.
std::string size_text(std::uint64_t bytes) {
  constexpr std::array<const char*, 4> kUnits{"bytes", "KiB", "MiB", "GiB"};
  double size = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < kUnits.size()) {
    size /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} bytes", bytes) : fmt::format("{:.1f} {}", size, kUnits[unit]);
}

// What a parsed table holds: its time stamps and its columns.
std::uint64_t footprint(const Table& table) {
  std::uint64_t bytes = sizeof(Table) + table.timestamps.size() * (sizeof(std::size_t) + 20);
  for (const auto& c : table.columns)
    bytes += sizeof(c) + c.values.capacity() * sizeof(double) + c.variable.size() + c.unit.size() + c.source.size();
  return bytes;
}

// A CSV output as hydrograph_csv reads it, an EnSim one (.tb0) in the same form.
Table read_output_table(const fs::path& file) {
  return is_ensim_file(file) ? read_ensim_output(file) : hydrograph_csv::read_output_table(file);
}

}  // namespace

std::uint64_t default_parse_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{4} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

OutputTables& output_tables() {
  static OutputTables tables(default_parse_budget());
  return tables;
}

OutputTables::OutputTables(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

OutputTables::~OutputTables() {
  // The kept table gives its room back through this object: let it go while it lives.
  kept_.forget();
}

std::uint64_t OutputTables::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

void OutputTables::set_budget(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
  }
  freed_.notify_all();
}

std::uint64_t OutputTables::parses_started() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

std::size_t OutputTables::joined_waiting() const {
  std::lock_guard lock(mutex_);
  return joined_waiting_;
}

std::size_t OutputTables::waiting_for_room() const {
  std::lock_guard lock(mutex_);
  return waiting_for_room_;
}

void OutputTables::set_parse_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  parse_hook_ = std::move(hook);
}

void OutputTables::forget() { kept_.forget(); }

SharedTable OutputTables::read(const fs::path& file) {
  const auto version = files::version_of(file);
  if (!version) return std::make_shared<const Table>(read_output_table(file));
  const auto size = static_cast<std::uintmax_t>(version->size);
  const Key key{file.string(), *version};

  std::shared_future<SharedTable> running;
  std::promise<SharedTable> mine;
  std::optional<SharedTable> stale;
  {
    std::unique_lock lock(mutex_);
    if (parse_estimate(size) > budget_)
      throw AppError::payload_too_large(file.filename().string() + " (" + size_text(size) +
                                        ") is too large to read here: reading it takes about " +
                                        size_text(parse_estimate(size)) + " of memory, and Tolvane uses at most " +
                                        size_text(budget_) + " (half of this computer's memory) for output files.");
    if (auto it = tables_.find(key); it != tables_.end()) {
      if (auto table = it->second.lock()) return table;
      tables_.erase(it);
    }
    if (auto it = parsing_.find(key); it != parsing_.end()) {
      running = it->second;
      ++joined_waiting_;
    } else {
      parsing_.emplace(key, mine.get_future().share());
      // The kept table of this file is of an older version of it: let it go before the
      // parse, so that the new columns reuse its memory instead of faulting in fresh pages.
      stale = kept_.take(std::get<0>(key));
    }
  }
  stale.reset();
  if (running.valid()) {
    struct Leave {
      OutputTables& self;
      ~Leave() {
        std::lock_guard lock(self.mutex_);
        --self.joined_waiting_;
      }
    } leave{*this};
    return running.get();  // the parse's own error, when it failed
  }

  try {
    SharedTable table = parse(file, size);
    {
      std::lock_guard lock(mutex_);
      parsing_.erase(key);
      std::erase_if(tables_, [](const auto& entry) { return entry.second.expired(); });
      tables_[key] = table;
      mine.set_value(table);
    }
    // Outside the lock: the table it replaces gives its room back through release().
    kept_.keep(std::get<0>(key), {{file, version}}, table);
    // A parse waiting for room may let the kept table go.
    freed_.notify_all();
    return table;
  } catch (...) {
    std::lock_guard lock(mutex_);
    parsing_.erase(key);
    mine.set_exception(std::current_exception());
    throw;
  }
}

SharedTable OutputTables::parse(const fs::path& file, std::uint64_t file_size) {
  const std::uint64_t estimate = parse_estimate(file_size);
  std::function<void()> hook;
  {
    std::unique_lock lock(mutex_);
    ++parses_;
    hook = parse_hook_;
    reserve(estimate, lock);
  }
  std::uint64_t held = estimate;
  try {
    if (hook) hook();
    auto* table = new Table(read_output_table(file));
    // The stretches read are gone; the table keeps what it holds until its last user lets it go.
    const std::uint64_t kept = footprint(*table);
    if (kept < held) {
      release(held - kept);
      held = kept;
    }
    return SharedTable(table, [this, held](const Table* t) {
      delete t;
      release(held);
    });
  } catch (...) {
    release(held);
    throw;
  }
}

void OutputTables::reserve(std::uint64_t bytes, std::unique_lock<std::mutex>& lock) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  while (reserved_ > 0 && reserved_ + bytes > budget_) {
    if (kept_.size() > 0) {
      // The kept table's room comes back when its deleter runs, which takes the lock.
      lock.unlock();
      kept_.forget();
      lock.lock();
      continue;
    }
    ++waiting_for_room_;
    const auto woke = freed_.wait_until(lock, give_up);
    --waiting_for_room_;
    if (woke == std::cv_status::timeout) {
      spdlog::warn("an output file is read beyond the memory set aside for output files ({} of {} in use)",
                   size_text(reserved_), size_text(budget_));
      break;
    }
  }
  reserved_ += bytes;
}

void OutputTables::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    reserved_ -= std::min(reserved_, bytes);
  }
  freed_.notify_all();
}

}  // namespace tolvane::results
