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

// What the program answers while one project's gate is held: the project list and a file
// of another project, each either within the bound or not at all.
struct OthersWhileHeld {
  std::future<HttpResponse> list, read;
  bool list_answered = false, read_answered = false;

  OthersWhileHeld(const TestServer& server, const std::string& other) {
    list = std::async(std::launch::async, [&server] { return server.get("/api/projects"); });
    list_answered = list.wait_for(kAnswerBound) == std::future_status::ready;
    read = std::async(std::launch::async, [&server, other] { return server.get("/api/models/" + other + "/files/model.rvi"); });
    read_answered = read.wait_for(kAnswerBound) == std::future_status::ready;
  }
  // Once the gate is let go.
  void expect_answered() {
    EXPECT_TRUE(list_answered) << "the project list waited on the held gate";
    EXPECT_TRUE(read_answered) << "another project's file read waited on the held gate";
    const auto listed = list.get();
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json().as_array().size(), 2u) << listed.body;
    const auto file = read.get();
    EXPECT_EQ(file.status, 200) << file.body;
  }
};

// While `gate` is held, the queued writes wait and the others answer; once it is let go,
// every write is made.
void expect_held_back_while_others_answer(const TestServer& server, const std::string& other,
                                          std::optional<project_store::ProjectLock>& gate,
                                          std::vector<std::future<HttpResponse>>& writes) {
  OthersWhileHeld others(server, other);
  int answered = 0;
  for (auto& w : writes) answered += w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  gate.reset();
  others.expect_answered();
  EXPECT_EQ(answered, 0) << "writes went past the held gate";
  for (auto& w : writes) {
    const auto r = w.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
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

  expect_held_back_while_others_answer(server, other, gate, saves);
}

// The same for the changes of a scenario, whose route names the scenario: its project is
// found first, and the changes wait their turn on that project's gate without a thread.
TEST(GateQueue, ScenarioChangesQueuedOnOneProjectLeaveTheListAndOtherProjectsAnswering) {
  TestServer server;
  const std::string busy = new_project(server, "Busy");
  const std::string other = new_project(server, "Other");
  std::vector<std::string> scenarios;
  for (int i = 0; i < kQueuedSaves; ++i) {
    const auto r = server.post_json("/api/scenarios/create", R"({"name": "S)" + std::to_string(i) +
                                                                 R"(", "scenario_type": "custom", "base_project_id": ")" + busy + R"("})");
    ASSERT_EQ(r.status, 200) << r.body;
    scenarios.push_back(str(r.json(), "id"));
  }

  std::optional<project_store::ProjectLock> gate(server.state().projects->hold_project(busy));
  std::vector<std::future<HttpResponse>> changes;
  for (int i = 0; i < kQueuedSaves; ++i)
    changes.push_back(std::async(std::launch::async, [&server, &scenarios, i] {
      const std::string target = "/api/scenarios/" + scenarios[i];
      return i % 2 ? server.del(target) : server.put_json(target, R"({"name": "Renamed"})");
    }));

  expect_held_back_while_others_answer(server, other, gate, changes);
  const auto left = server.get("/api/scenarios?project_id=" + busy);
  ASSERT_EQ(left.status, 200) << left.body;
  const auto kept = left.json();
  ASSERT_EQ(kept.as_array().size(), static_cast<std::size_t>(kQueuedSaves / 2)) << left.body;
  for (const auto& s : kept.as_array()) EXPECT_EQ(str(s, "name"), "Renamed");
}

}  // namespace
}  // namespace tolvane::testing
