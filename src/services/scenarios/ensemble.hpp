#pragma once
// The spread of an ensemble of runs, step by step along their series: median, mean,
// population standard deviation and central intervals. Pure computation on values.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::scenarios {

// The interval coverages to report for the levels a user asked for. Levels outside (0, 1)
// are dropped and the rest sorted; a pair on both sides of 0.5 is read as the lower and
// upper quantile of one interval (its width, kept within 0.01..0.99); nothing left gives
// 0.5 and 0.9; otherwise a level below 0.5 is a tail probability (1 - 2 x level, at least
// 0.01) and one of 0.5 or more a coverage.
std::vector<double> interval_levels(std::span<const double> requested);

// The key a level is answered under: the shortest decimal that reads back as the same
// double, never with an exponent ("0.9", "0.8999999999999999").
std::string level_key(double level);

// The quantile at probability p of sorted values, interpolating linearly between order
// statistics; the values must not be empty.
double quantile(std::span<const double> sorted, double p);

struct EnsembleSpread {
  struct Bounds {
    std::vector<double> lower;
    std::vector<double> upper;
  };
  std::vector<double> median;
  std::vector<double> mean;
  std::vector<double> std;
  std::vector<Bounds> intervals;  // one per level, in the levels' order
};

using MemberValues = std::span<const std::optional<double>>;

// The statistics of every step in [0, steps) over the members' values present there (each
// member must hold at least `steps` values); a step without any value is NaN throughout.
EnsembleSpread ensemble_statistics(std::span<const MemberValues> members, std::size_t steps,
                                   std::span<const double> levels);

// Members set side by side on the time stamps they all share, in the first member's order:
// a run of another period is never compared step for step with dates it does not cover.
struct AlignedMembers {
  std::vector<std::string> timestamps;
  std::vector<std::vector<std::optional<double>>> values;  // one list per member, one value per shared stamp
};
// Each member is (time stamps, values); a stamp past a member's values is not one it covers.
AlignedMembers align_members(std::span<const std::pair<std::span<const std::string>,
                                                       std::span<const std::optional<double>>>> members);

}  // namespace tolvane::scenarios
