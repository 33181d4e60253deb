/*
 * Runs the program's API server inside the test process and talks to it over real sockets.
 * Building a TestServer overrides the environment first, then takes the store lock, builds the
 * application state, lets the test alter it and starts the listener; the constructor returns once
 * a health request is answered or its tries run out. The HTTP helpers go through request(), which
 * opens a fresh connection each time and reports failures as status -1. Teardown stops the server,
 * cancels live work and waits for the batches before the members remove the store folder.
 */
#include "support/test_server.hpp"
#include "core/environment.hpp"

#include "api/routes/route_table.hpp"
#include "api/server.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/store_lock.hpp"
#include "services/project_store/project_store.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "startup.hpp"
#include "support/scenario_hub_access.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tolvane::testing {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The lengths are compared first, because strncasecmp over k.size() characters alone would let a
  // header "Content" match the name "Content-Type". The first match wins when a header is
  // repeated.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return std::nullopt;
}

boost::json::value HttpResponse::json() const { return json::parse(body); }

TempDir::TempDir() {
  // The fresh UUID keeps test processes that run side by side out of each other's folders.
  path_ = fs::temp_directory_path() / ("tolvane-test-" + ids::new_uuid());
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With the error_code overload a file system error does not throw out of the destructor; the
  // folder is then left behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value has to be read before the next line overwrites it.
  old_ = environment::get(name_);
  environment::set(name_, value);
}

ScopedEnv::~ScopedEnv() {
  environment::set(name_, old_);
}

TestServer::TestServer(ServerConfig config) {
  static bool logging_ready = [] { return logging::install("warn"); }();
  (void)logging_ready;
  // The overrides come before the token, the lock and the state, so whatever those read from the
  // environment is the test's value and not the developer's.
  store_env_ = std::make_unique<ScopedEnv>("RAVEN_PROJECT_STORE_DIR", store_.path().string());
  dev_env_ = std::make_unique<ScopedEnv>("RAVEN_ALLOW_DEV_ORIGINS",
                                         config.allow_dev_origins ? std::optional<std::string>("1") : std::nullopt);
  for (auto& [name, value] : config.env) extra_env_.push_back(std::make_unique<ScopedEnv>(name, value));
  token_ = startup::api_token();
  store_lock_ = files::StoreLock::take(project_store::ProjectStore::default_root());
  state_ = AppState::create(startup::resource_dir(), *store_lock_, config.file_env ? config.file_env : files::process_env());
  // Replaced before adjust_state runs, so a test that sets both still has the last word on the
  // hub.
  if (config.run_linger)
    state_.execution = std::make_shared<execution::ExecutionHub>(state_.projects, execution::ExecutionHub::Options{{}, {}, *config.run_linger});
  if (config.adjust_state) config.adjust_state(state_);
  // Port 0 lets the system choose a free port, so servers running at the same time do not collide;
  // the chosen one is read back for host() and request().
  int fd = api::bind_loopback(0);
  port_ = api::local_port(fd).value_or(0);
  Runtime& rt = Runtime::global();
  rt.start();
  auto options = startup::server_options(config.serve_interface);
  auto router = api::routes::router();
  if (config.extra_routes) config.extra_routes(router);
  handle_ = api::start_server(rt, fd, state_, std::move(router), std::move(options));
  // Wait until the listener answers (the server task starts asynchronously).
  for (int i = 0; i < 200; ++i) {
    // A refused connection comes back as status -1 and not as an exception, so the loop just tries
    // again: 200 tries with 10 ms pauses, about two seconds plus the requests themselves.
    auto r = request("GET", "/api/health", "", "", {}, false);
    if (r.status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Records a failure without leaving the test: the object is complete and its destructor still
  // runs.
  ADD_FAILURE() << "test server did not start";
}

TestServer::~TestServer() {
  if (handle_) std::static_pointer_cast<api::ServerHandle>(handle_)->stop();
  // Run tasks write into the store folder, which goes away with this object.
  if (state_.execution) startup::cancel_live_work(state_);
  // The exit waits for no batch; a test's store folder must outlive the batch tasks that
  // write into it. Cancelled jobs end once their Raven has stopped.
  if (state_.scenarios) {
    // The limit keeps a stuck batch from hanging the suite; once it passes, teardown goes on with
    // tasks still live.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (scenarios::HubTestAccess::live_count(*state_.scenarios) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpResponse TestServer::request(const std::string& method, const std::string& target, const std::string& body,
                                 const std::string& content_type, Headers headers, bool with_token) const {
  HttpResponse out;
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    // The body is sent from the caller's string, not a copy of it: a large upload's copy
    // would be timed with the request in the benchmarks.
    http::request<http::span_body<const char>> req{http::string_to_verb(method), target, 11};
    // Beast maps a method name it does not know to verb::unknown, so the caller's text is set by
    // hand to go out as written.
    if (req.method() == http::verb::unknown) req.method_string(method);
    bool has_host = false;
    for (const auto& [k, v] : headers) {
      // set() replaces a field of the same name, so of repeated names the last one is sent. For
      // the same reason the token below overwrites a caller's Authorization header unless
      // with_token is false.
      req.set(k, v);
      if (::strcasecmp(k.c_str(), "Host") == 0) has_host = true;
    }
    if (!has_host) req.set(http::field::host, host());
    if (with_token) req.set(http::field::authorization, "Bearer " + token_);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    req.body() = {body.data(), body.size()};
    // Has to follow the body assignment, since it derives Content-Length from the body's size.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit for response bodies to 2 GiB; a longer answer ends in the catch
    // below as status -1.
    parser.body_limit(1ull << 31);
    http::read(stream, buf, parser);
    auto res = parser.release();
    out.status = res.result_int();
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(res.body());
    // The server may have closed the connection already, so the error is dropped; the response is
    // complete by now.
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  } catch (const std::exception& e) {
    out.status = -1;
    out.body = e.what();
  }
  return out;
}

HttpResponse TestServer::get(const std::string& target, Headers headers, bool with_token) const {
  return request("GET", target, "", "", std::move(headers), with_token);
}

HttpResponse TestServer::post_json(const std::string& target, const std::string& body, Headers headers) const {
  return request("POST", target, body, "application/json", std::move(headers));
}

HttpResponse TestServer::put_json(const std::string& target, const std::string& body, Headers headers) const {
  return request("PUT", target, body, "application/json", std::move(headers));
}

HttpResponse TestServer::del(const std::string& target, Headers headers) const {
  return request("DELETE", target, "", "", std::move(headers));
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(sock, asio::buffer(bytes));
  // Closes only the sending half: the server sees the end of the input while its answer can still
  // be read.
  sock.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    auto n = sock.read_some(asio::buffer(buf), ec);
    // End of stream and a reset both end the loop, and the bytes read so far are returned. Nothing
    // limits the wait, so the server has to close the connection; connect and write errors throw
    // to the caller.
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

std::optional<fs::path> fixtures_dir() {
  const fs::path p = shared_dir() / "fixtures";
  std::error_code ec;
  if (fs::is_directory(p / "raven-models", ec)) return fs::canonical(p, ec);
  return std::nullopt;
}

double raven_print_digit(double printed) {
  // For 26.1138 the logarithm is about 1.42, its floor 1, and 10^(1-5) = 0.0001, the place of the
  // last printed digit; 0.534673 gives 10^(-1-5) = 0.000001. A printed 0 gives a unit of 0, so the
  // comparison macro then accepts only an exact match.
  return std::pow(10.0, std::floor(std::log10(std::fabs(printed))) - 5.0);
}

}  // namespace tolvane::testing
