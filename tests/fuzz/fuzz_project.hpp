#pragma once
// A project store in the scratch folder with one project, for readers of a project's files.
#include "fuzz_support.hpp"
#include "services/project_store/project_store.hpp"

#include <string>

namespace tolvane::fuzz {

struct StoreWithProject {
  project_store::ProjectStore store{scratch_dir() / "store"};
  std::string id = store.create(project_store::ProjectCreate{.name = "Fuzzed"}).id;
};

// The one store of this process.
inline const StoreWithProject& store_with_project() {
  static const StoreWithProject s;
  return s;
}

}  // namespace tolvane::fuzz
