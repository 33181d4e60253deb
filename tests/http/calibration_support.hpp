#pragma once
// Following a calibration through the real server: its status, its end and its history.
#include "run_support.hpp"
#include "services/calibration/calibration_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tolvane::testing {

inline boost::json::object calibration_status(const TestServer& server, const std::string& id) {
  auto r = server.get("/api/calibration/" + id + "/status");
  return r.status == 200 ? r.json().as_object() : boost::json::object{};
}

// The status once the calibration has ended and left the live registry.
inline boost::json::object wait_calibration_end(const TestServer& server, const std::string& id) {
  boost::json::object st;
  EXPECT_TRUE(eventually(
      [&] {
        st = calibration_status(server, id);
        const auto* s = st.if_contains("status");
        return s && !calibration::is_live_status(s->as_string()) && !server.state().calibration->find(id);
      },
      std::chrono::seconds(300)))
      << json::write_compact(st);
  return st;
}

inline boost::json::array calibration_history(const TestServer& server, const std::string& id) {
  auto r = server.get("/api/calibration/" + id + "/history");
  return r.status == 200 ? r.json().at("history").as_array() : boost::json::array{};
}

}  // namespace tolvane::testing
