#pragma once
// When a Raven model simulates and when its forcing data lie: the simulation window of an
// .rvi text, the period of the first forcing block Raven reads (of a model on disk, or of an
// .rvt text inline or through :RedirectToFile), and the reader of a data block's header line
// shared with the model templates.
#include "core/json.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/window.hpp"
#include "services/tabular/datetime.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The text of a regular file as model files are read (UTF-8, else Windows-1252); nothing
// when it cannot be read.
std::optional<std::string> utf8_file_text(const std::filesystem::path& path);

// The first data line of a time-series block: "2001-01-01 00:00:00 1.0 365".
struct BlockHeader {
  tabular::DateTime start;
  double interval_days = 0;
  std::uint64_t count = 0;
};

// The header line's first four fields read as date, time, interval in days and record
// count (an optional "+" and decimal digits); nothing when any of them does not read or
// there are fewer than four. Further fields are not looked at.
std::optional<BlockHeader> read_block_header(const std::vector<std::string_view>& fields);

// The date-time `days` days after `t`, the seconds truncated toward zero; nothing when the
// result lies outside what a DateTime holds (or `days` is not a number).
std::optional<tabular::DateTime> add_days(tabular::DateTime t, double days);

// When a model simulates, as the model reader reads it (model_reader::simulation_window).
struct SimulationWindow : model_reader::SimulationWindow {
  // {"start", "end", "duration_days", "time_step"}.
  json::object to_json() const;
};

// model_reader::simulation_window of the .rvi's lines as Raven reads them (rvi_lines).
std::optional<SimulationWindow> read_rvi_window(std::string_view rvi_text);

struct ForcingCoverage {
  std::uint64_t count = 0;
  tabular::DateTime start;
  // Start plus count intervals: the end of the last record's interval.
  tabular::DateTime end;
  // The name on the top-level :RedirectToFile line the data were reached through; none
  // for data inline in the given text.
  std::optional<std::string> source;
  // The time stamp of the last record: one interval before the end; the start without records.
  tabular::DateTime last_record() const;
};

// Whether the window starts before the forcing, or ends after it, counted in the whole
// seconds the texts show: Raven then stops ("time series forcing data not available at
// beginning of model simulation", "... at end of model simulation").
bool starts_before_forcing(const model_reader::SimulationWindow& window, const ForcingCoverage& coverage);
bool ends_after_forcing(const model_reader::SimulationWindow& window, const ForcingCoverage& coverage);

// The first forcing block of an .rvt text as Raven reads it, observation blocks passed
// over; a gauge's ":EnsimTimeSeries" table counts as a block. For bytes not on disk (an
// upload): commands count only in Raven's letter case, a name runs to a comment as the
// model reader takes it, and a redirected file that ends on a redirect of its own ends the
// reading of the text. Redirected files are read relative to `base_dir`, as Raven reads them
// from the model folder, and searched with depth + 1; a text of depth 2 does not follow its
// redirects (Raven nests them two levels deep at most). Callers pass the model folder and
// depth 0. With a `root`, a redirect whose file would lie outside that folder (an absolute
// name, or ".." climbing out of it) is passed over as if the file could not be read.
std::optional<ForcingCoverage> forcing_coverage(std::string_view rvt_text, const std::filesystem::path& base_dir,
                                                unsigned depth = 0,
                                                const std::optional<std::filesystem::path>& root = std::nullopt);

// The first forcing block Raven reads of a model on disk, as the model reader found it; only
// that block's first lines are read from its file (an EnSim table's rows are counted a line at
// a time).
std::optional<ForcingCoverage> forcing_coverage(const model_reader::Model& model);

}  // namespace tolvane::data_pipeline
