// Where the tests find the stand-in engines, their own data folders, the build folder and the
// shared fixtures and engines beside the checkout. The folders are compiled into one source
// file only, so that a checkout built in another folder shares every other compiled file
// through the compiler cache.
#pragma once

#include <filesystem>

namespace tolvane::testing {

const char* stand_in_raven_path();
const char* stand_in_ostrich_path();
const char* tests_source_dir();  // <checkout>/tests
const char* build_dir();         // the build folder of these tests

// The folder of shared fixtures and real engines: $TOLVANE_SHARED_DIR where set (a run can
// point it at an empty folder to check that every test skips without it), else ../shared
// beside the checkout.
std::filesystem::path shared_dir();

}  // namespace tolvane::testing

#define TOLVANE_STAND_IN_RAVEN (::tolvane::testing::stand_in_raven_path())
#define TOLVANE_STAND_IN_OSTRICH (::tolvane::testing::stand_in_ostrich_path())
#define TOLVANE_TESTS_DIR (::tolvane::testing::tests_source_dir())
#define TOLVANE_BINARY_DIR (::tolvane::testing::build_dir())
