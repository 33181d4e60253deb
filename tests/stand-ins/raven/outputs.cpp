/*
 * Turns a finished simulation into Raven's output files. The constructor picks the store columns
 * the processes add, begin opens the hydrograph and storage files and writes their headers, and
 * row appends one line to each. Each header and its cells are built by separate loops that must
 * keep the same order. Storage rows accumulate running totals, so rows must come once each, in
 * ascending order from 0. finish closes both files, then writes the summaries; the solution file
 * reuses the soil water left by the last storage row.
 */
#include "outputs.hpp"

#include "text.hpp"

#include <cmath>

namespace stand_in {

namespace fs = std::filesystem;

namespace {

std::string time_text(double days) { return format(days, std::chars_format::general, 10); }

std::string fixed5(double v) { return format(v, std::chars_format::fixed, 5); }

// What Raven calls the water stores its processes add, by state variable.
std::optional<std::string> store_label(const std::string& variable) {
  // A variable missing from this table gets no label, and so no column in the storage file.
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"SNOW", "Snow"},       {"SNOW_LIQ", "Snow Melt (Liquid)"}, {"CANOPY", "Canopy"},
      {"CANOPY_SNOW", "Canopy Snow"}, {"GLACIER", "Glacier Liquid Storage"}, {"GLACIER_ICE", "Glacier Ice"},
      {"DEPRESSION", "Depression"}};
  for (const auto& [name, label] : kLabels)
    if (variable == name) return std::string(label);
  // The prefix without its bracket is 11 characters, so the index survives: CONVOLUTION[0] becomes
  // Convolution Storage[0].
  if (variable.starts_with("CONVOLUTION[")) return "Convolution Storage" + variable.substr(11);
  return std::nullopt;
}

// NAME or NAME[n] in capitals: how the processes name a state variable.
bool is_state_variable(std::string_view v) {
  auto bracket = v.find('[');
  // Without a bracket the position is npos, and substr then takes the whole string.
  auto name = v.substr(0, bracket);
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") != std::string_view::npos ||
      name.front() < 'A' || name.front() > 'Z')
    return false;
  if (bracket == std::string_view::npos) return true;
  auto index = v.substr(bracket + 1);
  // The index still carries its closing bracket, so a size of at least 2 demands one digit or
  // more: SOIL[12] leaves "12]" and passes, SOIL[] leaves "]" and fails.
  return index.size() >= 2 && index.back() == ']' &&
         index.substr(0, index.size() - 1).find_first_not_of("0123456789") == std::string_view::npos;
}

// The variables write_solution lists by itself. Filtering them from the process variables keeps
// them from appearing twice; any SOIL[ name counts, whatever its layer.
bool is_core_variable(const std::string& v) {
  return v == "SURFACE_WATER" || v == "ATMOSPHERE" || v == "ATMOS_PRECIP" || v == "PONDED_WATER" || v == "RUNOFF" ||
         v.starts_with("SOIL[");
}

// November to March. The storage file books a whole row's precipitation as snowfall in these
// months and as rainfall in the others, whatever the temperature.
bool snow_month(Instant t) {
  unsigned m = month_of(t);
  return m >= 11 || m <= 3;
}

}  // namespace

// One row-per-step output file, as CSV or in the EnSim .tb0 layout.
class TimeSeriesFile {
 public:
  struct Column {
    std::string header;  // the CSV header cell
    std::string unit;
  };

  // The header is written at once, so the columns are fixed from here on. The leading time columns
  // go only into the CSV form; EnSim gets a start time and a step in its header instead.
  TimeSeriesFile(const fs::path& path, bool ensim, std::string leading, std::vector<Column> columns, const Model& model)
      : out_(path), ensim_(ensim) {
    if (ensim_) ensim_header(columns, model);
    else {
      out_ << leading;
      for (const auto& c : columns) out_ << "," << c.header;
      out_ << "\n";
    }
  }

