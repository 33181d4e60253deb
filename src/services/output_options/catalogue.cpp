/*
 * Keeps the fixed table of output options and maps .rvi lines to option ids and back. enabled_ids
 * and own_ids share one scan, ids_in, which starts from the standard ids and adds those of the
 * switch and custom output lines it recognises; they differ only in which custom lines they
 * accept. A second table of retired variables is consulted beside the catalogue, so that old lines
 * lead to current options. Both tables are constant, and the ids and option pointers handed out
 * refer to them rather than to the text that was read.
 */
#include "services/output_options/line_rules.hpp"
#include "core/text.hpp"
#include "services/output_options/output_options.hpp"
#include "services/rvp_params/output_lists.hpp"
#include "services/raven_text/raven_text.hpp"

namespace tolvane::output_options {

namespace {


// Keeps a view of the variable, not a copy, so pass a literal or a table entry. With "SNOW" the
// line written later is ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED".
CustomOutput daily_watershed_average(std::string_view variable) {
  return CustomOutput{"DAILY", "AVERAGE", variable, "ENTIRE_WATERSHED"};
}

// The ids are repeated as literals in ids_in, in the availability and coverage rules and in the
// presets, so a renamed id must change there too. Where an option lists several processes or
// storages, one of them is enough.
const std::vector<OptionDef> kCatalogue = {
    {"standard_hydrographs", "standard", "Hydrographs", "Subbasin discharge time series (*Hydrographs.csv)",
     "hydrology", {"hydrograph", "fdc", "scatter", "residuals"}, {}, {}, std::nullopt},
    {"standard_watershed_storage", "standard", "Watershed storage", "Watershed storage states (*WatershedStorage.csv)",
     "storage", {"water-balance", "snowpack", "explore"}, {}, {}, std::nullopt},
    {"standard_diagnostics", "standard", "Diagnostics", "Model diagnostics summary (*Diagnostics.csv)", "hydrology",
     {"hydrograph"}, {}, {}, std::nullopt},
    {"flag_write_forcing_functions", "flag", "Write forcing functions",
     "Dump watershed-averaged forcings Raven used during the run", "forcing", {"watershed-forcings", "explore"}, {}, {},
     std::nullopt},
    {"flag_write_netcdf", "flag", "Write NetCDF format", "Additional NetCDF output for GIS workflows", "forcing",
     {"explore"}, {}, {}, std::nullopt},
    {"custom_snow", "custom", "Snowpack (SNOW)", "Daily average snow water equivalent for the watershed", "storage",
     {"snowpack", "explore"}, {"SnowBalance", "Snow"}, {"SNOW"}, daily_watershed_average("SNOW")},
    {"custom_soil0", "custom", "Upper soil moisture (SOIL[0])", "Daily average upper soil storage", "storage",
     {"explore", "water-balance"}, {}, {"SOIL[0]"}, daily_watershed_average("SOIL[0]")},
    {"custom_soil1", "custom", "Lower soil moisture (SOIL[1])", "Daily average lower soil storage", "storage",
     {"explore", "water-balance"}, {}, {"SOIL[1]"}, daily_watershed_average("SOIL[1]")},
    {"custom_pet", "custom", "Potential evapotranspiration (PET)", "Daily average PET flux", "flux",
     {"watershed-forcings", "explore"}, {"Evaporation", "PET"}, {}, daily_watershed_average("PET")},
    {"custom_precip", "custom", "Precipitation (PRECIP)", "Daily average precipitation flux", "forcing",
     {"watershed-forcings", "explore"}, {"Precipitation"}, {}, daily_watershed_average("PRECIP")},
    {"custom_melt", "custom", "Potential melt (POTENTIAL_MELT)", "Daily average potential melt flux", "flux",
     {"watershed-forcings", "explore"}, {"SnowBalance", "PotentialMelt", "Snow"}, {},
     daily_watershed_average("POTENTIAL_MELT")},
};

// Variables older versions wrote for an option, which Raven does not know: a line with one
// still stands for its option, so that the next preset replaces it with the right one.
struct RetiredVariable {
  std::string_view variable;
  std::string_view option_id;
};
// Each option_id must name a catalogue entry that has a custom_output: option_asking_for follows
// both without a check.
constexpr RetiredVariable kRetiredVariables[] = {{"MELT", "custom_melt"}};

const OptionDef* find_option(std::string_view id) {
  for (const auto& option : kCatalogue)
    if (option.id == id) return &option;
  return nullptr;
}

}  // namespace

std::string custom_output_line(const CustomOutput& c) {
  return ":CustomOutput " + std::string(c.output_period) + " " + std::string(c.output_statistic) + " " +
         std::string(c.output_variable) + " " + std::string(c.output_region);
}

std::span<const OptionDef> catalogue() { return kCatalogue; }

// Raven 4.12 ignores ":customoutput" and other letter cases (checked): only its own spelling asks for output.
bool is_custom_output_line(std::string_view trimmed) { return rvp_params::command_word(trimmed) == ":CustomOutput"; }

// Expects a line already known to be a custom output, as the first word is not tested here. The
// variable is words[3], after the directive, period and statistic, so a line without a region
// still counts. A fourth word of "melt" gives custom_melt through the retired table.
std::vector<std::string_view> custom_option_ids(std::string_view trimmed) {
  std::vector<std::string_view> out;
  auto words = text::split_ws(trimmed);
  if (words.size() < 4) return out;
  for (const auto& option : kCatalogue)
    if (option.custom_output && text::iequals_ascii(words[3], option.custom_output->output_variable)) out.push_back(option.id);
  for (const auto& retired : kRetiredVariables)
    if (text::iequals_ascii(words[3], retired.variable)) out.push_back(retired.option_id);
  return out;
}

// Built on the first call, by which time the catalogue, itself filled at start-up, is ready. Holds
// seven lines: six for the custom options and one for the retired MELT.
const std::vector<std::string>& own_custom_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    for (const auto& option : kCatalogue)
      if (option.custom_output) out.push_back(custom_output_line(*option.custom_output));
    for (const auto& retired : kRetiredVariables)
      out.push_back(custom_output_line(daily_watershed_average(retired.variable)));
    return out;
  }();
  return lines;
}

