#pragma once
// Raven's output files: Hydrographs and WatershedStorage row by row while the run goes
// (so that a crashed run leaves them half written), then Diagnostics and solution.rvc.
#include "model.hpp"
#include "simulation.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace stand_in {

class TimeSeriesFile;

class Outputs {
 public:
  Outputs(const Model& model, const Simulation& sim, const std::filesystem::path& output_dir);
  ~Outputs();
  void begin();
  void row(std::size_t k);
  void flush();
  void finish();

 private:
  std::vector<std::string> hydrograph_cells(std::size_t k) const;
  std::vector<std::string> storage_cells(std::size_t k);
  void write_diagnostics() const;
  void write_solution() const;
  void write_demands() const;
  std::filesystem::path named(const std::string& base) const;

  const Model& model_;
  const Simulation& sim_;
  std::filesystem::path dir_;
  std::vector<std::string> storage_labels_;  // after the soil layers: what the processes store
  std::unique_ptr<TimeSeriesFile> hydrographs_;
  std::unique_ptr<TimeSeriesFile> storage_;
  double cum_in_ = 0, cum_out_ = 0, total0_ = 0, last_soil_ = 0;
};

}  // namespace stand_in