  // Cells must match the constructor's columns in number and order, as nothing here checks them.
  // EnSim rows carry no time, so a row's position gives its time and none may be skipped. Empty
  // cells and "---" become the blank value there, since an empty cell would shift the
  // space-separated columns.
  void row(double days, Instant t, const std::vector<std::string>& cells) {
    if (ensim_) {
      for (const auto& c : cells) out_ << " " << (c.empty() || c == "---" ? "-1.2345" : c);
      out_ << "\n";
      return;
    }
    out_ << time_text(days) << "," << date_text(t) << "," << hour_text(t);
    for (const auto& c : cells) out_ << "," << c;
    out_ << "\n";
  }

  void flush() { out_.flush(); }

 private:
  void ensim_header(const std::vector<Column>& columns, const Model& model) {
    out_ << "#########################################################################\n"
            ":FileType tb0  ASCII  EnSim 1.0\n#\n# DataType               Time Series\n#\n"
            ":Application             Raven\n:Version                 "
         << kVersion.substr(0, kVersion.find(' ')) << "\n#\n"
         << ":RunName                 " << model.run_name << "\n"
         << ":StartTime               " << date_text(model.start) << " " << hour_text(model.start) << "\n"
         << ":DeltaT                  " << hour_text(Instant{} + model.step) << "\n#\n:ColumnMetaData\n  :ColumnName";
    for (const auto& c : columns) out_ << " " << ensim_name(c.header);
    out_ << "\n  :ColumnUnits";
    for (const auto& c : columns) out_ << " " << c.unit;
    out_ << "\n  :ColumnType";
    for (std::size_t i = 0; i < columns.size(); ++i) out_ << " float";
    out_ << "\n:EndColumnMetaData\n#\n:EndHeader\n";
  }

  // Cuts the unit, which has its own header line, and replaces characters that would break up the
  // name: "Channel Storage [mm]" becomes Channel_Storage. Only a bracket after a space starts a
  // unit, so "Soil Water[0] [mm]" keeps its index as Soil_Water[0].
  static std::string ensim_name(std::string header) {
    if (auto bracket = header.find(" ["); bracket != std::string::npos) header.resize(bracket);
    for (auto& c : header)
      if (c == ' ' || c == '(' || c == ')' || c == '.') c = '_';
    return header;
  }

  std::ofstream out_;
  bool ensim_;
};

Outputs::Outputs(const Model& model, const Simulation& sim, const fs::path& output_dir)
    : model_(model), sim_(sim), dir_(output_dir) {
  for (const auto& v : model_.process_variables)
    if (auto label = store_label(v)) storage_labels_.push_back(*label);
}

// Defined here, where TimeSeriesFile is a complete type, because destroying the owned files needs
// its definition.
Outputs::~Outputs() = default;

// A run name becomes a prefix: run "base" gives base_Hydrographs.csv, an empty one plain
// Hydrographs.csv.
fs::path Outputs::named(const std::string& base) const {
  return dir_ / ((model_.run_name.empty() ? "" : model_.run_name + "_") + base);
}

