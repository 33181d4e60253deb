#pragma once
// The days a run's rows simulate (results::simulated_day), so that a count of a sub-daily
// run's steps can say the days they fall on ("45,072 hourly steps on 1,880 days").
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::reporting {

class StepDays {
 public:
  StepDays() = default;
  explicit StepDays(const hydrograph_csv::Timestamps& stamps);
  // The stamps of a table read as JSON (the water balance's).
  explicit StepDays(const json::array& stamps);

  // How many days the given rows fall on (a row without a date falls on none).
  std::size_t days_of(const std::vector<std::size_t>& rows) const;
  // The same for the rows in [first, end) where `kept(row)`.
  template <typename Kept>
  std::size_t days_where(std::size_t first, std::size_t end, Kept kept) const {
    Counter counter;
    for (std::size_t i = first; i < end && i < days_.size(); ++i)
      if (kept(i)) counter.add(days_[i]);
    return counter.total();
  }

 private:
  static constexpr std::int32_t kNoDay = INT32_MIN;
  // Counts the days of rows in time order as they come, without keeping them; rows out of
  // order are counted by their sorted days.
  class Counter {
   public:
    void add(std::int32_t day);
    std::size_t total();

   private:
    std::int32_t last_ = kNoDay;
    std::size_t count_ = 0;
    bool in_order_ = true;
    std::vector<std::int32_t> seen_;  // kept only once the rows are out of order
  };
  std::vector<std::int32_t> days_;  // days since the epoch, kNoDay for a row without a date
};

}  // namespace tolvane::reporting