const OptionDef* option_asking_for(std::string_view variable) {
  // A retired name is exchanged for the current one before the search, since the catalogue knows
  // only the latter: "MELT" becomes "POTENTIAL_MELT", which then finds custom_melt.
  for (const auto& retired : kRetiredVariables)
    if (text::iequals_ascii(variable, retired.variable)) variable = find_option(retired.option_id)->custom_output->output_variable;
  for (const auto& option : kCatalogue)
    if (option.custom_output && text::iequals_ascii(variable, option.custom_output->output_variable)) return &option;
  return nullptr;
}

namespace {

// The ids the .rvi switches on; a custom option counts by its variable alone, or, with
// `own_lines_only`, only by its own line.
IdSet ids_in(std::string_view rvi_text, bool own_lines_only) {
  IdSet on;
  for (auto& id : rvp_params::standard_option_ids(catalogue())) on.insert(std::move(id));
  for (std::string_view raw : text::split_lines(rvi_text)) {
    std::string_view line = text::trim(raw);
    const rvp_params::OutputSwitch flag = rvp_params::output_switch(rvp_params::command_word(line));
    // Ids are only added, so a repeated line changes nothing. ":CustomOutput MONTHLY MAXIMUM SNOW
    // ENTIRE_WATERSHED" switches on custom_snow for enabled_ids but not for own_ids, because its
    // period and statistic differ from the program's line.
    if (flag == rvp_params::OutputSwitch::ForcingFunctions) on.insert("flag_write_forcing_functions");
    else if (flag == rvp_params::OutputSwitch::Netcdf) on.insert("flag_write_netcdf");
    else if (is_custom_output_line(line) && (!own_lines_only || is_own_custom_line(line)))
      for (std::string_view id : custom_option_ids(line)) on.emplace(id);
  }
  return on;
}

}  // namespace

bool is_own_custom_line(std::string_view trimmed) {
  for (const auto& own : own_custom_lines())
    if (rvp_params::same_custom_output(trimmed, own)) return true;
  return false;
}

IdSet enabled_ids(std::string_view rvi_text) { return ids_in(rvi_text, false); }

// apply_preset starts from this set and adds the preset's options, so what the program switched on
// earlier survives the rewrite.
IdSet own_ids(std::string_view rvi_text) { return ids_in(rvi_text, true); }

// Compares one by one because the set's own lookup heeds letter case. No needles means no match,
// so a caller for whom an empty list means "no requirement" must test for that first.
bool storage_match(std::span<const std::string_view> needles, const IdSet& storages) {
  for (std::string_view needle : needles)
    for (const auto& storage : storages)
      if (text::iequals_ascii(needle, storage)) return true;
  return false;
}

}  // namespace tolvane::output_options
