// Execution routes: start a project run (after the pre-run checks unless forced), follow
// it over its WebSocket, cancel it, read its log, its place in the queue and the run
// history. The execution hub does the work; these only read the request and map answers.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "api/websocket.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/preflight/check_model.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kDefaultHistoryRows = 10;
// WebSocket close code "policy violation": the socket names no run.
constexpr std::uint16_t kUnknownRunClose = 1008;

struct ExecutionRequest {
  std::string project_id;
  std::optional<std::string> raven_executable;
  std::optional<std::int64_t> priority;  // checked, then dropped
  bool force = false;
  bool on_cluster = false;  // "options": {"on_cluster": true}
};

const body::Shape<ExecutionRequest>& body_shape(std::type_identity<ExecutionRequest>) {
  // "options" is read (so that a malformed one is refused); only "on_cluster" is used.
  static const body::Shape<ExecutionRequest> shape(
      "ExecutionRequest",
      {body::member("project_id", &ExecutionRequest::project_id),
       body::member_or("raven_executable", &ExecutionRequest::raven_executable),
       {body::defaulted("options", body::any()),
        [](ExecutionRequest& r, const boost::json::value& options) {
          const auto* o = options.if_object();
          const auto* on_cluster = o ? o->if_contains("on_cluster") : nullptr;
          if (!on_cluster || on_cluster->is_null()) return;
          if (!on_cluster->is_bool()) throw AppError::bad_request("options.on_cluster must be true or false.");
          r.on_cluster = on_cluster->as_bool();
        }},
       body::member_or("priority", &ExecutionRequest::priority),
       body::member_or("force", &ExecutionRequest::force, false)});
  return shape;
}

struct RunHistoryQuery {
  std::optional<std::uint64_t> limit;
};

const body::Shape<RunHistoryQuery>& body_shape(std::type_identity<RunHistoryQuery>) {
  static const body::Shape<RunHistoryQuery> shape("RunHistoryQuery",
                                                  {body::member_or("limit", &RunHistoryQuery::limit)});
  return shape;
}

// The reader has no 32-bit integer; the range is checked here with the reader's wording.
void refuse_priority_outside_i32(const std::optional<std::int64_t>& priority) {
  if (!priority) return;
  if (*priority >= std::numeric_limits<std::int32_t>::min() && *priority <= std::numeric_limits<std::int32_t>::max())
    return;
  throw Rejection{422, "Failed to deserialize the JSON body into the target type: priority: invalid value: integer `" +
                           std::to_string(*priority) + "`, expected i32"};
}

ExecutionRequest read_execution_request(const Request& req) {
  auto request = read_body<ExecutionRequest>(req);
  refuse_priority_outside_i32(request.priority);
  return request;
}

boost::json::object preflight_refusal(const boost::json::array& errors) {
  const auto n = errors.size();
  const bool one = n == 1;
  boost::json::object detail;
  detail["code"] = "preflight_failed";
  detail["message"] = "Preflight found " + std::to_string(n) + " problem" + (one ? "" : "s") +
                      " that would stop Raven. Fix " + (one ? "it" : "them") + " or send force: true to run anyway.";
  detail["errors"] = errors;
  return detail;
}

// The checks' warnings of files outside the model folder, after refusing a model whose
// checks find errors (unless forced). Without a primary .rvi nothing is checked: the start
// itself refuses that project with its own message.
boost::json::array outside_file_warnings(const project_store::ProjectStore& store, const std::string& project_id,
                                          bool force) {
  auto model_dir = store.model_dir(project_id);
  std::string stem;
  try {
    stem = store.primary_rvi_stem(project_id);
  } catch (const AppError&) {
    return {};
  }
  auto report = preflight::check_model(model_dir, stem);
  if (!force && !report.errors.empty()) throw AppError::conflict_detail(preflight_refusal(report.errors));
  // A forced start goes past errors: one about a file outside the folder is said as well.
  boost::json::array outside;
  for (auto* issues : {&report.errors, &report.warnings})
    for (auto& w : *issues)
      if (const auto* m = w.as_object().if_contains("message");
          m && m->is_string() && std::string_view(m->as_string()).find(preflight::kLiesOutside) != std::string_view::npos)
        outside.push_back(std::move(w));
  return outside;
}

