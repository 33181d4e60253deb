/*
 * Ties hydrograph columns to the model's subbasins and picks the gauge a request is about. A
 * column header is cut down to a station name, that name is looked up among the subbasin rows, and
 * table_gauges builds its gauges from the result, with the observed partners pair_columns finds.
 * choose_gauge then selects from that list. ObservedColumnFiles works apart from this and changes
 * with use: a block handed out by next is spent, so the order of the calls decides which file a
 * column gets.
 */
#include "services/results/gauges.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/results/observation_weights.hpp"
#include "services/model_reader/raven_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tolvane::results {

using hydrograph_csv::Column;
using hydrograph_csv::Role;

namespace {

// An empty downstream id says nothing about where the water goes, so it does not make an outlet.
// An id that no row has does: with rows 1 to 2 and 2 to 9, subbasin 2 is an outlet because there
// is no row 9.
bool is_outlet(const Subbasin& s, const std::vector<Subbasin>& all) {
  if (s.downstream_id.empty()) return false;
  if (s.downstream_id == "-1") return true;
  return std::none_of(all.begin(), all.end(), [&](const Subbasin& other) { return other.id == s.downstream_id; });
}

}  // namespace

std::vector<Subbasin> read_subbasins(const model_reader::Model& model) {
  std::vector<Subbasin> out;
  for (auto& row : model_reader::subbasin_rows(model))
    out.push_back({std::move(row.id), std::move(row.name), std::move(row.downstream_id), row.gauged});
  return out;
}

// A subbasin with several blocks is listed once, at its first block. pair_subbasin relies on this
// when it takes a size of 1 to mean a single observed subbasin.
std::vector<std::string> observed_hydrograph_ids(const model_reader::Model& model) {
  std::vector<std::string> ids;
  for (const model_reader::ModelFile* file : model.observation_files())
    for (const model_reader::ObservationBlock& block : file->observations)
      if (block.kind == "HYDROGRAPH" && std::find(ids.begin(), ids.end(), block.subbasin) == ids.end())
        ids.push_back(block.subbasin);
  return ids;
}

ObservedColumnFiles::ObservedColumnFiles(const model_reader::Model& model) {
  for (const model_reader::ModelFile* file : model.observation_files())
    for (const model_reader::ObservationBlock& block : file->observations)
      blocks_.push_back({block.kind, block.subbasin, file->label});
}

std::optional<std::string> ObservedColumnFiles::next(std::string_view variable, std::string_view subbasin_id) {
  const std::string kind = ObservationWeights::station_of(variable).kind;
  for (Block& b : blocks_)
    if (!b.taken && b.kind == kind && b.subbasin == subbasin_id) {
      // Two HYDROGRAPH blocks of subbasin 36 in a.rvt and b.rvt answer a.rvt, then b.rvt, then
      // none; without the mark every call would answer a.rvt.
      b.taken = true;
      return b.file;
    }
  return std::nullopt;
}

std::string column_station(std::string_view variable) {
  if (auto station = ObservationWeights::station_of(variable); !station.kind.empty()) return station.name;
  // Without a '[' rfind gives npos and substr keeps the whole header, so a column without a unit
  // still has a name.
  return std::string(text::trim(variable.substr(0, variable.rfind('['))));
}

// Names are compared exactly, case included, and the first row wins among equal names. They are
// tried before ids, so a subbasin actually named "ID=36" wins over the one whose id is 36.
std::optional<std::string> subbasin_of_column(const std::vector<Subbasin>& subbasins, std::string_view variable) {
  const std::string station = column_station(variable);
  if (station.empty()) return std::nullopt;
  for (const auto& s : subbasins)
    if (!s.name.empty() && s.name == station) return s.id;
  // Raven names a subbasin without a name by its id.
  if (station.starts_with("ID=")) {
    const std::string id = station.substr(3);
    for (const auto& s : subbasins)
      if (s.id == id) return id;
  }
  return std::nullopt;
}

SubbasinNames::SubbasinNames(const model_reader::Model& model)
    : subbasins_(read_subbasins(model)), observed_ids_(observed_hydrograph_ids(model)) {}

std::string SubbasinNames::pair_subbasin(std::string_view observed_variable, std::string_view simulated_variable) {
  if (auto id = subbasin_of_column(subbasins_, observed_variable)) return *id;
  if (auto id = subbasin_of_column(subbasins_, simulated_variable)) return *id;
  // With two or more observed subbasins nothing tells which one the pair belongs to, so the fixed
  // "1" is used, without a check that the table has it.
  if (observed_ids_.size() == 1) return observed_ids_.front();
  return "1";
}

json::object Gauge::to_json() const {
  json::object o;
  o["subbasin_id"] = subbasin_id;
  o["name"] = name;
  return o;
}

namespace {

// A gauge of the simulated column with that header, the `position`-th simulated one.
Gauge gauge_of(std::string_view variable, std::size_t position, const std::vector<Subbasin>& subbasins) {
  Gauge g;
  g.simulated_variable = std::string(variable);
  g.name = column_station(variable);
  // A station that matches no subbasin serves as its own id; a header with no name at all falls
  // back to the position, so the third simulated column gets "3".
  g.subbasin_id = subbasin_of_column(subbasins, variable).value_or(g.name.empty() ? std::to_string(position) : g.name);
  return g;
}

}  // namespace

std::vector<Gauge> table_gauges(const hydrograph_csv::Table& table, const std::vector<Subbasin>& subbasins,
                                const PairOverrides& overrides) {
  const auto pairs = pair_columns(table, overrides);
  std::vector<Gauge> out;
  for (const auto& c : table.columns) {
    if (c.role != Role::Simulated) continue;
    Gauge g = gauge_of(c.variable, out.size() + 1, subbasins);
    // The gauge points into the table's columns, so the table must outlive the gauges and its
    // column list must not change meanwhile.
    g.simulated = &c;
    for (const auto& p : pairs)
      if (p.simulated == &c) {
        g.observed = p.observed;
        break;
      }
    out.push_back(std::move(g));
  }
  return out;
}

std::optional<Gauge> choose_gauge(const std::vector<Gauge>& gauges, const std::vector<Subbasin>& subbasins,
                                  std::optional<std::string_view> requested) {
  // This comes before the request is looked at, so a named gauge in a table without gauges gives
  // none, not an error.
  if (gauges.empty()) return std::nullopt;
  if (requested) {
    for (const auto& g : gauges)
      if (g.subbasin_id == *requested || g.name == *requested) return g;
    throw AppError::bad_request(
        fmt::format("This model has no gauge at subbasin {}: its hydrographs have the gauges {}.", *requested,
                    text::join(gauges, ", ", &Gauge::subbasin_id)));
  }
  // A gauge whose id is not among the subbasin rows cannot count as an outlet. Where several
  // gauges are outlets, the first in table order is taken.
  for (const auto& g : gauges) {
    const auto s = std::find_if(subbasins.begin(), subbasins.end(), [&](const Subbasin& x) { return x.id == g.subbasin_id; });
    if (s != subbasins.end() && is_outlet(*s, subbasins)) return g;
  }
  return gauges.front();
}

std::optional<std::string> requested_gauge(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto trimmed = text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tolvane::results
