/*
 * Builds the type trees that describe what a request may hold, and gives the readers shared
 * helpers for matching keys, turning parsed numbers into JSON values and wording errors. Each
 * builder returns a new node, and array_of, optional and record join existing types into larger
 * ones. A reader then walks the tree by kind, as read_query does: find_field matches a key to its
 * field, int_range supplies the limits for an integer, and number_value gives the result. The
 * functions share no state of their own, so the only order that matters is building inner types
 * before the outer ones.
 */
#include "core/body_types.hpp"

#include "core/decimal.hpp"

#include <algorithm>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::body {

namespace {

// For kinds described by the kind alone; the builders that need an inner type, names or fields
// fill in their own node.
Type make(Kind kind) {
  auto node = std::make_shared<TypeNode>();
  node->kind = kind;
  return node;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of_text(const std::vector<std::string>& names) {
  // Expects at least one name; unknown_variant handles the empty list before calling.
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", `" : "`") + names[k] + "`";
  return out;
}

}  // namespace

namespace detail {

// Also serves as the test for an integer kind: others give nullopt, which query_value relies on.
// The maximum is held unsigned so that the u64 limit fits, and a signed minimum is left for the
// caller to derive as -max - 1.
std::optional<IntRange> int_range(Kind kind) {
  switch (kind) {
    case Kind::I64: return IntRange{"i64", true, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    case Kind::U64: return IntRange{"u64", false, std::numeric_limits<std::uint64_t>::max()};
    // Follows the platform's std::size_t, so this limit can differ between builds where the
    // fixed-width ones cannot.
    case Kind::Usize: return IntRange{"usize", false, std::numeric_limits<std::size_t>::max()};
    case Kind::U32: return IntRange{"u32", false, std::numeric_limits<std::uint32_t>::max()};
    case Kind::U16: return IntRange{"u16", false, std::numeric_limits<std::uint16_t>::max()};
    default: return std::nullopt;
  }
}

std::string expected_text(const TypeNode& t) {
  switch (t.kind) {
    case Kind::String: return "a string";
    case Kind::Boolean: return "a boolean";
    case Kind::F64: return "f64";
    case Kind::Array: return "a sequence";
    case Kind::AnyObject: return "a map";
    case Kind::Record: return "struct " + t.name;
    // An optional is described by its inner type, so the text does not mention that null is
    // accepted too.
    case Kind::Optional: return expected_text(*t.inner);
    case Kind::Any: return "any valid JSON value";
    case Kind::OneOf: return "a variant name";
    // Dereferenced unchecked because only integer kinds get here. A new kind that is no integer
    // needs its own case above, or this reads an empty optional.
    default: return int_range(t.kind)->expected;
  }
}

std::string unknown_variant(std::string_view given, const std::vector<std::string>& names) {
  if (names.empty()) return "unknown variant `" + std::string(given) + "`, there are no variants";
  return "unknown variant `" + std::string(given) + "`, expected " + one_of_text(names);
}

// The index of the field a key names (its name or an alias), or -1.
int find_field(const TypeNode& t, std::string_view key) {
  // The first match wins, and record() depends on that to detect keys claimed twice.
  for (std::size_t k = 0; k < t.fields.size(); ++k) {
    const Field& f = t.fields[k];
    if (f.name == key || std::find(f.aliases.begin(), f.aliases.end(), key) != f.aliases.end())
      return static_cast<int>(k);
  }
  return -1;
}

std::string element_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Text that does not parse comes back as 0.0 with `overflow` false, so callers must check the
// grammar first, as query_float does.
double decimal_to_double(std::string_view text, bool& overflow) {
  // A literal the grammar has checked; one too large for a double is infinite.
  const double d = decimal::parse(text).value_or(0.0);
  // Infinity of either sign counts as overflow.
  overflow = std::isinf(d);
  return d;
}

std::string unexpected_text(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + json::format_double(n.f) + "`";
}

// Uses the signed form whenever the value fits, so 5 is stored alike for a u64 and an i64 field.
// 9223372036854775807 is still signed; 9223372036854775808 is the first to stay unsigned.
json::value number_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.u);
      return n.u;
    case Number::Kind::Signed: return n.i;
    case Number::Kind::Float: break;
  }
  return n.f;
}

// The text quoted and escaped as a debug string: "a\"b\n\u{1}".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_at(s, i);
    // A step of at least one byte keeps the loop moving even if the decoder reports a length of 0.
    const std::size_t n = std::max<std::size_t>(1, d.length);
    const std::uint32_t cp = d.code_point;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (n == 2 && cp >= 0x80 && cp < 0xA0)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
          out += "\\u{" + std::string(buf, r.ptr) + "}";
        } else {
          // Copies the source bytes as they stand instead of encoding the code point again.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  return out + "\"";
}

}  // namespace detail

// --- building types ---------------------------------------------------------------------

Type string() { return make(Kind::String); }
Type boolean() { return make(Kind::Boolean); }
Type f64() { return make(Kind::F64); }
Type i64() { return make(Kind::I64); }
Type u64() { return make(Kind::U64); }
Type u32() { return make(Kind::U32); }
Type u16() { return make(Kind::U16); }
Type usize() { return make(Kind::Usize); }
Type any() { return make(Kind::Any); }
Type any_object() { return make(Kind::AnyObject); }

Type array_of(Type element) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::Array;
  node->inner = std::move(element);
  return node;
}

Type optional(Type inner) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::Optional;
  node->inner = std::move(inner);
  return node;
}

// The order of the names is kept, and it is the order unknown_variant lists them in.
Type one_of(std::vector<std::string> names) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::OneOf;
  node->names = std::move(names);
  return node;
}

Field required(std::string name, Type type, std::vector<std::string> aliases) {
  return Field{std::move(name), std::move(type), true, std::move(aliases), std::nullopt};
}

// An empty `def` means the key may be absent with nothing put in its place, which differs from a
// default of JSON null.
Field defaulted(std::string name, Type type, std::optional<boost::json::value> def, std::vector<std::string> aliases) {
  return Field{std::move(name), std::move(type), false, std::move(aliases), std::move(def)};
}

// Refuses ambiguous keys when the type is built, so that later lookups can stop at the first
// match.
Type record(std::string name, std::vector<Field> fields, Forms forms, UnknownKeys unknown) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::Record;
  node->forms = forms;
  node->unknown = unknown;
  node->name = std::move(name);
  node->fields = std::move(fields);
  // The fields must already be in the node, as find_field searches it. If field 0 has alias "b"
  // and field 1 is named "b", the lookup for field 1 returns 0 and the record is refused. An alias
  // equal to its own field's name finds the same index and passes.
  for (std::size_t k = 0; k < node->fields.size(); ++k) {
    const Field& f = node->fields[k];
    auto clash = [&](const std::string& key) { return detail::find_field(*node, key) != static_cast<int>(k); };
    if (clash(f.name) || std::any_of(f.aliases.begin(), f.aliases.end(), clash))
      throw std::logic_error("record " + node->name + " names the key of field " + f.name + " twice");
  }
  return node;
}

std::string Error::display() const {
  std::string out = path.empty() ? message : path + ": " + message;
  if (line > 0) out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

}  // namespace tolvane::body
