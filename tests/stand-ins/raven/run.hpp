#pragma once
// The run path: `<model stem> -o <output dir>`, read, simulate, write, and end the way
// Raven ends, with the test switches of the environment applied.
#include <string>

namespace stand_in {

struct RunRequest {
  std::string model_stem;  // with or without ".rvi"
  std::string output_dir;  // empty: the working folder
};

// The process's exit code.
int run_model(const RunRequest& request);

}  // namespace stand_in
