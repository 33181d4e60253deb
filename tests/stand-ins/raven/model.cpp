/*
 * Builds a Model from a .rvi file and the .rvp, .rvh, .rvt and .rvc files that go with it. Reader
 * turns each file into a flat list of split lines, with redirects inlined, and a parser per file
 * type walks that list. The order in read_model matters: the .rvi may rename the other files, the
 * .rvp yields the impermeable fractions that the .rvh weighs by area, and the .rvt checks its
 * observations against the subbasins of the .rvh. Input that cannot be used throws InputError,
 * while lesser trouble becomes a warning in the log.
 */
#include "model.hpp"

#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace stand_in {

namespace fs = std::filesystem;

namespace {

constexpr double kBlank = -1.2345;    // Raven's mark of a missing value
constexpr long kMaxSteps = 5'000'000;  // keeps a mistyped duration from eating the machine
// Also ends a file that redirects to itself: at this depth the redirect line is kept as an
// ordinary line instead of being followed.
constexpr int kMaxRedirectDepth = 8;

// .rvi commands Raven knows and the stand-in has no use for. Anything else that starts
// with ":" outside a block gets Raven's "IGNORING unrecognized command" warning.
const std::set<std::string, std::less<>> kOtherRviCommands = {
    ":FileType", ":Application", ":Version", ":WrittenBy", ":CreationDate", ":Name", ":Calendar",
    ":Method", ":OutputDirectory", ":OutputDir", ":OutputInterval", ":RunMode", ":LakeStorage", ":Routing",
    ":CatchmentRoute", ":Evaporation", ":OW_Evaporation", ":SWRadiationMethod", ":SWCloudCorrect",
    ":SWCanopyCorrect", ":LWRadiationMethod", ":LWIncomingMethod", ":CloudCoverMethod", ":PrecipIceptFract",
    ":RainSnowFraction", ":PotentialMeltMethod", ":OroTempCorrect", ":OroPrecipCorrect", ":OroPETCorrect",
    ":AirPressureMethod", ":WindspeedMethod", ":RelativeHumidityMethod", ":AerodynamicResistance",
    ":SubdailyMethod", ":MonthlyInterpolationMethod", ":Interpolation", ":InterpolationFile",
    ":EvaluationTime", ":SuppressOutputICs", ":SuppressWarnings", ":SilentMode", ":NoisyMode",
    ":BenchmarkingMode", ":PavicsMode", ":DebugMode", ":EndPause", ":DeltaresFEWSMode", ":OutputDump",
    ":SnapshotHydrograph", ":AggregatedVariable", ":LateralEquilibrate", ":DefineHRUGroup", ":DefineHRUGroups",
    ":DisableHRUGroup", ":CustomOutput", ":DirectEvaporation", ":SnowSuppressesPET", ":SuppressCompetitiveET",
    ":ChunkSize", ":ReadLiveFile", ":UseStopFile", ":CreateRVPTemplate", ":NetCDFAttribute", ":TimeZone",
    ":AssimilationStartTime", ":AssimilateStreamflow", ":AssimilateReservoirStage", ":EnsembleMode",
    ":WriteMassBalanceFile", ":WriteForcingFunctions", ":WriteEnergyStorage", ":WriteParametersFile",
    ":WriteNetcdfFormat", ":WriteNetCDFFormat", ":WriteChannelInfo", ":WriteExhaustiveMB",
    ":WriteReservoirMBFile", ":WriteSubbasinFile", ":WriteHRUGroupMBFile", ":WriteInterpolationWeights",
    ":WriteLocalFlows", ":WriteDemandFile", ":WriteSimpleFormat", ":WriteGroundwaterHeads",
    ":WriteGroundwaterFlows", ":WriteMassLoadings", ":WriteWaterLevels", ":rvl_Filename", ":rve_Filename",
    ":Transport", ":FixedConcentration", ":FixedTemperature", ":MassFlux", ":SoilMoistureMethod",
    ":SnowCoverMethod", ":PotentialMeltBlends", ":PETBlends", ":MultilayerSnow", ":StorageOutput"};

// Forcing types a :MultiData block may name.
const std::set<std::string, std::less<>> kForcingTypes = {
    "PRECIP", "PRECIP_DAILY_AVE", "PRECIP_5DAY", "SNOW_FRAC", "RAINFALL", "SNOWFALL", "TEMP_AVE", "TEMP_DAILY_AVE",
    "TEMP_MIN", "TEMP_DAILY_MIN", "TEMP_MAX", "TEMP_DAILY_MAX", "TEMP_MONTH_MAX", "TEMP_MONTH_MIN", "TEMP_MONTH_AVE",
    "TEMP_AVE_UNC", "TEMP_MIN_UNC", "TEMP_MAX_UNC", "AIR_DENS", "AIR_PRES", "REL_HUMIDITY", "SPEC_HUMIDITY",
    "CLOUD_COVER", "SW_RADIA", "LW_RADIA", "LW_INCOMING", "SW_RADIA_NET", "SW_RADIA_UNC", "LW_RADIA_NET", "ET_RADIA",
    "ET_RADIA_FLAT", "SHORTWAVE", "DAY_LENGTH", "DAY_ANGLE", "WIND_VEL", "PET", "OW_PET", "PET_MONTH_AVE",
    "POTENTIAL_MELT", "RECHARGE", "IRRIGATION", "SUBDAILY_CORR", "DEW_PT_TEMP", "VAPOUR_PRES", "PRECIP_TEMP",
    "PRECIP_CONC", "SNOWFALL_CONC"};

// RAINFALL and SNOWFALL count as precipitation too, so a gauge that has either one passes the
// check for PRECIP.
bool is_precipitation(std::string_view type) { return type == "PRECIP" || type == "RAINFALL" || type == "SNOWFALL"; }

// One line of a model file, with the name of the file it came from (redirects inlined).
struct SourceLine {
  std::vector<std::string> words;
  std::shared_ptr<const std::string> origin;  // the file's name as shown, shared by its lines
};

// Reads model files into lines and follows :RedirectToFile. It holds the model folder twice, as a
// path for opening files and as text for the names shown in messages.
class Reader {
 public:
  Reader(fs::path folder, std::string folder_text) : folder_(std::move(folder)), folder_text_(std::move(folder_text)) {}

