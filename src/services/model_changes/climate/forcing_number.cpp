#include "services/model_changes/climate/forcing_number.hpp"

#include "core/decimal.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tolvane::model_changes::climate {

std::optional<double> forcing_number(std::string_view token) {
  std::string_view body = token;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (body.front() == '-' && token.front() == '+')) return std::nullopt;
  double value = 0;
  const char* end = body.data() + body.size();
  // Most forcing values are short plain decimals, read exactly as from_chars reads them.
  if (const char* p = decimal::read_short(body.data(), end, value))
    return p == end ? std::optional<double>(value) : std::nullopt;
  const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The shared reader settles these: a tiny value reads as its nearest, a huge one as infinite.
    const auto shared = rvp_params::parse_number(token);
    return shared && std::isfinite(*shared) ? shared : std::nullopt;
  }
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tolvane::model_changes::climate
