#pragma once
// The inside of a declared body type, shared by the type builders, the JSON reader and the
// query reader: the node each builder makes, and the wording and number rules both readers
// give their messages and values by.
#include "core/body.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::body {

enum class Kind { String, Boolean, F64, I64, U64, U32, U16, Usize, Any, AnyObject, Array, Optional, OneOf, Record };

struct TypeNode {
  Kind kind = Kind::Any;
  Type inner;                      // Array, Optional
  std::vector<std::string> names;  // OneOf
  std::string name;                // Record
  std::vector<Field> fields;       // Record
  Forms forms = Forms::ObjectOrArray;  // Record
  UnknownKeys unknown = UnknownKeys::Ignore;  // Record
};

namespace detail {

struct IntRange {
  const char* expected;
  bool is_signed;
  std::uint64_t max;
};

// The range of an integer kind; nullopt for the other kinds.
std::optional<IntRange> int_range(Kind kind);
// What a value of the type reads as in "expected ..." ("a string", "struct ProjectCreate").
std::string expected_text(const TypeNode& t);
std::string unknown_variant(std::string_view given, const std::vector<std::string>& names);
// The index of the field a key names (its name or an alias), or -1.
int find_field(const TypeNode& t, std::string_view key);
std::string element_count(std::size_t n);
// The text quoted and escaped as a debug string: "a\"b\n\u{1}".
std::string debug_quoted(std::string_view s);

// A decimal number text ("-12.5e3") as the nearest double. Values past the double range
// set `overflow`; values too small for it read as zero of their sign.
double decimal_to_double(std::string_view text, bool& overflow);

struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`".
std::string unexpected_text(const Number& n);
// Integers as int64 (uint64 above its range), floats as doubles.
boost::json::value number_value(const Number& n);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail
}  // namespace tolvane::body
