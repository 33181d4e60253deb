#include "services/scenarios/scenario.hpp"

#include "core/app_error.hpp"
#include "core/body_shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace tolvane::scenarios {

namespace {

const body::Type& record_shape() {
  using namespace body;
  static const Type shape = record("Scenario", {
                                                   required("id", string()),
                                                   required("name", string()),
                                                   defaulted("description", optional(string())),
                                                   required("scenario_type", string()),
                                                   required("parameters", any()),
                                                   required("base_project_id", string()),
                                                   required("created_at", string()),
                                                   required("updated_at", string()),
                                                   required("status", string()),
                                                   defaulted("last_output_path", optional(string())),
                                                   defaulted("last_run_status", optional(string())),
                                                   defaulted("last_run_at", optional(string())),
                                                   defaulted("last_run_summary", optional(string())),
                                                   defaulted("last_error", optional(string())),
                                                   defaulted("ensemble_group", optional(string())),
                                                   defaulted("last_run_inputs", array_of(string()), json::array{}),
                                               });
  return shape;
}

[[noreturn]] void corrupt(std::string_view reason) { throw AppError::internal(fmt::format("Corrupt scenario: {}", reason)); }

std::string text_of(const json::object& o, std::string_view key) { return std::string(o.at(key).get_string()); }

timefmt::TimePoint date_time(const json::object& o, std::string_view key) {
  const auto text = text_of(o, key);
  auto tp = timefmt::parse(text);
  if (!tp) corrupt(fmt::format("invalid date-time `{}` in {}", text, key));
  return *tp;
}

json::value text_or_null(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

// The record's keys, with the parameters given apart so that a record about to be dropped
// hands its own over instead of a copy.
json::object record_object(const Scenario& s, json::value parameters) {
  json::object o;
  o.reserve(18);
  o["id"] = s.id;
  o["name"] = s.name;
  o["description"] = text_or_null(s.description);
  o["scenario_type"] = s.scenario_type;
  o["parameters"] = std::move(parameters);
  o["base_project_id"] = s.base_project_id;
  o["created_at"] = utc_text(s.created_at);
  o["updated_at"] = utc_text(s.updated_at);
  o["status"] = s.status;
  o["last_output_path"] = text_or_null(s.last_output_path);
  o["last_run_status"] = text_or_null(s.last_run_status);
  o["last_run_at"] = s.last_run_at ? json::value(utc_text(*s.last_run_at)) : json::value(nullptr);
  o["last_run_summary"] = text_or_null(s.last_run_summary);
  o["last_error"] = text_or_null(s.last_error);
  o["ensemble_group"] = text_or_null(s.ensemble_group);
  json::array inputs;
  inputs.reserve(s.last_run_inputs.size());
  for (const auto& f : s.last_run_inputs) inputs.emplace_back(f);
  o["last_run_inputs"] = std::move(inputs);
  return o;
}

void add_members(json::object& o, const std::vector<std::string>& member_ids) {
  json::array ids;
  ids.reserve(member_ids.size());
  for (const auto& id : member_ids) ids.emplace_back(id);
  o["ensemble_member_ids"] = std::move(ids);
  o["ensemble_member_count"] = static_cast<std::uint64_t>(std::max<std::size_t>(member_ids.size(), 1));
}

}  // namespace

std::string utc_text(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z, timefmt::Fraction::Auto); }

json::object to_json(const Scenario& s) { return record_object(s, s.parameters); }

Scenario parse(std::string_view text) {
  auto result = body::read_json(text, record_shape());
  if (const auto* err = std::get_if<body::Error>(&result)) corrupt(err->display());
  auto& o = std::get<json::value>(result).as_object();
  Scenario s;
  s.id = text_of(o, "id");
  s.name = text_of(o, "name");
  s.description = json::get_string(o, "description");
  s.scenario_type = text_of(o, "scenario_type");
  s.parameters = std::move(o.at("parameters"));
  s.base_project_id = text_of(o, "base_project_id");
  s.created_at = date_time(o, "created_at");
  s.updated_at = date_time(o, "updated_at");
  s.status = text_of(o, "status");
  s.last_output_path = json::get_string(o, "last_output_path");
  s.last_run_status = json::get_string(o, "last_run_status");
  if (o.contains("last_run_at")) s.last_run_at = date_time(o, "last_run_at");
  s.last_run_summary = json::get_string(o, "last_run_summary");
  s.last_error = json::get_string(o, "last_error");
  s.ensemble_group = json::get_string(o, "ensemble_group");
  for (const auto& f : o.at("last_run_inputs").get_array()) s.last_run_inputs.emplace_back(f.get_string());
  return s;
}

json::object scenario_response(const Scenario& s, const std::vector<std::string>& member_ids) {
  json::object o = record_object(s, s.parameters);
  add_members(o, member_ids);
  return o;
}

json::object scenario_response(const Scenario& s) { return scenario_response(s, {s.id}); }

json::object scenario_response(Scenario&& s) {
  json::object o = record_object(s, std::move(s.parameters));
  add_members(o, {s.id});
  return o;
}

namespace {

const body::Shape<ScenarioCreate>& scenario_create_shape() {
  using namespace body;
  static const Shape<ScenarioCreate> shape("ScenarioCreate",
                                           {
                                               member("name", &ScenarioCreate::name),
                                               member_or("description", &ScenarioCreate::description),
                                               member("scenario_type", &ScenarioCreate::scenario_type),
                                               member_or("parameters", &ScenarioCreate::parameters, json::value(nullptr)),
                                               member("base_project_id", &ScenarioCreate::base_project_id),
                                           });
  return shape;
}

const body::Shape<ScenarioUpdate>& scenario_update_shape() {
  using namespace body;
  static const Shape<ScenarioUpdate> shape("ScenarioUpdate",
                                           {
                                               member_or("name", &ScenarioUpdate::name),
                                               member_or("description", &ScenarioUpdate::description),
                                               member_or("parameters", &ScenarioUpdate::parameters, json::value(nullptr)),
                                           });
  return shape;
}

const body::Shape<ScenarioCombine>& scenario_combine_shape() {
  using namespace body;
  static const Shape<ScenarioCombine> shape("ScenarioCombine",
                                            {
                                                member("name", &ScenarioCombine::name),
                                                member_or("description", &ScenarioCombine::description),
                                                member("scenario_ids", &ScenarioCombine::scenario_ids),
                                            });
  return shape;
}

}  // namespace

const body::Type& ScenarioCreate::shape() { return scenario_create_shape().type(); }
ScenarioCreate ScenarioCreate::from_json(const json::value& v) { return scenario_create_shape().read(v); }

const body::Type& ScenarioUpdate::shape() { return scenario_update_shape().type(); }
ScenarioUpdate ScenarioUpdate::from_json(const json::value& v) { return scenario_update_shape().read(v); }

const body::Type& ScenarioCombine::shape() { return scenario_combine_shape().type(); }
ScenarioCombine ScenarioCombine::from_json(const json::value& v) { return scenario_combine_shape().read(v); }

}  // namespace tolvane::scenarios
