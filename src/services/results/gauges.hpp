#pragma once
// The gauges of a model as Raven names them: each hydrograph column belongs to a subbasin
// of the .rvh's :SubBasins table by its name ("Sub36 [m3/s]", "Sub36 (observed) [m3/s]"),
// or by "ID=36" for a subbasin without one; an observation file names its subbasin by id
// (":ObservationData HYDROGRAPH 36 m3/s").
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/results/pairing.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results {

struct Subbasin {
  std::string id;
  std::string name;           // empty when the table gives none
  std::string downstream_id;  // empty when the table gives none
  bool gauged = false;        // GAUGED 1 in the table
};

// The rows of the :SubBasins tables of the .rvh files the model reads; never fails.
std::vector<Subbasin> read_subbasins(const model_reader::Model& model);

// The subbasin ids of the ":ObservationData HYDROGRAPH <id>" blocks the model reads, in the
// order Raven reaches them; never fails.
std::vector<std::string> observed_hydrograph_ids(const model_reader::Model& model);

// The model file each observed column of a run's hydrographs comes from. Raven writes one
// column per :ObservationData block of a subbasin, in the order it reads the blocks, so two
// files of one subbasin give two columns of the same header: the k-th column of a
// subbasin's kind comes from its k-th block.
class ObservedColumnFiles {
 public:
  explicit ObservedColumnFiles(const model_reader::Model& model);
  // The file label ("data_obs/flow.rvt", or the whole path outside the folder) of the next
  // observed column `variable` of the subbasin; none when the model has no block left for it.
  // Ask for every observed column, in table order.
  std::optional<std::string> next(std::string_view variable, std::string_view subbasin_id);

 private:
  struct Block {
    std::string kind, subbasin, file;
    bool taken = false;
  };
  std::vector<Block> blocks_;
};

// The station name of a hydrograph column: the header without its unit and without an
// "(observed)" mark ("Sub36 (observed) [m3/s]" gives "Sub36").
std::string column_station(std::string_view variable);

// The subbasin of a column by Raven's naming; none when no subbasin goes by that name.
std::optional<std::string> subbasin_of_column(const std::vector<Subbasin>& subbasins, std::string_view variable);

// Reads the subbasin names once for all the pairs of one table.
class SubbasinNames {
 public:
  explicit SubbasinNames(const model_reader::Model& model);
  // The pair's subbasin: the observed column's by name, else its simulated partner's, else
  // the model's only observed hydrograph, else "1".
  std::string pair_subbasin(std::string_view observed_variable, std::string_view simulated_variable);
  const std::vector<Subbasin>& subbasins() const { return subbasins_; }

 private:
  std::vector<Subbasin> subbasins_;
  std::vector<std::string> observed_ids_;
};

// One gauge: a simulated column of a run's hydrographs with its subbasin, and the observed
// column paired with it (null when none is).
struct Gauge {
  std::string subbasin_id;
  std::string name;
  std::string simulated_variable;  // the simulated column's header
  const hydrograph_csv::Column* simulated = nullptr;
  const hydrograph_csv::Column* observed = nullptr;

  // {"subbasin_id", "name"}.
  json::object to_json() const;
};

// The gauges of a table, one per simulated column in table order.
std::vector<Gauge> table_gauges(const hydrograph_csv::Table& table, const std::vector<Subbasin>& subbasins,
                                const PairOverrides& overrides = {});

// The gauge a request names by subbasin id (or by its name), else the outlet gauge (the one
// whose subbasin drains out of the model), else the first. BadRequest naming the gauges
// there are when the requested one is not among them; none when the table has no gauge.
std::optional<Gauge> choose_gauge(const std::vector<Gauge>& gauges, const std::vector<Subbasin>& subbasins,
                                  std::optional<std::string_view> requested);

// The requested gauge text, trimmed; none for an absent or blank one.
std::optional<std::string> requested_gauge(std::optional<std::string_view> text);

}  // namespace tolvane::results
