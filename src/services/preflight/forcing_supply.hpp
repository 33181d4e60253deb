#pragma once
// The forcing a model's .rvi methods read from its gauges, and whether the gauges supply
// it: Raven stops at once ("USE_DATA is specified as the means of generating PET, but no
// data is provided at gauge Gauge1") when a data-driven method finds no data at a gauge.
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::preflight {

// One method line of the .rvi that reads a forcing variable from the gauges.
struct ForcingNeed {
  std::string directive;               // "Evaporation", as written
  std::string method;                  // "PET_DATA", as written
  std::vector<std::string> variables;  // any one of them will do, upper case
  std::string file;
  std::uint64_t line = 0;
};

// The variables one model's files supply: per gauge (in the order the gauges appear) and
// outside any gauge (gridded and station forcing, which reach every cell).
class ForcingSupply {
 public:
  // The .rvi line, when it names a data-driven method; nothing otherwise.
  static std::optional<ForcingNeed> need_of(std::string_view directive, std::string_view method,
                                            std::string_view file, std::uint64_t line);

  // A :Gauge line: the gauge's name as Raven reports it ("Gauge{n}" when it has none).
  std::string open_gauge(std::string_view name);
  // The variables of a forcing block as the model reader reads them (model_reader::ForcingBlock:
  // upper case, commands in Raven's letter case), for the gauge given or for every gauge when
  // none is; `file` and `line_number` say where the block starts.
  void supply(const std::optional<std::string>& gauge, const std::vector<std::string>& variables,
              std::string_view file = {}, std::uint64_t line_number = 0);

  // Data of the gauge (of every gauge when none is given) that could not be read: what it
  // supplies is not known, so nothing is said to be missing there.
  void cannot_tell(const std::optional<std::string>& gauge);

  // One blocking error per need that some gauge cannot meet, with the method's line.
  void report(const std::vector<ForcingNeed>& needs, json::array& errors) const;

  // One warning per gauge and quantity (rvp_params::forcing_quantity) that two files give
  // it: Raven reads both, and one series overwrites or hides the other.
  void report_doubles(json::array& warnings) const;

 private:
  std::vector<std::string> gauges_;
  std::map<std::string, std::set<std::string>> by_gauge_;
  // Where each gauge gets each quantity: the files in the order read, with their variables.
  struct Giver {
    std::string file;
    std::uint64_t line = 0;
    std::vector<std::string> variables;
  };
  std::map<std::string, std::map<std::string, std::vector<Giver>>> givers_;
  std::set<std::string> everywhere_;
  std::set<std::string> unknown_;
  bool unknown_everywhere_ = false;
};

}  // namespace tolvane::preflight
