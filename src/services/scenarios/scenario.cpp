/*
 * Turns scenario records into JSON and back, and sets out how the request bodies for creating,
 * updating and combining scenarios are read. Writing goes through record_object, which to_json
 * uses as it is and the scenario_response forms extend with the ensemble members. Reading goes
 * through parse, which checks the text against record_shape and turns a refusal into an internal
 * error. The two sides must agree: a key added to record_object needs its member in record_shape,
 * or its saved value does not come back.
 */
#include "services/scenarios/scenario.hpp"

#include "core/app_error.hpp"
#include "core/body_shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace tolvane::scenarios {

namespace {

// A stamp as the program writes it (RFC 3339).
const body::Shape<Scenario>& record_shape() {
  using namespace body;
  // Built on the first call and shared by the later ones. A key given with member must be in the
  // stored record, while one given with member_or may be missing, so a new field needs member_or
  // for records already on disk to stay readable.
  static const Shape<Scenario> shape(
      "Scenario", {
                      member("id", &Scenario::id),
                      member("name", &Scenario::name),
                      member_or("description", &Scenario::description),
                      member("scenario_type", &Scenario::scenario_type),
                      member("parameters", &Scenario::parameters),
                      member("base_project_id", &Scenario::base_project_id),
                      member_by<body::DateTime>("created_at", &Scenario::created_at),
                      member_by<body::DateTime>("updated_at", &Scenario::updated_at),
                      member("status", &Scenario::status),
                      member_or("last_output_path", &Scenario::last_output_path),
                      member_or("last_run_status", &Scenario::last_run_status),
                      member_by_or<Nullable<DateTime>>("last_run_at", &Scenario::last_run_at),
                      member_or("last_run_summary", &Scenario::last_run_summary),
                      member_or("last_error", &Scenario::last_error),
                      member_or("ensemble_group", &Scenario::ensemble_group),
                      member_or("last_run_inputs", &Scenario::last_run_inputs, json::array{}),
                      member_or("last_run_model_files", &Scenario::last_run_model_files),
                  });
  return shape;
}

// Being noreturn, it lets parse end in a call to it without returning a Scenario.
[[noreturn]] void corrupt(std::string_view reason) { throw AppError::internal(fmt::format("Corrupt scenario: {}", reason)); }

// The record's keys, with the parameters given apart so that a record about to be dropped
// hands its own over instead of a copy.
json::object record_object(const Scenario& s, json::value parameters) {
  json::object o;
  o.reserve(18);
  o["id"] = s.id;
  o["name"] = s.name;
  o["description"] = json::text_or_null(s.description);
  o["scenario_type"] = s.scenario_type;
  // Taken from the argument and not from s, whose own parameters are already moved out when the
  // rvalue scenario_response calls this.
  o["parameters"] = std::move(parameters);
  o["base_project_id"] = s.base_project_id;
  o["created_at"] = utc_text(s.created_at);
  o["updated_at"] = utc_text(s.updated_at);
  o["status"] = s.status;
  o["last_output_path"] = json::text_or_null(s.last_output_path);
  o["last_run_status"] = json::text_or_null(s.last_run_status);
  // Both branches are json::value, so a scenario without a run time gets a JSON null instead of
  // nullptr being converted to a string.
  o["last_run_at"] = s.last_run_at ? json::value(utc_text(*s.last_run_at)) : json::value(nullptr);
  o["last_run_summary"] = json::text_or_null(s.last_run_summary);
  o["last_error"] = json::text_or_null(s.last_error);
  o["ensemble_group"] = json::text_or_null(s.ensemble_group);
  json::array inputs;
  inputs.reserve(s.last_run_inputs.size());
  for (const auto& f : s.last_run_inputs) inputs.emplace_back(f);
  o["last_run_inputs"] = std::move(inputs);
  o["last_run_model_files"] = json::text_or_null(s.last_run_model_files);
  return o;
}

void add_members(json::object& o, const std::vector<std::string>& member_ids) {
  json::array ids;
  ids.reserve(member_ids.size());
  for (const auto& id : member_ids) ids.emplace_back(id);
  o["ensemble_member_ids"] = std::move(ids);
  // The count never falls below 1: an empty list gives an empty id array with count 1, and three
  // ids give 3.
  o["ensemble_member_count"] = static_cast<std::uint64_t>(std::max<std::size_t>(member_ids.size(), 1));
}

}  // namespace

