// The request-part extractors behind the real server: JSON bodies, query strings,
// multipart forms and the body limit, through test-only routes.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api/extract.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "support/test_server.hpp"

namespace json = tolvane::json;
namespace api = tolvane::api;
namespace body = tolvane::body;
using tolvane::AppState;
using tolvane::testing::HttpResponse;
using tolvane::testing::ServerConfig;
using tolvane::testing::TestServer;

namespace {

// Expected body shape for the calibration route. The braces after a type hold further key
// spellings accepted for the same field, so `min` and `min_value` both fill `lower`, and an answer
// uses the main name. The types are function-local statics, built on first use and then returned
// by reference to each caller.
const body::Type& calibration_start() {
  using namespace body;
  static const Type param =
      record("CalibParam", {required("name", string()), required("lower", f64(), {"min", "min_value"}),
                            required("upper", f64(), {"max", "max_value"}),
                            defaulted("initial", optional(f64()), std::nullopt, {"default", "default_value"}),
                            defaulted("transform", optional(string()))});
  static const Type t =
      record("CalibrationStart",
             {required("project_id", string()), defaulted("method", optional(string())),
              defaulted("max_iterations", optional(u32())), defaulted("parameters", optional(array_of(param))),
              defaulted("algorithm_settings", optional(any()))});
  return t;
}

// Query values arrive as text, so `rows` has to be converted from digits here. `10` comes back as
// the number 10, while `-3` is refused because the type is unsigned.
const body::Type& series_query() {
  using namespace body;
  static const Type t = record("SeriesQuery", {required("file_name", string()), defaulted("rows", optional(usize()))});
  return t;
}

// Lets a test prove that a request was refused before its handler. It is atomic so that the test
// can read it whichever thread the handler runs on.
std::atomic<int> form_handler_runs{0};

api::Response form_answer(const AppState&, api::Request& req) {
  // Counted before the form is parsed, so a run that ends in a parse error counts as well.
  ++form_handler_runs;
  try {
    json::array parts;
    // Parsing happens inside the handler, which is why this route has to turn a `MultipartError`
    // into an answer itself, unlike the JSON and query routes below.
    for (const auto& p : api::multipart_form(req)) {
      json::object o;
      o["name"] = p.name;
      // A part sent without a filename gives null, which keeps a plain field distinguishable from
      // an uploaded file.
      o["filename"] = p.filename ? json::value(*p.filename) : json::value(nullptr);
      o["bytes"] = p.bytes;
      parts.push_back(std::move(o));
    }
    return api::Response::json(parts);
  } catch (const api::MultipartError& e) {
    // The exception tells the two failures apart: a body over the route's limit gives 413, any
    // other multipart error 400.
    return api::Response::text(e.body_too_large() ? 413 : 400, e.what());
  }
}

// Runs while the shared server is set up. The JSON and query routes echo the parsed value, so a
// test sees what the extractor kept, renamed or dropped. They catch nothing, so the refusals the
// tests compare are not worded here.
void add_test_routes(api::Router& r) {
  r.post("/api/test/calibration-start", [](const AppState&, api::Request& req) {
    return api::Response::json(api::json_body(req, calibration_start()));
  });
  r.post("/api/test/object",
         [](const AppState&, api::Request& req) { return api::Response::json(api::json_body(req, body::any_object())); });
  r.get("/api/test/series",
        [](const AppState&, api::Request& req) { return api::Response::json(api::query_params(req, series_query())); });
  r.post_multipart("/api/test/form", form_answer);
  // A small limit for this one path, so that a form of about 2 KB is enough to pass it. The other
  // routes keep the 2 MiB that the BodyLimit test measures.
  r.body_limit("/api/test/form", 1024);
}

// One server for the whole file, stopped before the program's statics go away.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server_ = std::make_unique<TestServer>(ServerConfig{.extra_routes = add_test_routes}); }
  void TearDown() override { server_.reset(); }
  // Valid only between SetUp and TearDown, so it must be called from test bodies and not from
  // static initialisers.
  static TestServer& server() { return *server_; }

 private:
  static inline std::unique_ptr<TestServer> server_;
};
// The initialiser runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

TestServer& server() { return ServerEnvironment::server(); }

// Compares the whole body, so a change of wording or of a reported column fails the test. A
// missing Content-Type becomes an empty string and fails the comparison rather than throwing.
void expect_refusal(const HttpResponse& r, int status, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body, text);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
}

