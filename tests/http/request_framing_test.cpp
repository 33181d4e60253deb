// Requests the server cannot read on: a malformed one hears a 400 with a sentence where the
// connection still allows an answer, and one whose header fields come a byte at a time
// hears a 408 once the header time runs out, instead of holding its connection on.
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The status and the body of a raw answer.
std::pair<int, std::string> answer_of(const std::string& raw) {
  if (raw.size() < 12 || !raw.starts_with("HTTP/1.1 ")) return {0, raw};
  const auto end = raw.find("\r\n\r\n");
  return {std::stoi(raw.substr(9, 3)), end == std::string::npos ? std::string() : raw.substr(end + 4)};
}

std::string detail(const std::string& body) {
  try {
    return std::string(json::parse(body).at("detail").as_string());
  } catch (const std::exception&) {
    return "(no detail) " + body;
  }
}

TEST(RequestFraming, AMalformedRequestHearsA400WithASentence) {
  TestServer s;
  const std::string host = "Host: " + s.host() + "\r\nAuthorization: Bearer " + s.token() + "\r\n";
  const struct {
    const char* what;
    std::string request;
    const char* fault;
  } cases[] = {
      {"method", "GE(T /api/health HTTP/1.1\r\n" + host + "\r\n", "its method is not an HTTP method"},
      {"version", "GET /api/health HTTP/7.1\r\n" + host + "\r\n", "its HTTP version is not one"},
      {"field", "GET /api/health HTTP/1.1\r\n" + host + "Bad Field: x\r\n\r\n", "a header field of it is malformed"},
      {"length", "POST /api/projects HTTP/1.1\r\n" + host + "Content-Length: 12x\r\n\r\n",
       "its Content-Length is not one length"},
      {"two lengths", "POST /api/projects HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "its Content-Length is not one length"},
      {"chunk", "POST /api/projects HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       "a chunk of its body is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, body] = answer_of(raw_exchange(s.port(), c.request));
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(detail(body),
              "The request is malformed: " + std::string(c.fault) + ". Send it again as HTTP/1.1 spells it.");
  }
  // The server serves on.
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST(RequestFraming, HeaderFieldsThatComeTooSlowlyHearA408AfterThirtySeconds) {
  TestServer s;
  constexpr int kSlowClients = 20;
  // Each sends the start of a request, then a byte now and then, never its end.
  auto slow_client = [&] {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), s.port()});
    asio::write(sock, asio::buffer(std::string("GET /api/health HTTP/1.1\r\nHost: ") + s.host() + "\r\nX-Slow: "));
    const auto start = Clock::now();
    std::string out;
    boost::system::error_code ec;
    char buf[4096];
    sock.non_blocking(true);
    while (Clock::now() - start < std::chrono::seconds(60)) {
      const auto n = sock.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        ec = {};
        asio::write(sock, asio::buffer("a", 1), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
      if (ec) break;
      out.append(buf, n);
    }
    return std::make_pair(out, std::chrono::duration<double>(Clock::now() - start).count());
  };
  std::vector<std::future<std::pair<std::string, double>>> clients;
  for (int i = 0; i < kSlowClients; ++i) clients.push_back(std::async(std::launch::async, slow_client));
  // Others are served meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(s.get("/api/health").status, 200);
  for (auto& c : clients) {
    const auto [raw, took] = c.get();
    const auto [status, body] = answer_of(raw);
    EXPECT_EQ(status, 408) << raw.substr(0, 300);
    EXPECT_EQ(detail(body), "The request's header fields did not arrive within 30 s. Send the whole request at once.");
    EXPECT_GE(took, 29.0);
    EXPECT_LT(took, 40.0);
  }
}

}  // namespace
}  // namespace tolvane::testing