  // The lines of a main model file; a missing one is fatal the way Raven reports it.
  std::vector<SourceLine> main_file(const fs::path& path, std::string_view extension) const {
    std::vector<SourceLine> lines;
    // append reports a missing file by its result, because a main file and a redirected one need
    // different messages.
    if (!append(path, path.string(), extension, lines, 0)) {
      std::cout << "ERROR opening file: " << path.string() << "\n";
      throw InputError{"Cannot find or read " + std::string(extension) + " file"};
    }
    return lines;
  }

 private:
  bool append(const fs::path& path, const std::string& origin, std::string_view extension,
              std::vector<SourceLine>& lines, int depth) const {
    std::ifstream in(path);
    // On Linux a stream can open a directory without an error, so directories are ruled out
    // separately.
    if (!in || fs::is_directory(path)) return false;
    auto shared_origin = std::make_shared<const std::string>(origin);
    std::string text;
    while (std::getline(in, text)) {
      auto w = words(text);
      if (w.size() >= 2 && w[0] == ":RedirectToFile" && depth < kMaxRedirectDepth) {
        // A relative target is looked up in the model folder, even when the redirecting file lies
        // elsewhere.
        fs::path target = fs::path(w[1]).is_absolute() ? fs::path(w[1]) : folder_ / w[1];
        std::string shown = fs::path(w[1]).is_absolute() ? w[1] : folder_text_ + "/" + w[1];
        // The target's lines go into the same list at this point, so the parsers see them in place
        // of the redirect line.
        if (!append(target, shown, extension, lines, depth + 1))
          throw InputError{":RedirectToFile (from " + std::string(extension) + "): Cannot find file " + shown};
        continue;
      }
      // Lines without words are kept as well, so the parsers have to skip them before they look at
      // w[0].
      lines.push_back({std::move(w), shared_origin});
    }
    return true;
  }

