#pragma once
// The number rule of the diagnosis's cells.
#include <optional>
#include <string_view>

namespace tolvane::diagnostics::detail {

// A decimal number filling the whole text: optional sign, digits with an optional point
// and exponent, or one of the words inf, infinity and nan (any letter case). Too large a
// number reads as infinite.
std::optional<double> decimal_value(std::string_view text);

}  // namespace tolvane::diagnostics::detail
