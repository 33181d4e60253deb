#pragma once
// The real API server on a free loopback port, over a throw-away store folder, and a
// small blocking HTTP client to talk to it.
#include "support/paths.hpp"
#include "api/router.hpp"
#include "app_state.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  boost::json::value json() const;
};

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct ServerConfig {
  bool serve_interface = false;
  bool allow_dev_origins = false;
  // Extra routes a test registers beside the real route table (for frame tests).
  std::function<void(api::Router&)> extra_routes;
  // Environment set before the application state is built (name, value or unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // How long a finished project run stays live (the program's own: 30 s).
  std::optional<std::chrono::milliseconds> run_linger;
  // Changes the application state once it is built, before the server starts (a test
  // puts in a hub built with a failing file writer).
  std::function<void(AppState&)> adjust_state;
  // The file environment the stores and hubs change files through (the process's when
  // none is given): a test's fault-injecting one.
  std::shared_ptr<files::Env> file_env;
};

// Stopping it cancels the project runs it started and waits for their tasks to end.
class TestServer {
 public:
  explicit TestServer(ServerConfig config = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& store() const { return store_.path(); }
  const AppState& state() const { return state_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends a request; the token goes as "Authorization: Bearer" unless with_token is false.
  HttpResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::string& content_type = "", Headers headers = {}, bool with_token = true) const;
  HttpResponse get(const std::string& target, Headers headers = {}, bool with_token = true) const;
  HttpResponse post_json(const std::string& target, const std::string& body, Headers headers = {}) const;
  HttpResponse put_json(const std::string& target, const std::string& body, Headers headers = {}) const;
  HttpResponse del(const std::string& target, Headers headers = {}) const;

 private:
  TempDir store_;
  std::unique_ptr<ScopedEnv> store_env_;
  std::unique_ptr<ScopedEnv> dev_env_;
  std::vector<std::unique_ptr<ScopedEnv>> extra_env_;
  std::string token_;
  // Taken before the state is built, let go after it.
  std::shared_ptr<const files::StoreLock> store_lock_;
  AppState state_;
  std::uint16_t port_ = 0;
  std::shared_ptr<void> handle_;
};

// Sends raw bytes to a loopback port and returns everything the server answered.
std::string raw_exchange(std::uint16_t port, const std::string& bytes);

// The shared fixtures folder, or nullopt (tests skip then).
std::optional<std::filesystem::path> fixtures_dir();

// The last digit of a score as Raven prints it in Diagnostics.csv (six significant digits).
// Scores from the hydrograph file, whose flows carry six digits too, agree with Raven's to
// half of it: they may land just across a rounding boundary of Raven's unrounded figure.
double raven_print_digit(double printed);
#define EXPECT_AS_RAVEN_PRINTS(value, printed) \
  EXPECT_NEAR((value), (printed), 0.51 * ::tolvane::testing::raven_print_digit(printed))

// Raven's own scores of the weighted fixture run (raven-output/Salmon_GR4J_weighted).
struct RavenScore {
  const char* name;
  double value;
};
inline constexpr RavenScore kWeightedGr4jScores[] = {
    {"NSE", 0.534673}, {"RMSE", 26.1138}, {"PBIAS", -6.13609}, {"KGE", 0.494432}};

}  // namespace tolvane::testing

// Skips the current test when the shared fixtures are absent.
#define TOLVANE_REQUIRE_FIXTURES()                                                              \
  do {                                                                                          \
    if (!::tolvane::testing::fixtures_dir())                                                    \
      GTEST_SKIP() << "shared fixtures not found beside the checkout (../shared/fixtures)";     \
  } while (0)
