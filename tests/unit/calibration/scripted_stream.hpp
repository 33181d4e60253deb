#pragma once
// A random stream that gives the scripted draws in order, so that tests can check every
// formula that uses them exactly.
#include "services/calibration/random_stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tolvane::calibration {

class ScriptedStream final : public RandomStream {
 public:
  ScriptedStream(std::vector<double> uniforms, std::vector<std::size_t> indices = {})
      : uniforms_(uniforms.begin(), uniforms.end()), indices_(indices.begin(), indices.end()) {}
  double uniform01() override {
    if (uniforms_.empty()) {
      ADD_FAILURE() << "more uniform draws than scripted";
      return 0.5;
    }
    auto u = uniforms_.front();
    uniforms_.pop_front();
    return u;
  }
  std::size_t index(std::size_t n) override {
    if (indices_.empty()) {
      ADD_FAILURE() << "more index draws than scripted";
      return 0;
    }
    auto i = indices_.front();
    indices_.pop_front();
    EXPECT_LT(i, n);
    return i;
  }
  bool used_up() const { return uniforms_.empty() && indices_.empty(); }

 private:
  std::deque<double> uniforms_;
  std::deque<std::size_t> indices_;
};

}  // namespace tolvane::calibration
