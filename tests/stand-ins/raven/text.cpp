#include "text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace stand_in {

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> words(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> out;
  out.reserve(8);  // a data row's values: one allocation instead of four
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::optional<double> number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// to_chars writes what printf writes for the same conversion, at a fraction of the cost of
// a stream per value: a run formats a few hundred thousand of them.
std::string format(double value, std::chars_format form, int precision) {
  char out[512];  // room for any fixed form
  auto [end, ec] = std::to_chars(out, out + sizeof out, value, form, precision);
  return ec == std::errc() ? std::string(out, end) : std::string("nan");
}

std::string format(double value) { return format(value, std::chars_format::general, 6); }

}  // namespace stand_in
