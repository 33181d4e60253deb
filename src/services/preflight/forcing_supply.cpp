/*
 * Finds out whether each gauge gets the forcing data that the model's chosen methods read, and
 * whether several files give one gauge the same quantity. need_of turns a command into a need the
 * caller keeps, while open_gauge, supply and cannot_tell record gauges, their variables and the
 * places where the supply is unknown. report then holds the needs against that record, and
 * report_doubles goes through the givers noted per gauge and quantity. Both only read what has
 * been recorded so far, so they belong after the last file has been examined.
 */
#include "services/preflight/forcing_supply.hpp"

#include "core/text.hpp"
#include "services/preflight/syntax.hpp"
#include "services/rvp_params/forcing_quantity.hpp"

#include <algorithm>
#include <array>

namespace tolvane::preflight {
namespace {

struct DataMethod {
  std::string_view directive;  // lower case
  std::string_view method;     // lower case
  // Either one is enough to meet the need: OW_PET or PET will do for :OW_Evaporation PET_DATA.
  std::array<std::string_view, 2> variables;  // the second may be empty
  std::string_view computed;   // a method that needs no such data, for the suggestion
};

// The methods that read their quantity from gauge data instead of computing it.
constexpr std::array<DataMethod, 11> kDataMethods = {{
    {"evaporation", "pet_data", {"PET", ""}, "PET_HARGREAVES_1985"},
    {"ow_evaporation", "pet_data", {"OW_PET", "PET"}, "PET_HARGREAVES_1985"},
    {"swradiationmethod", "sw_rad_data", {"SHORTWAVE", ""}, "SW_RAD_DEFAULT"},
    {"lwradiationmethod", "lw_rad_data", {"LW_RADIA", ""}, "LW_RAD_DEFAULT"},
    {"lwradiationmethod", "lw_inc_data", {"LW_INCOMING", ""}, "LW_RAD_DEFAULT"},
    {"cloudcovermethod", "cloudcov_data", {"CLOUD_COVER", ""}, "CLOUDCOV_NONE"},
    {"relativehumiditymethod", "relhum_data", {"REL_HUMIDITY", ""}, "RELHUM_CONSTANT"},
    {"windspeedmethod", "windvel_data", {"WIND_VEL", ""}, "WINDVEL_CONSTANT"},
    {"potentialmeltmethod", "potmelt_data", {"POTENTIAL_MELT", ""}, "POTMELT_DEGREE_DAY"},
    {"rainsnowfraction", "rainsnow_data", {"SNOW_FRAC", "SNOWFALL"}, "RAINSNOW_DINGMAN"},
    {"airpressuremethod", "airpress_data", {"AIR_PRES", ""}, "AIRPRESS_BASIC"},
}};

// Both parts must match, in any letter case, as one directive can have several rows
// (lwradiationmethod has two). Null means the method is not in the table, so no gauge data is
// asked of it.
const DataMethod* data_method(std::string_view directive, std::string_view method) {
  for (const DataMethod& m : kDataMethods)
    if (text::iequals_ascii(directive, m.directive) && text::iequals_ascii(method, m.method)) return &m;
  return nullptr;
}

}  // namespace

std::optional<ForcingNeed> ForcingSupply::need_of(std::string_view directive, std::string_view method,
                                                  std::string_view file, std::uint64_t line) {
  const DataMethod* m = data_method(directive, method);
  if (!m) return std::nullopt;
  // Keeps the directive and method as the caller spelled them: report quotes them in its message
  // and looks the row up again by them.
  ForcingNeed need{std::string(directive), std::string(method), {}, std::string(file), line};
  for (std::string_view v : m->variables)
    if (!v.empty()) need.variables.emplace_back(v);
  return need;
}

std::string ForcingSupply::open_gauge(std::string_view name) {
  // The number counts named gauges too: an unnamed gauge opened after two others becomes "Gauge3".
  std::string label = name.empty() ? "Gauge" + std::to_string(gauges_.size() + 1) : std::string(name);
  gauges_.push_back(label);
  // Creates the gauge's empty set even if no data ever follow, because report reads it with at(),
  // which throws on a missing key.
  by_gauge_[label];
  return label;
}

// Data given outside any gauge go to everywhere_, which counts for all gauges in report but leaves
// no giver, so report_doubles doesn't see them.
void ForcingSupply::supply(const std::optional<std::string>& gauge, const std::vector<std::string>& variables,
                           std::string_view file, std::uint64_t line_number) {
  std::set<std::string>& into = gauge ? by_gauge_[*gauge] : everywhere_;
  into.insert(variables.begin(), variables.end());
  if (!gauge) return;
  for (const std::string& variable : variables) {
    std::vector<Giver>& givers = givers_[*gauge][rvp_params::forcing_quantity(variable)];
    // Blocks in a row from one file share a giver that keeps the line of the first. Two
    // neighbouring givers therefore always differ in file, though a file can come back later: A,
    // B, A makes three givers.
    if (givers.empty() || givers.back().file != file) givers.push_back({std::string(file), line_number, {}});
    std::vector<std::string>& given = givers.back().variables;
    if (std::find(given.begin(), given.end(), variable) == given.end()) given.push_back(variable);
  }
}

void ForcingSupply::report_doubles(json::array& warnings) const {
  for (const std::string& g : gauges_) {
    auto found = givers_.find(g);
    if (found == givers_.end()) continue;
    for (const auto& [quantity, givers] : found->second) {
      std::vector<std::string> files, each;
      for (const Giver& giver : givers) {
        // Counts files, not givers: A, B, A comes to two files, and A is described by its first
        // giver alone.
        if (std::find(files.begin(), files.end(), giver.file) != files.end()) continue;
        files.push_back(giver.file);
        each.push_back(text::join_words(giver.variables, "and") + " in " + giver.file);
      }
      if (files.size() < 2) continue;
      // Sure to be the second file, since supply never puts two givers of the same file next to
      // each other.
      const Giver& second = givers[1];
      warnings.push_back(issue("warning", "forcing",
                               "Gauge " + g + " is given " + quantity + " by " + std::to_string(files.size()) +
                                   " files: " + text::join(each, "; ") +
                                   ". Raven reads them all, and one series overwrites or hides the other, so the "
                                   "model may not run on the data you meant.",
                               second.file, second.line,
                               "Keep one source of " + quantity + " at gauge " + g +
                                   ": remove the :RedirectToFile of the others from the gauge, or import the new "
                                   "data again, which links it in their place."));
    }
  }
}

// Without a gauge, the doubt covers the whole model and silences report entirely; with one, report
// passes over that gauge only. report_doubles is not affected.
void ForcingSupply::cannot_tell(const std::optional<std::string>& gauge) {
  if (gauge)
    unknown_.insert(*gauge);
  else
    unknown_everywhere_ = true;
}

void ForcingSupply::report(const std::vector<ForcingNeed>& needs, json::array& errors) const {
  // A missing data file is reported where it is named; guessing past it would only repeat it.
  if (unknown_everywhere_) return;
  for (const ForcingNeed& need : needs) {
    // One variable of the need suffices, from the gauge's own set or from everywhere_.
    auto met = [&](const std::set<std::string>& supplied) {
      for (const std::string& v : need.variables)
        if (supplied.count(v) || everywhere_.count(v)) return true;
      return false;
    };
    // Without a gauge there is nothing to hold the data against: other checks say so.
    if (gauges_.empty() && !met({})) continue;
    std::vector<std::string> lacking;
    // A gauge marked unknown is left out, as its data may sit in a file that could not be
    // examined.
    for (const std::string& g : gauges_)
      if (!unknown_.count(g) && !met(by_gauge_.at(g))) lacking.push_back(g);
    if (lacking.empty()) continue;
    // The need carries no computed method, so the row is fetched again for the suggestion, such as
    // PET_HARGREAVES_1985 for PET_DATA.
    const DataMethod* m = data_method(need.directive, need.method);
    std::string wanted = text::join_words(need.variables, "or");
    std::string where = lacking.size() == 1 ? "gauge " + lacking.front() : "gauges " + text::join_words(lacking, "and");
    errors.push_back(issue("error", "forcing",
                           ":" + need.directive + " " + need.method + " reads " + wanted +
                               " from the gauges, but no data for it is provided at " + where + ".",
                           need.file, need.line,
                           "Add " + need.variables.front() + " to the forcing data of " + where +
                               ", or choose a :" + need.directive + " method that computes it, such as " +
                               std::string(m ? m->computed : "") + "."));
  }
}

}  // namespace tolvane::preflight
