#include "services/scenarios/run_period.hpp"

#include <string_view>

namespace tolvane::scenarios {

namespace {

constexpr std::size_t kDateBytes = 10;

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view date_part(std::string_view stamp) {
  if (stamp.size() <= kDateBytes || continues_character(stamp[kDateBytes])) return stamp;
  return stamp.substr(0, kDateBytes);
}

}  // namespace

std::optional<json::object> run_period(std::span<const std::string> timestamps) {
  if (timestamps.empty()) return std::nullopt;
  json::object period;
  period["start"] = date_part(timestamps.front());
  period["end"] = date_part(timestamps.back());
  return period;
}

}  // namespace tolvane::scenarios
