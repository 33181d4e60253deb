// The frame of the local API: token, origin/host guard, CORS, fallbacks and documents.
#include "api/server.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

using tolvane::testing::Headers;
using tolvane::testing::ServerConfig;
using tolvane::testing::TestServer;

namespace {
// The token check and the origin and host guard answer with this same text, so the body does not
// tell which of them refused.
constexpr const char* kRefusal = "Tolvane only accepts requests from its own app.";
}

TEST(ApiToken, RequiredOnApiRoutesInEveryAcceptedForm) {
  TestServer s;
  // The final `false` keeps the helper from adding the token; calls that leave it out are sent
  // with one.
  auto bare = s.get("/api/monitoring/status", {}, false);
  EXPECT_EQ(bare.status, 403);
  EXPECT_EQ(bare.body, kRefusal);
  EXPECT_EQ(bare.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(s.get("/api/monitoring/status", {{"Authorization", "Bearer wrong"}}, false).status, 403);
  EXPECT_EQ(s.get("/api/monitoring/status").status, 200);
  // The scheme is case-insensitive.
  for (const char* scheme : {"bearer ", "BEARER ", "bEaReR "})
    EXPECT_EQ(s.get("/api/monitoring/status", {{"Authorization", scheme + s.token()}}, false).status, 200) << scheme;
  // The right token under another scheme is still refused.
  EXPECT_EQ(s.get("/api/monitoring/status", {{"Authorization", "Basic " + s.token()}}, false).status, 403);
  // In the address only on a WebSocket upgrade, which can carry it nowhere else.
  EXPECT_EQ(s.get("/api/monitoring/status?token=" + s.token(), {}, false).status, 403);
  // The upgrade carries the token only in its address. The run does not exist, so the test asks
  // only for an answer other than 403, which shows that the token was accepted.
  const auto upgrade = s.get("/api/execution/ws/no-such-run?token=" + s.token(),
                             {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "13"}},
                             false);
  EXPECT_NE(upgrade.status, 403) << upgrade.body;
  // The token is found among other cookies, not only when it comes first.
  EXPECT_EQ(s.get("/api/monitoring/status", {{"Cookie", "a=b; tolvane_token=" + s.token()}}, false).status, 200);
  EXPECT_EQ(s.get("/api/monitoring/status", {{"Cookie", "tolvane_token=nope"}}, false).status, 403);
  // Unknown /api/ paths are refused too: the token comes before routing.
  EXPECT_EQ(s.get("/api/nothing", {}, false).status, 403);
}

TEST(ApiToken, ExemptPaths) {
  TestServer s;
  // These paths answer without a token.
  for (auto p : {"/api/health", "/api/ready", "/api/monitoring/health", "/legal/NOTICE"})
    EXPECT_EQ(s.get(p, {}, false).status, 200) << p;
  // A browser sends a preflight without credentials, so demanding the token here would block the
  // real request that follows it.
  auto pre = s.request("OPTIONS", "/api/projects", "", "",
                       {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())},
                        {"Access-Control-Request-Method", "POST"}},
                       false);
  EXPECT_EQ(pre.status, 200);
}