// A started run carries the warning of a file outside the model folder, whose lines Raven
// would quote: the run goes ahead, and says so.
Response start_execution(const AppState& state, Request& req) {
  auto request = read_execution_request(req);
  boost::json::array warnings;
  try {
    warnings = outside_file_warnings(*state.projects, request.project_id, request.force);
  } catch (const AppError&) {
    if (!request.force) throw;  // a forced start refuses with its own words
  }
  auto view = state.execution->start(*state.settings, request.project_id, request.raven_executable, request.on_cluster);
  if (!warnings.empty()) view["preflight_warnings"] = std::move(warnings);
  return Response::json(view);
}

Response queue_status(const AppState& state, Request&) { return Response::json(state.execution->queue_status()); }

Response get_execution(const AppState& state, Request& req) {
  const auto& hub = *state.execution;
  return Response::json(hub.respond(hub.find(req.param(0))));
}

Response cancel_execution(const AppState& state, Request& req) {
  return Response::json(state.execution->cancel(req.param(0)));
}

Response execution_logs(const AppState& state, Request& req) {
  return Response::json(state.execution->logs(req.param(0)));
}

Response execution_queue_status(const AppState& state, Request& req) {
  return Response::json(state.execution->queue_status_for(req.param(0)));
}

Response project_executions(const AppState& state, Request& req) {
  return Response::json(state.execution->list_for_project(req.param(0)));
}

Response run_history(const AppState& state, Request& req) {
  const auto limit = static_cast<std::size_t>(query_as<RunHistoryQuery>(req).limit.value_or(kDefaultHistoryRows));
  return Response::json(state.execution->run_history(req.param(0), limit));
}

// ---- the run WebSocket ----

// Relays the run's messages until its channel closes (the run was dropped), then closes
// the socket; ends at once when a send fails.
asio::awaitable<void> forward_run(WebSocket& ws, concurrency::BroadcastChannel::Receiver& receiver) {
  for (;;) {
    auto next = receiver.recv();
    auto message = co_await std::move(next);
    if (!message) break;
    auto sent = ws.write(std::string(**message));
    if (!co_await std::move(sent)) co_return;
  }
  auto closing = ws.close();
  co_await std::move(closing);
}

// Reads and drops whatever the client sends, until it closes or the connection fails.
asio::awaitable<void> ignore_client(WebSocket& ws) {
  for (;;) {
    auto next = ws.read();
    if (!co_await std::move(next)) co_return;
  }
}

// First frame the run's view, then its messages while it is active; a finished run gets
// its view and an empty Close frame, an id known nowhere a Close with the reason.
asio::awaitable<void> execution_ws(const AppState& state, Request& req, WebSocket& ws) {
  auto hub = state.execution;
  // Optional only because a task's result must be default-constructible.
  auto looked_up = model_runner::on_blocking_pool([hub, id = req.param(0)] { return std::optional(hub->watch(id)); });
  auto found = co_await std::move(looked_up);
  auto& watch = *found;
  if (!watch.view) {
    auto refusing = ws.close(kUnknownRunClose, "Execution not found");
    co_await std::move(refusing);
    co_return;
  }
  auto first = ws.write(json::write_compact(*watch.view));
  co_await std::move(first);
  if (!watch.follow) {
    auto closing = ws.close(std::nullopt, {});
    co_await std::move(closing);
    co_return;
  }
  // Whichever ends first stops the other: the run dropped or a failed send, or the client gone.
  auto following = forward_run(ws, watch.receiver) || ignore_client(ws);
  co_await std::move(following);
}

// A socket for a run known nowhere is refused before the upgrade.
Response admit_execution_ws(const AppState& state, Request& req) {
  (void)state.execution->find(req.param(0));
  return Response::json(boost::json::object{});
}

}  // namespace

void add_execution_routes(Router& r) {
  r.post("/api/execution", start_execution, Exec::Blocking);
  r.get("/api/execution/queue/status", queue_status, Exec::Inline);
  r.get("/api/execution/{execution_id}", get_execution, Exec::Blocking);
  r.post("/api/execution/{execution_id}/cancel", cancel_execution, Exec::Blocking);
  r.get("/api/execution/{execution_id}/logs", execution_logs, Exec::Blocking);
  r.get("/api/execution/{execution_id}/queue-status", execution_queue_status, Exec::Blocking);
  r.get("/api/execution/project/{project_id}", project_executions, Exec::Blocking);
  r.websocket("/api/execution/ws/{execution_id}", execution_ws, admit_execution_ws);
  r.get("/api/results/{project_id}/run-history", run_history, Exec::Blocking);
}

}  // namespace tolvane::api::routes
