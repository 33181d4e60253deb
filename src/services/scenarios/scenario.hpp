#pragma once
// The scenario record as kept in scenarios/<id>/scenario.json under its project's state
// folder, its reader, its JSON form and the answer form the scenario routes give.
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::scenarios {

struct Scenario {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string scenario_type;
  json::value parameters;  // the normal form; an object in everything the program writes
  std::string base_project_id;
  timefmt::TimePoint created_at{};
  timefmt::TimePoint updated_at{};
  std::string status = "draft";
  std::optional<std::string> last_output_path;
  std::optional<std::string> last_run_status;
  std::optional<timefmt::TimePoint> last_run_at;
  std::optional<std::string> last_run_summary;
  std::optional<std::string> last_error;
  std::optional<std::string> ensemble_group;  // shared by the members of one group
  std::vector<std::string> last_run_inputs;
  // The fingerprint of the model files the last complete run was made on (model_files_digest).
  std::optional<std::string> last_run_model_files;
};

// The body of scenario creation.
struct ScenarioCreate {
  std::string name;
  std::optional<std::string> description;
  std::string scenario_type;
  json::value parameters;  // null when the request has none
  std::string base_project_id;
};
const body::Shape<ScenarioCreate>& body_shape(std::type_identity<ScenarioCreate>);

// The body of an update: each key absent or null keeps what is stored.
struct ScenarioUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  json::value parameters;  // null: keep
};
const body::Shape<ScenarioUpdate>& body_shape(std::type_identity<ScenarioUpdate>);

// The body of combining scenarios.
struct ScenarioCombine {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> scenario_ids;
};
const body::Shape<ScenarioCombine>& body_shape(std::type_identity<ScenarioCombine>);

inline constexpr std::string_view kRecordFile = "scenario.json";
// The last error of a scenario whose run the program's closing cut short.
inline constexpr std::string_view kRunInterrupted =
    "The app closed while this scenario ran, so the run was cancelled. Run it again from Batch.";
// The error of a batch's job that the program's closing stopped or kept from starting.
inline constexpr std::string_view kJobInterrupted =
    "The app closed while this batch ran, so this scenario's run was stopped. Run the batch again.";
inline constexpr std::string_view kDraft = "draft";

// A time as the records write it: UTC with "Z" and the fewest fraction digits.
std::string utc_text(timefmt::TimePoint tp);
// The sixteen keys in their fixed order; absent values as null; times in UTC with "Z".
json::object to_json(const Scenario& s);
// Reads a record; throws AppError Internal "Corrupt scenario: {}" with the reader's
// message ("missing field `status` at line 12 column 1").
Scenario parse(std::string_view text);
// The record's keys, then "ensemble_member_ids" and "ensemble_member_count" (at least 1).
json::object scenario_response(const Scenario& s, const std::vector<std::string>& member_ids);
// The answer form of a scenario on its own; the second takes the record's values over.
json::object scenario_response(const Scenario& s);
json::object scenario_response(Scenario&& s);

}  // namespace tolvane::scenarios
