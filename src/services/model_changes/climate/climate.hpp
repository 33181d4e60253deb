#pragma once
// Climate deltas on a model's forcing: temperatures shifted by degrees, precipitation and
// potential evapotranspiration multiplied by factors, month by month or for the whole
// year, rewritten token by token in the model's .rvt files. Observation blocks are never
// touched, nor Raven's blank value -1.2345.
#include "core/json.hpp"
#include "services/model_reader/model_reader.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::model_changes::climate {

struct ClimateChange {
  // January first.
  std::array<double, 12> temperature{};  // °C added
  std::array<double, 12> precipitation{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // factors
  double pet_factor = 1;  // all year, also on monthly average evaporation
  bool shift_temperature_normals = true;

  // No temperature change, and every factor within 1e-12 of 1; the normals flag aside.
  bool is_identity() const;
  // Some month's change or factor differs from January's.
  bool varies_by_month() const;
  // The changed value of one variable in one month (0 for January; none for a value whose
  // date is unknown, which takes the yearly mean change); none when the value stays.
  std::optional<double> adjust(std::string_view variable, std::optional<unsigned> month, double value) const;
};

// What a climate pass changed.
struct ClimateCounts {
  // Forcing values and monthly average evaporation values rewritten.
  std::size_t adjusted = 0;
  // Of those, the values that took the yearly change because their block gave no readable
  // start while the change varies by month.
  std::size_t undated = 0;
  // Monthly temperature-normal lines rewritten.
  std::size_t normals_shifted = 0;
  // Monthly temperature-normal lines left as they were because the scenario asked so.
  std::size_t normals_unchanged = 0;

  ClimateCounts& operator+=(const ClimateCounts& other);
  bool operator==(const ClimateCounts&) const = default;
};

// Reads "temperature_delta", "precipitation_factor", "monthly_temperature_delta",
// "monthly_precipitation_factor", "pet_factor" and "shift_temperature_normals" (numbers or
// numeric texts); what can't be read keeps its neutral value. Never fails.
ClimateChange climate_change_from(const json::value& parameters);

// The widest changes a model's forcing can take: temperatures shifted by at most this many
// °C either way, precipitation and evaporation factors from 0 to this many.
inline constexpr double kMostTemperatureChange = 50;
inline constexpr double kMostFactor = 10;

// Refuses, with BadRequest naming the bounds, a temperature change, precipitation factor or
// evaporation factor (yearly or monthly) that climate_change_from reads and that lies
// outside them; a negative factor, which would read as none, is refused too.
void check_climate_limits(const json::value& parameters);
// Throws BadRequest naming a climate field given in a form the change would not read (and
// so pass over): a delta or factor that is no number, a monthly list that is not 12 numbers,
// a shift_temperature_normals that is not true or false.
void refuse_unread_climate_fields(const json::value& parameters);

// Refuses, with BadRequest naming the file, a model whose forcing a climate pass can't
// change whole: a time-series file Raven cannot read (missing, wrongly cased, a backslash, a
// byte-order mark, nested too deep), NetCDF forcing (naming the .rvt and its .nc), or an
// EnSim table outside the model folder. Nothing is written.
void check_climate_inputs(const model_reader::Model& model);

// The .rvt files the model reads inside its folder (the main one and those it redirects
// to), then the EnSim tables its gauges read, each read a line at a time (files of
// gigabytes take little memory) and written back once, through a temporary file (unflushed:
// the folder is a scratch copy), when something in it changed; no other file of
// the folder is touched. A file outside the folder that they redirect to is read where it
// is; when it changes, its changed copy goes into the folder under its own file name (or
// "{stem}_2{ext}", ... when that is taken) and the redirect names the copy. Checks the
// inputs first (check_climate_inputs). Throws AppError Io when a file can't be read or
// written; files written before stay written.
ClimateCounts apply_climate(files::Env& env, const model_reader::Model& model, const ClimateChange& change);

// The first file the model reads that takes its forcing from NetCDF, which a climate
// change can't rewrite, as "forcing.rvt reads gridded NetCDF forcing from grid.nc"; none
// otherwise.
std::optional<std::string> unchangeable_forcing(const model_reader::Model& model);

// Whether some file the model reads holds a monthly average, minimum or maximum
// temperature line.
bool has_temperature_normals(const model_reader::Model& model);

}  // namespace tolvane::model_changes::climate
