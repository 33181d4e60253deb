/*
 * Reads an input file line by line into a Setup that starts from its defaults, so whatever the
 * file leaves out keeps its default. A '#' and the text after it are cut first, then the line is
 * split at blanks. The current Begin/End block decides how a line is read; a line that fits no
 * block is tried as a keyword with a value. The method is worked out last, from the program type.
 */
#include "setup.hpp"

#include <fstream>
#include <sstream>

namespace stand_in_ostrich {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Method method_of(const std::string& type) {
  if (type == "DDS") return Method::Dds;
  if (type == "ShuffledComplexEvolution" || type == "SCEUA") return Method::Sce;
  if (type == "ParticleSwarm") return Method::Pso;
  return Method::Unknown;
}

// std::stoul throws when the word does not begin with a number, and nothing here catches it.
std::uint32_t count(const std::string& w) { return static_cast<std::uint32_t>(std::stoul(w)); }

}  // namespace

Setup read_setup(const std::string& path) {
  Setup s;
  // If the file cannot be opened the loop does not run, and the defaults come back with
  // Method::Unknown.
  std::ifstream in(path);
  std::string block;
  for (std::string line; std::getline(in, line);) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto w = words(line);
    if (w.empty()) continue;
    const auto& key = w[0];
    if (key.starts_with("Begin")) {
      // "BeginParams" leaves "Params" as the block name.
      block = key.substr(5);
      continue;
    }
    if (key.starts_with("End")) {
      block.clear();
      continue;
    }
    if (block == "Params" && w.size() >= 6) {
      // The fifth word, w[4], is skipped; the sixth decides log10.
      s.params.push_back({w[0], std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), w[5] == "log10"});
    } else if (block == "FilePairs" && w.size() >= 3) {
      s.template_file = w[0];
      s.values_file = w[2];
    } else if (block == "ResponseVars" && w.size() >= 6) {
      s.cost_file = w[1];
      s.cost_keyword = w[3];
      s.cost_column = std::stoi(w[5]);
    } else if (block == "InitParams") {
      for (const auto& v : w) s.init_params.push_back(std::stod(v));
    } else if (w.size() >= 2) {
      // ModelExecutable keeps the rest of the line, inner blanks included, without trailing ones.
      if (key == "ProgramType") s.program_type = w[1];
      else if (key == "ModelExecutable") s.model = line.substr(line.find(w[1]), line.find_last_not_of(" \t\r") + 1 - line.find(w[1]));
      else if (key == "RandomSeed") s.seed = count(w[1]);
      else if (key == "PerturbationValue") s.r = std::stod(w[1]);
      else if (key == "MaxIterations") s.max_iterations = count(w[1]);
      else if (key == "Budget") s.budget = count(w[1]);
      else if (key == "NumComplexes") s.complexes = count(w[1]);
      else if (key == "SwarmSize") s.swarm = count(w[1]);
      else if (key == "NumGenerations") s.generations = count(w[1]);
    }
  }
  s.method = method_of(s.program_type);
  return s;
}

}  // namespace stand_in_ostrich
