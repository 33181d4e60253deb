// Calibration routes: the start of a calibration, the session list, status, history, stop, apply and delete of one
// calibration, its push-only WebSocket, the parameters, pairs and observed data a
// launcher asks for before a start, and the sensitivity analysis with its cancel and
// latest result and progress, and the run capacity the launchers show. The calibration hub
// and services do the work.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "api/peer.hpp"
#include "api/websocket.hpp"
#include "app_state.hpp"
#include "core/json.hpp"
#include "core/parallel.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/calibration/sensitivity/analysis.hpp"
#include "services/calibration/sensitivity/store.hpp"
#include "services/calibration/start.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/calibration/status.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>

namespace tolvane::api::routes {

namespace {

namespace asio = boost::asio;

constexpr auto kPushInterval = std::chrono::milliseconds(500);

asio::awaitable<Response> calib_start(const AppState& state, Request& req) {
  auto request = read_body<calibration::CalibrationStart>(req);
  auto starting = calibration::start_calibration({state.projects, state.settings, state.calibration}, std::move(request));
  co_return Response::json(co_await std::move(starting));
}

Response calib_sessions(const AppState& state, Request& req) {
  // The launcher shows an empty list rather than an error, whatever went wrong.
  try {
    return Response::json(state.calibration->list_for_project(*state.projects, req.param(0)));
  } catch (const std::exception&) {
    return Response::json(json::object{{"sessions", json::array{}}});
  }
}

Response calib_status(const AppState& state, Request& req) {
  return Response::json(state.calibration->status(*state.projects, req.param(0)));
}

Response calib_history(const AppState& state, Request& req) {
  return Response::json(state.calibration->history(*state.projects, req.param(0)));
}

Response calib_stop(const AppState& state, Request& req) {
  return Response::json(state.calibration->stop(*state.projects, req.param(0)));
}

Response calib_apply(const AppState& state, Request& req) {
  return Response::json(state.calibration->apply(*state.projects, req.param(0)));
}

Response calib_delete(const AppState& state, Request& req) {
  state.calibration->remove(*state.projects, req.param(0));
  return Response::empty(204);
}

Response calib_parameters(const AppState& state, Request& req) {
  return Response::json(calibration::discovered_parameters(*state.projects, req.param(0)));
}

Response calib_pairs(const AppState& state, Request& req) {
  return Response::json(calibration::calibration_pairs(*state.projects, req.param(0)));
}

Response calib_observed_data(const AppState& state, Request& req) {
  return Response::json(calibration::observed_data_preview(*state.projects, req.param(0)));
}

// Cancels the analysis once its client has gone, then waits to be cancelled itself when the
// analysis, which stops at its current Raven run, has ended.
asio::awaitable<void> stop_when_gone(std::shared_ptr<Peer> peer, concurrency::CancelToken cancel) {
  auto watching = peer->closed();
  co_await std::move(watching);
  cancel.cancel();
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto waiting = forever.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
}

// Answers only when the whole analysis has ended: its result, or its error.
asio::awaitable<Response> sensitivity(const AppState& state, Request& req) {
  auto request = read_body<calibration::SensitivityRequest>(req);
  concurrency::CancelToken cancel;
  auto analysis = calibration::sensitivity::run_sensitivity({state.projects, state.settings}, std::move(request), cancel);
  if (!req.peer) {
    auto result = co_await std::move(analysis);
    co_return Response::json(result);
  }
  // The watch ends only when the analysis has, which cancels it.
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(analysis), asio::deferred),
                                                       asio::co_spawn(ex, stop_when_gone(req.peer, cancel), asio::deferred));
  auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, failure, result, watch_end] = co_await std::move(waiting);
  if (failure) std::rethrow_exception(failure);
  co_return Response::json(result);
}

Response sensitivity_cancel(const AppState&, Request& req) {
  auto body = read_body<calibration::ProjectBody>(req);
  return Response::json(calibration::sensitivity::cancel_sensitivity(body.project_id));
}

Response sensitivity_latest(const AppState& state, Request& req) {
  return Response::json(json::object{{"sensitivity", calibration::sensitivity::latest_sensitivity(*state.projects, req.param(0))}});
}

Response sensitivity_progress(const AppState&, Request& req) {
  return Response::json(calibration::sensitivity::analysis_progress(req.param(0)));
}

// What the launchers say of the runs that go at once: the run limit the next start reads
// and the cores this process may use.
Response run_capacity(const AppState& state, Request&) {
  auto limit = std::make_shared<execution::RunSlots>();
  limit->refresh(*state.settings);
  return Response::json(json::object{{"max_parallel_runs", limit->limit()}, {"cores", parallel::usable_cores()}});
}

// The status JSON of the calibration, or the not-found message for anything that fails.
json::object ws_status(const AppState& state, const std::string& id) {
  try {
    return state.calibration->status(*state.projects, id);
  } catch (const std::exception&) {
    return calibration::not_found_status();
  }
}

// Push-only: the status now and then every 500 ms while the calibration is live; the
// connection is dropped after the first other status. The client is never read.
asio::awaitable<void> calib_ws(const AppState& state, Request& req, WebSocket& ws) {
  const auto id = req.param(0);
  asio::steady_timer timer(ws.executor());
  for (;;) {
    auto loading = model_runner::on_blocking_pool([&state, id] { return ws_status(state, id); });
    auto status = co_await std::move(loading);
    auto sending = ws.write(json::write_compact(status));
    if (!co_await std::move(sending)) break;
    const auto* s = status.if_contains("status");
    if (!s || !s->is_string() || !calibration::is_live_status(s->get_string())) break;
    timer.expires_after(kPushInterval);
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
  ws.drop();
}

}  // namespace

void add_calibration_routes(Router& r) {
  // The literal segments ("start", "sensitivity", "projects") are registered before the calibration id routes.
  r.post_async("/api/calibration/start", calib_start);
  r.post_async("/api/calibration/sensitivity", sensitivity);
  r.post("/api/calibration/sensitivity/cancel", sensitivity_cancel);
  r.get("/api/calibration/run-capacity", run_capacity, Exec::Blocking);
  r.get("/api/calibration/projects/{project_id}/sensitivity", sensitivity_latest, Exec::Blocking);
  r.get("/api/calibration/projects/{project_id}/sensitivity/progress", sensitivity_progress, Exec::Inline);
  r.get("/api/calibration/projects/{project_id}/sessions", calib_sessions, Exec::Blocking);
  r.get("/api/calibration/projects/{project_id}/parameters", calib_parameters, Exec::Blocking);
  r.get("/api/calibration/projects/{project_id}/pairs", calib_pairs, Exec::Blocking);
  r.get("/api/calibration/projects/{project_id}/observed-data", calib_observed_data, Exec::Blocking);
  r.get("/api/calibration/{calibration_id}/status", calib_status, Exec::Blocking);
  r.get("/api/calibration/{calibration_id}/history", calib_history, Exec::Blocking);
  r.websocket("/api/calibration/{calibration_id}/ws", calib_ws);
  r.post("/api/calibration/{calibration_id}/stop", calib_stop, Exec::Blocking);
  r.post("/api/calibration/{calibration_id}/apply", calib_apply, Exec::Blocking);
  r.del("/api/calibration/{calibration_id}", calib_delete, Exec::Blocking);
}

}  // namespace tolvane::api::routes
