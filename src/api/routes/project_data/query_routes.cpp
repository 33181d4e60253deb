// The read-only routes over what a project already stores: the catalogue, the file list,
// the period alignment and readiness summary, the provenance records, and the preview,
// series and quality figures of one stored file.
#include "api/routes/project_data/names.hpp"
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/series_columns.hpp"
#include "app_state.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/data_pipeline/alignment.hpp"
#include "services/data_pipeline/catalog.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"
#include "services/tabular/upload.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes::project_data {

namespace {

// Answers GET requests about the data a project already holds. Routes that need only the project
// id share the project_level template, instantiated with the service function to call. Routes on
// one stored file read a typed query first and check its file name before any service sees it. No
// handler here takes the write lock.
constexpr std::uint64_t kDefaultPreviewRows = 10;
constexpr std::uint64_t kMaxPreviewRows = 100;

// rows stays optional so that an absent count can be told from a count of 0; preview treats the
// two differently.
struct PreviewQuery {
  std::string file_name;
  std::optional<std::uint64_t> rows;
};

const body::Shape<PreviewQuery>& body_shape(std::type_identity<PreviewQuery>) {
  static const body::Shape<PreviewQuery> shape(
      "PreviewQuery", {body::member("file_name", &PreviewQuery::file_name), body::member_or("rows", &PreviewQuery::rows)});
  return shape;
}

struct SeriesQuery {
  std::string file_name;
  data_quality::SeriesColumns columns;
};

const body::Shape<SeriesQuery>& body_shape(std::type_identity<SeriesQuery>) {
  static const body::Shape<SeriesQuery> shape(
      "SeriesQuery", with_series_columns<SeriesQuery>({body::member("file_name", &SeriesQuery::file_name)},
                                                      &SeriesQuery::columns));
  return shape;
}

// Shared by timeseries and quality_metrics, so neither can reach its service with an unchecked
// file name.
SeriesQuery read_series_query(const Request& req) {
  auto q = query_as<SeriesQuery>(req);
  check_name(q.file_name);
  return q;
}

// A route over the whole project, answering what its service returns.
template <json::object (*Service)(const project_store::ProjectStore&, std::string_view)>
Response project_level(const AppState& state, Request& req) {
  // Service is a template argument, not a captured value, so each instantiation is a plain
  // function with the handler's signature.
  return Response::json(Service(*state.projects, req.param(0)));
}

Response preview(const AppState& state, Request& req) {
  const auto q = query_as<PreviewQuery>(req);
  check_name(q.file_name);
  // An absent count gives 10, 0 is raised to 1 and 500 is lowered to 100. The result is at most
  // 100, so the cast to size_t below loses nothing.
  const std::uint64_t rows = std::clamp<std::uint64_t>(q.rows.value_or(kDefaultPreviewRows), 1, kMaxPreviewRows);
  auto file = data_pipeline::find_data_file(*state.projects, req.param(0), q.file_name);
  // The row count goes to sample_rows alone; the table reader is not told of it, so it bounds the
  // answer and not the reading.
  return Response::json(data_pipeline::read_data_table(file).sample_rows(static_cast<std::size_t>(rows)));
}

Response timeseries(const AppState& state, Request& req) {
  const SeriesQuery q = read_series_query(req);
  return Response::json(data_quality::timeseries(*state.projects, req.param(0), q.file_name, q.columns));
}

Response quality_metrics(const AppState& state, Request& req) {
  const SeriesQuery q = read_series_query(req);
  return Response::json(data_quality::quality_metrics(*state.projects, req.param(0), q.file_name, q.columns));
}

}  // namespace

void add_query_routes(Router& r) {
  r.get(path("/catalog"), project_level<data_pipeline::catalog>);
  r.get(path("/files"), project_level<data_pipeline::list_data_files>);
  r.get(path("/period-alignment"), project_level<data_pipeline::period_alignment>);
  r.get(path("/raven-readiness"), project_level<data_pipeline::raven_readiness>);
  r.get(path("/provenance"), project_level<data_pipeline::provenance>);
  // The routes that read one stored file ask for the blocking pool; the project-wide ones above
  // keep the router's default.
  r.get(path("/preview"), preview, Exec::Blocking);
  r.get(path("/timeseries"), timeseries, Exec::Blocking);
  r.get(path("/quality/metrics"), quality_metrics, Exec::Blocking);
}

}  // namespace tolvane::api::routes::project_data
