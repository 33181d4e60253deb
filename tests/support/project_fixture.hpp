#pragma once
// A project store over a throw-away folder with one managed project whose input and
// output folders a test fills, from hand-written text or from copies of the fixtures.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "support/relay_env.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvane::testing {

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The status and text of the AppError a call must throw; {0, ""} when it throws none.
inline std::pair<int, std::string> app_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return {e.status(), e.text()};
  }
  return {0, ""};
}

// Replaces `dir` with a copy of `from`. The fixtures are read-only; the copies must not
// be, so that tests can change them.
inline void replace_with_writable_copy(const std::filesystem::path& dir, const std::filesystem::path& from) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(from, dir, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
}

class ProjectFixture : public ::testing::Test {
 protected:
  TempDir tmp_;
  // The store's file environment: a test relays it to one of its own.
  std::shared_ptr<RelayEnv> files_ = std::make_shared<RelayEnv>();
  project_store::ProjectStore store_{tmp_.path() / "store", files_};
  std::string id_ = new_project();

  std::string new_project() {
    project_store::ProjectCreate c;
    c.name = "Project";
    return store_.create(c).id;
  }
  std::filesystem::path output() const { return store_.output_dir(id_); }
  std::filesystem::path model() const { return store_.model_dir(id_); }
  void write_output(const std::string& name, std::string_view text) const { write_file(output() / name, text); }
  void write_model(const std::string& name, std::string_view text) const { write_file(model() / name, text); }

  // Copies the files of one fixture folder (raven-output/<run> or raven-models/<model>)
  // over what `into` holds.
  static void copy_fixture(const std::string& relative, const std::filesystem::path& into) {
    namespace fs = std::filesystem;
    fs::create_directories(into);
    fs::copy(*fixtures_dir() / relative, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // Empties the output folder and copies one fixture run (raven-output/<run>) into it.
  void use_run(const std::string& run) const { replace_with(output(), *fixtures_dir() / "raven-output" / run); }
  // The same for the model folder (raven-models/<model>).
  // Needs the shared fixtures: call TOLVANE_REQUIRE_FIXTURES() first.
  void use_model(const std::string& name) const {
    const auto fixtures = fixtures_dir();
    if (!fixtures) throw std::runtime_error("use_model(\"" + name + "\") needs the shared fixtures");
    replace_with(model(), *fixtures / "raven-models" / name);
  }

 private:
  static void replace_with(const std::filesystem::path& dir, const std::filesystem::path& from) {
    replace_with_writable_copy(dir, from);
  }
};

}  // namespace tolvane::testing
