#include "services/diagnostics/csv_records.hpp"

#include "core/regular_file.hpp"
#include "core/text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include <locale.h>
#include <stdlib.h>

namespace tolvane::diagnostics::detail {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  // Read in one go at the file's size, the descriptor saying whether it is a regular file.
  std::optional<files::RegularFile> file = files::try_read_regular_file(path);
  if (!file) return std::nullopt;
  return std::move(file->bytes);
}

std::optional<double> decimal_value(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (text::iequals_ascii(digits, "inf") || text::iequals_ascii(digits, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (text::iequals_ascii(digits, "nan")) return std::nan("");
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return std::nullopt;
  double d = 0.0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d, std::chars_format::general);
  if (ptr != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinite, too small as zero or the nearest tiny number; the C
    // locale keeps the decimal point a point whatever the desktop's locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(digits);
    d = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

}  // namespace tolvane::diagnostics::detail
