// Round trips of GET /api/health on loopback over one keep-alive connection.
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

static void BM_HealthKeepAlive(benchmark::State& state) {
  tolvane::testing::TestServer server;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  stream.socket().set_option(asio::ip::tcp::no_delay(true));
  http::request<http::empty_body> req{http::verb::get, "/api/health", 11};
  req.set(http::field::host, server.host());
  req.keep_alive(true);
  beast::flat_buffer buf;
  for (auto _ : state) {
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    if (res.result_int() != 200) {
      state.SkipWithError("health did not answer 200");
      break;
    }
    benchmark::DoNotOptimize(res.body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthKeepAlive)->UseRealTime();

BENCHMARK_MAIN();
