// Source detection and normalisation of an upload: the profile is detected, then the
// table is normalised as the detected kind and as each kind a user may force. A text the
// import refuses fails with the program's own error; a dataset it gives holds series in
// ascending time with finite values, and its summary is sent as JSON that reads back.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/normalize.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace pipeline = tolvane::data_pipeline;

void check_dataset(const pipeline::Dataset& dataset) {
  for (const auto& series : dataset.series) {
    for (std::size_t i = 0; i < series.points.size(); ++i) {
      const auto& p = series.points[i];
      if (p.value && !std::isfinite(*p.value)) std::abort();
      if (i > 0 && !(series.points[i - 1].time < p.time)) std::abort();
    }
  }
  (void)tolvane::json::parse(tolvane::json::write_compact(dataset.to_json()));
}

void normalize_as(std::string_view bytes, std::optional<std::string> kind, const char* time_col, const char* value_col) {
  pipeline::ImportOptions options{.source_kind = std::move(kind)};
  options.timestamp_col = time_col;
  options.value_col = value_col;
  try {
    auto result = pipeline::normalize(bytes, "upload.csv", options);
    check_dataset(result.dataset);
  } catch (const tolvane::AppError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Workbooks have targets of their own.
  if (bytes.starts_with("PK") || bytes.starts_with("\xD0\xCF\x11\xE0")) return 0;
  try {
    (void)tolvane::json::write_compact(pipeline::detect_profile(bytes, "upload.csv", {}));
  } catch (const tolvane::AppError&) {
    return 0;
  }
  normalize_as(bytes, std::nullopt, "timestamp", "value");
  normalize_as(bytes, "generic_csv", "Date", "Value");
  normalize_as(bytes, "eccc_station", "timestamp", "value");
  normalize_as(bytes, "wsc_historical", "timestamp", "value");
  return 0;
}
