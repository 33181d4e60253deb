#pragma once
// The process-wide registry of running sensitivity analyses: at most one per project,
// each with the cancel token that stops it. An entry lives exactly as long as its
// Registration.
#include "core/concurrency/cancel_token.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::calibration::sensitivity::runs {

// Whether a sensitivity analysis of the project is running.
bool contains(std::string_view project_id);
// Cancels the project's analysis; false when none runs. The entry stays until it ends.
bool cancel(std::string_view project_id);
// Cancels every running analysis (exit of the program).
void cancel_all();
// Whether no analysis runs (tests wait for this).
bool idle();

// An entry of the registry, removed again when the registration is destroyed, whichever
// way the analysis ends.
class Registration {
 public:
  // Inserts (project, token) when the project has no entry, in one step; none when it has.
  static std::optional<Registration> try_insert(std::string project_id, concurrency::CancelToken token);

  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&&) = delete;
  Registration(const Registration&) = delete;
  ~Registration();

  // Removes the entry now.
  void release();

 private:
  Registration(std::string project_id, concurrency::CancelToken token)
      : project_id_(std::move(project_id)), token_(std::move(token)) {}
  std::string project_id_;
  concurrency::CancelToken token_;
  bool held_ = true;
};

}  // namespace tolvane::calibration::sensitivity::runs
