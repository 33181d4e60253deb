/*
 * Builds the files that set Ostrich up and handles the small ones exchanged for every trial.
 * write_setup fills a new folder with the script, the template and the input file, whose last
 * block depends on the algorithm. In each trial the script leaves trial.request and waits;
 * read_values then takes in the parameter set, and the file that write_cost renames into place
 * lets the script finish. The input file, the template and the values read back share one
 * parameter order, so an index means the same parameter in all three.
 */
#include "services/ostrich/exchange_files.hpp"

#include "core/app_error.hpp"
#include "core/decimal.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/model_runner/env.hpp"
#include "services/ostrich/number_forms.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace tolvane::ostrich {

namespace fs = std::filesystem;

namespace {

bool is_log(const Parameter& p) {
  // A logarithm needs a positive range, so a lower bound of zero, below zero or NaN turns the
  // transform off, whatever the text says.
  if (!p.transform || !(p.lower > 0)) return false;
  const auto t = text::to_lower_ascii(*p.transform);
  return t == "log" || t == "log10";
}

std::string method_block(const Setup& s) {
  switch (s.algorithm) {
    case OstrichAlgorithm::Sce: {
      std::string out = fmt::format("BeginSCEUA\nBudget {}\n", s.budget);
      // Left out when unset, which leaves the number to Ostrich.
      if (s.settings.complexes) out += fmt::format("NumComplexes {}\n", *s.settings.complexes);
      return out + "UseInitialPoint yes\nEndSCEUA\n";
    }
    case OstrichAlgorithm::Pso: {
      auto [swarm, generations] = pso_sizes(s.settings.swarm_size, s.budget);
      // All starting values go into one row, in parameter order.
      const std::string starts = text::join(s.start, "  ", exponent_form);
      return fmt::format("BeginParticleSwarm\nSwarmSize {}\nNumGenerations {}\nEndParticleSwarm\n\n"
                         "BeginInitParams\n{}\nEndInitParams\n",
                         swarm, generations, starts);
    }
    // DDS leaves the switch for the block after it. Without a default label, compilers can warn
    // when a new algorithm is not handled here.
    case OstrichAlgorithm::Dds: break;
  }
  return fmt::format("BeginDDSAlg\nPerturbationValue {}\nMaxIterations {}\nUseInitialParamValues\nEndDDSAlg\n",
                     plain_decimal(s.settings.r), s.budget);
}

// Scratch files of one calibration: a cut leaves them only to be written again.
void write_text(files::Env& env, const fs::path& file, const std::string& text) {
  env.write(file, text, files::Flush::None);
}

// Ostrich writes plain and exponent forms, and "inf" or "nan" for a value it lost; the
// whole piece must be the number, read the same whatever the user's locale.
std::optional<double> number_of(std::string_view piece) { return decimal::parse(piece, {.words = true}); }

}  // namespace

std::optional<OstrichAlgorithm> parse_algorithm(std::string_view name) {
  const auto upper = text::to_upper_ascii(name);
  if (upper == "OSTRICH-DDS") return OstrichAlgorithm::Dds;
  if (upper == "OSTRICH-SCE" || upper == "OSTRICH-SCEUA" || upper == "OSTRICH-SCE-UA") return OstrichAlgorithm::Sce;
  if (upper == "OSTRICH-PSO") return OstrichAlgorithm::Pso;
  return std::nullopt;
}

std::string_view stored_name(OstrichAlgorithm algorithm) {
  // parse_algorithm accepts each of these names, so a stored session can be read back; keep the
  // two in step.
  switch (algorithm) {
    case OstrichAlgorithm::Sce: return "OSTRICH-SCE";
    case OstrichAlgorithm::Pso: return "OSTRICH-PSO";
    case OstrichAlgorithm::Dds: break;
  }
  return "OSTRICH-DDS";
}

std::string_view program_type(OstrichAlgorithm algorithm) {
  switch (algorithm) {
    case OstrichAlgorithm::Sce: return "ShuffledComplexEvolution";
    case OstrichAlgorithm::Pso: return "ParticleSwarm";
    case OstrichAlgorithm::Dds: break;
  }
  return "DDS";
}

std::pair<std::uint32_t, std::uint32_t> pso_sizes(std::optional<std::uint32_t> swarm_size, std::uint32_t budget) {
  // Without a setting, budget 50 gives a swarm of 10 and (50 - 10) / 10 = 4 generations. Budget 12
  // gives 2, raised to 4, and then 8 / 4 = 2 generations; budget 300 gives 60, cut to 20.
  const std::uint32_t swarm = swarm_size ? *swarm_size : std::clamp<std::uint32_t>(budget / 5, 4, 20);
  // The numbers are unsigned, so a budget below the swarm size would wrap round to a huge rest.
  // Budget 3 with a swarm of 4 gives 0 here and one generation below.
  const std::uint32_t rest = budget > swarm ? budget - swarm : 0;
  return {swarm, std::max<std::uint32_t>(rest / swarm, 1)};
}

// Padding keeps names the same length, so index 0 gives tvp001, which is no prefix of the tvp010
// of index 9.
std::string parameter_name(std::size_t index) { return fmt::format("tvp{:03}", index + 1); }