  fs::path folder_;
  std::string folder_text_;
};

double blank_to_nan(double v) {
  // The mark is compared with a tolerance, as a parsed decimal need not equal the constant bit for
  // bit. NaN then stands for a missing value in the series.
  return std::abs(v - kBlank) < 1e-9 ? std::numeric_limits<double>::quiet_NaN() : v;
}

// "2000-01-01 00:00:00 1.0 4749" (the time may be left out): start, step in days, count.
TimeSeries series_header(const std::vector<std::string>& w, std::string_view where) {
  // A colon in the second word marks it as the time of day. "2000-01-01 1.0 4749" has none, so its
  // step is word 1; with a time it is word 2. A step written as hh:mm:ss therefore needs a time
  // before it.
  bool has_time = w.size() >= 2 && w[1].find(':') != std::string::npos;
  std::size_t at = has_time ? 2 : 1;
  auto start = w.empty() ? std::nullopt : parse_instant(w[0], has_time ? std::string_view(w[1]) : "");
  auto step = w.size() > at ? parse_span(w[at]) : std::nullopt;
  if (!start || !step || step->count() <= 0)
    throw InputError{std::string(where) + ": bad time series header (expected start date, time, time step, count)"};
  TimeSeries series{*start, *step, {}};
  // The count serves to reserve memory and nothing else; the length of the series comes from the
  // values that follow. A count that is absent, unreadable or out of bounds is passed over.
  if (w.size() > at + 1)
    if (auto count = number(w[at + 1]); count && *count >= 0 && *count < kMaxSteps)
      series.values.reserve(static_cast<std::size_t>(*count));
  return series;
}

// Matches by prefix, so one test serves the end lines of all block types.
bool ends_block(const std::vector<std::string>& w) { return !w.empty() && w[0].starts_with(":End"); }

// ---- .rvi ----

struct FileNames {
  fs::path rvh, rvp, rvt, rvc;
};

int soil_layers(const std::vector<std::string>& w) {
  if (w.size() < 2) return 1;
  if (w[1] == "SOIL_TWO_LAYER") return 2;
  // "SOIL_MULTILAYER 6" gives 6; a count that is missing, unreadable or outside 1 to 100 falls
  // through to one layer.
  if (w[1] == "SOIL_MULTILAYER" && w.size() >= 3)
    if (auto n = number(w[2]); n && *n >= 1 && *n <= 100) return static_cast<int>(*n);
  return 1;
}

bool switched_on(const std::vector<std::string>& w) {
  // The bare command, without a value, switches the option on.
  if (w.size() < 2) return true;
  auto v = upper(w[1]);
  return v == "YES" || v == "TRUE" || v == "ON" || v == "1";
}

Instant required_instant(const std::vector<std::string>& w) {
  // The time of day is optional; without it the instant is midnight.
  auto t = w.size() >= 2 ? parse_instant(w[1], w.size() >= 3 ? std::string_view(w[2]) : "") : std::nullopt;
  if (!t) throw InputError{"ParseMainInputFile: " + w[0] + " needs a date (yyyy-mm-dd hh:mm:ss)"};
  return *t;
}

// Fills the model and the file names from the .rvi lines. take() handles one line at a time, and
// whatever depends on several commands is settled in read() after the last line, so those commands
// may come in any order.
class RviReader {
 public:
  RviReader(Model& model, FileNames& names, ErrorLog& log) : model_(model), names_(names), log_(log) {}

  void read(const std::vector<SourceLine>& lines) {
    for (const auto& line : lines) take(line.words);
    // With neither :Duration nor :EndDate the run lasts 365 days. The end date is turned into a
    // span here and not in take(), because :StartDate may follow it.
    if (!duration_) duration_ = end_ ? *end_ - model_.start : Span{365 * 86400};
    if (duration_->count() < 0) throw InputError{"ParseMainInputFile: the simulation ends before it starts"};
    // Rounds to the nearest whole number of steps: 10 days at 0.25 days is 864000 / 21600 = 40.
    // positive_step keeps a :TimeStep of zero out of this division.
    long steps = std::lround(static_cast<double>(duration_->count()) / static_cast<double>(model_.step.count()));
    if (steps > kMaxSteps) throw InputError{"ParseMainInputFile: simulation duration is too long for its time step"};
    model_.steps = steps;
    // Aliases are applied after the whole file is read, so an :Alias may stand below the processes
    // that use it. Each name is looked up once; an alias of an alias is not followed further.
    for (auto& v : model_.process_variables)
      if (auto a = aliases_.find(v); a != aliases_.end()) v = a->second;
    // Duplicates go after the aliases are resolved, since two names may have become the same one.
    // The order of first appearance is kept.
    std::vector<std::string> unique;
    for (const auto& v : model_.process_variables)
      if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
    model_.process_variables = std::move(unique);
  }

