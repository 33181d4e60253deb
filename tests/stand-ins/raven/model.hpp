#pragma once
// The model as the stand-in reads it from the .rvi and the files it names: only what its
// simple simulation and Raven's output formats need.
#include "calendar.hpp"
#include "console.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stand_in {

// A regular series from a model file; NaN marks Raven's blank value -1.2345. A value holds
// for its whole interval, so a daily series serves every sub-daily step of its day.
struct TimeSeries {
  Instant start;
  Span step{86400};
  std::vector<double> values;
  std::optional<double> at(Instant t) const;
};

struct Subbasin {
  std::string id;
  std::string name;
  bool gauged = true;
};

struct Observation {
  std::string subbasin_id;
  std::string file;  // as Raven names it in the diagnostics file
  TimeSeries flow;
  std::optional<TimeSeries> weights;
};

// A water demand of the .rvt: a withdrawal (:IrrigationDemand) or a flow the subbasin must
// keep (:EnvironmentalMinFlow), in m3/s.
struct Demand {
  std::string subbasin_id;
  bool minimum_flow = false;
  TimeSeries flow;
};

struct EvaluationPeriod {
  std::string name;
  Instant first;
  Instant last;
};

struct Model {
  std::filesystem::path rvi;
  std::string folder;  // the .rvi's folder with a trailing "/", as Raven prints it
  std::string run_name;
  Instant start;
  Span step{86400};
  long steps = 365;
  std::vector<std::string> metrics;
  std::vector<EvaluationPeriod> periods;
  bool suppress_output = false;
  bool silent = false;  // :SilentMode: nothing more on the console once the model is read
  bool ensim = false;
  int soil_layers = 1;
  std::vector<std::string> process_variables;  // state variables the processes name, aliases resolved
  std::vector<Subbasin> subbasins;
  int hru_count = 0;
  double area_km2 = 0;
  int gauge_count = 0;
  std::optional<TimeSeries> precipitation;
  std::optional<TimeSeries> temperature;  // the first gauge's daily mean, in degrees C
  std::optional<TimeSeries> pet;          // the first gauge's PET, in mm/day
  double impermeable_fraction = 0;        // the HRUs' IMPERM (:LandUseClasses), area-weighted
  std::vector<Demand> demands;
  bool write_demands = false;  // :WriteDemandFile
  std::vector<Observation> observations;
  std::optional<double> melt_factor;    // mean of the MELT_FACTOR cells of the .rvp
  std::optional<double> rainsnow_temp;  // :GlobalParameter RAINSNOW_TEMP
  Instant end() const { return start + step * steps; }
};

// A fatal input error: Raven's message for it.
struct InputError {
  std::string message;
};

// Reads the model whose main file is `rvi` (which exists), in Raven's order .rvi, .rvp,
// .rvh, .rvt, .rvc, printing Raven's parsing lines. Warnings go to `log`; the first fatal
// problem is thrown as InputError.
Model read_model(const std::filesystem::path& rvi, ErrorLog& log);

}  // namespace stand_in
