#pragma once
// Parsed output files, shared and bounded. A results page asks for the hydrographs, the
// metrics, the series catalogue and the diagnostics of one run at once, and each of them
// reads the same Hydrographs.csv: requests that read one unchanged file at the same time
// share one parse. Every parse and every table still in use counts against one memory
// budget for the whole program (half of the machine's memory), so that a semi-distributed
// hourly output of a gigabyte, asked for by several windows, cannot exhaust the machine.
// The table kept after its last user is counted in core/memory/budget.hpp.
#include "core/file_version.hpp"
#include "core/version_cache.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace tolvane::results {

using SharedTable = std::shared_ptr<const hydrograph_csv::Table>;

// Shared by every thread of the server (one, output_tables()): mutex_ guards the parses
// under way, the kept table and the budget, and is not held while a file is parsed.
class OutputTables {
 public:
  explicit OutputTables(std::uint64_t budget_bytes);
  ~OutputTables();
  OutputTables(const OutputTables&) = delete;
  OutputTables& operator=(const OutputTables&) = delete;

  // The parsed file (as hydrograph_csv::read_output_table reads it, an EnSim table as
  // results::read_ensim_output reads it: a file that does not
  // start with column names gives a table without columns whose header_line is false): the
  // table another request is using or parsing when the file is unchanged since (same
  // size, modification time and inode), else a new parse once the budget has room for it.
  // PayloadTooLarge when the file could never fit in the budget; the reader's Io errors
  // otherwise.
  SharedTable read(const std::filesystem::path& file);

  // The memory a parse of a file of this size may take at its peak: the columns made from
  // it (8 bytes a cell, twice the text of cells as short as "0.0,") and the stretch of text
  // being read.
  static std::uint64_t parse_estimate(std::uint64_t file_size) { return 2 * file_size; }

  std::uint64_t budget() const;
  void set_budget(std::uint64_t bytes);
  // Parses started so far, requests now waiting on another request's parse, and parses
  // now waiting for room in the budget.
  std::uint64_t parses_started() const;
  std::size_t joined_waiting() const;
  std::size_t waiting_for_room() const;
  // Runs at the start of every parse, before the file is read (tests hold a parse there).
  void set_parse_hook(std::function<void()> hook);
  // Drops the table kept for the next request.
  void forget();

 private:
  // The file and the version of it read.
  using Key = std::pair<std::string, files::FileVersion>;

  SharedTable parse(const std::filesystem::path& file, std::uint64_t file_size);
  void reserve(std::uint64_t bytes, std::unique_lock<std::mutex>& lock);
  void release(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t budget_;
  std::uint64_t reserved_ = 0;
  std::uint64_t parses_ = 0;
  std::size_t joined_waiting_ = 0;
  std::size_t waiting_for_room_ = 0;
  std::function<void()> parse_hook_;
  std::map<Key, std::weak_ptr<const hydrograph_csv::Table>> tables_;
  std::map<Key, std::shared_future<SharedTable>> parsing_;
  // The last table parsed, kept for the request that follows (a results page asks again
  // for the file it has just read) with the file it was read from; let go whenever a parse
  // needs its room, or a parse of a newer version of that file starts.
  files::VersionCache<SharedTable> kept_{1};
};

// The program's one set: half of the machine's physical memory.
OutputTables& output_tables();

// Half the machine's physical memory (4 GiB when the system does not say).
std::uint64_t default_parse_budget();

}  // namespace tolvane::results
