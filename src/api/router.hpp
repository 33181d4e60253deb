#pragma once
// The router of the local API: path patterns with {param} segments, one method router per
// path, and per-route body limits. Literal segments win over parameters at the same place.
#include "api/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {
struct AppState;
}

namespace tolvane::api {

class WebSocket;

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// Where a handler runs: inline on a worker thread, on the blocking pool, or on the small
// pool of CPU-heavy analyses (comparisons, ensembles, stress surfaces, reports,
// statistics), where a few run at once and the rest wait, off the light requests' threads.
// A route runs on the blocking pool unless it says otherwise: only a handler that answers
// from memory, waiting on no project's gate, no file and no fsync, runs inline, so that a
// request held on a lock never keeps the connection threads from the others. A route that
// holds its project's gate (its first parameter) throughout runs Gated: on the blocking
// pool once its turn in the project's line has come, waiting for it without a thread.
enum class Exec { Inline, Blocking, Analysis, Gated };

using Handler = std::function<Response(const AppState&, Request&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Response>(const AppState&, Request&)>;
// Runs after the server has accepted the upgrade; owns the connection until it returns.
using WsHandler = std::function<boost::asio::awaitable<void>(const AppState&, Request&, WebSocket&)>;

// For a Gated route whose first parameter names no project (a scenario, say): the project
// whose gate its handler holds, found on the blocking pool before the turn is awaited;
// none runs the handler without a turn (it then answers its own refusal).
using GateOf = std::function<std::optional<std::string>(const AppState&, const Request&)>;

struct Route {
  Handler handler;
  AsyncHandler async_handler;
  WsHandler ws_handler;
  Exec exec = Exec::Blocking;
  bool multipart = false;  // the body must be multipart/form-data with a boundary
  // For a WebSocket route: runs on the blocking pool before the upgrade; a refusal it
  // throws (a 404 for what the socket names, say) is the answer instead of the upgrade.
  Handler ws_admission;
  // For a Gated route: the project of its gate, when its first parameter is not it.
  GateOf gate_of;
};

struct MethodRouter {
  std::map<std::string, Route, std::less<>> methods;
  std::size_t body_limit = kDefaultBodyLimit;
};

struct Match {
  const MethodRouter* path = nullptr;  // null: no path matched
  const Route* route = nullptr;        // null with a path: method not allowed
  std::vector<std::string> raw_params;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers one method on a path pattern such as "/api/projects/{project_id}".
  Router& add(std::string_view method, std::string_view pattern, Route route);
  Router& get(std::string_view pattern, Handler h, Exec exec = Exec::Blocking);
  Router& post(std::string_view pattern, Handler h, Exec exec = Exec::Blocking);
  Router& put(std::string_view pattern, Handler h, Exec exec = Exec::Blocking);
  Router& del(std::string_view pattern, Handler h, Exec exec = Exec::Blocking);
  Router& post_async(std::string_view pattern, AsyncHandler h);
  // A POST route whose body must be multipart/form-data with a boundary; the handler reads
  // the form itself (a body over the limit shows up then).
  Router& post_multipart(std::string_view pattern, Handler h, Exec exec = Exec::Blocking);
  // A Gated route whose project is found by `gate_of`.
  Router& gated(std::string_view method, std::string_view pattern, Handler h, GateOf gate_of);
  Router& websocket(std::string_view pattern, WsHandler h, Handler admission = nullptr);
  // Sets the body limit of every method of a path.
  Router& body_limit(std::string_view pattern, std::size_t limit);

  Match match(std::string_view method, std::string_view raw_path) const;
  // Every registered method and path, each parameter written "{}": for the checks that go
  // over every route.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  struct Node;
  MethodRouter& path_entry(std::string_view pattern);
  std::unique_ptr<Node> root_;
};

}  // namespace tolvane::api
