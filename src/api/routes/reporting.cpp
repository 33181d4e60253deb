// Report routes: the report types, the preview and generation of a report, the report
// folder (list, download, delete) and the quick run summaries written into a project's
// output folder.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "services/report_documents/report_types.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/settings/settings_store.hpp"
#include "services/reporting/assembly.hpp"
#include "services/reporting/quick_reports.hpp"
#include "services/reporting/report_folder.hpp"

#include <boost/json/parse.hpp>

namespace tolvane::api::routes {

namespace {

using report_documents::PreviewRequest;
using report_documents::ReportListQuery;
using report_documents::ReportRequest;

// A gauge given inside the options counts as one given beside them; the one beside them
// goes first.
template <typename Body>
Body read_report_body(const Request& req) {
  const auto& shape = body::shape_of<Body>();
  Body request = shape.read(json_body(req, shape.type()));
  if (request.options.gauge) return request;
  // The shape keeps only the members it declares: the body is read again as it came.
  const boost::json::value value = boost::json::parse(req.body);
  const auto* options = value.is_object() ? value.as_object().if_contains("options") : nullptr;
  const auto* gauge = options && options->is_object() ? options->as_object().if_contains("gauge") : nullptr;
  if (!gauge || gauge->is_null()) return request;
  if (gauge->is_string()) request.options.gauge = std::string(gauge->as_string());
  else if (gauge->is_int64()) request.options.gauge = std::to_string(gauge->as_int64());
  else if (gauge->is_uint64()) request.options.gauge = std::to_string(gauge->as_uint64());
  else throw AppError::bad_request("The gauge in the options must be a subbasin id, such as \"36\".");
  return request;
}

// What a report reads: the project store and the hubs whose work it shows.
reporting::SectionInputs section_inputs(const AppState& state) {
  reporting::SectionInputs inputs{*state.projects, state.execution.get(), state.calibration.get(), state.scenarios.get()};
  if (state.settings) {
    const json::value preferences = state.settings->preferences();
    const auto* formats = preferences.is_object() ? preferences.as_object().if_contains("data_formats") : nullptr;
    const auto* date = formats && formats->is_object() ? formats->as_object().if_contains("date_format") : nullptr;
    if (date && date->is_string() && report_documents::known_date_format(date->as_string()))
      inputs.date_format = std::string(date->as_string());
  }
  return inputs;
}

Response reporting_templates(const AppState&, Request&) { return Response::json(reporting::templates()); }

Response reporting_preview(const AppState& state, Request& req) {
  return Response::json(reporting::preview(section_inputs(state), read_report_body<PreviewRequest>(req)));
}

Response reporting_generate(const AppState& state, Request& req) {
  return Response::json(reporting::generate(section_inputs(state), read_report_body<ReportRequest>(req)));
}

Response reporting_list(const AppState& state, Request& req) {
  const auto query = query_as<ReportListQuery>(req);
  return Response::json(reporting::list(*state.projects, query.project_id));
}

Response reporting_download(const AppState& state, Request& req) {
  const auto report = reporting::find(*state.projects, req.param(0));
  Response res = Response::bytes(std::string(reporting::content_type(report.format)), files::read_file(report.path));
  res.headers.emplace_back("Content-Disposition", reporting::content_disposition(req.param(0)));
  return res;
}

Response reporting_delete(const AppState& state, Request& req) {
  return Response::json(reporting::delete_report(*state.projects, req.param(0)));
}

Response report_text(const AppState& state, Request& req) {
  return Response::json(reporting::generate_text_report(*state.projects, state.execution.get(), req.param(0)));
}

Response report_markdown(const AppState& state, Request& req) {
  return Response::json(reporting::generate_markdown_report(*state.projects, state.execution.get(), req.param(0)));
}

}  // namespace

// A preview, a generation and the summaries read every section's files and score the run
// (and a generation writes the report): on the analyses' own pool, so that reports made
// in a loop leave the blocking pool to light requests. The list's look at every report
// of every project, the download's read and the delete's removal go off the connection
// threads too, on the blocking pool.
void add_reporting_routes(Router& r) {
  r.get("/api/reporting/templates", reporting_templates, Exec::Inline);
  r.post("/api/reporting/preview", reporting_preview, Exec::Analysis);
  r.post("/api/reporting/generate", reporting_generate, Exec::Analysis);
  r.get("/api/reporting/list", reporting_list, Exec::Blocking);
  r.get("/api/reporting/download/{filename}", reporting_download, Exec::Blocking);
  r.del("/api/reporting/delete/{filename}", reporting_delete, Exec::Blocking);
  r.post("/api/reporting/{project_id}/text", report_text, Exec::Analysis);
  r.post("/api/reporting/{project_id}/markdown", report_markdown, Exec::Analysis);
}

}  // namespace tolvane::api::routes
