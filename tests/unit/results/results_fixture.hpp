#pragma once
// A project store over a throw-away folder with one managed project whose input and
// output folders the tests fill, from hand-written text or from the shared fixtures.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>

namespace tolvane::testing {

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An AppError's status and text from a call that must fail; {0, ""} when it did not.
inline std::pair<int, std::string> failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return {e.status(), e.text()};
  }
  return {0, ""};
}

class ResultsStore : public ::testing::Test {
 protected:
  TempDir tmp_;
  ProjectStore store_{tmp_.path() / "store"};
  std::string id_ = new_project();

  std::string new_project() {
    ProjectCreate c;
    c.name = "Results";
    return store_.create(c).id;
  }
  std::filesystem::path output() const { return store_.output_dir(id_); }
  std::filesystem::path model() const { return store_.model_dir(id_); }
  void write_output(const std::string& name, std::string_view text) const { write_text(output() / name, text); }
  void write_model(const std::string& name, std::string_view text) const { write_text(model() / name, text); }

  // Copies the files of one fixture folder (raven-output/<run> or raven-models/<model>).
  static void copy_fixture(const std::string& relative, const std::filesystem::path& into) {
    namespace fs = std::filesystem;
    fs::path from = *fixtures_dir() / relative;
    fs::create_directories(into);
    fs::copy(from, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

}  // namespace tolvane::testing
