#include "services/raven_text/raven_text.hpp"

#include "core/app_error.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tolvane::raven_text {
namespace {

// "1.5e-5" from the scientific text "1.5e-05".
std::string compact_exponent(std::string_view sci) {
  auto e = sci.find('e');
  std::string out(sci.substr(0, e));
  out += 'e';
  std::string_view exp = sci.substr(e + 1);
  if (!exp.empty() && exp[0] == '-') {
    out += '-';
    exp.remove_prefix(1);
  } else if (!exp.empty() && exp[0] == '+') {
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
  return out;
}

}  // namespace

std::vector<Span> token_spans(std::string_view line) {
  std::vector<Span> spans;
  token_spans(line, spans);
  return spans;
}

void token_spans(std::string_view line, std::vector<Span>& spans) {
  spans.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ',') {
      ++i;
      continue;
    }
    if (std::size_t n = text::whitespace_length(line, i)) {
      i += n;
      continue;
    }
    std::size_t begin = i;
    while (i < line.size() && line[i] != ',' && text::whitespace_length(line, i) == 0) ++i;
    spans.push_back({begin, i});
  }
}

std::string_view strip_comment(std::string_view line) {
  // Raven starts a comment at a word that begins with "#" only: "x.rvt#daily" is one name
  // (checked with Raven 4.12).
  for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1))
    if (at == 0 || line[at - 1] == ',' || text::whitespace_length(line, at - 1) == 1) return line.substr(0, at);
  return line;
}

KeyParts split_name(std::string_view key) {
  auto sep = key.find("::");
  if (sep == std::string_view::npos) return {text::to_upper_ascii(text::trim(key)), std::nullopt};
  KeyParts parts{text::to_upper_ascii(text::trim(key.substr(0, sep))), std::nullopt};
  std::string cls = text::to_upper_ascii(text::trim(key.substr(sep + 2)));
  if (!cls.empty()) parts.class_name = std::move(cls);
  return parts;
}

std::optional<double> parse_number(std::string_view token) { return decimal::parse(token, {.words = true}); }

std::optional<LeadingNumber> leading_number(std::string_view token) {
  if (const auto whole = parse_number(token)) return LeadingNumber{*whole, token.size()};
  auto digit = [&](std::size_t at) { return at < token.size() && token[at] >= '0' && token[at] <= '9'; };
  std::size_t end = token.starts_with('-') || token.starts_with('+') ? 1 : 0;
  std::size_t digits = 0;
  for (; digit(end); ++end) ++digits;
  if (end < token.size() && token[end] == '.')
    for (++end; digit(end); ++end) ++digits;
  if (digits == 0) return std::nullopt;
  // An exponent counts only with its digits: "1.5e#" reads 1.5.
  if (end < token.size() && (token[end] == 'e' || token[end] == 'E')) {
    std::size_t at = end + 1;
    if (at < token.size() && (token[at] == '-' || token[at] == '+')) ++at;
    if (digit(at))
      for (end = at; digit(end);) ++end;
  }
  const auto value = decimal::parse(token.substr(0, end));
  if (!value) return std::nullopt;
  return LeadingNumber{*value, end};
}

std::string format_value(double value) {
  if (value == 0.0) return "0";
  // Raven stops on such a token ("Non-numeric value found"): the change that made it is
  // refused instead, and the file keeps its last good text.
  if (!std::isfinite(value)) throw AppError::bad_request(std::string(kNotFiniteValue));
  char buf[64];
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e7) {
    // Below 2^23 the spacing of doubles is under 1e-9, so a value lies within less than
    // half of 1e-9 of its shortest form: when that form has at most nine decimals it is
    // the nine-decimal form with its trailing zeros dropped, and far cheaper to find.
    if (magnitude < 8388608.0) {
      auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
      std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
      const std::size_t point = s.find('.');
      if (point == std::string_view::npos || s.size() - point - 1 <= 9) return std::string(s);
    }
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 9);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return compact_exponent(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

}  // namespace tolvane::raven_text
