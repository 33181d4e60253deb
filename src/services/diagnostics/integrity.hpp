#pragma once
// A quick inventory of a project's output folder: which files Raven left, how many series
// the hydrograph reading gives, what Raven's error log says, and whether the output is
// ready to be analysed.
#include "core/json.hpp"
#include "services/diagnostics/run_notices.hpp"
#include "services/raven_log/raven_errors.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::diagnostics {

// What the inventory found; to_json() is the answer of output_integrity.
struct OutputIntegrity {
  std::string project_id;
  bool output_dir_exists = false;
  std::string output_dir;
  std::optional<std::string> hydrographs_file;
  std::size_t hydrograph_series_count = 0;
  std::optional<std::string> diagnostics_file;
  std::optional<std::string> raven_errors_file;
  std::vector<std::string> output_files;  // in listing order, invalid UTF-8 replaced
  std::optional<raven_log::RavenLogSummary> raven_log;  // what Raven's error log says, when it says anything
  std::vector<RunNotice> run_notices;                   // what explains the last run beyond the log
  bool ready = false;
  // The issue objects of Raven's log and of the last run, in that order.
  json::array issues() const;
  // The messages of the issues that are not advisories alone.
  json::array warnings() const;
  json::object to_json() const;
};

// The inventory; fails as output_integrity does.
OutputIntegrity check_output(const project_store::ProjectStore& store, std::string_view project_id);

// {"project_id", "output_dir_exists", "output_dir", "hydrographs_file",
// "hydrograph_series_count", "diagnostics_file", "raven_errors_file",
// "raven_errors_present", "output_file_count", "output_files", "issues", "warnings",
// "ready"}. Errors of the project store, Io when the folder cannot be listed, and those of
// the hydrograph reading.
json::object output_integrity(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::diagnostics