// Starts the 422 answers, for valid JSON that does not fit the type; `kSyntax` below starts the
// 400 answers, for text that is not JSON at all.
constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";

}  // namespace

TEST(JsonExtractor, ReadsTheBodyIntoItsShape) {
  auto r =
      server().post_json("/api/test/calibration-start",
                         R"({"project_id":"p","extra":[1],"parameters":[{"name":"X","min":0,"max":1}],"method":null})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The unknown `extra` is dropped, `min` and `max` return as `lower` and `upper`, and the
  // integers 0 and 1 become floats. The null `method` and the absent optional fields are left out
  // rather than written as null.
  EXPECT_EQ(r.body, R"({"project_id":"p","parameters":[{"name":"X","lower":0.0,"upper":1.0}]})");
  // A media type with a `+json` suffix counts as JSON, and its charset parameter does not get in
  // the way.
  auto vendor = server().request("POST", "/api/test/object", R"({"a":1})", "application/vnd.test+json; charset=utf-8");
  EXPECT_EQ(vendor.status, 200) << vendor.body;
  EXPECT_EQ(vendor.body, R"({"a":1})");
}

TEST(JsonExtractor, RefusesBeforeTheHandlerInPlainText) {
  const std::string start = "/api/test/calibration-start";
  // No content type is passed here, and the answer is the same as for the wrong one in the next
  // request.
  expect_refusal(server().request("POST", start, R"({"project_id":"p"})"), 415,
                 "Expected request with `Content-Type: application/json`");
  expect_refusal(server().request("POST", start, R"({"project_id":"p"})", "text/plain"), 415,
                 "Expected request with `Content-Type: application/json`");
  // The text is 18 characters long, so column 18 is its last character, the comma after which the
  // input ends.
  expect_refusal(server().post_json(start, R"({"project_id":"p",)"), 400,
                 std::string(kSyntax) + "EOF while parsing a value at line 1 column 18");
  expect_refusal(server().post_json(start, "{}"), 422,
                 std::string(kData) + "missing field `project_id` at line 1 column 2");
  std::string third =
      R"({"project_id":"p","parameters":[{"name":"a","lower":0,"upper":1},{"name":"b","lower":0,"upper":1},)"
      R"({"name":"c","lower":0,"upper":"1"}]})";
  // Only the third parameter has a quoted `upper`, so the search finds that one. Its zero-based
  // offset plus the 11 characters of `"upper":"1"` gives the one-based column of the closing
  // quote, where the error is reported.
  expect_refusal(server().post_json(start, third), 422,
                 std::string(kData) +
                     "parameters[2].upper: invalid type: string \"1\", expected f64 at line 1 column " +
                     std::to_string(third.find(R"("upper":"1")") + 11));
  // Column 38 is the last digit of `2.5`: the value starts at column 36, after 35 characters of
  // keys and punctuation.
  expect_refusal(
      server().post_json(start, R"({"project_id":"p","max_iterations":2.5})"), 422,
      std::string(kData) + "max_iterations: invalid type: floating point `2.5`, expected u32 at line 1 column 38");
  // `min_value` is another spelling of `lower`, so giving both is a duplicate, reported under the
  // main name. Column 65 is the closing quote of the second key, so the error comes before its
  // value is read.
  expect_refusal(server().post_json(start, R"({"project_id":"p","parameters":[{"name":"a","lower":0,"min_value":1}]})"),
                 422, std::string(kData) + "parameters[0]: duplicate field `lower` at line 1 column 65");
  expect_refusal(server().post_json("/api/test/object", "[]"), 422,
                 std::string(kData) + "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(QueryExtractor, RefusesAQueryThatDoesNotFit) {
  // The plus sign decodes to a space, `rows` becomes a number, and the `token` parameter, which is
  // no field of the shape, is ignored.
  auto ok = server().get("/api/test/series?file_name=flow+2020.csv&rows=10&token=" + server().token());
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"file_name":"flow 2020.csv","rows":10})");
  expect_refusal(server().get("/api/test/series?rows=1"), 400,
                 "Failed to deserialize query string: missing field `file_name`");
  expect_refusal(server().get("/api/test/series?file_name=a&file_name=b"), 400,
                 "Failed to deserialize query string: duplicate field `file_name`");
  expect_refusal(server().get("/api/test/series?file_name=a&rows=-3"), 400,
                 "Failed to deserialize query string: invalid digit found in string");
}

