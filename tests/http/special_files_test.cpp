// A pipe, a socket or a device node under a model file's name: every route that reads or
// writes a model file refuses it at once, and a crowd of such requests leaves the program
// answering other projects.
#include "support/data_routes.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// A bound Unix socket at `path`, closed with the object (the name stays).
class SocketFile {
 public:
  // When socket() fails, fd_ is negative; nothing throws, and bound() answers false for the caller
  // to check.
  explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The braces above zero the whole address, and the copy stops one byte short of the array, so
    // the path always ends in a null byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind() is what creates the name in the folder. There is no listen(), since the tests need
    // the file and not a connection.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~SocketFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = folders_.path() / "basin";
    fs::create_directories(model_);
    std::ofstream(model_ / "basin.rvi") << ":StartDate 2000-01-01 00:00:00\n:Duration 10\n";
    // The project is opened while the folder holds only basin.rvi; the special files appear
    // afterwards, so the open-folder request never meets them.
    project_ = open(model_);
    ASSERT_EQ(::mkfifo((model_ / "pipe.rvt").c_str(), 0644), 0);
    socket_ = std::make_unique<SocketFile>(model_ / "socket.rvt");
    ASSERT_TRUE(socket_->bound());
    // A device node needs root, as the suite runs: the null device's numbers.
    ASSERT_EQ(::mknod((model_ / "device.rvt").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  }

  // Returns the new project's id, or an empty string after recording a failure. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string open(const fs::path& folder) {
    auto r = server_.post_json("/api/projects/open-folder",
                               json::write_compact(boost::json::object{{"path", folder.string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? str(r.json(), "id") : std::string();
  }

  TestServer server_;
  TempDir folders_;
  fs::path model_;
  std::string project_;
  // Held by pointer because the path is known only once SetUp has made the folder.
  std::unique_ptr<SocketFile> socket_;
};

// Sends six kinds of request for each of three files, 18 in all. A plain open of a pipe blocks
// until its other end is opened, so a route that opened before checking would hang here.
TEST_F(SpecialFiles, EveryModelFileRouteRefusesThemAtOnce) {
  const std::string files = "/api/models/" + project_ + "/files/";
  struct Route {
    const char* what;
    std::function<HttpResponse(const std::string& name)> send;
  };
  const std::vector<Route> routes = {
      {"read", [&](const std::string& name) { return server_.get(files + name); }},
      {"save", [&](const std::string& name) { return server_.post_json(files + name, R"({"content":"x\n"})"); }},
      {"save with a version",
       [&](const std::string& name) {
         return server_.post_json(files + name, R"({"content":"x\n","version":"abc"})");
       }},
      {"validate", [&](const std::string& name) { return server_.request("POST", "/api/models/" + project_ + "/validate/" + name); }},
      {"delete with a version", [&](const std::string& name) { return server_.del(files + name, {{"If-Match", "\"abc\""}}); }},
      {"upload",
       [&](const std::string& name) {
         return server_.request("POST", "/api/models/" + project_ + "/upload", form_body({file_part(name, "x\n")}),
                                kFormType);
       }},
  };
  for (const std::string name : {"pipe.rvt", "socket.rvt", "device.rvt"}) {
    for (const Route& route : routes) {
      SCOPED_TRACE(name + " " + route.what);
      const auto r = route.send(name);
      EXPECT_EQ(r.status, 409) << r.body;
      // The detail ties the 409 to the kind of file, also for the requests that carry the made-up
      // version "abc".
      EXPECT_EQ(detail_of(r), name + " is not a regular file");
    }
    // Still what it was: nothing was written over it.
    struct stat st {};
    // lstat() looks at the name itself without opening it, so the pipe cannot block the check. A
    // file renamed over the name would show up as a regular one.
    ASSERT_EQ(::lstat((model_ / name).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
}

TEST_F(SpecialFiles, SixteenSavesToPipesLeaveOtherProjectsAnswering) {
  const fs::path other = folders_.path() / "other";
  fs::create_directories(other);
  std::ofstream(other / "other.rvi") << ":StartDate 2000-01-01 00:00:00\n";
  const std::string other_project = open(other);
  std::vector<std::future<HttpResponse>> saves;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "pipe" + std::to_string(i) + ".rvt";
    ASSERT_EQ(::mkfifo((model_ / name).c_str(), 0644), 0);
    // launch::async gives each save a thread of its own; a deferred one would only run at get(),
    // one after another. The name is captured by copy because it ends with the loop pass.
    saves.push_back(std::async(std::launch::async, [this, name] {
      return server_.post_json("/api/models/" + project_ + "/files/" + name, R"({"content":"x\n"})");
    }));
  }
  // get() waits for the answer, so the requests below are sent after all sixteen saves have
  // returned.
  for (auto& save : saves) EXPECT_EQ(save.get().status, 409);
  EXPECT_EQ(server_.get("/api/projects").status, 200);
  const auto file = server_.get("/api/models/" + other_project + "/files/other.rvi");
  EXPECT_EQ(file.status, 200) << file.body;
}

}  // namespace
}  // namespace tolvane::testing
