/*
 * Builds the API's route table by passing one Router by reference through the registration
 * functions in turn and returning it.
 */
#include "api/routes/route_table.hpp"

#include "api/routes/project_data/router.hpp"

namespace tolvane::api::routes {

Router router() {
  Router r;
  add_service_routes(r);
  add_projects_routes(r);
  add_output_options_routes(r);
  add_models_routes(r);
  add_templates_routes(r);
  add_settings_routes(r);
  add_execution_routes(r);
  add_statistics_routes(r);
  add_uncertainty_routes(r);
  add_results_routes(r);
  add_results_analyses_routes(r);
  add_diagnostics_routes(r);
  add_calibration_routes(r);
  // Also brings in the scenario change, analysis and batch routes; calling those here too would
  // register them twice.
  add_scenarios_routes(r);
  project_data::add_routes(r);
  add_reporting_routes(r);
  return r;
}

}  // namespace tolvane::api::routes