std::string ostin_text(const Setup& s) {
  std::string out =
      "# Written by Tolvane for one calibration. Ostrich chooses each parameter set;\n"
      "# Tolvane runs Raven on it and writes the cost (smaller is better) to cost.txt.\n";
  out += fmt::format("ProgramType          {}\n", program_type(s.algorithm));
  out += "ObjectiveFunction    GCOP\n";
  // Relative: Ostrich runs in this folder and hands the path to /bin/sh unquoted, so a
  // full path would be split or run in parts wherever the store's folder holds & ; ( or '.
  out += "ModelExecutable      ./trial.sh\n";
  out += "NumDigitsOfPrecision 12\n";
  out += fmt::format("RandomSeed           {}\n\n", s.seed);
  out += "BeginFilePairs\nparams.tpl ; params.txt\nEndFilePairs\n\n";
  out += "BeginParams\n# name  initial  lower  upper  txIn  txOst  txOut  format\n";
  for (std::size_t i = 0; i < s.parameters.size() && i < s.start.size(); ++i) {
    const auto& p = s.parameters[i];
    // Only the middle transform is ever log10: Ostrich searches on the log scale, while the bounds
    // given here and the values it writes to params.txt stay in plain units, as read_values
    // expects.
    out += fmt::format("{}  {}  {}  {}  none  {}  none  free\n", parameter_name(i), exponent_form(s.start[i]),
                       exponent_form(p.lower), exponent_form(p.upper), is_log(p) ? "log10" : "none");
  }
  out += "EndParams\n\n";
  // Ostrich finds the word TolvaneCost and takes the second blank-separated column on that line,
  // so this must match the text write_cost produces.
  out += "BeginResponseVars\nCost  cost.txt ; TolvaneCost  0  2  ' '\nEndResponseVars\n\n";
  // No constraints are listed, so the penalty adds nothing and the objective is the cost itself.
  out += "BeginGCOP\nCostFunction Cost\nPenaltyFunction APM\nEndGCOP\n\n";
  return out + method_block(s);
}

std::string params_template(std::size_t parameter_count) {
  std::string out;
  // Ostrich puts a value in place of each name, so params.txt holds bare values in parameter
  // order, which read_values relies on.
  for (std::size_t i = 0; i < parameter_count; ++i) out += parameter_name(i) + "\n";
  return out;
}

std::string trial_script(pid_t pid) {
  // The old cost.txt must go before the request is made, or the loop would end at once on the
  // previous trial's answer. "kill -0" sends no signal and only tests that the process exists, so
  // the script does not wait forever for a program that is gone.
  return fmt::format(
      "#!/bin/sh\n"
      "# Written by Tolvane: asks Tolvane to run Raven on params.txt, then waits for cost.txt.\n"
      "cd \"$(dirname \"$0\")\" || exit 1\n"
      "rm -f cost.txt\n"
      ": > trial.request\n"
      "# Give up if Tolvane (process {0}) has closed.\n"
      "while [ ! -f cost.txt ]; do kill -0 {0} 2>/dev/null || exit 1; sleep 0.2; done\n",
      pid);
}

void write_setup(files::Env& env, const fs::path& folder, const Setup& setup) {
  // Clearing the folder keeps a leftover request, cost or error report from being taken for one of
  // this calibration.
  env.remove(folder);
  env.make_folder(folder);
  const auto script = folder / "trial.sh";
  write_text(env, script, trial_script(::getpid()));
  // Ostrich starts the script as ./trial.sh, which needs the execute bit.
  env.set_mode(script, 0755);
  write_text(env, folder / "params.tpl", params_template(setup.parameters.size()));
  write_text(env, folder / "ostIn.txt", ostin_text(setup));
}

std::vector<double> read_values(files::Env& env, const fs::path& file, const std::vector<Parameter>& parameters) {
  std::string content;
  try {
    content = env.read(file);
  } catch (const AppError& e) {
    // An error that carries a system error number is worded from that number, any other keeps its
    // text; both leave here as Internal.
    const std::string why = e.error_number() ? AppError::io_from_errno(e.error_number()).text() : e.text();
    throw AppError::internal(fmt::format("Could not read the values Ostrich wrote ({}): {}", file.string(), why));
  }
  std::vector<double> values;
  for (std::string_view piece : text::split_ws(content)) {
    auto v = number_of(piece);
    if (!v) throw AppError::internal("Ostrich wrote values that aren't numbers: " + std::string(text::trim(content)));
    values.push_back(*v);
  }
  // Checked before the loop below, which uses the index of each value to look up its bounds.
  if (values.size() != parameters.size())
    throw AppError::internal(fmt::format("Ostrich wrote {} values for {} parameters.", values.size(), parameters.size()));
  // With bounds 0.1 and 10, a value of 10.0000001 becomes 10 and "inf" becomes 10 too. NaN has no
  // nearest bound and is left for the caller to notice.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i])) values[i] = std::clamp(values[i], parameters[i].lower, parameters[i].upper);
  return values;
}

void write_cost(files::Env& env, const fs::path& folder, double cost) {
  // The script tests only that cost.txt exists, so the file must appear complete. Both names lie
  // in one folder, where a rename takes effect in a single step.
  const auto tmp = folder / "cost.tmp";
  write_text(env, tmp, "TolvaneCost " + cost_form(cost) + "\n");
  env.rename(tmp, folder / "cost.txt");
}

model_runner::ChildCommand command(const std::string& executable) {
  model_runner::ChildCommand c;
  c.program = executable;
  c.environment = model_runner::engine_environment();
  return c;
}

}  // namespace tolvane::ostrich
