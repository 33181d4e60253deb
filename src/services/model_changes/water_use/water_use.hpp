#pragma once
// Water withdrawals and minimum environmental flows at subbasin outlets, written as Raven
// demand series into a file of the program's own beside the main .rvt, hooked into the
// main .rvt with :RedirectToFile and into the .rvi with :WriteDemandFile.
#include "core/json.hpp"
#include "services/model_changes/window.hpp"
#include "services/model_reader/model_reader.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_changes::water_use {

// One validated entry: a subbasin number and its flow in m³/s for each month, January
// first, each finite and at least 0.
struct OutletFlow {
  std::string subbasin;
  std::array<double, 12> monthly{};
};

struct WaterUse {
  std::vector<OutletFlow> withdrawals;
  std::vector<OutletFlow> minimum_flows;
};

// A row of a :SubBasins table as the .rvh writes it.
struct Subbasin {
  std::string id;
  std::string name;  // empty when the row has none
};

// The entries under `key` ("withdrawals" or "minimum_flows"); a value that is not an array
// holds none. Throws BadRequest for an entry without a subbasin, with a subbasin that is no
// whole number, or with flows that are not numbers of 0 m³/s or more.
std::vector<OutletFlow> outlet_flows(const json::value& parameters, std::string_view key);
// Both lists, withdrawals read first.
WaterUse water_use_from(const json::value& parameters);

// The :SubBasins rows of the .rvh files the model reads, files in the order Raven reaches
// them; never fails.
std::vector<Subbasin> subbasins(const model_reader::Model& model);

// The demand file's text: one :IrrigationDemand block per withdrawal, then one
// :EnvironmentalMinFlow block per minimum flow, daily from the window's start date to its
// end date inclusive.
std::string water_use_rvt(const std::vector<OutletFlow>& withdrawals, const std::vector<OutletFlow>& minimum_flows,
                          const model_changes::Window& window);

// Raven writes water demand only for gauged subbasins. A withdrawal at an ungauged one is
// reported by marking its subbasin gauged in the scratch copy, unless that can't be done:
// the model lists its gauges in a :GaugedSubBasinGroup, the row has no GAUGED field, or
// the subbasin comes before the model's first gauge (its hydrograph column would then be
// the run's first, the one runs are compared by). For those, one sentence per subbasin
// saying why the delivery can't be summarised (also for a row in an .rvh outside the model
// folder, which is never written).
std::vector<std::string> unsummarised_withdrawals(const model_reader::Model& model,
                                                  const std::vector<OutletFlow>& withdrawals);
// The same for each of the subbasins, worded for the builder; none where a withdrawal is
// summarised.
std::vector<std::optional<std::string>> unsummarised_reasons(const model_reader::Model& model,
                                                             const std::vector<std::string>& subbasins);

// Writes the demand file and both hooks into the model folder (a scratch copy: unflushed)
// and answers the note for the scenario's summary ("2 withdrawals and 1 minimum flow
// added"; empty with nothing to add). Withdrawals' ungauged subbasins that Raven can
// report are marked gauged, and the note says so.
// A model that already carries an earlier water use keeps it: the new blocks go into the
// next file name its main .rvt doesn't yet redirect to. Throws BadRequest when the model
// can't take the water use, Io when a file can't be read or written.
std::string apply_water_use(const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                            const std::vector<OutletFlow>& withdrawals, const std::vector<OutletFlow>& minimum_flows);

}  // namespace tolvane::model_changes::water_use