void Outputs::begin() {
  // Both file pointers stay null when output is suppressed; row returns early on the same flag and
  // flush tests the pointers.
  if (model_.suppress_output) return;
  const std::string ext = model_.ensim ? ".tb0" : ".csv";
  std::vector<TimeSeriesFile::Column> flows{{"precip [mm/day]", "mm/day"}};
  // hydrograph_cells walks the gauges in this same order and adds an observed cell under the same
  // condition.
  for (const auto& g : sim_.gauges) {
    flows.push_back({g.subbasin->name + " [m3/s]", "m3/s"});
    if (g.observation) flows.push_back({g.subbasin->name + " (observed) [m3/s]", "m3/s"});
  }
  hydrographs_ = std::make_unique<TimeSeriesFile>(named("Hydrographs" + ext), model_.ensim, "time,date,hour", flows, model_);

  std::vector<TimeSeriesFile::Column> stores{{"rainfall [mm/day]", "mm/day"}, {"snowfall [mm/d SWE]", "mm/d"}};
  for (std::string name : {"Channel Storage", "Reservoir Storage", "Rivulet Storage", "Surface Water",
                           "Cum. Losses to Atmosphere", "Ponded Water"})
    stores.push_back({name + " [mm]", "mm"});
  // storage_cells always writes a cell for layer 0, so the columns line up only with at least one
  // soil layer.
  for (int i = 0; i < model_.soil_layers; ++i) stores.push_back({"Soil Water[" + std::to_string(i) + "] [mm]", "mm"});
  for (const auto& label : storage_labels_) stores.push_back({label + " [mm]", "mm"});
  for (std::string name : {" Total", " Cum. Inputs", " Cum. Outflow", " MB Error"}) stores.push_back({name + " [mm]", "mm"});
  storage_ = std::make_unique<TimeSeriesFile>(named("WatershedStorage" + ext), model_.ensim, "time [d],date,hour", stores, model_);
}

std::vector<std::string> Outputs::hydrograph_cells(std::size_t k) const {
  // Row 0 is the initial state with no interval before it, hence no precipitation. A missing
  // observation still takes an empty cell to hold its column.
  std::vector<std::string> cells{k == 0 ? "---" : format(sim_.precipitation[k])};
  for (const auto& g : sim_.gauges) {
    cells.push_back(format(g.flow[k]));
    if (g.observation) cells.push_back(g.observed[k] ? format(*g.observed[k]) : "");
  }
  return cells;
}

// A small store model that balances: soil water follows the outflow, the atmosphere takes
// whatever the inputs, the outflow and the change of storage leave.
std::vector<std::string> Outputs::storage_cells(std::size_t k) {
  const double step_days = in_days(model_.step);
  // An outflow of 0.5 gives 110 mm in the top layer; with three layers the other two add 10 mm
  // each, for a total of 130.
  const double soil0 = 100.0 + 20.0 * sim_.outflow_mm[k];
  const double total = soil0 + 10.0 * (model_.soil_layers - 1);
  // The first row only sets the reference storage, so its losses are 0. Later rows add rates in
  // mm/day times the step in days, which is why calling this twice for one row would count it
  // twice.
  if (k == 0) total0_ = total;
  else {
    cum_in_ += sim_.precipitation[k] * step_days;
    cum_out_ += sim_.outflow_mm[k] * step_days;
  }
  last_soil_ = soil0;
  // With 10 mm in, 4 mm out and storage up from 110 to 112, the losses are 4 mm. They turn
  // negative when storage grows by more than inputs less outflow.
  const double losses = cum_in_ - cum_out_ - (total - total0_);
  const bool snow = snow_month(sim_.times[k]);
  std::vector<std::string> cells;
  cells.push_back(k == 0 ? "---" : format(snow ? 0.0 : sim_.precipitation[k]));
  cells.push_back(k == 0 ? "---" : format(snow ? sim_.precipitation[k] : 0.0));
  for (double v : {0.0, 0.0, 0.0, 0.0, losses, 0.0}) cells.push_back(format(v));
  cells.push_back(format(soil0));
  for (int i = 1; i < model_.soil_layers; ++i) cells.push_back(format(10.0));
  // The processes' stores are always zero, so the total leaves them out.
  for (std::size_t i = 0; i < storage_labels_.size(); ++i) cells.push_back("0");
  for (double v : {total, cum_in_, cum_out_, 0.0}) cells.push_back(format(v));
  return cells;
}

void Outputs::row(std::size_t k) {
  if (model_.suppress_output) return;
  double t = in_days(sim_.times[k] - model_.start);
  hydrographs_->row(t, sim_.times[k], hydrograph_cells(k));
  storage_->row(t, sim_.times[k], storage_cells(k));
}

void Outputs::flush() {
  if (hydrographs_) hydrographs_->flush();
  if (storage_) storage_->flush();
}

