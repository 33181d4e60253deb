// An upload of several model files against the real server: every part is checked before the
// first is written and all are written as one change, so a refusal or a failure leaves every
// file as it was and the answer says so truly; and a request held at a project's gate keeps
// no other connection waiting.
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "support/data_routes.hpp"
#include "support/json_fields.hpp"
#include "support/relay_env.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldRvp = ":GlobalParameter RAINSNOW_TEMP 0.5\n";
constexpr const char* kNewRvp = ":GlobalParameter RAINSNOW_TEMP 1.5\n";

class WholeUploads : public ::testing::Test {
 protected:
  std::shared_ptr<RelayEnv> files_ = std::make_shared<RelayEnv>();
  TestServer server_{relaying(files_)};
  std::string id_;
  fs::path model_;
  TempDir outside_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Uploads","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = str(r.json(), "id");
    model_ = fs::path(str(r.json(), "workspace_path")) / "input";
    files::atomic_write(model_ / "model.rvp", kOldRvp);
  }

  HttpResponse upload(const std::vector<FormPart>& parts, Headers headers = {}) const {
    return server_.request("POST", "/api/models/" + id_ + "/upload", form_body(parts), kFormType, std::move(headers));
  }
  std::string version_of(const std::string& name) const {
    return str(server_.get("/api/models/" + id_ + "/files/" + name).json(), "version");
  }
};

// The changed .rvp comes first each time; what follows it is refused, so nothing is written.
TEST_F(WholeUploads, APartRefusedLeavesEveryFileAsItWas) {
  fs::create_directory(model_ / "data_obs");
  fs::create_symlink(outside_.path() / "secret.rvt", model_ / "linked.rvt");
  files::atomic_write(outside_.path() / "secret.rvt", "# not ours\n");
  const std::string opened = version_of("model.rvp");
  const struct {
    const char* name;
    FormPart refused;
    Headers headers;
    int status;
    const char* says;
  } cases[] = {
      {"a link out of the folder", file_part("linked.rvt", "x"), {}, 409, "outside the model folder; nothing was saved"},
      {"a name that is no file", file_part("..", "x"), {}, 400, "Invalid filename"},
      {"the name of a folder", file_part("data_obs", "x"), {}, 400, "data_obs is a folder of the model folder"},
      {"a file changed since it was read", file_part("new.rvt", "x"), {{"If-Match", "\"" + opened + "\""}}, 409,
       "new.rvt was removed elsewhere since it was opened; nothing was saved"},
      {"two files of one name", file_part("model.rvp", "x"), {}, 400, "two files named model.rvp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload({file_part("model.rvp", kNewRvp), c.refused}, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    EXPECT_EQ(read_text(model_ / "model.rvp"), kOldRvp);
    EXPECT_FALSE(fs::exists(model_ / "new.rvt"));
    EXPECT_EQ(read_text(outside_.path() / "secret.rvt"), "# not ours\n");
    EXPECT_TRUE(fs::is_directory(model_ / "data_obs"));
  }
}

// A disk that fills while the second file is staged: nothing was saved, and so it says.
TEST_F(WholeUploads, AFailedWriteLeavesEveryFileAsItWasAndSaysNothingWasSaved) {
  {
    Relaying full(*files_, std::make_shared<files::FaultPlanEnv>("nospace write 2 /input/"));
    auto r = upload({file_part("model.rvp", kNewRvp), file_part("forcing.rvt", ":Gauge G\n")});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(detail_of(r).find("nothing was changed"), std::string::npos) << r.body;
  }
  EXPECT_EQ(read_text(model_ / "model.rvp"), kOldRvp);
  EXPECT_FALSE(fs::exists(model_ / "forcing.rvt"));
  for (const auto& entry : fs::directory_iterator(model_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // Then the same upload goes through whole, and the answer names both files.
  auto r = upload({file_part("model.rvp", kNewRvp), file_part("forcing.rvt", ":Gauge G\n")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("uploaded").as_int64(), 2);
  EXPECT_EQ(str(r.json().at("files").at(1), "filename"), "forcing.rvt");
  EXPECT_EQ(read_text(model_ / "model.rvp"), kNewRvp);
  EXPECT_EQ(read_text(model_ / "forcing.rvt"), ":Gauge G\n");
}

TEST_F(WholeUploads, AnUploadOfMoreFilesThanAModelHoldsIsRefusedWhole) {
  std::vector<FormPart> parts;
  for (int i = 0; i <= 500; ++i) parts.push_back(file_part("f" + std::to_string(i) + ".rvt", "x"));
  auto r = upload(parts);
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_NE(detail_of(r).find("at most 500 files; this one holds 501"), std::string::npos) << r.body;
  EXPECT_FALSE(fs::exists(model_ / "f0.rvt"));
}

// Holds every write of one file until opened, while counting those that reached it.
class HeldWrite : public files::EnvWrapper {
 public:
  void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
    if (target.filename().string().find("held.rvt") != std::string::npos) {
      std::unique_lock lock(mutex_);
      inside_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    files::EnvWrapper::write(target, bytes, flush, mode);
  }
  bool wait_inside() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 protected:
  std::shared_ptr<files::Env> target() override { return files::plain_env(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool open_ = false;
};

// One save holds the project's gate while more saves than the server has connection threads
// wait for it: every light request on another connection is still answered. Held, such a
// request never answers until the gate opens; so a wait of seconds tells the two apart
// without timing anything finer.
TEST_F(WholeUploads, SavesWaitingOnAProjectsGateKeepNoOtherConnectionWaiting) {
  auto held = std::make_shared<HeldWrite>();
  const std::string save_url = "/api/models/" + id_ + "/files/";
  Relaying holding(*files_, held);
  std::vector<std::future<int>> saves;
  // Opened on every way out, so that a failed check never leaves the saves held.
  std::unique_ptr<void, std::function<void(void*)>> opens(held.get(), [&](void*) { held->open(); });
  saves.push_back(std::async(std::launch::async, [&] {
    return server_.post_json(save_url + "held.rvt", R"({"content":"# held\n"})").status;
  }));
  ASSERT_TRUE(held->wait_inside());
  // More than the runtime's connection threads (one per core, two at least).
  const unsigned waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;
  for (unsigned i = 0; i < waiting; ++i)
    saves.push_back(std::async(std::launch::async, [&, i] {
      return server_.post_json(save_url + "w" + std::to_string(i) + ".rvt", R"({"content":"# waited\n"})").status;
    }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let them reach the gate
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    auto health = std::async(std::launch::async, [&] { return server_.get("/api/health").status; });
    if (health.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      held->open();  // the held request answers once the gate opens
      ADD_FAILURE() << "health request " << i << " got no answer while the gate was held";
      break;
    }
    answered += health.get() == 200;
  }
  EXPECT_EQ(answered, 30);
  held->open();
  for (auto& save : saves) EXPECT_EQ(save.get(), 200);
  EXPECT_EQ(read_text(model_ / "held.rvt"), "# held\n");
}

}  // namespace
}  // namespace tolvane::testing
