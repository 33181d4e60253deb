/*
 * Parses a cell's text with the shared decimal parser, number words allowed.
 */
#include "services/diagnostics/csv_records.hpp"

#include "core/decimal.hpp"

namespace tolvane::diagnostics::detail {

std::optional<double> decimal_value(std::string_view text) { return decimal::parse(text, {.words = true}); }

}  // namespace tolvane::diagnostics::detail
