#pragma once
// How the climate change reads a number: a value token of a forcing file, a block header's
// time step, or a numeric text of the scenario's parameters.
#include <optional>
#include <string_view>

namespace tolvane::model_changes::climate {

// The token as a finite number, in the shared number syntax (a leading "+" allowed);
// "nan", "inf" and anything else that is no finite number give none, so such a token is
// left as written.
std::optional<double> forcing_number(std::string_view token);

}  // namespace tolvane::model_changes::climate
