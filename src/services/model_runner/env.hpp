#pragma once
// The environment handed to engine child processes (Raven, Ostrich). When the program runs
// from a self-mounting application image, the image's own variables and the search-path
// entries inside the image must not leak into the engines.
#include <optional>
#include <string>
#include <vector>

namespace tolvane::model_runner {

struct EnvEdit {
  std::string name;
  std::optional<std::string> value;  // nullopt: remove the variable
  bool operator==(const EnvEdit&) const = default;
};

// The edits to apply, in order, to the program's own environment; empty unless APPDIR is
// set to a non-empty value. Never fails.
std::vector<EnvEdit> engine_env_overrides();

// The program's own environment ("NAME=value" entries) with the edits applied in order.
std::vector<std::string> apply_env_edits(std::vector<std::string> environment, const std::vector<EnvEdit>& edits);

// The whole environment for an engine child: the current one with engine_env_overrides applied.
std::vector<std::string> engine_environment();

}  // namespace tolvane::model_runner
