#include "services/tabular/number.hpp"

#include "core/decimal.hpp"
#include "services/tabular/whitespace.hpp"

#include <cmath>

namespace tolvane::tabular {
namespace {

// A cell's number in the import's syntax: digit grouping and decimal commas read, a "+"
// taken, no value for anything that is not finite.
constexpr decimal::Syntax kCellSyntax{.finite_only = true, .grouping = true};

bool is_raven_blank(double value) { return std::abs(value - kRavenBlank) < 1e-9; }

std::optional<double> read_number(std::string_view text) {
  std::string_view s = detail::trim_unicode(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  const std::optional<double> value = decimal::parse(s, kCellSyntax);
  if (!value || is_raven_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // Most cells are a plain decimal with nothing to trim or strip: read at once.
  double value = 0.0;
  if (decimal::read_whole_short(text.data(), text.data() + text.size(), value))
    return is_raven_blank(value) ? std::nullopt : std::optional<double>(value);
  return read_number(text);
}

std::optional<double> detail::parse_number_without_fast_path(std::string_view text) { return read_number(text); }

}  // namespace tolvane::tabular
