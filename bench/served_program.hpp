#pragma once
// The program as its users reach it: `tolvane --serve` started in a process of its own over
// a throw-away store, and this process as its client over loopback HTTP, the way curl, a
// script or the interface talk to it. Each request opens its own connection, as curl does;
// an upload is read from its file on disk and sent as a multipart body announced with
// "Expect: 100-continue", as curl -F sends one.
#include "support/test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

extern "C" char** environ;

namespace tolvane::bench {

namespace served_detail {

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The program's first line names the address it serves: "… at http://127.0.0.1:PORT/?token=…".
inline bool wait_for_address(int fd, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string seen;
  char buf[512];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find("http://127.0.0.1:") != std::string::npos && seen.find('\n') != std::string::npos) return true;
  }
  return false;
}

}  // namespace served_detail

// What the served process has used so far: the CPU time and context switches of its present
// threads (to the nanosecond, where the process's own clock ticks count tens of
// milliseconds), and its minor page faults. Their differences across a request are steadier
// than its wall time on a loaded machine.
struct ServerUsage {
  double cpu_ms = 0, minor_faults = 0, switches = 0;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The served process's use across each of a series of requests, reported as the medians.
class UsagePerRequest {
 public:
  void add(const ServerUsage& before, const ServerUsage& after) {
    cpu_ms_.push_back(after.cpu_ms - before.cpu_ms);
    faults_.push_back(after.minor_faults - before.minor_faults);
    switches_.push_back(after.switches - before.switches);
  }
  void report(benchmark::State& state, const std::string& suffix = "") const {
    state.counters["server_cpu_ms" + suffix] = median(cpu_ms_);
    state.counters["server_minor_faults" + suffix] = median(faults_);
    state.counters["server_switches" + suffix] = median(switches_);
  }

 private:
  std::vector<double> cpu_ms_, faults_, switches_;
};

struct ClientAnswer {
  int status = 0;
  std::string body;
  double seconds = 0;  // from the connect to the answer's last byte
  boost::json::value json() const { return boost::json::parse(body); }
};

class ServedProgram {
 public:
  // `env` adds to this process's environment (RAVEN_EXECUTABLE_PATH, …).
  explicit ServedProgram(std::vector<std::pair<std::string, std::string>> env = {}) : port_(served_detail::free_port()) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    env.emplace_back("TOLVANE_API_TOKEN", token_);
    env.emplace_back("RAVEN_PROJECT_STORE_DIR", (store_.path() / "store").string());
    env.emplace_back("RAVEN_SETTINGS_FILE", (store_.path() / "settings.json").string());
    env.emplace_back("RAVEN_API_PORT", std::to_string(port_));
    env.emplace_back("TOLVANE_LOG", "warn");
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = TOLVANE_PROGRAM_PATH, serve = "--serve";
    char* argv[] = {program.data(), serve.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start " + program);
    }
    const bool up = served_detail::wait_for_address(out[0], std::chrono::seconds(60));
    ::close(out[0]);  // the program writes nothing more there at this log level
    if (!up) {
      stop();
      throw std::runtime_error(program + " did not start serving");
    }
  }
  ~ServedProgram() { stop(); }
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  // The served process's peak resident memory so far (VmHWM), in MiB; 0 once it has ended.
  double peak_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

  ServerUsage usage() const {
    ServerUsage u;
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream stat(proc + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis, from the third (state) on.
    if (const auto paren = text.rfind(')'); paren != std::string::npos) {
      std::istringstream fields(text.substr(paren + 1));
      std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
      if (f.size() > 7) u.minor_faults = std::stod(f[7]);
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
      std::ifstream sched(task.path() / "schedstat");
      double on_cpu_ns = 0;
      if (sched >> on_cpu_ns) u.cpu_ms += on_cpu_ns / 1e6;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
          u.switches += std::stod(line.substr(line.find(':') + 1));
    }
    return u;
  }

  // One request on a connection of its own; the body is sent from memory.
  ClientAnswer request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::string& content_type = "application/json") const {
    namespace http = boost::beast::http;
    const auto begun = std::chrono::steady_clock::now();
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    connect(stream);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + token_);
    if (!body.empty()) req.set(http::field::content_type, content_type);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    return read_answer(stream, begun);
  }

  // A multipart upload of `file`, read from disk for this request, with the text fields
  // after it, announced with "Expect: 100-continue" and sent once the server says go on.
  ClientAnswer upload(const std::string& target, const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& fields) const {
    const auto begun = std::chrono::steady_clock::now();
    const std::string boundary = "----tolvane-bench-boundary";
    std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       file.filename().string() + "\"\r\nContent-Type: text/csv\r\n\r\n";
    std::string tail = "\r\n";
    for (const auto& [name, value] : fields)
      tail += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    tail += "--" + boundary + "--\r\n";
    const auto size = std::filesystem::file_size(file);

    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    connect(stream);
    const std::string request_head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "\r\nAuthorization: Bearer " + token_ +
                                     "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                     "\r\nContent-Length: " + std::to_string(head.size() + size + tail.size()) +
                                     "\r\nExpect: 100-continue\r\n\r\n";
    boost::asio::write(stream.socket(), boost::asio::buffer(request_head));
    boost::asio::streambuf interim;
    boost::asio::read_until(stream.socket(), interim, "\r\n\r\n");
    const std::string first(boost::asio::buffers_begin(interim.data()),
                            boost::asio::buffers_begin(interim.data()) + 12);
    if (first != "HTTP/1.1 100") throw std::runtime_error("the upload was answered before its body: " + first);
    interim.consume(interim.size());
    boost::asio::write(stream.socket(), boost::asio::buffer(head));
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      boost::asio::write(stream.socket(), boost::asio::buffer(chunk.data(), static_cast<std::size_t>(in.gcount())));
    boost::asio::write(stream.socket(), boost::asio::buffer(tail));
    return read_answer(stream, begun);
  }

 private:
  // With Nagle's algorithm off, as curl and the browsers have it.
  void connect(boost::beast::tcp_stream& stream) const {
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    stream.socket().set_option(boost::asio::ip::tcp::no_delay(true));
  }

  static ClientAnswer read_answer(boost::beast::tcp_stream& stream, std::chrono::steady_clock::time_point begun) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(stream, buffer, parser);
    ClientAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    answer.body = std::move(parser.get().body());
    answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return answer;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  testing::TempDir store_;
  std::string token_ = "bench-client-token";
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace tolvane::bench
