// The query reader: an application/x-www-form-urlencoded query string read into a record.
#include "core/body_types.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/integer.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::body {

namespace {

using namespace detail;

// Form decoding: "+" is a blank, "%XX" a byte, and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view in) {
  // The escapes are undone before the UTF-8 check because one character can span several of them:
  // "%C3%A9" is valid only once both bytes stand together.
  std::string bytes = text::percent_decode_bytes(in, true);
  return text::is_valid_utf8(bytes) ? bytes : text::lossy_utf8(bytes);
}

// Outcome of reading one text: either `value` is set and `error` is empty, or `value` is empty and
// `error` holds the sentence to report.
struct QueryValue {
  std::optional<json::value> value;
  std::string error;
};

std::string fault_text(integer::Fault fault) {
  switch (fault) {
    case integer::Fault::Empty: return "cannot parse integer from empty string";
    case integer::Fault::InvalidDigit: return "invalid digit found in string";
    case integer::Fault::TooLarge: return "number too large to fit in target type";
    case integer::Fault::TooSmall: return "number too small to fit in target type";
  }
  return {};
}

// A leading "+" is taken, a "-" only for a signed range.
QueryValue query_integer(std::string_view s, const IntRange& range) {
  Number n;
  if (range.is_signed) {
    const auto high = static_cast<std::int64_t>(range.max);
    // The lower bound is derived from the upper one: for i64, -9223372036854775807 - 1 gives the
    // minimum without leaving the type on the way.
    const auto read = integer::read<std::int64_t>(s, {.plus = true, .minus = true}, -high - 1, high);
    if (!read.value) return {std::nullopt, fault_text(read.fault)};
    // number_value picks its member by kind, so the kind must follow the sign: "5" becomes
    // Unsigned with u = 5, "-5" Signed with i = -5.
    n.kind = *read.value < 0 ? Number::Kind::Signed : Number::Kind::Unsigned;
    n.i = *read.value;
    n.u = *read.value < 0 ? 0 : static_cast<std::uint64_t>(*read.value);
  } else {
    const auto read = integer::read<std::uint64_t>(s, {.plus = true}, 0, range.max);
    if (!read.value) return {std::nullopt, fault_text(read.fault)};
    n.u = *read.value;
  }
  return {number_value(n), {}};
}

// Matches the whole text against the grammar by hand (sign, a name or digits with a point,
// exponent) and converts only what passed, since decimal_to_double reports no syntax error.
QueryValue query_float(std::string_view s) {
  if (s.empty()) return {std::nullopt, "cannot parse float from empty string"};
  bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  auto named = [&](std::string_view name) {
    return s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  // Names match in either case and keep the sign, so "-Infinity" is negative infinity; for "nan"
  // the sign is dropped.
  if (named("inf") || named("infinity")) return {json::value(negative ? -HUGE_VAL : HUGE_VAL), {}};
  if (named("nan")) return {json::value(std::numeric_limits<double>::quiet_NaN()), {}};
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::size_t digits = i;
  if (i < s.size() && s[i] == '.') {
    // Steps over the point and marks where the fraction starts. For "1.25", digits is 1, fraction
    // is 2 and i ends at 4, so digits becomes 3.
    std::size_t fraction = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    digits += i - fraction;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  bool ok = digits > 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
    ok = i > exp_start;
  }
  if (!ok || i != s.size()) return {std::nullopt, "invalid float literal"};
  // The sign was cut off above, so a minus is put back; a plus stays off, and "+2.5" is converted
  // as "2.5".
  std::string text = (negative ? "-" : "") + std::string(s);
  bool overflow = false;  // too large reads as infinity, as the number reader does
  return {json::value(decimal_to_double(text, overflow)), {}};
}

QueryValue query_value(const TypeNode& t, const std::string& text) {
  switch (t.kind) {
    // Optional only unwraps and never yields null: an empty text goes to the inner type, so an
    // optional f64 refuses `x=` while an optional string takes it as "".
    case Kind::Optional: return query_value(*t.inner, text);
    case Kind::String:
    // Any gets no guessing from a query: "5" stays the string "5".
    case Kind::Any: return {json::value(boost::json::string(text)), {}};
    case Kind::Boolean:
      if (text == "true" || text == "false") return {json::value(text == "true"), {}};
      return {std::nullopt, "provided string was not `true` or `false`"};
    case Kind::F64: return query_float(text);
    case Kind::OneOf:
      if (std::find(t.names.begin(), t.names.end(), text) == t.names.end())
        return {std::nullopt, unknown_variant(text, t.names)};
      return {json::value(boost::json::string(text)), {}};
    default:
      // Arrays, objects and records have no integer range and end in the throw, a mistake in the
      // program's type and not in the request.
      if (auto range = int_range(t.kind)) return query_integer(text, *range);
      throw std::logic_error("a query field must be a text, a number, a boolean or a name");
  }
}

Error query_error(std::string message) {
  Error e;
  e.cls = Error::Class::Data;
  e.message = std::move(message);
  return e;
}

}  // namespace

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its key or value. Order and
// repeated keys are kept for the caller to judge.
std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Doubled or trailing separators add nothing: "a=1&&b=2&" gives two pairs.
    if (pair.empty()) continue;
    // Only the first "=" divides: "a=b=c" is key "a" with value "b=c", and a bare "flag" has the
    // value "".
    auto eq = pair.find('=');
    pairs.push_back({form_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1))});
  }
  return pairs;
}

// Reads the pairs in query order and stops at the first fault; required fields are checked only
// after every given pair has been read.
Result read_query(std::string_view query, const Type& record_type) {
  const TypeNode& t = *record_type;
  if (t.kind != Kind::Record) throw std::logic_error("a query string is read into a record");
  std::vector<char> given(t.fields.size(), 0);
  std::vector<std::optional<json::value>> values(t.fields.size());
  for (const QueryPair& pair : query_pairs(query)) {
    int k = find_field(t, pair.key);
    if (k < 0) continue;
    auto idx = static_cast<std::size_t>(k);
    // Repeats are counted by field index, so a field's name and its alias given together also
    // clash. Keys that match no field were skipped above and may repeat.
    if (given[idx]) return query_error("duplicate field `" + t.fields[idx].name + "`");
    given[idx] = 1;
    auto v = query_value(*t.fields[idx].type, pair.value);
    if (!v.value) return query_error(std::move(v.error));
    values[idx] = std::move(v.value);
  }
  json::object out;
  // Values go out under the main field name, which Shape::read looks up. An absent field that is
  // neither required nor has a default is left out, and the struct member then keeps its initial
  // value.
  for (std::size_t k = 0; k < t.fields.size(); ++k) {
    const Field& f = t.fields[k];
    if (given[k])
      out[f.name] = std::move(*values[k]);
    else if (f.required)
      return query_error("missing field `" + f.name + "`");
    else if (f.default_value)
      out[f.name] = *f.default_value;
  }
  return json::value(std::move(out));
}

}  // namespace tolvane::body
