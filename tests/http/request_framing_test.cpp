// Requests the server cannot read on: a malformed one hears a 400 with a sentence where the
// connection still allows an answer, and one whose header fields come a byte at a time
// hears a 408 once the header time runs out, instead of holding its connection on; so does
// a body that comes too slowly once the body time runs out.
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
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

// Sends `start`, then one more byte every `every` while nothing comes back, for `limit` at
// most: what came back, and after how many seconds the connection ended.
std::pair<std::string, double> trickle(std::uint16_t port, const std::string& start, std::chrono::milliseconds every,
                                       std::chrono::seconds limit) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(sock, asio::buffer(start));
  const auto began = Clock::now();
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  sock.non_blocking(true);
  while (Clock::now() - began < limit) {
    const auto n = sock.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      ec = {};
      asio::write(sock, asio::buffer("a", 1), ec);
      std::this_thread::sleep_for(every);
      continue;
    }
    if (ec) break;
    out.append(buf, n);
  }
  return std::make_pair(out, std::chrono::duration<double>(Clock::now() - began).count());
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

// Fields past what a request's field list stores, one at a time or together, in the header
// or after a chunked body: each hears a 431 that says what to do, and the server serves on.
TEST(RequestFraming, FieldsPastTheLimitsHearA431AndTheServerServesOn) {
  TestServer s;
  const std::string head = "Host: " + s.host() + "\r\nAuthorization: Bearer " + s.token() + "\r\n";
  const auto get_with = [&](const std::string& fields) {
    return "GET /api/health HTTP/1.1\r\n" + head + fields + "\r\n";
  };
  const auto chunked_with = [&](const std::string& trailer) {
    return "POST /api/projects HTTP/1.1\r\n" + head +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" + trailer + "\r\n";
  };
  const auto field = [](const std::string& name, std::size_t bytes) {
    return name + ": " + std::string(bytes, 'v') + "\r\n";
  };
  // As a browser sends what it keeps for a host: one Cookie field.
  std::string cookies;
  for (int i = 0; i < 20; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(4090, 'k');
  std::string many_trailers;
  for (int i = 0; i < 40; ++i) many_trailers += field("X-Trail-" + std::to_string(i), 10 * 1024);

  const std::string field_text = "The request's header field X-Big is longer than the 64 KB this program reads. "
                                 "Send shorter header fields.";
  const std::string name_text = "A header field name of the request is longer than the 64 KB this program reads. "
                                "Send shorter header fields.";
  const std::string trailer_text = "A trailer field after the request's chunked body is longer than the 64 KB this "
                                   "program reads. Send the body without trailer fields.";
  const struct {
    const char* what;
    std::string request;
    int status;
    std::string detail;
  } cases[] = {
      {"a field of 65,000 B", get_with(field("X-Big", 65'000)), 200, ""},
      {"a field of 65,535 B", get_with(field("X-Big", 65'535)), 431, field_text},
      {"a field of 128 KB", get_with(field("X-Big", 128 * 1024)), 431, field_text},
      {"a field of 250 KB", get_with(field("X-Big", 250 * 1024)), 431, field_text},
      {"a field of 256 KB", get_with(field("X-Big", 256 * 1024)), 431,
       "The request's header fields are larger than the 256 KB this program reads. Send shorter header fields."},
      {"a name of 65,535 B", get_with(std::string(65'535, 'n') + ": v\r\n"), 431, name_text},
      {"a name of 70 KB", get_with(std::string(70 * 1024, 'n') + ": v\r\n"), 431, name_text},
      {"an 80 KB Cookie of 20 cookies", get_with("Cookie: " + cookies + "\r\n"), 431,
       "The request's cookies come to more than the 64 KB this program reads: programs on this computer have "
       "stored many cookies for this address. Clear the cookies of this address in the browser, then load the "
       "page again."},
      {"a trailer field of 64 KB", chunked_with(field("X-Trail", 64 * 1024)), 431, trailer_text},
      {"a trailer field of 200 KB", chunked_with(field("X-Trail", 200 * 1024)), 431, trailer_text},
      {"trailer fields of 400 KB in all", chunked_with(many_trailers), 431,
       "The trailer fields after the request's chunked body come to more than the 320 KB this program reads. "
       "Send the body without trailer fields."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, body] = answer_of(raw_exchange(s.port(), c.request));
    EXPECT_EQ(status, c.status) << body.substr(0, 300);
    if (c.status == 431) {
      EXPECT_EQ(detail(body), c.detail);
    }
    EXPECT_EQ(s.get("/api/health").status, 200);
  }
}

// A request names its host once, and its body comes plain, chunked or with a length: any
// other is refused before it reaches a route, and nothing of it is taken for another request.
TEST(RequestFraming, OneHostAndOnlyTheCodingsThisProgramReads) {
  TestServer s;
  const std::string auth = "Authorization: Bearer " + s.token() + "\r\n";
  const std::string host = "Host: " + s.host() + "\r\n";
  const std::string project = R"({"name":"Framed","model_type":"custom"})";
  const auto chunked = [&](const std::string& coding) {
    return "POST /api/projects HTTP/1.1\r\n" + host + auth + "Content-Type: application/json\r\nTransfer-Encoding: " +
           coding + "\r\n\r\n" + (std::stringstream() << std::hex << project.size()).str() + "\r\n" + project +
           "\r\n0\r\n\r\n";
  };
  const std::string coding_text = "which this program does not read. Send it plain, with a Content-Length or chunked.";
  const struct {
    const char* what;
    std::string request;
    int status;
    std::string detail;
  } cases[] = {
      {"no Host", "GET /api/health HTTP/1.1\r\n" + auth + "\r\n", 400,
       "The request names no host. Send it with one Host header field."},
      {"two Hosts", "GET /api/health HTTP/1.1\r\n" + host + host + auth + "\r\n", 400,
       "The request names its host 2 times. Send it with one Host header field."},
      {"two Hosts of HTTP/1.0", "GET /api/health HTTP/1.0\r\n" + host + host + "\r\n", 400,
       "The request names its host 2 times. Send it with one Host header field."},
      {"no Host in HTTP/1.0", "GET /api/health HTTP/1.0\r\n\r\n", 200, ""},
      {"one Host", "GET /api/health HTTP/1.1\r\n" + host + "\r\n", 200, ""},
      {"gzip, chunked", chunked("gzip, chunked"), 501,
       "The request's body is sent in the transfer coding \u201cgzip\u201d, " + coding_text},
      {"gzip alone", chunked("gzip"), 501,
       "The request's body is sent in the transfer coding \u201cgzip\u201d, " + coding_text},
      {"chunked, then deflate in a second field", chunked("chunked\r\nTransfer-Encoding: deflate"), 400,
       "The request is malformed: its Transfer-Encoding is not one this program reads. Send it again as HTTP/1.1 "
       "spells it."},
      {"Chunked", chunked("Chunked"), 201, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto raw = raw_exchange(s.port(), c.request);
    const auto [status, body] = answer_of(raw.starts_with("HTTP/1.0 ") ? "HTTP/1.1 " + raw.substr(9) : raw);
    EXPECT_EQ(status, c.status) << body.substr(0, 300);
    if (status >= 400) {
      EXPECT_EQ(detail(body), c.detail);
    }
    // Only the request itself was answered: no part of its body was read as one more.
    static const std::regex status_line(R"(HTTP/1\.[01] \d{3} )");
    EXPECT_EQ(std::distance(std::sregex_iterator(raw.begin(), raw.end(), status_line), std::sregex_iterator()), 1)
        << raw.substr(0, 600);
  }
}

TEST(RequestFraming, HeaderFieldsThatComeTooSlowlyHearA408AfterThirtySeconds) {
  TestServer s;
  constexpr int kSlowClients = 20;
  // Each sends the start of a request, then a byte now and then, never its end.
  auto slow_client = [&] {
    return trickle(s.port(), std::string("GET /api/health HTTP/1.1\r\nHost: ") + s.host() + "\r\nX-Slow: ",
                   std::chrono::milliseconds(500), std::chrono::seconds(90));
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
    EXPECT_LT(took, 80.0);  // a loaded machine answers late, but well before the client gives up
  }
}

// A body that trickles in, of announced length or chunked, hears a 408 once the body time
// runs out rather than a closed connection.
TEST(RequestFraming, ABodyThatComesTooSlowlyHearsA408AfterTwoMinutes) {
  TestServer s;
  const std::string head = "POST /api/projects HTTP/1.1\r\nHost: " + s.host() + "\r\nAuthorization: Bearer " + s.token() +
                           "\r\nContent-Type: application/json\r\n";
  auto slow_client = [&](const std::string& start) {
    return trickle(s.port(), start, std::chrono::seconds(1), std::chrono::seconds(200));
  };
  std::vector<std::future<std::pair<std::string, double>>> clients;
  clients.push_back(std::async(std::launch::async, slow_client, head + "Content-Length: 100000\r\n\r\n{"));
  clients.push_back(
      std::async(std::launch::async, slow_client, head + "Transfer-Encoding: chunked\r\n\r\n186a0\r\n{"));
  for (auto& c : clients) {
    const auto [raw, took] = c.get();
    const auto [status, body] = answer_of(raw);
    EXPECT_EQ(status, 408) << raw.substr(0, 300);
    EXPECT_EQ(detail(body), "The request's body did not arrive within 120 s. Send the whole request at once.");
    EXPECT_GE(took, 119.0);
    EXPECT_LT(took, 190.0);  // a loaded machine answers late, but well before the client gives up
  }
}

}  // namespace
}  // namespace tolvane::testing