 private:
  void take(const std::vector<std::string>& w) {
    if (w.empty()) return;
    const auto& cmd = w[0];
    // Inside the process block, lines are taken as processes until its end line, so no command
    // there reaches the warning below.
    if (in_processes_) {
      if (cmd == ":EndHydrologicProcesses") in_processes_ = false;
      else if (cmd != ":-->Conditional") process_line(w);
      return;
    }
    if (!cmd.starts_with(':')) return;
    // :EndDate and :Duration clear each other, so the later of the two in the file counts. A
    // command that needs an argument and lacks it falls through the chain to the last test, where
    // known_argument_command spares it the warning.
    if (cmd == ":RunName" && w.size() >= 2) model_.run_name = w[1];
    else if (cmd == ":StartDate") model_.start = required_instant(w);
    else if (cmd == ":EndDate") end_ = required_instant(w), duration_.reset();
    else if (cmd == ":Duration") duration_ = span_of(w, "a duration in days"), end_.reset();
    else if (cmd == ":TimeStep") model_.step = positive_step(w);
    else if (cmd == ":EvaluationMetrics") model_.metrics.assign(w.begin() + 1, w.end());
    else if (cmd == ":EvaluationPeriod") evaluation_period(w);
    else if (cmd == ":SuppressOutput") model_.suppress_output = true;
    else if (cmd == ":SilentMode") model_.silent = true;
    else if (cmd == ":WriteEnsimFormat") model_.ensim = switched_on(w);
    else if (cmd == ":WriteDemandFile") model_.write_demands = switched_on(w);
    else if (cmd == ":SoilModel") model_.soil_layers = soil_layers(w), soil_model_read_ = true;
    else if (cmd == ":Alias" && w.size() >= 3) aliases_[w[1]] = w[2];
    else if (cmd == ":HydrologicProcesses") in_processes_ = true;
    else if (cmd == ":rvh_Filename" && w.size() >= 2) names_.rvh = in_model_folder(w[1]);
    else if (cmd == ":rvp_Filename" && w.size() >= 2) names_.rvp = in_model_folder(w[1]);
    else if (cmd == ":rvt_Filename" && w.size() >= 2) names_.rvt = in_model_folder(w[1]);
    else if (cmd == ":rvc_Filename" && w.size() >= 2) names_.rvc = in_model_folder(w[1]);
    else if (!kOtherRviCommands.contains(cmd) && !cmd.starts_with(":-->") && !known_argument_command(cmd))
      log_.warning("IGNORING unrecognized command: " + cmd + " in .rvi file");
  }

  // Commands above matched only with their argument; bare forms are still Raven's own.
  static bool known_argument_command(std::string_view cmd) {
    // :EndHydrologicProcesses is listed because take() handles it inside the block; a stray one
    // outside would otherwise draw the warning.
    static const std::set<std::string, std::less<>> kNames = {
        ":RunName", ":Alias", ":rvh_Filename", ":rvp_Filename", ":rvt_Filename", ":rvc_Filename",
        ":EndHydrologicProcesses"};
    return kNames.contains(cmd);
  }

  void process_line(const std::vector<std::string>& w) {
    // Words 0 and 1 are the process and its algorithm. The names after them are collected up to
    // the first number: from ":Flush RAVEN_DEFAULT PONDED_WATER SOIL[0] 0.5" come PONDED_WATER and
    // SOIL[0].
    for (std::size_t i = 2; i < w.size(); ++i) {
      if (number(w[i])) break;
      if (w[i] != "MULTIPLE") model_.process_variables.push_back(w[i]);
    }
  }

  void evaluation_period(const std::vector<std::string>& w) {
    // Both dates are parsed without a time, so a period runs between two midnights.
    auto first = w.size() >= 4 ? parse_instant(w[2]) : std::nullopt;
    auto last = w.size() >= 4 ? parse_instant(w[3]) : std::nullopt;
    if (!first || !last) throw InputError{"ParseMainInputFile: :EvaluationPeriod needs a name, a start and an end date"};
    // Raven keeps its periods in the model that :SoilModel creates.
    if (!soil_model_read_) {
      log_.warning("ParseMainInputFile: :EvaluationPeriod " + w[1] + " stands before :SoilModel and will be ignored");
      // The dates are checked before this return, so a malformed period is fatal even where a good
      // one would be ignored.
      return;
    }
    model_.periods.push_back({w[1], *first, *last});
  }

  Span span_of(const std::vector<std::string>& w, std::string_view what) {
    // A missing argument and an unreadable one end in the same error, which names the command.
    auto s = w.size() >= 2 ? parse_span(w[1]) : std::nullopt;
    if (!s) throw InputError{"ParseMainInputFile: " + w[0] + " needs " + std::string(what)};
    return *s;
  }

  Span positive_step(const std::vector<std::string>& w) {
    auto s = span_of(w, "a time step in days or as hh:mm:ss");
    // parse_span accepts zero, which suits a duration but not a step that later divides.
    if (s.count() <= 0) throw InputError{"ParseMainInputFile: the time step must be positive"};
    return s;
  }

  fs::path in_model_folder(const std::string& name) const {
    // Relative names count from the folder of the .rvi, not from the working directory.
    return fs::path(name).is_absolute() ? fs::path(name) : model_.rvi.parent_path() / name;
  }