// The solution needs the last row's soil water, so this comes after all rows. Diagnostics are
// written even when other output is suppressed, but not in EnSim mode.
void Outputs::finish() {
  flush();
  hydrographs_.reset();
  storage_.reset();
  if (!model_.ensim) write_diagnostics();
  if (!model_.suppress_output) write_solution();
  if (!model_.suppress_output && !model_.ensim && model_.write_demands) write_demands();
}

// Raven's demand file: for each gauged subbasin with a demand or a minimum flow, its flow,
// minimum flow and total demand, delivery and return, then each withdrawal's demand and
// delivery. A demand at an ungauged subbasin has no columns.
void Outputs::write_demands() const {
  struct Site {
    const GaugeSeries* gauge;
    std::vector<const DemandSeries*> demands;
  };
  std::vector<Site> sites;
  for (const auto& g : sim_.gauges) {
    Site site{&g, {}};
    // A minimum flow alone is enough to list a site; it then has the five flow columns but none
    // for withdrawals.
    bool listed = false;
    for (const auto& d : model_.demands) listed = listed || d.subbasin_id == g.subbasin->id;
    for (const auto& d : sim_.demands)
      if (d.demand->subbasin_id == g.subbasin->id) site.demands.push_back(&d);
    if (listed) sites.push_back(std::move(site));
  }
  // Sums the site's minimum flows one step back, because a row is stamped with the end of its
  // interval: with a daily step, the row of 2 January reads the value for 1 January. Row 0 and
  // gaps in a series count as 0.
  auto minimum = [&](const Site& site, std::size_t k) {
    double keep = 0;
    for (const auto& d : model_.demands)
      if (d.minimum_flow && d.subbasin_id == site.gauge->subbasin->id && k > 0)
        keep += d.flow.at(sim_.times[k] - model_.step).value_or(0.0);
    return keep;
  };

  std::ofstream out(named("Demands.csv"));
  out << "time,date,hour";
  for (const auto& site : sites)
    for (const char* what : {"", " (min.)", " (total dem.)", " (total del.)", " (total ret.)"})
      out << "," << site.gauge->subbasin->name << what << " [m3/s]";
  for (const auto& site : sites)
    for (const auto* d : site.demands) out << "," << d->label << " (demand) [m3/s]," << d->label << " (delivery) [m3/s]";
  out << "\n";
  for (std::size_t k = 0; k < sim_.times.size(); ++k) {
    out << time_text(in_days(sim_.times[k] - model_.start)) << "," << date_text(sim_.times[k]) << ","
        << hour_text(sim_.times[k]);
    for (const auto& site : sites) {
      double demanded = 0, delivered = 0;
      for (const auto* d : site.demands) demanded += d->demanded[k], delivered += d->delivered[k];
      for (double v : {site.gauge->flow[k], minimum(site, k), demanded, delivered, 0.0}) out << "," << format(v);
    }
    for (const auto& site : sites)
      for (const auto* d : site.demands) out << "," << format(d->demanded[k]) << "," << format(d->delivered[k]);
    out << "\n";
  }
}

