// Writers queued on one project's gate wait for it without a thread of the blocking pool:
// with forty saves waiting on a held gate, the project list and another project's files
// still answer, and every save is made once the gate is let go.
#include "support/json_fields.hpp"
#include "support/project_fixture.hpp"
#include "support/test_server.hpp"

#include "services/project_store/project_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// Far beyond any answer of a free server; a request that waits for the gate never comes.
constexpr auto kAnswerBound = std::chrono::seconds(5);
constexpr int kQueuedSaves = 40;

std::string new_project(const TestServer& server, const std::string& name) {
  const auto r = server.post_json("/api/projects", R"({"name":")" + name + R"("})");
  EXPECT_EQ(r.status, 201) << r.body;
  const std::string id = str(r.json(), "id");
  write_file(server.state().projects->model_dir(id) / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 1\n");
  return id;
}

TEST(GateQueue, SavesQueuedOnOneProjectLeaveTheListAndOtherProjectsAnswering) {
  TestServer server;
  const std::string busy = new_project(server, "Busy");
  const std::string other = new_project(server, "Other");

  std::optional<project_store::ProjectLock> gate(server.state().projects->hold_project(busy));
  std::vector<std::future<HttpResponse>> saves;
  for (int i = 0; i < kQueuedSaves; ++i)
    saves.push_back(std::async(std::launch::async, [&server, &busy, i] {
      return server.post_json("/api/models/" + busy + "/files/model.rvc",
                              R"({"content":"# save )" + std::to_string(i) + R"(\n"})");
    }));

  auto list = std::async(std::launch::async, [&] { return server.get("/api/projects"); });
  const bool list_answered = list.wait_for(kAnswerBound) == std::future_status::ready;
  auto read = std::async(std::launch::async, [&] { return server.get("/api/models/" + other + "/files/model.rvi"); });
  const bool read_answered = read.wait_for(kAnswerBound) == std::future_status::ready;
  // The gate still holds every save back.
  int saves_answered = 0;
  for (auto& s : saves) saves_answered += s.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  gate.reset();

  EXPECT_TRUE(list_answered) << "the project list waited on the held gate";
  EXPECT_TRUE(read_answered) << "another project's file read waited on the held gate";
  EXPECT_EQ(saves_answered, 0);
  const auto listed = list.get();
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json().as_array().size(), 2u) << listed.body;
  const auto file = read.get();
  EXPECT_EQ(file.status, 200) << file.body;
  for (auto& s : saves) {
    const auto r = s.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

}  // namespace
}  // namespace tolvane::testing
