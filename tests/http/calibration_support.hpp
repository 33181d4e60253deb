#pragma once
// Following a calibration through the real server: its status, its end and its history.
#include "run_support.hpp"
#include "services/calibration/calibration_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Trial number to (parameters, objective), whatever order the trials ended in.
inline std::vector<std::pair<std::int64_t, std::string>> calibration_trials(const TestServer& server,
                                                                             const std::string& id) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& e : calibration_history(server, id)) {
    const auto& o = e.as_object();
    out.emplace_back(o.at("trial").as_int64(),
                     json::write_compact(o.at("parameters")) + " " + json::write_compact(o.at("objective_value")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tolvane::testing