TEST(MultipartRoutes, RefuseRequestsWithoutABoundaryBeforeTheHandler) {
  // Taken as a starting value because other tests may already have run the handler on the shared
  // server.
  int runs = form_handler_runs;
  for (const std::string& ct : {std::string(), std::string("application/json"), std::string("multipart/form-data")})
    expect_refusal(server().request("POST", "/api/test/form", "--b\r\n\r\nx\r\n--b--", ct), 400,
                   "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_EQ(form_handler_runs, runs);
}

TEST(MultipartRoutes, TheHandlerReadsThePartsAndLearnsOfAnOversizedBody) {
  // The first part has a filename and a line break inside its content; the second is a plain field
  // without one.
  std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"q.csv\"\r\nContent-Type: text/csv\r\n\r\n"
      "date,flow\r\n2020-01-01,1.5\r\n--XyZ\r\nContent-Disposition: form-data; "
      "name=\"skiprows\"\r\n\r\n2\r\n--XyZ--\r\n";
  auto r = server().request("POST", "/api/test/form", form, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(r.status, 200) << r.body;
  // The line break inside the CSV is kept, but the one before each boundary belongs to the
  // delimiter and is not part of the bytes.
  EXPECT_EQ(r.body, R"([{"name":"file","filename":"q.csv","bytes":"date,flow\r\n2020-01-01,1.5"},)"
                    R"({"name":"skiprows","filename":null,"bytes":"2"}])");
  // The form itself is complete; the 2000 extra bytes follow its closing boundary. They still
  // count towards the route's 1024-byte limit.
  auto big =
      server().request("POST", "/api/test/form", form + std::string(2000, 'x'), "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(big.status, 413) << big.body;
  EXPECT_NE(big.body.find("length limit exceeded"), std::string::npos) << big.body;
}

TEST(BodyLimit, TwoMebibytesPassAndOneByteMoreIs413) {
  const std::size_t limit = 2 * 1024 * 1024;
  // The JSON around the filler takes 8 bytes, `{"a":"` being 6 and `"}` 2, so the body is exactly
  // 2,097,152 bytes. The assertion below guards this sum.
  std::string at_limit = R"({"a":")" + std::string(limit - 8, 'x') + R"("})";
  ASSERT_EQ(at_limit.size(), limit);
  auto ok = server().post_json("/api/test/object", at_limit);
  EXPECT_EQ(ok.status, 200);
  // The echo has no added whitespace, so an equal size shows that nothing was cut off.
  EXPECT_EQ(ok.body.size(), limit);
  std::string over = R"({"a":")" + std::string(limit - 7, 'x') + R"("})";
  expect_refusal(server().post_json("/api/test/object", over), 413,
                 "Failed to buffer the request body: length limit exceeded");
  // A chunked body announces no length and is stopped as it passes the limit.
  std::string chunked = "POST /api/test/object HTTP/1.1\r\nHost: " + server().host() + "\r\nAuthorization: Bearer " +
                        server().token() + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk holds hexadecimal 10000, or 65,536 bytes. Thirty-two of them make exactly 2 MiB and
  // the 33rd goes past it. The content is only spaces, so a reader that parsed it to the end would
  // report a syntax error instead of 413.
  for (int k = 0; k < 33; ++k) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  auto raw = tolvane::testing::raw_exchange(server().port(), chunked);
  EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw.substr(0, 200);
  EXPECT_NE(raw.find("length limit exceeded"), std::string::npos);
}

TEST(Bodies, KnownLengthAndChunkedBodiesAreReadWholeAlsoWhenPipelined) {
  // Stops before the blank line that ends a header, because each request adds its own framing
  // header first.
  const std::string head = "POST /api/test/object HTTP/1.1\r\nHost: " + server().host() + "\r\nAuthorization: Bearer " +
                           server().token() + "\r\nContent-Type: application/json\r\n";
  auto with_length = [&](const std::string& body, std::string_view extra = "") {
    return head + std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string large = R"({"c":")" + std::string(300'000, 'y') + R"("})";
  // Three requests in one write: the first's body arrives with its header and the next
  // requests behind it; the last is larger than any one read of the socket.
  std::string bytes = with_length(R"({"a":"1"})") + head + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"b\"\r\n3\r\n:2}\r\n0\r\n\r\n" +
                      with_length(large, "Connection: close\r\n");
  auto raw = tolvane::testing::raw_exchange(server().port(), bytes);
  std::vector<std::string> bodies;
  // Walks the answers by their Content-Length rather than searching through the bodies. The last
  // step leaves `at` on the final byte of a body, and the loop's increment moves it to the next
  // answer.
  for (std::size_t at = 0; (at = raw.find("HTTP/1.1 ", at)) != std::string::npos; ++at) {
    EXPECT_EQ(raw.substr(at, 12), "HTTP/1.1 200");
    auto length_at = raw.find("Content-Length: ", at) + 16;
    auto start = raw.find("\r\n\r\n", at) + 4;
    // `std::stoul` stops at the first character that is not a digit, so the rest of the answer
    // behind the number does no harm.
    bodies.push_back(raw.substr(start, std::stoul(raw.substr(length_at))));
    at = start + bodies.back().size() - 1;
  }
  ASSERT_EQ(bodies.size(), 3u) << raw.substr(0, 400);
  EXPECT_EQ(bodies[0], R"({"a":"1"})");
  EXPECT_EQ(bodies[1], R"({"b":2})");
  EXPECT_EQ(bodies[2], large);
}

namespace {

// One answer read off the socket, or "" when none came within `wait`.
std::string answer_within(boost::asio::ip::tcp::socket& sock, std::chrono::milliseconds wait) {
  std::string out;
  // One deadline for the whole answer, so that many small reads cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto head_end = out.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto length_at = out.find("Content-Length: ");
      // The answer is complete once the header, its 4-byte blank line and the announced body
      // length are all there; until then the loop reads on.
      if (length_at != std::string::npos && out.size() >= head_end + 4 + std::stoul(out.substr(length_at + 16)))
        return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The socket is blocking, so a read without this poll could hang past the deadline.
    pollfd fd{sock.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[65536];
    boost::system::error_code ec;
    const std::size_t n = sock.read_some(boost::asio::buffer(buf), ec);
    // A closed or failed connection returns what has arrived so far, which may be an incomplete
    // answer; callers therefore check the status line and the body.
    if (ec) return out;
    out.append(buf, n);
  }
}

}  // namespace

// A large body waits in the socket for a good part of itself before each read: the last
// piece, smaller than that, and the next request on the connection must still be read as
// soon as they arrive. A reader that waits for bytes that never come would wait out the
// connection's 120 s expiry, far beyond the 30 s allowed here.
TEST(Bodies, ALargeBodySentInUnevenPiecesWithPausesIsReadWholeAndTheNextRequestAtOnce) {
  const std::string head = "POST /api/test/object HTTP/1.1\r\nHost: " + server().host() + "\r\nAuthorization: Bearer " +
                           server().token() + "\r\nContent-Type: application/json\r\n";
  // 1,900,008 bytes, large but still below the 2 MiB body limit.
  const std::string large = R"({"c":")" + std::string(1'900'000, 'z') + R"("})";
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), server().port()});
  boost::asio::write(sock, boost::asio::buffer(head + "Content-Length: " + std::to_string(large.size()) + "\r\n\r\n"));
  std::size_t sent = 0;
  // The pieces of 300,000 and 1,250,000 bytes leave 350,008 for the last write.
  for (std::size_t piece : {std::size_t{300'000}, std::size_t{1'250'000}}) {
    boost::asio::write(sock, boost::asio::buffer(large.data() + sent, piece));
    sent += piece;
    // The pause gives the server time to take in what has arrived and wait for more, so that the
    // pieces do not merge into one steady stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  boost::asio::write(sock, boost::asio::buffer(large.data() + sent, large.size() - sent));
  const std::string first = answer_within(sock, std::chrono::seconds(30));
  ASSERT_EQ(first.substr(0, 12), "HTTP/1.1 200") << first.substr(0, 200);
  EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), large);
  // A small request behind it on the same connection is answered without waiting.
  const std::string small = R"({"d":4})";
  boost::asio::write(sock, boost::asio::buffer(head + "Content-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small));
  const std::string second = answer_within(sock, std::chrono::seconds(30));
  ASSERT_EQ(second.substr(0, 12), "HTTP/1.1 200") << second.substr(0, 200);
  EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), small);
}