  Model& model_;
  FileNames& names_;
  ErrorLog& log_;
  bool in_processes_ = false;
  bool soil_model_read_ = false;
  // At most one of duration_ and end_ is set while lines are taken; read() then fills in the
  // duration.
  std::optional<Span> duration_;
  std::optional<Instant> end_;
  std::map<std::string, std::string> aliases_;
};

// ---- .rvp ----

// The IMPERM of each class of the :LandUseClasses table, where it has that column.
using ImpermeableFractions = std::map<std::string, double, std::less<>>;

// Takes three things from the .rvp: the impermeable fraction per land use class, which it returns
// for read_rvh, and the rain-snow temperature and mean melt factor, which go into the model.
// Values it does not find leave the model as it was.
ImpermeableFractions read_rvp(const std::vector<SourceLine>& lines, Model& model) {
  std::vector<double> melt_factors;
  std::vector<std::string> columns;
  ImpermeableFractions imperm;
  bool in_land_use = false;
  std::optional<std::size_t> imperm_column;
  for (const auto& line : lines) {
    const auto& w = line.words;
    if (w.empty()) continue;
    if (w[0] == ":LandUseClasses") {
      // The column is forgotten at each new table, so a table without IMPERM does not use the
      // position from an earlier one.
      in_land_use = true, imperm_column.reset();
    } else if (w[0] == ":EndLandUseClasses") {
      in_land_use = false;
    } else if (in_land_use) {
      if (w[0] == ":Attributes")
        for (std::size_t i = 1; i < w.size(); ++i)
          if (iequals(w[i], "IMPERM")) imperm_column = i;
      // The index fits both lines, because ":Attributes" and the class name each take word 0. With
      // ":Attributes IMPERM FOREST_COV" the column is 1, and the row "FOREST 0.1 0.8" gives 0.1.
      // Rows that begin with a colon, such as units, are passed over.
      if (!w[0].starts_with(':') && imperm_column && *imperm_column < w.size())
        if (auto v = number(w[*imperm_column])) imperm[w[0]] = *v;
    } else if (w[0] == ":GlobalParameter" && w.size() >= 3) {
      if (w[1] == "RAINSNOW_TEMP")
        if (auto v = number(w[2])) model.rainsnow_temp = *v;
    } else if (w[0] == ":Parameters") {
      // The word ":Parameters" is left out, so column i belongs to word i + 1 of a row, after the
      // row's name.
      columns.assign(w.begin() + 1, w.end());
    } else if (ends_block(w)) {
      // Without this, rows of a later block would be read with the columns of the one before.
      columns.clear();
    } else if (!w[0].starts_with(':')) {
      for (std::size_t i = 0; i < columns.size() && i + 1 < w.size(); ++i)
        if (columns[i] == "MELT_FACTOR")
          if (auto v = number(w[i + 1])) melt_factors.push_back(*v);
    }
  }
  // Several classes are reduced to their plain mean: factors 3 and 5 give 4. The test also keeps
  // the division away from zero.
  if (!melt_factors.empty()) {
    double sum = 0;
    for (double v : melt_factors) sum += v;
    model.melt_factor = sum / static_cast<double>(melt_factors.size());
  }
  return imperm;
}

// ---- .rvh ----

void read_rvh(const std::vector<SourceLine>& lines, Model& model, const ImpermeableFractions& imperm) {
  // Summed over the HRUs as area times fraction, and divided by the whole area once all rows are
  // in.
  double impermeable_area = 0;
  enum class Table { None, SubBasins, HRUs } table = Table::None;
  std::vector<std::string> attributes;
  // Finds a row's cell by column name, ignoring case. Word 0 of a row is its ID, hence i + 1. The
  // result points into the row and is null when the column is absent or the row is too short.
  auto cell = [&](const std::vector<std::string>& w, std::string_view name) -> const std::string* {
    for (std::size_t i = 0; i < attributes.size(); ++i)
      if (iequals(attributes[i], name) && i + 1 < w.size()) return &w[i + 1];
    return nullptr;
  };
  for (const auto& line : lines) {
    const auto& w = line.words;
    if (w.empty()) continue;
    // Each table starts without columns, so the names of the previous table cannot be applied to
    // its rows.
    if (w[0] == ":SubBasins") table = Table::SubBasins, attributes.clear();
    else if (w[0] == ":HRUs") table = Table::HRUs, attributes.clear();
    else if (ends_block(w)) table = Table::None;
    else if (w[0] == ":Attributes") attributes.assign(w.begin() + 1, w.end());
    else if (w[0].starts_with(':')) continue;
    else if (table == Table::SubBasins) {
      // Until the columns say otherwise, a subbasin is named by its ID and counts as gauged. A
      // GAUGED cell that is present but not a number counts as 0, not gauged.
      Subbasin s{w[0], w[0], true};
      if (auto name = cell(w, "NAME")) s.name = *name;
      if (auto gauged = cell(w, "GAUGED")) s.gauged = number(*gauged).value_or(0) != 0;
      model.subbasins.push_back(std::move(s));
    } else if (table == Table::HRUs) {
      ++model.hru_count;
      const auto* area_cell = cell(w, "AREA");
      // A missing or unreadable area counts as 0, but the HRU is still included in hru_count.
      const double area = area_cell ? number(*area_cell).value_or(0) : 0;
      model.area_km2 += area;
      // An HRU whose class has no known fraction adds to the total area alone, as if it were fully
      // permeable.
      if (const auto* land_use = cell(w, "LAND_USE_CLASS"))
        if (auto f = imperm.find(*land_use); f != imperm.end()) impermeable_area += area * f->second;
    }
  }
  // 6 km2 at 0.5 and 4 km2 at 0 give 3 / 10 = 0.3. Without any area the model's value stays, which
  // avoids dividing by zero.
  if (model.area_km2 > 0) model.impermeable_fraction = std::clamp(impermeable_area / model.area_km2, 0.0, 1.0);
}

// ---- .rvt ----

class RvtReader {
 public:
  RvtReader(const std::vector<SourceLine>& lines, Model& model, ErrorLog& log)
      : lines_(lines), model_(model), log_(log) {}

