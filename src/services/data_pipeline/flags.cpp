/*
 * Tallies the flags of one column by letter over the rows of a time axis and words the counts,
 * with the first date of each letter found, as one sentence, or gives nothing when no cell
 * matched.
 */
#include "services/data_pipeline/flags.hpp"

#include "core/text.hpp"
#include "services/tabular/datetime.hpp"

#include <vector>

namespace tolvane::data_pipeline {

std::optional<std::string> flags_note(const tabular::Table& table, const tabular::TimeAxis& axis,
                                      std::size_t flag_column, std::string_view about,
                                      std::span<const FlagLetter> letters, std::string_view source) {
  // counts and first run parallel to letters.
  std::vector<std::size_t> counts(letters.size(), 0);
  std::vector<std::optional<tabular::DateTime>> first(letters.size());
  for (std::size_t k = 0; k < axis.rows.size(); ++k) {
    const auto cell = table.row(axis.rows[k]).get(flag_column);
    if (!cell) continue;
    const std::string_view flag = text::trim(*cell);
    for (std::size_t l = 0; l < letters.size(); ++l) {
      // The whole trimmed cell must equal the letter, so a cell that holds "ET" counts for neither
      // E nor T.
      if (!text::iequals_ascii(flag, letters[l].letter)) continue;
      if (counts[l]++ == 0) first[l] = axis.times[k];
    }
  }
  std::vector<std::string> parts;
  std::size_t total = 0;
  for (std::size_t l = 0; l < letters.size(); ++l) {
    if (counts[l] == 0) continue;
    total += counts[l];
    // A count above 0 means first was set, so it can be read here.
    parts.push_back(std::to_string(counts[l]) + (counts[l] == 1 ? " day" : " days") + " flagged " +
                    std::string(letters[l].letter) + " (" + std::string(letters[l].meaning) + ", " +
                    (counts[l] == 1 ? "on " : "the first ") + tabular::format_datetime(*first[l]) + ")");
  }
  if (total == 0) return std::nullopt;
  return std::string(about) + ": " + text::join_words(parts, "and") + "; " +
         (total == 1 ? "its value is" : "their values are") + " written as " + std::string(source) + " gives " +
         (total == 1 ? "it." : "them.");
}

}  // namespace tolvane::data_pipeline
