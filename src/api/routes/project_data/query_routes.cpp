// The read-only routes over what a project already stores: the catalogue, the file list,
// the period alignment and readiness summary, the provenance records, and the preview,
// series and quality figures of one stored file.
#include "api/routes/project_data/names.hpp"
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/series_columns.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/data_pipeline/alignment.hpp"
#include "services/data_pipeline/catalog.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"
#include "services/tabular/upload.hpp"

#include <algorithm>

namespace tolvane::api::project_data {

namespace {

constexpr std::uint64_t kDefaultPreviewRows = 10;
constexpr std::uint64_t kMaxPreviewRows = 100;

const body::Type& preview_query() {
  static const body::Type shape = body::record(
      "PreviewQuery", {body::required("file_name", body::string()), body::defaulted("rows", body::optional(body::u64()))});
  return shape;
}

const body::Type& series_query() {
  static const body::Type shape = body::record("SeriesQuery", with_series_columns({body::required("file_name", body::string())}));
  return shape;
}

struct StoredFileQuery {
  std::string file_name;
  data_quality::SeriesColumns columns;
};

StoredFileQuery read_series_query(const Request& req) {
  json::value q = query_params(req, series_query());
  check_names(q.as_object(), {"file_name"});
  return {std::string(q.at("file_name").as_string()), series_columns(q.as_object())};
}

// A route over the whole project, answering what its service returns.
template <json::object (*Service)(const ProjectStore&, std::string_view)>
Response project_level(const AppState& state, Request& req) {
  return Response::json(Service(*state.projects, req.param(0)));
}

Response preview(const AppState& state, Request& req) {
  json::value q = query_params(req, preview_query());
  const auto& o = q.as_object();
  check_names(o, {"file_name"});
  std::uint64_t rows = o.contains("rows") ? o.at("rows").to_number<std::uint64_t>() : kDefaultPreviewRows;
  rows = std::clamp<std::uint64_t>(rows, 1, kMaxPreviewRows);
  auto file = data_pipeline::find_data_file(*state.projects, req.param(0), o.at("file_name").as_string());
  return Response::json(tabular::read_path(file).sample_rows(static_cast<std::size_t>(rows)));
}

Response timeseries(const AppState& state, Request& req) {
  StoredFileQuery q = read_series_query(req);
  return Response::json(data_quality::timeseries(*state.projects, req.param(0), q.file_name, q.columns));
}

Response quality_metrics(const AppState& state, Request& req) {
  StoredFileQuery q = read_series_query(req);
  return Response::json(data_quality::quality_metrics(*state.projects, req.param(0), q.file_name, q.columns));
}

}  // namespace

void add_query_routes(Router& r) {
  r.get(path("/catalog"), project_level<data_pipeline::catalog>);
  r.get(path("/files"), project_level<data_pipeline::list_data_files>);
  r.get(path("/period-alignment"), project_level<data_pipeline::period_alignment>);
  r.get(path("/raven-readiness"), project_level<data_pipeline::raven_readiness>);
  r.get(path("/provenance"), project_level<data_pipeline::provenance>);
  r.get(path("/preview"), preview, Exec::Blocking);
  r.get(path("/timeseries"), timeseries, Exec::Blocking);
  r.get(path("/quality/metrics"), quality_metrics, Exec::Blocking);
}

}  // namespace tolvane::api::project_data
