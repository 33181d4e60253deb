#pragma once
// A project store over a throw-away folder, and small file helpers for its tests.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::testing {

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) { return files::read_file(p); }

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::filesystem::path root_ = tmp_.path() / "store";
  project_store::ProjectStore store_{root_};

  // An AppError's status and text from a call that must fail.
  template <class F>
  std::pair<int, std::string> failure(F&& f) {
    try {
      f();
    } catch (const AppError& e) {
      return {e.status(), e.text()};
    }
    return {0, ""};
  }

  project_store::Project create(std::string name = "P") {
    project_store::ProjectCreate c;
    c.name = std::move(name);
    return store_.create(c);
  }
};

}  // namespace tolvane::testing