  void read() {
    while (i_ < lines_.size()) {
      const auto& w = lines_[i_].words;
      // The cursor moves on before the line is handled, so each handler finds its header at i_ and
      // its own command at i_ - 1.
      ++i_;
      if (w.empty()) continue;
      // Opens a new entry in gauges_; the data that follow belong to it until the next :Gauge.
      if (w[0] == ":Gauge") ++model_.gauge_count, gauges_.emplace_back();
      else if (w[0] == ":MultiData") multi_data();
      else if (w[0] == ":Data") data(w);
      else if (w[0] == ":ObservationData") observation(w, false);
      else if (w[0] == ":ObservationWeights") observation(w, true);
      else if (w[0] == ":IrrigationDemand" || w[0] == ":EnvironmentalMinFlow") demand(w);
    }
    // Decided after the last line, because the minimum and maximum may come in separate blocks. A
    // daily mean wins over the pair.
    if (!model_.temperature && temperatures_.ave) model_.temperature = std::move(temperatures_.ave);
    if (!model_.temperature && temperatures_.min && temperatures_.max)
      model_.temperature = mean_of(*temperatures_.min, *temperatures_.max);
    // Weights may stand before their observations, so the two are joined by subbasin ID at the
    // end. With several weight series for one ID the last one stays.
    for (auto& [id, weights] : weights_)
      for (auto& o : model_.observations)
        if (o.subbasin_id == id) o.weights = weights;
    check_gauges();
  }

 private:
  // What one gauge's data supply, for the checks Raven makes when it sets up its gauges.
  struct GaugeData {
    bool precipitation = false;
    bool blank_precipitation = false;
  };

  void check_gauges() const {
    // A model without any :Gauge skips both checks.
    if (gauges_.empty()) return;
    // One gauge with a blank is enough to fail, whereas for the next check one gauge with
    // precipitation is enough to pass.
    for (const auto& g : gauges_)
      if (g.blank_precipitation)
        throw InputError{"CGauge::Initialize: Raven cannot have blank data in precipitation time series"};
    bool any = false;
    for (const auto& g : gauges_) any = any || g.precipitation;
    if (!any) throw InputError{"GenerateGaugeWeights: no gauges present with the following data: PRECIP"};
  }

  void supply(std::string_view type, bool blank) {
    // Data before the first :Gauge belong to no gauge and are not noted.
    if (gauges_.empty() || !is_precipitation(type)) return;
    gauges_.back().precipitation = true;
    // A blank sticks once seen, but it counts for PRECIP alone, not for RAINFALL or SNOWFALL.
    gauges_.back().blank_precipitation = gauges_.back().blank_precipitation || (blank && type == "PRECIP");
  }

  // ":Data PRECIP mm/d", a header and one value a line.
  void data(const std::vector<std::string>& w) {
    auto series = header(":Data");
    // The block is read to its end before the type is looked at, so the cursor stands past it even
    // when the type is missing.
    values_into(series);
    if (w.size() < 2) return;
    bool blank = false;
    for (double v : series.values) blank = blank || std::isnan(v);
    supply(w[1], blank);
    // At most one gauge so far means this is the first gauge, or data ahead of it.
    if (gauges_.size() <= 1) temperatures_.take(w[1], series);
  }

