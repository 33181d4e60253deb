#pragma once
// One upload into a Dataset: detect the kind of source, read the table, normalise it by
// its kind, and turn sub-daily series into daily ones.
#include "core/json.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data_pipeline {

struct Normalized {
  // The source profile of detection, for the caller to show.
  json::value profile;
  Dataset dataset;
};

// Throws AppError: the reader's and the normalisers' errors, and BadRequest "Unknown
// source kind {}" for a forced kind that is none of the five.
Normalized normalize(std::string_view bytes, std::string_view filename, const ImportOptions& options);
// normalize of the `size` bytes from `begin` on in `buffer`, which is taken as the
// table's text where the bytes need no decoding (a large upload is then not copied).
Normalized normalize(std::string&& buffer, std::size_t begin, std::size_t size, std::string_view filename,
                     const ImportOptions& options);

// One series from one time-stamp column and one value column, named from the options'
// semantic type and temperature role; `source_kind` is "generic_csv" or "reanalysis_grid".
Dataset normalize_generic(const tabular::Table& table, std::string_view filename, const ImportOptions& options,
                          std::string_view source_kind);
// The same with the keys of the table's headers (tabular::normalize_cols) already made.
Dataset normalize_generic(const tabular::Table& table, const std::vector<std::string>& keys, std::string_view filename,
                          const ImportOptions& options, std::string_view source_kind);

// Replaces every series by daily points when any step between neighbouring points of any
// series is shorter than 23 hours (and not zero: a repeated time stamp); returns whether it did.
bool aggregate_sub_daily(Dataset& dataset);

}  // namespace tolvane::data_pipeline
