#pragma once
// What the benchmarks of the real server share: small files and stand-in scripts written
// for a run, a field of an answer, and a client that asks over one keep-alive connection.
#include "support/paths.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvane::bench {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A shell script with the given body, made executable; answers its path.
inline std::string script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p.string();
}

// The stand-in Raven started with the given environment switches ("STAND_IN_RAVEN_DELAY_MS=40").
inline std::string stand_in_with(const std::filesystem::path& p, const std::string& switches) {
  return script(p, "export " + switches + "\nexec '" + std::string(TOLVANE_STAND_IN_RAVEN) + "' \"$@\"");
}

inline std::string str(const boost::json::value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

inline double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A copy of the built-in example model opened as a project; answers its id.
inline std::string open_example(const testing::TestServer& server, const std::filesystem::path& folder) {
  std::filesystem::copy(std::filesystem::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" /
                            "simple_lumped_hbv" / "input",
                        folder, std::filesystem::copy_options::recursive);
  const auto r = server.post_json("/api/projects/open-folder",
                                  json::write_compact(boost::json::object{{"path", folder.string()}}));
  return r.status == 201 ? str(r.json(), "id") : "";
}

// A stored scenario of the project; answers its id, or nothing when it was refused.
inline std::string create_scenario(const testing::TestServer& server, const std::string& project,
                                   const std::string& name, const std::string& type, boost::json::value parameters) {
  const auto r = server.post_json("/api/scenarios/create",
                                  json::write_compact(boost::json::object{{"name", name},
                                                                          {"scenario_type", type},
                                                                          {"parameters", std::move(parameters)},
                                                                          {"base_project_id", project}}));
  return r.status == 200 ? str(r.json(), "id") : "";
}

// A started batch of the scenarios; answers its id, or the refusal's body after "refused: ".
inline std::string start_batch(const testing::TestServer& server, const boost::json::array& scenario_ids,
                               int max_concurrent) {
  const auto r = server.post_json(
      "/api/scenarios/batch/create",
      json::write_compact(boost::json::object{
          {"name", "Bench"}, {"scenario_ids", scenario_ids}, {"max_concurrent", max_concurrent}}));
  return r.status == 200 ? str(r.json(), "batch_id") : "refused: " + r.body;
}

// GET requests over one keep-alive connection to the server.
class KeepAliveClient {
 public:
  KeepAliveClient(const testing::TestServer& server, const std::string& target)
      : stream_(io_), request_{boost::beast::http::verb::get, target, 11} {
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
    stream_.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    request_.set(boost::beast::http::field::host, server.host());
    request_.keep_alive(true);
  }
  // Answers the status of one round trip.
  unsigned get() {
    boost::beast::http::write(stream_, request_);
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(stream_, buffer_, res);
    last_body_ = std::move(res.body());
    return res.result_int();
  }
  const std::string& last_body() const { return last_body_; }

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  boost::beast::flat_buffer buffer_;
  std::string last_body_;
};

}  // namespace tolvane::bench