  // ":IrrigationDemand 1", a header and one value a line.
  void demand(const std::vector<std::string>& w) {
    auto series = header(w[0]);
    values_into(series);
    // The flag is true for :EnvironmentalMinFlow and false for :IrrigationDemand.
    if (w.size() >= 2) model_.demands.push_back({w[1], w[0] == ":EnvironmentalMinFlow", std::move(series)});
  }

  // The first gauge's temperatures: a daily mean where it has one, else the mean of its
  // minimum and maximum.
  struct Temperatures {
    // unused catches all other types, so take() has a slot to refer to in every case.
    std::optional<TimeSeries> ave, min, max, unused;
    void take(std::string_view type, const TimeSeries& series) {
      auto& slot = type == "TEMP_AVE" || type == "TEMP_DAILY_AVE"   ? ave
                   : type == "TEMP_MIN" || type == "TEMP_DAILY_MIN" ? min
                   : type == "TEMP_MAX" || type == "TEMP_DAILY_MAX" ? max
                                                                    : unused;
      // The first series of a kind is kept; later ones are dropped.
      if (!slot) slot = series;
    }
  };

  static TimeSeries mean_of(const TimeSeries& a, const TimeSeries& b) {
    TimeSeries m{a.start, a.step, {}};
    // Stops at the shorter series and pairs values by position, with the start and step of the
    // first. A NaN on either side makes the mean NaN.
    for (std::size_t k = 0; k < a.values.size() && k < b.values.size(); ++k)
      m.values.push_back((a.values[k] + b.values[k]) / 2);
    return m;
  }

  bool known_subbasin(const std::string& id) const {
    // Without a subbasin list there is nothing to check against, so every ID passes.
    if (model_.subbasins.empty()) return true;
    for (const auto& s : model_.subbasins)
      if (s.id == id) return true;
    return false;
  }

  const std::vector<std::string>* next_words() {
    while (i_ < lines_.size() && lines_[i_].words.empty()) ++i_;
    // Null marks the end of the lines. The pointer goes into lines_, which does not change, so it
    // stays valid while the cursor moves on.
    return i_ < lines_.size() ? &lines_[i_++].words : nullptr;
  }

  TimeSeries header(std::string_view where) {
    const auto* w = next_words();
    // At the end of the lines an empty header is passed on, which series_header answers with its
    // InputError.
    return series_header(w ? *w : std::vector<std::string>{}, where);
  }

  // Values until the block's end line; every number counts, however the lines split them.
  void values_into(TimeSeries& series) {
    // Running out of lines ends the block as well, without an error.
    while (const auto* w = next_words()) {
      if (ends_block(*w)) return;
      for (const auto& word : *w)
        if (auto v = number(word)) series.values.push_back(blank_to_nan(*v));
    }
  }

  void observation(const std::vector<std::string>& w, bool weights) {
    // Has to come before header(), which moves the cursor; here i_ - 1 is still the command line,
    // whose origin names the file even after a redirect.
    const std::string origin = *lines_[i_ - 1].origin;
    bool hydrograph = w.size() >= 3 && w[1] == "HYDROGRAPH";
    // The values are consumed before any decision to drop the series, so that they are not left
    // for read() to meet as lines of their own.
    auto series = header(weights ? ":ObservationWeights" : ":ObservationData");
    values_into(series);
    if (!weights && w.size() >= 3 && !known_subbasin(w[2])) {
      log_.warning("ParseTimeSeries:: Invalid subbasin ID in observation hydrograph time series [" + origin +
                   "]. Will be ignored");
      return;
    }
    // Observations of other kinds are read and dropped, but only after the subbasin check, so they
    // can still cause its warning.
    if (!hydrograph) return;
    // Kept aside until read() has seen all observations.
    if (weights) weights_.emplace_back(w[2], std::move(series));
    else model_.observations.push_back({w[2], origin, std::move(series), std::nullopt});
  }

