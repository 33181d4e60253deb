#pragma once
#include "api/router.hpp"

namespace tolvane::api::routes {

// The route table of the local API: every family registered in order.
Router router();

// One registration function per family, each in its own file.
void add_service_routes(Router& r);
void add_projects_routes(Router& r);
void add_output_options_routes(Router& r);
void add_models_routes(Router& r);
void add_templates_routes(Router& r);
void add_settings_routes(Router& r);
void add_execution_routes(Router& r);
void add_statistics_routes(Router& r);
void add_uncertainty_routes(Router& r);
void add_results_routes(Router& r);
void add_results_analyses_routes(Router& r);
void add_diagnostics_routes(Router& r);
void add_calibration_routes(Router& r);
void add_scenarios_routes(Router& r);
// Update, duplicate, combine, delete and replacement files; called by add_scenarios_routes.
void add_scenario_change_routes(Router& r);
// Comparison, stress-test results and ensemble spread; called by add_scenarios_routes.
void add_scenario_analysis_routes(Router& r);
// Batch create, list, read and cancel; called by add_scenarios_routes.
void add_scenario_batch_routes(Router& r);
// The project data routes are project_data::add_routes (project_data/router.hpp).
void add_reporting_routes(Router& r);

}  // namespace tolvane::api::routes
