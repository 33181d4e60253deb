#pragma once
// Hydrometric exports (a date column, one column of daily flow or water level, often the
// station number and name) into one observed series.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/table.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// Whether the normalised header names are those of the real-time export: "ID", "Date" and
// a discharge or water level column ("Discharge / Débit (cms)", "Water Level / Niveau
// d'eau (m)").
bool is_wsc_real_time(const std::vector<std::string>& normalised_names);

// One "HYDROGRAPH" (m3/s) or "STAGE" (m) observation series. Reads the options'
// `timestamp_col` and `value_col`. Throws AppError (BadRequest) when there is no
// time-stamp column, no flow or level column, or rows of several parameters. A real-time
// export without a chosen value column gives its discharge as HYDROGRAPH and its water
// level as STAGE, each when it has values; its time stamps are read in their offset's own
// clock time, so the daily means are days of that time.
Dataset normalize_wsc(const tabular::Table& table, std::string_view file_name, const ImportOptions& options);
// The same with the keys of the table's headers (tabular::normalize_cols) already made.
Dataset normalize_wsc(const tabular::Table& table, const std::vector<std::string>& keys, std::string_view file_name,
                      const ImportOptions& options);

}  // namespace tolvane::data_pipeline
