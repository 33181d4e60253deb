#include "services/model_changes/climate/forcing_number.hpp"

#include "core/decimal.hpp"

namespace tolvane::model_changes::climate {

std::optional<double> forcing_number(std::string_view token) {
  // Most of a forcing file's values are short plain decimals: read them without the full rule.
  double value = 0;
  if (decimal::read_whole_short(token.data(), token.data() + token.size(), value)) return value;
  return decimal::parse(token, {.finite_only = true});
}

}  // namespace tolvane::model_changes::climate