TEST(Guard, RefusesForeignHostsAndOrigins) {
  TestServer s;
  std::string own = "http://127.0.0.1:" + std::to_string(s.port());
  std::string port = std::to_string(s.port());
  // The token is sent, so the refusal comes from the foreign Host alone.
  EXPECT_EQ(s.get("/api/health", {{"Host", "192.168.1.10:" + port}}).status, 403);
  struct Case {
    std::string origin;
    int status;
  } cases[] = {{own, 200},
               {"http://localhost:" + port, 200},
               {"http://LOCALHOST:" + port, 200},
               {"http://[::1]:" + port, 200},
               {"https://localhost:" + port, 200},
               {"tolvane://localhost", 200},
               {"http://127.0.0.1:5180", 403},
               {"http://localhost", 403},
               {"null", 403},
               {"http://192.168.1.10:" + port, 403}};
  for (const auto& c : cases) {
    auto r = s.get("/api/monitoring/status", {{"Origin", c.origin}});
    EXPECT_EQ(r.status, c.status) << c.origin;
    if (c.status == 403) {
      EXPECT_EQ(r.body, kRefusal);
    }
  }
  // No Host header at all and a foreign Origin: refused.
  auto raw = tolvane::testing::raw_exchange(
      s.port(), "GET /api/health HTTP/1.1\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n");
  // `rfind` with position 0 matches only at the start, so this checks the status line and not text
  // further on.
  EXPECT_EQ(raw.rfind("HTTP/1.1 403", 0), 0u) << raw;
  // A Host with a byte past ASCII is judged on its bytes: no loopback name, refused.
  for (const std::string& host : {std::string("evil.example\x80"), "127.0.0.1\xC3\xA9:" + port}) {
    auto odd = tolvane::testing::raw_exchange(
        s.port(), "GET /api/health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(odd.rfind("HTTP/1.1 403", 0), 0u) << odd;
  }
}

TEST(Guard, DevOriginsOnlyWithTheFlagExactlyOne) {
  {
    // With the flag set, origins on other loopback ports pass, which the Guard test above shows
    // being refused by default.
    TestServer s(ServerConfig{.allow_dev_origins = true});
    EXPECT_EQ(s.get("/api/monitoring/status", {{"Origin", "http://127.0.0.1:5180"}}).status, 200);
    EXPECT_EQ(s.get("/api/monitoring/status", {{"Origin", "http://localhost:3000"}}).status, 200);
  }
  // The environment variable does not take every word for yes: with `true` or `yes` the dev origin
  // stays refused.
  for (auto v : {"true", "yes"}) {
    TestServer s(ServerConfig{.env = {{"RAVEN_ALLOW_DEV_ORIGINS", v}}});
    EXPECT_EQ(s.get("/api/monitoring/status", {{"Origin", "http://127.0.0.1:5180"}}).status, 403) << v;
  }
}

TEST(Cors, PreflightAndEchoedOrigin) {
  TestServer s;
  std::string own = "http://localhost:" + std::to_string(s.port());
  auto pre = s.request("OPTIONS", "/api/projects", "", "",
                       {{"Origin", own}, {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", "authorization,content-type"}},
                       false);
  EXPECT_EQ(pre.status, 200);
  EXPECT_TRUE(pre.body.empty());
  // The answer repeats the caller's origin exactly instead of a wildcard.
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin").value_or(""), own);
  EXPECT_NE(pre.header("Access-Control-Allow-Headers").value_or("").find("authorization"), std::string::npos);
  // A preflight needs no token but still goes through the origin guard.
  auto refused = s.request("OPTIONS", "/api/projects", "", "",
                           {{"Origin", "http://127.0.0.1:5180"}, {"Access-Control-Request-Method", "POST"}}, false);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, kRefusal);
  // An ordinary request gets the header too; without it a browser would withhold the answer from
  // the page.
  auto r = s.get("/api/health", {{"Origin", "tolvane://localhost"}});
  EXPECT_EQ(r.header("Access-Control-Allow-Origin").value_or(""), "tolvane://localhost");
}

TEST(Fallbacks, JsonNotFoundAndEmptyMethodNotAllowed) {
  TestServer s;
  // The token is sent, so the request gets as far as routing. The message names the path without
  // its query string.
  auto nf = s.get("/api/nothing?x=1");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, R"({"detail":"No API route for /api/nothing"})");
  EXPECT_EQ(nf.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(s.get("/nothing").body, R"({"detail":"No API route for /nothing"})");
  // The path exists but not for this method, so the answer is 405 with an empty body, not the JSON
  // of an unknown path.
  auto na = s.request("POST", "/api/health");
  EXPECT_EQ(na.status, 405);
  EXPECT_TRUE(na.body.empty());
  EXPECT_EQ(s.request("PATCH", "/api/monitoring/status").status, 405);
}

TEST(Documents, ServedByExactName) {
  TestServer s;
  auto notice = s.get("/legal/NOTICE", {}, false);
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(notice.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_NE(notice.body.find("Tolvane"), std::string::npos);
  for (auto name : {"LICENSE", "THIRD_PARTY.md", "THIRD_PARTY_LICENSES.txt"})
    EXPECT_EQ(s.get(std::string("/legal/") + name, {}, false).status, 200) << name;
  auto manual = s.get("/legal/Tolvane-User-Manual.pdf", {}, false);
  EXPECT_EQ(manual.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(manual.body.rfind("%PDF", 0), 0u);
  // Names are case-sensitive, so `notice` does not find `NOTICE`. A miss under `/legal/` has an
  // empty body, unlike the JSON 404 of other unknown paths.
  for (auto name : {"notice", "README"}) {
    auto r = s.get(std::string("/legal/") + name, {}, false);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(BrowserMode, ServesTheInterfaceAndSetsTheTokenCookie) {
  TestServer s(ServerConfig{.serve_interface = true});
  // Opening the page with the token in its address stores it in a cookie, and later API calls can
  // be accepted by that cookie. HttpOnly keeps it out of reach of the page's scripts.
  auto page = s.get("/?token=" + s.token(), {}, false);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  auto cookie = page.header("Set-Cookie").value_or("");
  EXPECT_NE(cookie.find("tolvane_token=" + s.token()), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  // Any other path outside /api/ falls back to the page; without the token no cookie is set.
  auto deep = s.get("/projects/abc", {}, false);
  EXPECT_EQ(deep.status, 200);
  EXPECT_FALSE(deep.header("Set-Cookie"));
  // Unknown API paths keep their 404 in this mode, so a client never gets a page where it expects
  // JSON.
  EXPECT_EQ(s.get("/api/nothing").status, 404);
}

// The queue of connections waiting to be accepted is the longest the system allows: a
// listener that accepts none completes the handshakes of hundreds of clients at once
// (with a queue of 128, those after the 129th wait for the kernel's retries).
TEST(Listener, QueuesAsManyConnectionsAsTheSystemAllows) {
  constexpr int kWaiting = 512;
  // The kernel caps the queue of every listener at this value, so with a lower one the test could
  // not pass and is skipped.
  std::ifstream limit("/proc/sys/net/core/somaxconn");
  int most = 0;
  if (!(limit >> most) || most < kWaiting) GTEST_SKIP() << "The system queues fewer than " << kWaiting << " connections.";
  // Port 0 lets the kernel choose a free port, which is read back below. Nothing here calls
  // accept, so each connection stays in the queue.
  const int listener = tolvane::api::bind_loopback(0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(tolvane::api::local_port(listener).value_or(0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> clients;
  for (int i = 0; i < kWaiting; ++i) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and one thread can start all
    // 512 handshakes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    // `revents` stays in this list as the record of which clients have connected; the loop below
    // copies results into it.
    clients.push_back({fd, POLLOUT, 0});
  }
  // Every handshake is done when each socket turns writable; the limit bounds a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t connected = 0;
  while (connected < clients.size() && std::chrono::steady_clock::now() < deadline) {
    // Only sockets still connecting are polled. A connected one is writable at once, so including
    // it would make poll return immediately and the loop spin.
    std::vector<pollfd> waiting;
    for (const auto& c : clients)
      if (!(c.revents & POLLOUT)) waiting.push_back({c.fd, POLLOUT, 0});
    ::poll(waiting.data(), waiting.size(), 500);
    for (const auto& w : waiting)
      if (w.revents & POLLOUT)
        for (auto& c : clients)
          if (c.fd == w.fd) c.revents = POLLOUT;
    connected = static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const pollfd& c) {
      return (c.revents & POLLOUT) != 0;
    }));
  }
  EXPECT_EQ(connected, clients.size());
  for (const auto& c : clients) ::close(c.fd);
  ::close(listener);
}
