/*
 * Returns the folder and program paths compiled in as macros, and works out the shared folder,
 * which a non-empty environment variable replaces.
 */
#include "support/paths.hpp"

#include "core/environment.hpp"

namespace tolvane::testing {

const char* stand_in_raven_path() { return TOLVANE_STAND_IN_RAVEN_PATH; }
const char* stand_in_ostrich_path() { return TOLVANE_STAND_IN_OSTRICH_PATH; }
const char* tests_source_dir() { return TOLVANE_TESTS_SOURCE_DIR; }
const char* build_dir() { return TOLVANE_BUILD_FOLDER; }

std::filesystem::path shared_dir() {
  if (auto set = environment::get("TOLVANE_SHARED_DIR"); set && !set->empty()) return *set;
  // From /w/checkout/tests the two steps up reach /w, giving /w/shared.
  return std::filesystem::path(TOLVANE_TESTS_SOURCE_DIR).parent_path().parent_path() / "shared";
}

}  // namespace tolvane::testing
