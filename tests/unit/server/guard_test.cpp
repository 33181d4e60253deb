/*
 * Checks which requests the local API server lets in and which route they reach. The port is read
 * from the environment, and the host and origin checks are tried first by themselves and then
 * together through allowed, which takes the Host and Origin headers as optional text. An Access
 * value carries the port and the development switch that the origin rules depend on. The router is
 * tested by matching alone, without a server or a handler call.
 */
#include "api/guard.hpp"
#include "api/router.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace tolvane::api;
using tolvane::testing::ScopedEnv;

// Only digits after at most one plus sign are read; a blank on either side, letters, or a value
// over 65535 such as 70000 falls back to 8000. 0 is a valid value and is not replaced.
TEST(PreferredPort, ReadsTheEnvironmentStrictly) {
  struct Case {
    std::optional<std::string> env;
    std::uint16_t port;
  } cases[] = {{std::nullopt, 8000}, {"abc", 8000}, {"70000", 8000}, {" 8000", 8000}, {"+8001", 8001},
               {"0", 0},             {"", 8000},    {"8001 ", 8000}, {"+", 8000},     {"65535", 65535}};
  for (const auto& c : cases) {
    ScopedEnv env("RAVEN_API_PORT", c.env);
    EXPECT_EQ(preferred_port(), c.port) << c.env.value_or("<unset>");
  }
}

TEST(LoopbackHost, NamesOnlyTheLoopbackInterface) {
  for (auto h : {"localhost:8000", "LocalHost", "127.0.0.1", "127.1.2.3:99", "[::1]:8000", "[::1]"})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  for (auto h : {"192.168.1.10:8000", "example.com", "127.0.0.01", "[::ffff:127.0.0.1]", "", "localhost.evil.com", "::1",
                 "0.0.0.0"})
    EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(AppOrigin, PortAndDevRules) {
  Access a{8000, true, false};
  for (auto o : {"http://127.0.0.1:8000", "http://localhost:8000", "http://LOCALHOST:8000", "http://[::1]:8000",
                 "https://localhost:8000", "tolvane://localhost"})
    EXPECT_TRUE(is_app_origin(o, a)) << o;
  for (auto o : {"http://127.0.0.1:5180", "http://localhost", "null", "http://192.168.1.10:8000",
                 "http://127.0.0.1:8000x", "http://[::1]", "ftp://localhost:8000"})
    EXPECT_FALSE(is_app_origin(o, a)) << o;
  EXPECT_TRUE(is_app_origin("http://127.0.0.1:8000x", Access{80, true, false}));
  // An http origin without a port stands for port 80, so it matches here and is refused when the
  // app listens on 8000.
  EXPECT_TRUE(is_app_origin("http://[::1]", Access{80, true, false}));
  Access dev{8000, true, true};
  EXPECT_TRUE(is_app_origin("http://127.0.0.1:5180", dev));
  EXPECT_TRUE(is_app_origin("http://localhost:3000", dev));
  EXPECT_FALSE(is_app_origin("http://192.168.1.10:3000", dev));
}

TEST(Guard, HostAndSameOriginRules) {
  Access a{8000, true, false};
  EXPECT_TRUE(allowed("127.0.0.1:8000", std::nullopt, a));
  EXPECT_FALSE(allowed("192.168.1.10:8000", std::nullopt, a));
  EXPECT_TRUE(allowed(std::nullopt, std::nullopt, a));
  // A foreign origin is refused unless it is exactly the request's own host.
  EXPECT_FALSE(allowed("127.0.0.1:8000", "http://evil.example", a));
  EXPECT_FALSE(allowed(std::nullopt, "http://127.0.0.1:5180", a));
  EXPECT_TRUE(allowed("localhost:8000", "http://localhost:8000", a));
  // An Origin with bytes outside visible ASCII counts as missing.
  EXPECT_TRUE(allowed("127.0.0.1:8000", std::string("http://\x01x"), a));
}

TEST(Router, LiteralsWinAndMethodsAreKeptApart) {
  Router r;
  auto h = [](const tolvane::AppState&, Request&) { return Response::empty(200); };
  r.get("/api/scenarios/list", h).get("/api/scenarios/{scenario_id}", h).post("/api/scenarios/{scenario_id}/files", h);
  r.post("/api/calibration/sensitivity", h).get("/api/calibration/{calibration_id}/status", h);
  auto m = r.match("GET", "/api/scenarios/list");
  ASSERT_TRUE(m.route);
  EXPECT_TRUE(m.raw_params.empty());
  m = r.match("GET", "/api/scenarios/abc");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.raw_params, std::vector<std::string>{"abc"});
  // A literal that leads nowhere gives way to the parameter at the same place.
  m = r.match("POST", "/api/scenarios/list/files");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.raw_params, std::vector<std::string>{"list"});
  // path without route says that the path is known under another method, so the server can tell
  // 405 from 404.
  m = r.match("DELETE", "/api/calibration/sensitivity");
  EXPECT_TRUE(m.path && !m.route);  // 405, not another route
  EXPECT_FALSE(r.match("GET", "/api/scenarios").path);
  // A parameter needs at least one character, so the empty segment after the slash is not taken as
  // a scenario_id.
  EXPECT_FALSE(r.match("GET", "/api/scenarios/").path);
}
