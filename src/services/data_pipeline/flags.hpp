#pragma once
// The days an agency flags in a value's flag column (a climate export's "Max Temp Flag", a
// hydrometric export's "SYM"): their values are written as given, so the user is told how
// many there are, from which day, and what became of them.
#include "services/tabular/series.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::data_pipeline {

struct FlagLetter {
  std::string_view letter;
  // "estimated by ECCC", said in brackets after the letter.
  std::string_view meaning;
};

// "Max Temp (°C): 2 days flagged E (estimated by ECCC, the first 2002-11-10); their values
// are written as ECCC gives them." for the rows of the axis whose cell in `flag_column`
// is one of the letters (any case); nothing when none is.
std::optional<std::string> flags_note(const tabular::Table& table, const tabular::TimeAxis& axis,
                                      std::size_t flag_column, std::string_view about,
                                      std::span<const FlagLetter> letters, std::string_view source);

}  // namespace tolvane::data_pipeline