  // The first gauge's precipitation (PRECIP, or RAINFALL plus SNOWFALL) for the hydrograph file.
  void multi_data() {
    auto series = header(":MultiData");
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    while (const auto* w = next_words()) {
      if (ends_block(*w)) break;
      if ((*w)[0] == ":Parameters") {
        columns.assign(w->begin() + 1, w->end());
        for (const auto& c : columns)
          if (!kForcingTypes.contains(c))
            throw InputError{"CTimeSeries::ParseMultiple : unrecognized time series type " + c + " in MultiData command"};
      }
      // Skips further command lines, such as units, together with :Parameters itself.
      if ((*w)[0].starts_with(':')) continue;
      std::vector<double> row;
      row.reserve(w->size());
      // A word that is not a number becomes 0 instead of being left out, so the cells after it
      // keep their columns.
      for (const auto& word : *w) row.push_back(number(word).value_or(0));
      rows.push_back(std::move(row));
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      bool blank = false;
      // The rows still hold the raw mark at this point, so each cell is converted for the test. A
      // cell missing from a short row does not count as blank here.
      for (const auto& row : rows) blank = blank || (c < row.size() && std::isnan(blank_to_nan(row[c])));
      supply(columns[c], blank);
    }
    if (gauges_.size() <= 1)
      for (std::size_t c = 0; c < columns.size(); ++c) {
        TimeSeries column{series.start, series.step, {}};
        // A cell missing from a short row becomes NaN, so the column keeps one value per row and
        // stays in step with time.
        for (const auto& row : rows) column.values.push_back(c < row.size() ? blank_to_nan(row[c]) : std::numeric_limits<double>::quiet_NaN());
        temperatures_.take(columns[c], column);
        // The column may be moved away here because take() has already copied what it needs.
        if (columns[c] == "PET" && !model_.pet) model_.pet = std::move(column);
      }
    // The first block with precipitation supplies the model's series. The return stands this far
    // down so that later blocks still go through the gauge checks.
    if (model_.precipitation) return;
    std::vector<std::size_t> precip_columns;
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (columns[c] == "PRECIP" || columns[c] == "RAINFALL" || columns[c] == "SNOWFALL") precip_columns.push_back(c);
    if (precip_columns.empty()) return;
    for (const auto& row : rows) {
      double sum = 0;
      // Summing covers both ways of giving precipitation: a row with RAINFALL 2 and SNOWFALL 3
      // gives 5.
      for (auto c : precip_columns) sum += c < row.size() ? row[c] : 0;
      series.values.push_back(sum);
    }
    // The series still has the start and step of the block's header, which its sums now fill row
    // by row.
    model_.precipitation = std::move(series);
  }

  const std::vector<SourceLine>& lines_;
  Model& model_;
  ErrorLog& log_;
  // Index of the next unread line, shared by read() and all block handlers; each must leave it
  // just past its block.
  std::size_t i_ = 0;
  std::vector<std::pair<std::string, TimeSeries>> weights_;
  std::vector<GaugeData> gauges_;
  Temperatures temperatures_;
};

}  // namespace

std::optional<double> TimeSeries::at(Instant t) const {
  // Has to come first: a negative offset would turn into a huge index in the unsigned cast below.
  if (t < start) return std::nullopt;
  // Integer division makes each value hold for its whole step. With daily steps from 1 January,
  // noon on 2 January is 129600 / 86400 = 1, the second value.
  auto index = static_cast<std::size_t>((t - start).count() / step.count());
  // Past the end and blank look the same to the caller: no value.
  if (index >= values.size() || std::isnan(values[index])) return std::nullopt;
  return values[index];
}

Model read_model(const fs::path& rvi, ErrorLog& log) {
  Model model;
  model.rvi = fs::absolute(rvi).lexically_normal();
  model.folder = model.rvi.parent_path().string() + "/";
  // The start used when the .rvi gives no :StartDate.
  model.start = *parse_instant("1900-01-01");
  const auto folder = model.rvi.parent_path();
  const auto stem = model.rvi.stem().string();
  // By default the other files share the stem of the .rvi; RviReader replaces those that the .rvi
  // names itself.
  FileNames names{folder / (stem + ".rvh"), folder / (stem + ".rvp"), folder / (stem + ".rvt"),
                  folder / (stem + ".rvc")};
  Reader reader(folder, model.folder);

  RviReader(model, names, log).read(reader.main_file(model.rvi, ".rvi"));
  const auto imperm = read_rvp(reader.main_file(names.rvp, ".rvp"), model);
  std::cout << "Generating Master Parameter List...\n"
               "Autocalculating Model Parameters...\n"
               "...done Autocalculating.\n"
               "Checking for Required Model Parameters...\n"
               "...Done Checking\n";
  read_rvh(reader.main_file(names.rvh, ".rvh"), model, imperm);
  // RvtReader keeps a reference to this temporary list, which lives to the end of the full
  // expression, so read() has to be called in the same statement.
  RvtReader(reader.main_file(names.rvt, ".rvt"), model, log).read();
  // The lines are dropped; the call is there because a missing .rvc, or a missing file it
  // redirects to, must stop the run.
  reader.main_file(names.rvc, ".rvc");
  std::cout << "...model input successfully parsed\n\n";
  return model;
}

}  // namespace stand_in
