#pragma once
// Is the chosen file the serial Ostrich program, and does it start here? Ostrich started
// with no arguments in an empty folder names its missing input file as |ostIn.txt|.
#include "core/json.hpp"
#include "services/settings/engine_process.hpp"

#include <string>

namespace tolvane::ostrich {

// {"success", "message", "path"} ("path" absent only for a blank path). Runs the program
// for at most 10 seconds in a fresh temporary folder that is removed afterwards. Blocks
// its caller; never fails.
json::object test_ostrich(const std::string& path);

// The verdict on one run: what the program printed and what it left in "OstErrors0.txt".
json::object judge_self_test(const std::string& path, const settings::BoundedOutcome& outcome,
                             const std::string& error_file_text);

}  // namespace tolvane::ostrich