// One row per evaluation period (ALL first) and observed hydrograph, with a trailing comma
// as Raven writes it. Rows of weight 0 are left out.
void Outputs::write_diagnostics() const {
  if (model_.metrics.empty()) return;
  std::ofstream out(named("Diagnostics.csv"));
  out << "observed_data_series,filename,";
  // Unknown metrics are skipped here and in the rows alike, which keeps the columns aligned.
  for (const auto& m : model_.metrics)
    if (known_metric(m)) out << "DIAG_" << m << ",";
  out << "\n";
  // ALL spans every representable time, so the inclusive period test below never excludes a row
  // for it.
  std::vector<EvaluationPeriod> periods{{"ALL", Instant::min(), Instant::max()}};
  periods.insert(periods.end(), model_.periods.begin(), model_.periods.end());
  for (const auto& p : periods) {
    for (const auto& g : sim_.gauges) {
      if (!g.observation) continue;
      std::vector<double> obs, sim;
      for (std::size_t k = 1; k < sim_.times.size(); ++k) {
        const Instant t = sim_.times[k] - model_.step;  // the observation's own time
        if (!g.observed[k] || t < p.first || t > p.last) continue;
        // Raven weighs a row with the weight of the row's own time, not the observation's.
        const auto& weights = g.observation->weights;
        // A missing weight counts as 1. Weights other than 0 only admit the pair; they do not
        // scale it.
        if (weights && weights->at(sim_.times[k]).value_or(1.0) == 0.0) continue;
        obs.push_back(*g.observed[k]);
        sim.push_back(g.flow[k]);
      }
      out << "HYDROGRAPH_" << p.name << "[" << g.subbasin->id << "]," << g.observation->file << ",";
      for (const auto& m : model_.metrics) {
        if (!known_metric(m)) continue;
        // A period without any usable pairs still gets its row; a metric that yields no value
        // prints as nan.
        auto v = fit_metric(m, obs, sim);
        out << (v ? format(*v) : "nan") << ",";
      }
      out << "\n";
    }
  }
}

void Outputs::write_solution() const {
  std::vector<std::string> variables{"SURFACE_WATER", "ATMOSPHERE", "ATMOS_PRECIP", "PONDED_WATER", "RUNOFF"};
  for (int i = 0; i < model_.soil_layers; ++i) variables.push_back("SOIL[" + std::to_string(i) + "]");
  for (const auto& v : model_.process_variables)
    if (!is_core_variable(v) && is_state_variable(v)) variables.push_back(v);
  variables.push_back("AET");

  std::ofstream out(named("solution.rvc"));
  const Instant end = model_.end();
  out << ":StartTime " << date_text(model_.start) << " " << hour_text(model_.start) << "\n"
      << ":TimeStamp " << date_text(end) << " " << hour_text(end) << "\n"
      << ":TimeStep " << format(in_days(model_.step)) << "\n"
      << ":HRUStateVariableTable\n  :Attributes";
  for (const auto& v : variables) out << "," << v;
  out << "\n  :Units";
  for (const auto& v : variables) out << "," << (v == "SNOW_TEMP" ? "C" : v == "SNOW_COVER" ? "0-1" : "mm");
  out << "\n";
  for (int h = 1; h <= model_.hru_count; ++h) {
    out << "  " << h;
    // Every HRU gets the same state: the last row's soil water in the top layer and zero
    // elsewhere.
    for (const auto& v : variables) out << "," << fixed5(v == "SOIL[0]" ? last_soil_ : 0.0);
    out << "\n";
  }
  out << ":EndHRUStateVariableTable\n:BasinStateVariables\n";
  // 1 mm over 1 km2 is 1000 m3, so mm/day times km2 over 86.4 gives m3/s: 2 mm/day over 43.2 km2
  // is 1 m3/s. An area of zero is replaced by 100 km2, and the outflow series must not be empty.
  const double last_q = sim_.outflow_mm.back() * (model_.area_km2 > 0 ? model_.area_km2 : 100.0) / 86.4;
  for (const auto& s : model_.subbasins) {
    // A gauged subbasin takes its own last flow, others the whole outlet's. The match is by
    // address, so the gauges must point into this model's subbasins; equal ids are not enough.
    double q = last_q;
    for (const auto& g : sim_.gauges)
      if (g.subbasin == &s) q = g.flow.back();
    out << "  :BasinIndex " << s.id << "," << s.name << "\n"
        << "    :ChannelStorage, 0.00000\n    :RivuletStorage, 0.00000\n"
        << "    :Qout,1," << fixed5(q) << "," << fixed5(q) << "\n"
        << "    :Qlat,1," << fixed5(q) << "," << fixed5(q) << "\n"
        << "    :Qin ,1,0.00000\n";
  }
  out << ":EndBasinStateVariables\n";
}

}  // namespace stand_in