std::string utc_text(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z, timefmt::Fraction::Auto); }

json::object to_json(const Scenario& s) { return record_object(s, s.parameters); }

Scenario parse(std::string_view text) {
  // The text first becomes a JSON value checked against the shape's type, then the Scenario is
  // filled from that value. The first step refuses by returning an Error, the second by throwing
  // Unreadable; both end in corrupt, so callers meet one kind of failure.
  auto result = body::read_json(text, record_shape().type());
  if (const auto* err = std::get_if<body::Error>(&result)) corrupt(err->display());
  try {
    return record_shape().read(std::get<json::value>(result));
  } catch (const body::Unreadable& refused) {
    corrupt(fmt::format("{} in {}", refused.what(), refused.key()));
  }
}

// Copies the parameters, so s stays whole. The ids are written in the order given, without a check
// that s.id is among them.
json::object scenario_response(const Scenario& s, const std::vector<std::string>& member_ids) {
  json::object o = record_object(s, s.parameters);
  add_members(o, member_ids);
  return o;
}

json::object scenario_response(const Scenario& s) { return scenario_response(s, {s.id}); }

// Moves out only the parameters, so s.id is still there for add_members. A caller saves the record
// before this, as upload_file and remove_file do, because s has lost its parameters afterwards.
json::object scenario_response(Scenario&& s) {
  json::object o = record_object(s, std::move(s.parameters));
  add_members(o, {s.id});
  return o;
}

// The type_identity argument carries no data and only selects the overload for the body type.
const body::Shape<ScenarioCreate>& body_shape(std::type_identity<ScenarioCreate>) {
  using namespace body;
  static const Shape<ScenarioCreate> shape("ScenarioCreate",
                                           {
                                               member("name", &ScenarioCreate::name),
                                               member_or("description", &ScenarioCreate::description),
                                               member("scenario_type", &ScenarioCreate::scenario_type),
                                               member_or("parameters", &ScenarioCreate::parameters, json::value(nullptr)),
                                               member("base_project_id", &ScenarioCreate::base_project_id),
                                           },
                                           Forms::ObjectOrArray, UnknownKeys::Refuse);
  return shape;
}

// No key is required: a body with only a description leaves name empty and parameters null, and
// both then keep what is stored.
const body::Shape<ScenarioUpdate>& body_shape(std::type_identity<ScenarioUpdate>) {
  using namespace body;
  static const Shape<ScenarioUpdate> shape("ScenarioUpdate",
                                           {
                                               member_or("name", &ScenarioUpdate::name),
                                               member_or("description", &ScenarioUpdate::description),
                                               member_or("parameters", &ScenarioUpdate::parameters, json::value(nullptr)),
                                           },
                                           Forms::ObjectOrArray, UnknownKeys::Refuse);
  return shape;
}

// Only the description may be left out. The shape sets no least number of ids, so an empty list is
// not refused by anything stated here.
const body::Shape<ScenarioCombine>& body_shape(std::type_identity<ScenarioCombine>) {
  using namespace body;
  static const Shape<ScenarioCombine> shape("ScenarioCombine",
                                            {
                                                member("name", &ScenarioCombine::name),
                                                member_or("description", &ScenarioCombine::description),
                                                member("scenario_ids", &ScenarioCombine::scenario_ids),
                                            },
                                            Forms::ObjectOrArray, UnknownKeys::Refuse);
  return shape;
}

}  // namespace tolvane::scenarios
