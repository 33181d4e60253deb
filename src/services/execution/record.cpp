#include "services/execution/record.hpp"

#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/text.hpp"

#include <array>

namespace tolvane::execution {

namespace {

constexpr std::array<std::string_view, 7> kStatusNames{"pending",   "queued", "running",  "paused",
                                                       "completed", "failed", "cancelled"};

json::value optional_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::value optional_time(const std::optional<timefmt::TimePoint>& tp) {
  return tp ? json::value(format_time(*tp)) : json::value(nullptr);
}

const body::Type& history_shape() {
  static const body::Type shape = [] {
    using namespace body;
    std::vector<std::string> statuses(kStatusNames.begin(), kStatusNames.end());
    auto parameter = record("ParameterSnapshot", {required("key", string()), required("name", string()),
                                                  defaulted("class_name", optional(string())),
                                                  required("value", f64())});
    auto execution = record(
        "ExecutionRecord",
        {required("execution_id", string()), required("project_id", string()), required("status", one_of(statuses)),
         required("created_at", string()), defaulted("started_at", optional(string())),
         defaulted("completed_at", optional(string())), required("progress", f64()),
         defaulted("message", optional(string())), defaulted("error", optional(string())),
         defaulted("phase", optional(string())), defaulted("diagnostics_warnings", optional(array_of(string()))),
         defaulted("metrics", any_object(), json::value(json::object{})),
         defaulted("parameters", array_of(parameter), json::value(json::array{}))});
    return array_of(execution);
  }();
  return shape;
}

timefmt::TimePoint read_time(const json::value& v) {
  auto tp = timefmt::parse(v.as_string());
  if (!tp) throw AppError::json("invalid date-time `" + std::string(v.as_string()) + "`");
  return *tp;
}

std::optional<timefmt::TimePoint> read_optional_time(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  if (!v || v->is_null()) return std::nullopt;
  return read_time(*v);
}

std::optional<std::string> read_optional_text(const json::object& o, std::string_view key) {
  return json::get_string(o, key);
}

ParameterSnapshot read_parameter(const json::object& o) {
  ParameterSnapshot p;
  p.key = o.at("key").as_string();
  p.name = o.at("name").as_string();
  p.class_name = read_optional_text(o, "class_name");
  p.value = o.at("value").as_double();
  return p;
}

ExecutionRecord read_record(const json::object& o) {
  ExecutionRecord r;
  r.execution_id = o.at("execution_id").as_string();
  r.project_id = o.at("project_id").as_string();
  r.status = *parse_status(o.at("status").as_string());
  r.created_at = read_time(o.at("created_at"));
  r.started_at = read_optional_time(o, "started_at");
  r.completed_at = read_optional_time(o, "completed_at");
  r.progress = o.at("progress").as_double();
  r.message = read_optional_text(o, "message");
  r.error = read_optional_text(o, "error");
  r.phase = read_optional_text(o, "phase");
  if (const auto* w = json::find(o, "diagnostics_warnings"); w && w->is_array()) {
    std::vector<std::string> warnings;
    for (const auto& item : w->as_array()) warnings.emplace_back(item.as_string());
    r.diagnostics_warnings = std::move(warnings);
  }
  r.metrics = o.at("metrics").as_object();
  for (const auto& p : o.at("parameters").as_array()) r.parameters.push_back(read_parameter(p.as_object()));
  return r;
}

}  // namespace

std::string_view status_name(ExecutionStatus s) { return kStatusNames[static_cast<std::size_t>(s)]; }

std::optional<ExecutionStatus> parse_status(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i)
    if (kStatusNames[i] == name) return static_cast<ExecutionStatus>(i);
  return std::nullopt;
}

bool is_active(ExecutionStatus s) {
  return s == ExecutionStatus::Pending || s == ExecutionStatus::Queued || s == ExecutionStatus::Running ||
         s == ExecutionStatus::Paused;
}

void LogRing::push(std::string line) {
  if (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string LogRing::joined() const { return text::join(lines_, "\n"); }

ExecutionRecord copy_for_view(const ExecutionRecord& r) {
  ExecutionRecord c;
  c.execution_id = r.execution_id;
  c.project_id = r.project_id;
  c.status = r.status;
  c.created_at = r.created_at;
  c.started_at = r.started_at;
  c.completed_at = r.completed_at;
  c.progress = r.progress;
  c.message = r.message;
  c.error = r.error;
  c.phase = r.phase;
  c.diagnostics_warnings = r.diagnostics_warnings;
  c.metrics = r.metrics;
  return c;
}

std::string format_time(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z); }

json::object to_json(const ParameterSnapshot& p) {
  json::object o;
  o["key"] = p.key;
  o["name"] = p.name;
  o["class_name"] = optional_text(p.class_name);
  o["value"] = json::number(p.value);
  return o;
}

json::object to_json(const ExecutionRecord& r) {
  json::object o;
  o["execution_id"] = r.execution_id;
  o["project_id"] = r.project_id;
  o["status"] = status_name(r.status);
  o["created_at"] = format_time(r.created_at);
  o["started_at"] = optional_time(r.started_at);
  o["completed_at"] = optional_time(r.completed_at);
  o["progress"] = json::number(r.progress);
  o["message"] = optional_text(r.message);
  o["error"] = optional_text(r.error);
  o["phase"] = optional_text(r.phase);
  if (r.diagnostics_warnings) {
    json::array warnings;
    for (const auto& w : *r.diagnostics_warnings) warnings.emplace_back(w);
    o["diagnostics_warnings"] = std::move(warnings);
  } else {
    o["diagnostics_warnings"] = nullptr;
  }
  o["metrics"] = r.metrics;
  json::array parameters;
  for (const auto& p : r.parameters) parameters.emplace_back(to_json(p));
  o["parameters"] = std::move(parameters);
  return o;
}

std::vector<ExecutionRecord> parse_records(std::string_view text) {
  auto result = body::read_json(text, history_shape());
  if (const auto* error = std::get_if<body::Error>(&result)) throw AppError::json(error->display());
  std::vector<ExecutionRecord> records;
  for (const auto& item : std::get<json::value>(result).as_array()) records.push_back(read_record(item.as_object()));
  return records;
}

std::string serialize_records(const std::vector<ExecutionRecord>& records) {
  json::array a;
  a.reserve(records.size());
  for (const auto& r : records) a.emplace_back(to_json(r));
  return json::write_compact(a);
}

}  // namespace tolvane::execution
