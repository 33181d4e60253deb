/*
 * Starts a server in each test and checks what the health, status, log and utility routes answer
 * to plain GET requests.
 */
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using tolvane::testing::TestServer;

TEST(ServiceRoutes, HealthAnswersTheSameBodyOnThreePaths) {
  TestServer s;
  auto a = s.get("/api/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"status":"ok","service":"tolvane-api","version":"1.3.1"})");
  EXPECT_EQ(a.header("Content-Type").value_or(""), "application/json");
  // Compared with the first answer's bytes, so the three paths cannot differ even in key order.
  EXPECT_EQ(s.get("/api/ready").body, a.body);
  EXPECT_EQ(s.get("/api/monitoring/health").body, a.body);
}

TEST(ServiceRoutes, StatusNamesTheStoreAndRaven) {
  // Cleared so that no Raven named in the surrounding environment turns up where null is expected.
  tolvane::testing::ScopedEnv r1("RAVEN_EXECUTABLE", std::nullopt), r2("RAVEN_EXECUTABLE_PATH", std::nullopt);
  TestServer s;
  auto v = s.get("/api/monitoring/status").json().as_object();
  // Counted before the [] lookups, which would add a null member for a missing key.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v.begin()->key(), "health");
  EXPECT_EQ(v["api"].as_string().size() > 0, true);
  EXPECT_EQ(std::string(v["projects_root"].as_string()), s.store().string());
  EXPECT_TRUE(v["raven"].is_null());
}

TEST(ServiceRoutes, LogsAndUtilities) {
  TestServer s;
  EXPECT_EQ(s.get("/api/monitoring/logs?level=error").body, R"({"logs":[]})");
  EXPECT_EQ(s.get("/api/utilities/list").body,
            R"({"utilities":[{"id":"hydrograph_extract","label":"Hydrograph extract"},{"id":"statistics","label":"Statistics"}]})");
}
