/*
 * Tells whether SAT_WILT could end up above FIELD_CAPACITY when ranges vary either of them, and
 * words the refusal. Both sides are reduced to their worst case, the highest wilting point and the
 * lowest capacity, each taken from the asked ranges when they name the parameter and from the
 * document otherwise. Classes aren't matched up, so the wilting point of one class is held against
 * the capacity of another.
 */
#include "services/rvp_params/soil_limits.hpp"

#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvane::rvp_params {

namespace {

constexpr std::string_view kWilt = "SAT_WILT";
constexpr std::string_view kCapacity = "FIELD_CAPACITY";

// Cuts the key at "::" before comparing, so "sat_wilt::SAND" counts as SAT_WILT; without "::" find
// gives npos and substr keeps the whole key.
bool names(std::string_view key, std::string_view parameter) {
  return text::iequals_ascii(text::trim(key.substr(0, key.find("::"))), parameter);
}

// The smallest (or largest) value the document gives the parameter in any class.
std::optional<double> held(const RvpDocument& document, std::string_view parameter, bool largest) {
  std::optional<double> out;
  for (const auto& [class_name, value] : document.cell_values(parameter)) {
    // Blank cells and non-finite numbers are no value to compare; one let in could become the
    // extreme.
    if (!std::isfinite(value) || value == raven_text::kRavenBlank) continue;
    out = !out ? value : largest ? std::max(*out, value) : std::min(*out, value);
  }
  return out;
}

// The smallest lower (or largest upper) bound asked for the parameter; none when unasked.
std::optional<double> asked(std::span<const AskedRange> ranges, std::string_view parameter, bool largest) {
  std::optional<double> out;
  for (const auto& r : ranges) {
    if (!names(r.name, parameter)) continue;
    const double v = largest ? r.upper : r.lower;
    out = !out ? v : largest ? std::max(*out, v) : std::min(*out, v);
  }
  return out;
}

}  // namespace

std::optional<double> largest_wilting_point(const RvpDocument& document) { return held(document, kCapacity, false); }

std::optional<std::string> wilting_above_capacity(const RvpDocument& document, std::span<const AskedRange> ranges) {
  const auto asked_wilt = asked(ranges, kWilt, true);
  const auto asked_capacity = asked(ranges, kCapacity, false);
  // With neither parameter asked there is no range to refuse, even if the document's own values
  // cross.
  if (!asked_wilt && !asked_capacity) return std::nullopt;
  const auto wilt = asked_wilt ? asked_wilt : held(document, kWilt, true);
  const auto capacity = asked_capacity ? asked_capacity : held(document, kCapacity, false);
  // An asked SAT_WILT maximum of 0.3 against a smallest capacity of 0.25 goes on to a refusal;
  // 0.25 against 0.25 passes.
  if (!wilt || !capacity || *wilt <= *capacity) return std::nullopt;
  constexpr std::string_view why = "and Raven stops every run whose wilting point is above the field capacity";
  if (asked_wilt && asked_capacity)
    return fmt::format("SAT_WILT up to {} would lie above FIELD_CAPACITY down to {}, {}. Keep SAT_WILT's maximum at "
                       "or below FIELD_CAPACITY's minimum.",
                       *wilt, *capacity, why);
  if (asked_wilt)
    return fmt::format("SAT_WILT up to {} would lie above the model's FIELD_CAPACITY of {}, {}. Set SAT_WILT's "
                       "maximum to {} or less.",
                       *wilt, *capacity, why, *capacity);
  return fmt::format("FIELD_CAPACITY down to {} would lie below the model's SAT_WILT of {}, {}. Set FIELD_CAPACITY's "
                     "minimum to {} or more.",
                     *capacity, *wilt, why, *wilt);
}

}  // namespace tolvane::rvp_params
