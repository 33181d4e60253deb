#pragma once
// The observations a model weights 0 with ":ObservationWeights" blocks. Raven leaves
// them out of its own scores while still writing them into its hydrograph file, so the
// scores here leave them out too.
#include "core/file_env.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/tabular/datetime.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results {

class ObservationWeights {
 public:
  // Reads the weight blocks of the files the model reads (through `env`) and the subbasin
  // names of its .rvh. Malformed blocks add nothing; a file the model reader found but that
  // cannot be read now is its error (Io naming it), never weights silently left out.
  static ObservationWeights read(const model_reader::Model& model, files::Env& env = files::env());

  bool empty() const { return blocks_.empty(); }
  // True when the model weights the row of this observed column stamped `t` 0: the row takes
  // the weight of the step of the block that holds its own time stamp (a daily weight
  // covers every hourly row stamped on its date), as Raven scores it.
  bool is_zero(std::string_view observed_variable, tabular::DateTime t) const;
  // True when some block of the column holds a weight other than 0 and 1.
  bool has_partial_weights(std::string_view observed_variable) const;
  // Whether any block belongs to this observed column.
  bool covers(std::string_view observed_variable) const;

  // The observation kind and station of an observed column of Raven's hydrograph file:
  // "Sub36 (observed) [m3/s]" gives HYDROGRAPH and "Sub36", "Res (obs. res. inflow) [m3/s]"
  // RESERVOIR_INFLOW and "Res"; an empty kind for other names.
  struct Station {
    std::string kind;
    std::string name;
  };
  static Station station_of(std::string_view observed_variable);

 private:
  // One block's weights by step: weight i covers [start + i step, start + (i + 1) step).
  struct Steps {
    tabular::DateTime start;
    std::chrono::nanoseconds step{0};
    std::vector<bool> zero;
  };
  struct Block {
    std::vector<Steps> steps;
    bool partial = false;
  };
  const Block* block_for(std::string_view observed_variable) const;

  // Keyed by kind and subbasin name (or "ID=<id>" for a subbasin without a name).
  std::map<std::pair<std::string, std::string>, Block> blocks_;
};

// One ":ObservationData" block of the model: its kind (upper case), subbasin id, the date
// of its first value, its step, its values (NaN for Raven's blank and any non-number) and
// the file that holds it (its label: "data_obs/flow.rvt").
struct ObservationSeries {
  std::string kind;
  std::string subbasin_id;
  tabular::DateTime start;
  std::chrono::nanoseconds step{0};
  std::vector<double> values;
  std::string file;
};
// The observation blocks of the files the model reads, read the way the weight blocks are
// (a file that cannot be read now is its error).
std::vector<ObservationSeries> observation_series(const model_reader::Model& model, files::Env& env = files::env());

}  // namespace tolvane::results
