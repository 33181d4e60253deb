#pragma once
// Everything that crosses the boundary to Ostrich as files: its input file "ostIn.txt",
// the parameter template "params.tpl" and the model script "trial.sh" it runs for every
// trial; the values it writes into "params.txt" and the cost we answer in "cost.txt".
#include "services/model_runner/child_process.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::ostrich {

enum class OstrichAlgorithm { Dds, Sce, Pso };

// "OSTRICH-DDS", "OSTRICH-SCE" (also "-SCEUA", "-SCE-UA") or "OSTRICH-PSO", ASCII case
// ignored; none for anything else.
std::optional<OstrichAlgorithm> parse_algorithm(std::string_view name);
// The name a session stores: "OSTRICH-DDS", "OSTRICH-SCE" or "OSTRICH-PSO".
std::string_view stored_name(OstrichAlgorithm algorithm);
// What ostIn.txt's ProgramType line names.
std::string_view program_type(OstrichAlgorithm algorithm);

// Ostrich refuses a set in which one name is a prefix of another (tvp100 of tvp1000).
inline constexpr std::size_t kMaxParameters = 999;

// Swarm size and generation count of the particle swarm for a budget: the setting, else a
// fifth of the budget within 4..20; then as many generations as the rest of the budget
// allows, at least one.
std::pair<std::uint32_t, std::uint32_t> pso_sizes(std::optional<std::uint32_t> swarm_size, std::uint32_t budget);

// One calibrated parameter as Ostrich sees it: bounds and the transform text.
struct Parameter {
  double lower = 0.0;
  double upper = 0.0;
  std::optional<std::string> transform;
};

struct MethodSettings {
  double r = 0.2;
  std::optional<std::uint32_t> complexes;
  std::optional<std::uint32_t> swarm_size;
};

struct Setup {
  OstrichAlgorithm algorithm = OstrichAlgorithm::Dds;
  std::vector<Parameter> parameters;
  std::vector<double> start;  // one per parameter
  std::uint32_t budget = 50;
  MethodSettings settings;
  std::uint32_t seed = 0;
};

// "tvp001" for the first parameter; at least three digits.
std::string parameter_name(std::size_t index);

std::string ostin_text(const Setup& setup);
std::string params_template(std::size_t parameter_count);
// The script gives up once the process `pid` (this program) is gone.
std::string trial_script(pid_t pid);

// A fresh working folder (an old one is removed first) holding trial.sh (0755),
// params.tpl and ostIn.txt. Throws AppError (Io).
void write_setup(files::Env& env, const std::filesystem::path& folder, const Setup& setup);

// The values of params.txt, read through `env`, one per parameter, each clamped into its
// bounds (NaN stays NaN). Throws AppError (Internal) when the file cannot be read, holds a
// piece that is not a number, or holds another count of values.
std::vector<double> read_values(files::Env& env, const std::filesystem::path& file, const std::vector<Parameter>& parameters);

// Publishes "TolvaneCost <cost>" as cost.txt by renaming cost.tmp, so that trial.sh never
// sees half a file. Throws AppError (Io).
void write_cost(files::Env& env, const std::filesystem::path& folder, double cost);

// Ostrich started with no arguments and the engine environment, in a process group of its
// own; the caller adds the working folder and the streams.
model_runner::ChildCommand command(const std::string& executable);

}  // namespace tolvane::ostrich
