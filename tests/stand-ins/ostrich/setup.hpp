#pragma once
// The stand-in Ostrich's reading of its input file, "ostIn.txt".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stand_in_ostrich {

struct Param {
  std::string name;
  double initial = 0, lower = 0, upper = 0;
  bool log10 = false;  // searched in log10 space
};

enum class Method { Dds, Sce, Pso, Unknown };

struct Setup {
  Method method = Method::Unknown;
  std::string program_type;
  std::string model;  // ModelExecutable as written
  std::uint32_t seed = 0;
  std::vector<Param> params;
  std::string template_file = "params.tpl", values_file = "params.txt";
  std::string cost_file = "cost.txt", cost_keyword = "TolvaneCost";
  int cost_column = 2;
  // DDS
  double r = 0.2;
  std::uint32_t max_iterations = 100;
  // SCE
  std::uint32_t budget = 10000;
  std::optional<std::uint32_t> complexes;
  // PSO
  std::uint32_t swarm = 20, generations = 50;
  std::vector<double> init_params;  // BeginInitParams
};

Setup read_setup(const std::string& path);

}  // namespace stand_in_ostrich
