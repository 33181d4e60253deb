/*
 * Turns JSON values into text and text into JSON values. A value tree is written by one recursive
 * function, which hands strings and numbers to the same append functions that callers use
 * directly, so both routes give the same text. Reading a file or a string ends in one parse step
 * that reports bad input as an AppError. The accessors then pick out typed values, and a missing
 * key and a value of another kind both come back as nothing.
 */
#include "core/json.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tolvane::json {
namespace {

// A negative indent means compact text: newline() then writes nothing. Otherwise depth counts the
// enclosing containers, so with an indent of 2 an element at depth 3 starts after 6 blanks.
void write_value(std::string& out, const value& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d * indent), ' ');
  };
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: append_integer(out, v.get_int64()); break;
    case boost::json::kind::uint64: append_integer(out, v.get_uint64()); break;
    case boost::json::kind::double_: append_double(out, v.get_double()); break;
    case boost::json::kind::string: append_string(out, v.get_string()); break;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, e, indent, depth + 1);
      }
      // The closing bracket gets its own line only after elements; an empty array stays "[]" in
      // pretty text too.
      if (!a.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        append_string(out, kv.key());
        out.push_back(':');
        if (indent >= 0) out.push_back(' ');
        write_value(out, kv.value(), indent, depth + 1);
      }
      if (!o.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

namespace {

// Whether the byte must be written as an escape inside a JSON string.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(code, sizeof code);
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Plain bytes wait to be copied as one run up to the next escape. Bytes from 0x80 up count as
    // plain, so UTF-8 sequences pass through unchanged.
    if (!needs_escape(c)) continue;
    out.append(s.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Zero has no significant digit to lay out, so it is written here, with the sign of a negative
  // zero kept.
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, then laid out as decimal or scientific text. The digits come
  // from the formatting library's shortest-decimal search (the same digits std::to_chars
  // gives, at under half its cost: large answers write millions of numbers).
  const bool negative = std::signbit(d);
  const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(d));
  char digits[24];
  int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
  int exponent = decimal.exponent;
  // Zeros at the end move into the exponent, so the layout below sees significant digits only: 150
  // with exponent 1 becomes 15 with exponent 2.
  while (length > 1 && digits[length - 1] == '0') {
    --length;
    ++exponent;
  }
  const int k = exponent + length;  // position of the decimal point after the first k digits

  // The longest text takes 24 characters: a sign, 17 digits, the point and an exponent such as
  // "e-308".
  char buf[48];
  char* o = buf;
  auto put = [&o](const char* s, int n) {
    std::memcpy(o, s, static_cast<std::size_t>(n));
    o += n;
  };
  auto zeros = [&o](int n) {
    std::memset(o, '0', static_cast<std::size_t>(n));
    o += n;
  };
  if (negative) *o++ = '-';
  // Integral values below 1e16: 1500 has the digits 15 and k = 4, so two zeros and ".0" follow.
  // 1e16 has k = 17 and is written as "1e16".
  if (length <= k && k <= 16) {
    put(digits, length);
    zeros(k - length);
    put(".0", 2);
  } else if (0 < k && k <= 16) {
    put(digits, k);
    *o++ = '.';
    put(digits + k, length - k);
  } else if (-5 < k && k <= 0) {
    // 0.00015 has the digits 15 and k = -3, so three zeros follow the point. 1e-6 has k = -5 and
    // goes to the scientific form.
    put("0.", 2);
    zeros(-k);
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    // One digit stands before the point, so the exponent is k - 1: 1.5e-7 has k = -6.
    o = std::to_chars(o, buf + sizeof buf, k - 1).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

void append_numbers(std::string& out, const std::vector<double>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    append_double(out, values[i]);
  }
  out.push_back(']');
}

std::string format_double(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

std::string write_compact(const value& v) {
  std::string out;
  write_value(out, v, -1, 0);
  return out;
}

std::string write_pretty(const value& v) {
  std::string out;
  write_value(out, v, 2, 0);
  return out;
}

value parse(std::string_view text) {
  boost::system::error_code ec;
  value v = boost::json::parse(text, ec);
  // The error_code overload reports malformed text through ec instead of throwing, so callers see
  // AppError for it.
  if (ec) throw AppError::json(ec.message());
  return v;
}

value read_file(const std::filesystem::path& path) { return parse(files::read_file(path)); }

// The pointer leads into the object itself and must not be used after the object is gone or the
// member removed.
const value* find(const object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

std::optional<std::string> get_string(const object& o, std::string_view key) {
  const value* v = find(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<double> as_number(const value& v) {
  switch (v.kind()) {
    // Above 2^53 not every integer has a double: 9007199254740993 comes back as 9007199254740992.
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    default: return std::nullopt;
  }
}

std::optional<double> get_number(const object& o, std::string_view key) {
  const value* v = find(o, key);
  return v ? as_number(*v) : std::nullopt;
}

std::optional<bool> get_bool(const object& o, std::string_view key) {
  const value* v = find(o, key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

value number(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

value number(const std::optional<double>& d) { return d ? number(*d) : value(nullptr); }

value text_or_null(const std::optional<std::string>& s) { return s ? value(*s) : value(nullptr); }

array numbers(const std::vector<double>& values) {
  array out;
  out.reserve(values.size());
  for (double v : values) out.push_back(number(v));
  return out;
}

}  // namespace tolvane::json
