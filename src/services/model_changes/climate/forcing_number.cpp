#include "services/model_changes/climate/forcing_number.hpp"

#include "core/decimal.hpp"

namespace tolvane::model_changes::climate {

std::optional<double> forcing_number(std::string_view token) { return decimal::parse(token, {.finite_only = true}); }

}  // namespace tolvane::model_changes::climate
