/*
 * Checks JSON text and query strings against a tree of type nodes and returns either the value,
 * with defaults filled in and aliases resolved, or an error with its message. The builder
 * functions make the tree; the JSON reader walks text and tree together by recursion, while the
 * query reader matches decoded pairs to the fields of one record. The JSON methods share a cursor,
 * a path to the current value and a stack of list elements, so each must leave the cursor just
 * past what it read. Their failures are thrown and turned into a result at the top.
 */
#include "core/body.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::body {

// A new kind needs a case in expected_text and in JsonReader::read: their defaults take what is
// left for an integer or a number and dereference int_range without a test.
enum class Kind { String, Boolean, F64, I64, U64, U32, U16, Usize, Any, AnyObject, Array, Optional, OneOf, Record };

// Only the members marked with the node's kind are filled in; the rest keep their defaults. An
// Array or Optional must have its inner type, which the readers dereference unchecked.
struct TypeNode {
  Kind kind = Kind::Any;
  Type inner;                      // Array, Optional
  std::vector<std::string> names;  // OneOf
  std::string name;                // Record
  std::vector<Field> fields;       // Record
  Forms forms = Forms::ObjectOrArray;  // Record
};

namespace {

// Enough for the kinds that carry nothing besides their kind; the others are filled in by their
// own builders.
Type make(Kind kind) {
  auto node = std::make_shared<TypeNode>();
  node->kind = kind;
  return node;
}

// `max` bounds the positive side. For a signed type the negative side reaches one further, which
// query_integer derives as max + 1.
struct IntRange {
  const char* expected;
  bool is_signed;
  std::uint64_t max;
};

// Gives nullopt for each kind that is not an integer, F64 included. query_value uses that as its
// test, while read_number must deal with F64 before it dereferences the result.
std::optional<IntRange> int_range(Kind kind) {
  switch (kind) {
    case Kind::I64: return IntRange{"i64", true, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    case Kind::U64: return IntRange{"u64", false, std::numeric_limits<std::uint64_t>::max()};
    case Kind::Usize: return IntRange{"usize", false, std::numeric_limits<std::size_t>::max()};
    case Kind::U32: return IntRange{"u32", false, std::numeric_limits<std::uint32_t>::max()};
    case Kind::U16: return IntRange{"u16", false, std::numeric_limits<std::uint16_t>::max()};
    default: return std::nullopt;
  }
}

// Words for the "expected ..." half of a message. An optional answers with its inner type, so the
// message does not mention that null would do as well.
std::string expected_text(const TypeNode& t) {
  switch (t.kind) {
    case Kind::String: return "a string";
    case Kind::Boolean: return "a boolean";
    case Kind::F64: return "f64";
    case Kind::Array: return "a sequence";
    case Kind::AnyObject: return "a map";
    case Kind::Record: return "struct " + t.name;
    case Kind::Optional: return expected_text(*t.inner);
    case Kind::Any: return "any valid JSON value";
    case Kind::OneOf: return "a variant name";
    default: return int_range(t.kind)->expected;
  }
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of_text(const std::vector<std::string>& names) {
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", `" : "`") + names[k] + "`";
  return out;
}

// An empty list is answered here because one_of_text would end in a bare "one of " for it.
std::string unknown_variant(std::string_view given, const std::vector<std::string>& names) {
  if (names.empty()) return "unknown variant `" + std::string(given) + "`, there are no variants";
  return "unknown variant `" + std::string(given) + "`, expected " + one_of_text(names);
}

// The index of the field a key names (its name or an alias), or -1.
int find_field(const TypeNode& t, std::string_view key) {
  // The first field in declaration order wins. record() relies on this to find a key that two
  // fields claim.
  for (std::size_t k = 0; k < t.fields.size(); ++k) {
    const Field& f = t.fields[k];
    if (f.name == key || std::find(f.aliases.begin(), f.aliases.end(), key) != f.aliases.end())
      return static_cast<int>(k);
  }
  return -1;
}

std::string element_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// The text quoted and escaped as a debug string: "a\"b\n\u{1}".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_at(s, i);
    // At least one byte is taken even if the decoder reports a length of zero, or the loop would
    // never end.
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
          // The original bytes are copied, not the code point encoded again.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  return out + "\"";
}

// A decimal number text ("-12.5e3") as the nearest double. Values past the double range
// set `overflow`; values too small for it read as zero of their sign.
double decimal_to_double(std::string_view text, bool& overflow) {
  overflow = false;
  double d = 0;
  // from_chars reports the same error for a value too large and one too small, and leaves `d`
  // untouched, so the direction has to be worked out from the text below.
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc::result_out_of_range) return d;
  // Out of range: decide the direction from the decimal exponent of the first digit.
  bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  long long int_digits = 0, leading_fraction_zeros = 0;
  bool seen_nonzero = false, in_fraction = false;
  long long exponent = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c == 'e' || c == 'E') {
      bool exp_negative = false;
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
      // The cap keeps an exponent of many digits from overflowing the integer; a capped exponent
      // is still far outside what a double can hold.
      for (; i < text.size(); ++i) exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
      if (exp_negative) exponent = -exponent;
      break;
    } else if (c != '0' || seen_nonzero) {
      // Digits before the point count from the first nonzero one, so leading zeros do not make a
      // number look larger.
      if (!in_fraction) ++int_digits;
      seen_nonzero = true;
    } else if (in_fraction) {
      ++leading_fraction_zeros;
    }
  }
  // This is the power of ten when the number is written as 0.ddd times it. "1e400" has one integer
  // digit, so 1 + 400 = 401 and it overflows; "0.001e-400" has two zeros after the point, so -2 -
  // 400 = -402 and it reads as zero.
  long long magnitude = (int_digits > 0 ? int_digits : -leading_fraction_zeros) + exponent;
  if (magnitude > 0) {
    overflow = true;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  return negative ? -0.0 : 0.0;
}

// --- JSON text ----------------------------------------------------------------------------

struct Segment {
  // One step of the path to a value: an object key, or a list index when `is_index` is set.
  // path_text joins them as "items[2].name".
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};

// Carries an error from any depth of the recursion up to JsonReader::run, which catches it and
// returns the error as the result.
struct Fail {
  Error error;
};

// Only the member that `kind` names holds the value. Signed is used for values below zero alone;
// zero and above are Unsigned, so comparisons with a range need not look at both members.
struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string unexpected_text(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + json::format_double(n.f) + "`";
}

// Integers that fit are stored as signed 64-bit, so that 5 has the same form whichever type it was
// read for. Only values from 9223372036854775808 up are stored as unsigned.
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

// enter() fails when its count reaches zero, so 127 nested lists and objects are read and the
// 128th is refused. This bounds the recursion and with it the use of the call stack.
constexpr int kDepthLimit = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A streaming reader over the whole text that checks each value against its type as it
// goes, so the first problem in document order is the one reported.
class JsonReader {
 public:
  // The reader keeps a view, so the text must outlive it. It serves one run: neither the cursor
  // nor the path is reset afterwards.
  explicit JsonReader(std::string_view text) : s_(text) {}

  Result run(const TypeNode& type) {
    try {
      auto v = read(type);
      // Only blanks may follow the value; "1 2" fails at the 2.
      if (skip_ws()) fail_peek("trailing characters");
      // An optional type given null at the top has no value to return and becomes a JSON null.
      return v ? std::move(*v) : json::value(nullptr);
    } catch (Fail& f) {
      return std::move(f.error);
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthLimit;
  // Where the reader is in the document. Pushes and pops must balance on success; on failure
  // nothing is popped, since fail_at reads the path from here.
  std::vector<Segment> path_;
  // Elements of the lists being read, innermost last: each list is built once at its
  // final size instead of growing (large lists would otherwise be copied many times).
  std::vector<json::value> elements_;

  // Takes the elements from `mark` on as one finished list. Inner lists have removed theirs by
  // then: in [1,[2,3]] the outer mark is 0 and the inner one 1, so the inner list takes 2 and 3
  // and leaves the 1 before it is pushed itself.
  json::array take_elements(std::size_t mark) {
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    json::array out(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return out;
  }

  bool eof() const { return i_ >= s_.size(); }
  // Does not check the bounds: call it only after skip_ws() or eof() has shown that a character is
  // left.
  char peek() const { return s_[i_]; }

  // Skips blanks; false when the text ends.
  bool skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return i_ < s_.size();
  }

  // Keys are joined by a dot and indexes follow without one, so an index at the start gives
  // "[2].name".
  std::string path_text() const {
    std::string out;
    for (const auto& seg : path_) {
      if (seg.is_index) {
        out += "[" + std::to_string(seg.index) + "]";
      } else {
        if (!out.empty()) out += '.';
        out += seg.key;
      }
    }
    return out;
  }

  // The position is counted only once, when reading stops, so it costs one pass.
  [[noreturn]] void fail_at(Error::Class cls, std::string message, std::size_t pos) {
    // fail_peek passes one past the cursor, which lies beyond the end when the text has run out.
    pos = std::min(pos, s_.size());
    auto head = s_.substr(0, pos);
    auto last_newline = head.rfind('\n');
    Error e;
    e.cls = cls;
    e.path = path_text();
    e.message = std::move(message);
    e.line = 1 + static_cast<int>(std::count(head.begin(), head.end(), '\n'));
    e.column = static_cast<int>(last_newline == std::string_view::npos ? pos : pos - last_newline - 1);
    throw Fail{std::move(e)};
  }
  // The class comes from the wording, so a message about text that ends too soon must begin with
  // "EOF while" to be classed as Eof.
  static Error::Class syntax_class(const std::string& message) {
    return message.starts_with("EOF while") ? Error::Class::Eof : Error::Class::Syntax;
  }
  // Syntax errors point at the offending character (1-based); errors found after a
  // value was consumed point just past it.
  [[noreturn]] void fail_here(std::string message) {
    // Classified in its own statement because the message is moved in the call, where the order in
    // which arguments are evaluated is not fixed.
    auto cls = syntax_class(message);
    fail_at(cls, std::move(message), i_);
  }
  [[noreturn]] void fail_peek(std::string message) {
    auto cls = syntax_class(message);
    fail_at(cls, std::move(message), i_ + 1);
  }
  // For text that is valid JSON but does not fit the type.
  [[noreturn]] void fail_data(std::string message) { fail_at(Error::Class::Data, std::move(message), i_); }

  // Once this returns, peek() may be called.
  void expect_value_start() {
    if (!skip_ws()) fail_peek("EOF while parsing a value");
  }

  // Called while the bracket is still unread, so that the error points at the bracket which goes
  // too deep.
  void enter() {
    if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
  }
  // Skipped when a read fails, which does no harm since the reader is not used again.
  void leave() { ++depth_left_; }

  // Reads the rest of a literal whose first letter the caller consumed. What follows it is not
  // looked at: in "nullx" the x is refused by whoever reads next.
  void ident(std::string_view rest) {
    for (char want : rest) {
      if (eof()) fail_here("EOF while parsing a value");
      if (s_[i_++] != want) fail_here("expected ident");
    }
  }

  // --- scalars ---

  std::uint32_t hex4() {
    // Fewer than four characters left counts as the end of the text, so the cursor is moved there
    // before the error is raised.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail_here("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    // A bad digit is noted and reported only after all four are consumed, so the position is just
    // past the group.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) ok = false;
      v = v * 16 + static_cast<std::uint32_t>(std::max(d, 0));
    }
    i_ += 4;
    if (!ok) fail_here("invalid escape");
    return v;
  }

  void unicode_escape(std::string& out) {
    std::uint32_t cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        if (eof()) fail_here("EOF while parsing a string");
        if (s_[i_++] != want) fail_here("unexpected end of hex escape");
      }
      std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, cp);
  }

  // The cast matters where char is signed: bytes of 0x80 and above would be negative and pass for
  // control characters.
  static bool plain_string_byte(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

  // Reads a string whose opening quote was consumed.
  std::string parse_string() {
    std::string out;
    for (;;) {
      // Plain characters are copied a run at a time; the loop turns only for an escape or the
      // closing quote.
      std::size_t run = i_;
      while (i_ < s_.size() && plain_string_byte(s_[i_])) ++i_;
      out.append(s_.substr(run, i_ - run));
      if (eof()) fail_here("EOF while parsing a string");
      char c = s_[i_++];
      if (c == '"') break;
      // The control character was already consumed, so fail_here points at it.
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (eof()) fail_here("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': unicode_escape(out); break;
        default: fail_here("invalid escape");
      }
    }
    // Checked once over the decoded string, because raw bytes were copied without a look; the
    // position reported is just past the closing quote.
    if (!text::is_valid_utf8(out)) fail_here("invalid unicode code point");
    return out;
  }

  // Passes over a string whose opening quote was consumed, without decoding it.
  void skip_string() {
    // Checks the form of the escapes only. Unlike parse_string it neither pairs surrogates nor
    // tests for UTF-8, as nothing of the string is kept.
    for (;;) {
      while (i_ < s_.size() && plain_string_byte(s_[i_])) ++i_;
      if (eof()) fail_here("EOF while parsing a string");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
      if (eof()) fail_here("EOF while parsing a string");
      char e = s_[i_++];
      if (e == 'u')
        hex4();
      else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
        fail_here("invalid escape");
    }
  }

  // Reads a number; `negative` when its minus sign was consumed. A skipped number is only
  // checked for its form, not converted.
  Number parse_number(bool negative, bool skipping) {
    // The minus sign is included again, since decimal_to_double takes the sign from the text.
    std::size_t start = negative ? i_ - 1 : i_;
    // The wording also sets the class: a number cut short is an Eof error when it is read and a
    // Syntax error when it is skipped.
    const char* eof_message = skipping ? "invalid number" : "EOF while parsing a value";
    if (eof()) fail_here(eof_message);
    char first = s_[i_++];
    if (first == '0') {
      // JSON allows no digit after a leading zero, so "01" is refused while "0", "0.1" and "0e1"
      // pass.
      if (!eof() && is_digit(peek())) fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (!eof() && is_digit(peek())) ++i_;
    } else {
      fail_here("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      ++i_;
      std::size_t digits = i_;
      while (!eof() && is_digit(peek())) ++i_;
      // At least one digit must follow the point: "1." and "1.e5" are refused.
      if (i_ == digits) fail_peek(eof() ? eof_message : "invalid number");
      is_float = true;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) fail_here(eof_message);
      if (!is_digit(s_[i_++])) fail_here("invalid number");
      while (!eof() && is_digit(peek())) ++i_;
      is_float = true;
    }
    // The caller of a skipped number ignores the result, so an empty one will do.
    if (skipping) return {};
    return to_number(s_.substr(start, i_ - start), negative, is_float);
  }

  // Integers stay exact as long as they fit 64 bits; anything with a point or an exponent, and any
  // larger integer, becomes a double. So 18446744073709551615 stays an integer and the next one up
  // is read as floating point.
  Number to_number(std::string_view text, bool negative, bool is_float) {
    Number n;
    if (!is_float) {
      std::uint64_t magnitude = 0;
      auto digits = text.substr(negative ? 1 : 0);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      bool fits = r.ec == std::errc();
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (fits && !negative) {
        n.u = magnitude;
        return n;
      }
      // Only the integer form drops its sign here; "-0.0" goes through the double and keeps it.
      if (fits && magnitude == 0) return n;  // "-0" is zero
      if (fits && magnitude <= kMinMagnitude) {
        n.kind = Number::Kind::Signed;
        // The magnitude 2^63 has no positive int64 counterpart, so the lowest value is named
        // directly instead of being negated.
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
      // Too large for a 64-bit integer: a double, as its decimal form would be.
    }
    bool overflow = false;
    n.kind = Number::Kind::Float;
    n.f = decimal_to_double(text, overflow);
    if (overflow) fail_here("number out of range");
    return n;
  }

  // A wrong value where a scalar, list, map or record was expected: the scalar is read
  // to name it, a bracket is left in place.
  [[noreturn]] void invalid_type(const TypeNode& t) {
    // The cursor must be on a character. Because the scalar is read in full, a malformed one is
    // reported as a syntax error of its own before its type is ever mentioned.
    std::string found;
    char c = peek();
    if (c == 'n') {
      ++i_;
      ident("ull");
      found = "null";
    } else if (c == 't' || c == 'f') {
      ++i_;
      ident(c == 't' ? "rue" : "alse");
      found = c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
      if (c == '-') ++i_;
      found = unexpected_text(parse_number(c == '-', false));
    } else if (c == '"') {
      ++i_;
      found = "string " + debug_quoted(parse_string());
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      fail_peek("expected value");
    }
    fail_data("invalid type: " + found + ", expected " + expected_text(t));
  }

  json::value read_number(const TypeNode& t) {
    expect_value_start();
    char c = peek();
    if (c != '-' && !is_digit(c)) invalid_type(t);
    if (c == '-') ++i_;
    Number n = parse_number(c == '-', false);
    if (t.kind == Kind::F64) {
      // Whole numbers are accepted for f64 and widened, so 3 is read as 3.0; large ones are
      // rounded to the nearest double.
      switch (n.kind) {
        case Number::Kind::Unsigned: return static_cast<double>(n.u);
        case Number::Kind::Signed: return static_cast<double>(n.i);
        case Number::Kind::Float: return n.f;
      }
    }
    IntRange range = *int_range(t.kind);
    std::string expected = range.expected;
    // The form decides, not the value: 5.0 is refused for an integer type although it is whole.
    if (n.kind == Number::Kind::Float) fail_data("invalid type: " + unexpected_text(n) + ", expected " + expected);
    // For u16, 70000 fails the first test and -1 the second. A Signed number needs no check of its
    // lower bound, since the only signed type is i64, which is how it is stored.
    if ((n.kind == Number::Kind::Unsigned && n.u > range.max) || (n.kind == Number::Kind::Signed && !range.is_signed))
      fail_data("invalid value: " + unexpected_text(n) + ", expected " + expected);
    return number_value(n);
  }

  // --- containers ---

  // Before the element at `index` of a list: true when there is one, false at "]" (left
  // in place). Errors here belong to the element's path.
  bool next_element(std::size_t index) {
    if (!skip_ws()) fail_peek("EOF while parsing a list");
    char c = peek();
    if (c == ']') return false;
    // The first element has no comma before it, so "[,1]" gets past here and is refused by the
    // reader of the element.
    if (index > 0) {
      if (c != ',') fail_peek("expected `,` or `]`");
      ++i_;
      if (!skip_ws()) fail_peek("EOF while parsing a value");
      if (peek() == ']') fail_peek("trailing comma");
    }
    return true;
  }

  // Walks the entries of an object whose "{" was consumed, through its "}". For each
  // key, `on_key` reads the rest of the entry (see value_under).
  template <class OnKey>
  void read_entries(OnKey&& on_key) {
    // `on_key` must consume the colon and the value and stop just past the value, since the next
    // turn looks for a comma or "}" there.
    for (bool first = true;; first = false) {
      if (!skip_ws()) fail_peek("EOF while parsing an object");
      char c = peek();
      if (c == '}') break;
      if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++i_;
        if (!skip_ws()) fail_peek("EOF while parsing a value");
        c = peek();
        if (c == '}') fail_peek("trailing comma");
      }
      if (c != '"') fail_peek("key must be a string");
      ++i_;
      on_key(parse_string());
    }
    ++i_;
  }

  // The colon and value of an entry, read under the entry's key.
  template <class ReadValue>
  auto value_under(std::string key, ReadValue&& read_value) {
    // Pushed before the colon is looked for, so a missing colon is reported under its key too.
    path_.push_back(Segment{std::move(key)});
    if (!skip_ws()) fail_peek("EOF while parsing an object");
    if (peek() != ':') fail_peek("expected `:`");
    ++i_;
    auto v = read_value();
    path_.pop_back();
    return v;
  }

  json::object read_map_of_any() {
    json::object out;
    read_entries([&](std::string key) {
      json::value v = value_under(key, [&] { return read_any(); });
      out[key] = std::move(v);  // a repeated key keeps its place and takes the later value
    });
    return out;
  }

  json::value read_any() {
    expect_value_start();
    char c = peek();
    switch (c) {
      case 'n':
        ++i_;
        ident("ull");
        return nullptr;
      case 't':
        ++i_;
        ident("rue");
        return true;
      case 'f':
        ++i_;
        ident("alse");
        return false;
      case '"': ++i_; return json::value(boost::json::string(parse_string()));
      case '-': ++i_; return number_value(parse_number(true, false));
      case '[': {
        enter();
        ++i_;
        std::size_t mark = elements_.size();
        for (std::size_t k = 0;; ++k) {
          // The index is pushed before next_element, so a missing comma is reported at the element
          // it should precede. The pop after the loop undoes the push of the turn that found "]".
          path_.push_back(Segment{{}, k, true});
          if (!next_element(k)) break;
          elements_.push_back(read_any());
          path_.pop_back();
        }
        path_.pop_back();
        ++i_;
        leave();
        return take_elements(mark);
      }
      case '{': {
        enter();
        ++i_;
        json::object out = read_map_of_any();
        leave();
        return out;
      }
      default:
        if (is_digit(c)) return number_value(parse_number(false, false));
        fail_peek("expected value");
    }
  }

  // Passes over a value of a key no field takes: checked to be JSON, nothing kept, no
  // depth limit (an explicit stack of open brackets).
  void skip_value() {
    // Holds the brackets still open, innermost last. Each turn of the outer loop reads one scalar
    // or opening bracket, then the inner loop closes what ends there. Nothing is added to path_,
    // so an error inside is reported under the skipped key itself.
    std::vector<char> open;
    for (;;) {
      if (!skip_ws()) fail_peek("EOF while parsing a value");
      char c = peek();
      bool opened = false;
      switch (c) {
        case 'n':
          ++i_;
          ident("ull");
          break;
        case 't':
          ++i_;
          ident("rue");
          break;
        case 'f':
          ++i_;
          ident("alse");
          break;
        case '"':
          ++i_;
          skip_string();
          break;
        case '-':
          ++i_;
          parse_number(true, true);
          break;
        case '[':
        case '{':
          ++i_;
          open.push_back(c);
          opened = true;
          break;
        default:
          if (!is_digit(c)) fail_peek("expected value");
          parse_number(false, true);
      }
      // A scalar with no bracket around it was the whole value.
      if (open.empty()) return;
      // Close what ends here, then move to the next element.
      bool after_value = !opened;
      // Leaves with the cursor before the next element, or returns when the last bracket closes.
      // In [1,{}] the comma after 1 leads back to the outer loop; "{" opens, "}" closes it and
      // counts as a value, and "]" then ends the whole.
      for (;;) {
        char frame = open.back();
        if (!skip_ws()) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        char d = peek();
        if (d == ',' && after_value) {
          ++i_;
          break;
        }
        // Right after an opening bracket this is an empty list or object. After a comma the outer
        // loop expects a value or key, so "[1,]" never gets here with its bracket.
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          ++i_;
          open.pop_back();
          if (open.empty()) return;
          after_value = true;
          continue;
        }
        if (after_value) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      // Within an object the key and its colon are passed here, so that the outer loop always
      // starts at a value.
      if (open.back() == '{') {
        if (!skip_ws()) fail_peek("EOF while parsing an object");
        if (peek() != '"') fail_peek("key must be a string");
        ++i_;
        skip_string();
        if (!skip_ws()) fail_peek("EOF while parsing an object");
        if (peek() != ':') fail_peek("expected `:`");
        ++i_;
      }
    }
  }

  json::value read_array(const TypeNode& t) {
    expect_value_start();
    if (peek() != '[') invalid_type(t);
    enter();
    ++i_;
    std::size_t mark = elements_.size();
    for (std::size_t k = 0;; ++k) {
      path_.push_back(Segment{{}, k, true});
      if (!next_element(k)) break;
      auto v = read(*t.inner);
      // A null given for an optional element stays in the list as null, so the later elements keep
      // their indexes; in a record such a value is left out.
      elements_.push_back(v ? std::move(*v) : json::value(nullptr));
      path_.pop_back();
    }
    path_.pop_back();
    ++i_;
    leave();
    return take_elements(mark);
  }

  json::value read_any_object(const TypeNode& t) {
    expect_value_start();
    if (peek() != '{') invalid_type(t);
    enter();
    ++i_;
    json::object out = read_map_of_any();
    leave();
    return out;
  }

  json::value read_one_of(const TypeNode& t) {
    expect_value_start();
    // Anything but a string gets this plain syntax error, not the invalid_type message of the
    // other kinds.
    if (peek() != '"') fail_peek("expected value");
    ++i_;
    std::string given = parse_string();
    if (std::find(t.names.begin(), t.names.end(), given) == t.names.end()) fail_data(unknown_variant(given, t.names));
    return json::value(boost::json::string(given));
  }

  // What a record's reading has found so far, field by field.
  struct Slots {
    // `given` tells a key that was absent, which takes its default, from one given as null, which
    // does not; in both cases `values` is empty.
    std::vector<char> given;
    std::vector<std::optional<json::value>> values;  // nullopt: given as null (optional)
    explicit Slots(std::size_t n) : given(n, 0), values(n) {}
  };

  // Writes the fields in the order of their declaration and under their own names, whatever order
  // or aliases the input used. For an optional field with default 5, an absent key gives 5, null
  // gives no key at all, and 7 gives 7. The values are moved out, so the slots serve once.
  static json::object assemble(const TypeNode& t, Slots& slots) {
    json::object out;
    for (std::size_t k = 0; k < t.fields.size(); ++k) {
      const Field& f = t.fields[k];
      if (slots.given[k]) {
        if (slots.values[k]) out[f.name] = std::move(*slots.values[k]);
      } else if (f.default_value) {
        out[f.name] = *f.default_value;
      }
    }
    return out;
  }

  json::value record_from_object(const TypeNode& t) {
    Slots slots(t.fields.size());
    read_entries([&](std::string key) {
      int k = find_field(t, key);
      if (k < 0) {
        // An unknown key is no error, but its value must still be well-formed.
        value_under(std::move(key), [&] {
          skip_value();
          // value_under stores what this returns, so it has to return something.
          return 0;
        });
        return;
      }
      auto idx = static_cast<std::size_t>(k);
      // A name and one of its aliases count as the same field, so giving both is a duplicate.
      if (slots.given[idx]) {
        // Moves the reported position past blanks after the key. The key is not on the path yet,
        // so the error names the record that holds it.
        skip_ws();
        fail_data("duplicate field `" + t.fields[idx].name + "`");
      }
      slots.given[idx] = 1;
      slots.values[idx] = value_under(std::move(key), [&] { return read(*t.fields[idx].type); });
    });
    // Looked for only at the closing brace, so a problem in any entry is reported first; of
    // several missing fields the first declared is named.
    for (std::size_t k = 0; k < t.fields.size(); ++k)
      if (!slots.given[k] && t.fields[k].required) fail_data("missing field `" + t.fields[k].name + "`");
    return assemble(t, slots);
  }

  json::value record_from_array(const TypeNode& t) {
    const std::size_t n = t.fields.size();
    Slots slots(n);
    std::size_t k = 0;
    // Elements are matched to fields by position, in the order of declaration.
    for (; k < n; ++k) {
      path_.push_back(Segment{{}, k, true});
      bool present = next_element(k);
      if (present) {
        slots.values[k] = read(*t.fields[k].type);
        slots.given[k] = 1;
      }
      // Popped before the length is checked, so a list that is too short is reported under the
      // record and not under an index.
      path_.pop_back();
      if (!present) break;
    }
    if (k < n) {
      ++i_;  // the "]" that ended the list early
      // Carries on from the first field without an element. A list for an ObjectOrFullArray record
      // must fill each field; otherwise only required ones are missed. With three fields of which
      // only the second has a default, [1] passes over index 1 and fails at index 2 with "invalid
      // length 2", which is the index of the missing field and not the length of the list.
      for (; k < n; ++k)
        if (t.fields[k].required || t.forms == Forms::ObjectOrFullArray)
          fail_data("invalid length " + std::to_string(k) + ", expected struct " + t.name + " with " +
                    element_count(n));
      return assemble(t, slots);
    }
    if (!skip_ws()) fail_peek("EOF while parsing a list");
    // Each field has its element, so a comma can only be a trailing one or the start of an element
    // too many; the look ahead picks the message.
    if (peek() == ',') {
      ++i_;
      bool trailing_comma = skip_ws() && peek() == ']';
      fail_peek(trailing_comma ? "trailing comma" : "trailing characters");
    }
    if (peek() != ']') fail_peek("trailing characters");
    ++i_;
    return assemble(t, slots);
  }

  json::value read_record(const TypeNode& t) {
    expect_value_start();
    char c = peek();
    // A list is accepted in place of an object unless the record is ObjectOnly.
    if (c != '{' && (c != '[' || t.forms == Forms::ObjectOnly)) invalid_type(t);
    enter();
    ++i_;
    json::value v = c == '{' ? record_from_object(t) : record_from_array(t);
    leave();
    return v;
  }

  // nullopt: an optional value given as null.
  std::optional<json::value> read(const TypeNode& t) {
    switch (t.kind) {
      case Kind::String: {
        expect_value_start();
        if (peek() != '"') invalid_type(t);
        ++i_;
        return json::value(boost::json::string(parse_string()));
      }
      case Kind::Boolean: {
        expect_value_start();
        char c = peek();
        if (c != 't' && c != 'f') invalid_type(t);
        ++i_;
        ident(c == 't' ? "rue" : "alse");
        return json::value(c == 't');
      }
      case Kind::Optional:
        // At the end of the text this is false and the inner type reports the error. A leading "n"
        // is enough to decide, as no other JSON value begins with it.
        if (skip_ws() && peek() == 'n') {
          ++i_;
          ident("ull");
          return std::nullopt;
        }
        return read(*t.inner);
      case Kind::Any: return read_any();
      case Kind::AnyObject: return read_any_object(t);
      case Kind::Array: return read_array(t);
      case Kind::OneOf: return read_one_of(t);
      case Kind::Record: return read_record(t);
      // The kinds left are F64 and the integers, which read_number tells apart.
      default: return read_number(t);
    }
  }
};

// --- query strings --------------------------------------------------------------------

// Form decoding: "+" is a blank, "%XX" a byte, and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view in) {
  std::string bytes = text::percent_decode_bytes(in, true);
  return text::is_valid_utf8(bytes) ? bytes : text::lossy_utf8(bytes);
}

// `error` has a meaning only when `value` is empty.
struct QueryValue {
  std::optional<json::value> value;
  std::string error;
};

// Follows the rules of a number in a query, not those of JSON: a leading "+" and leading zeros are
// accepted, so "+007" is 7.
QueryValue query_integer(std::string_view s, const IntRange& range) {
  if (s.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  bool negative = false;
  if ((s[0] == '+' || s[0] == '-') && s.size() == 1) return {std::nullopt, "invalid digit found in string"};
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-' && range.is_signed) {
    negative = true;
    s.remove_prefix(1);
  }
  // One more on the negative side: 9223372036854775808 for i64. The sum cannot wrap, since
  // `negative` is set for signed types only.
  const std::uint64_t limit = negative ? range.max + 1 : range.max;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return {std::nullopt, "invalid digit found in string"};
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` never passes the limit. For u16 with v = 6553, the digit 5
    // gives (65535 - 5) / 10 = 6553 and is taken, while 6 gives 6552 and is refused.
    if (v > (limit - d) / 10)
      return {std::nullopt,
              negative ? "number too small to fit in target type" : "number too large to fit in target type"};
    v = v * 10 + d;
  }
  Number n;
  if (negative && v > 0) {
    n.kind = Number::Kind::Signed;
    // As in to_number, the lowest value cannot be reached by negating a positive one.
    n.i = v == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  } else {
    n.u = v;
  }
  return {number_value(n), {}};
}

QueryValue query_float(std::string_view s) {
  if (s.empty()) return {std::nullopt, "cannot parse float from empty string"};
  bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  // Ignores case in the text but not in the name, which must be passed in lower case.
  auto named = [&](std::string_view name) {
    return s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  if (named("inf") || named("infinity")) return {json::value(negative ? -HUGE_VAL : HUGE_VAL), {}};
  // The sign is dropped here, so "-nan" and "nan" give the same value.
  if (named("nan")) return {json::value(std::numeric_limits<double>::quiet_NaN()), {}};
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  // Counts the digits on both sides of the point, so ".5" and "5." pass while "." alone does not.
  std::size_t digits = i;
  if (i < s.size() && s[i] == '.') {
    std::size_t fraction = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    digits += i - fraction;
  }
  bool ok = digits > 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    ok = i > exp_start;
  }
  // The whole text must be used up; "1.5x" stops at the x and is refused.
  if (!ok || i != s.size()) return {std::nullopt, "invalid float literal"};
  // A plus sign is left off because from_chars does not accept one.
  std::string text = (negative ? "-" : "") + std::string(s);
  bool overflow = false;  // too large reads as infinity, as the number reader does
  return {json::value(decimal_to_double(text, overflow)), {}};
}

QueryValue query_value(const TypeNode& t, const std::string& text) {
  switch (t.kind) {
    // A query has no null: an optional field is either absent or read as its inner type, so the
    // text "null" is a plain string for an optional string.
    case Kind::Optional: return query_value(*t.inner, text);
    case Kind::String:
    case Kind::Any: return {json::value(boost::json::string(text)), {}};
    // Exact and in lower case: "True" and "1" are refused.
    case Kind::Boolean:
      if (text == "true" || text == "false") return {json::value(text == "true"), {}};
      return {std::nullopt, "provided string was not `true` or `false`"};
    case Kind::F64: return query_float(text);
    case Kind::OneOf:
      if (std::find(t.names.begin(), t.names.end(), text) == t.names.end())
        return {std::nullopt, unknown_variant(text, t.names)};
      return {json::value(boost::json::string(text)), {}};
    default:
      if (auto range = int_range(t.kind)) return query_integer(text, *range);
      // A list, map or record has no form in a query. This is a mistake in the program's own
      // types, so it is thrown, not returned, and only when such a field turns up in a query.
      throw std::logic_error("a query field must be a text, a number, a boolean or a name");
  }
}

// Sets no path and no position: the message is all that a query error carries.
Error query_error(std::string message) {
  Error e;
  e.cls = Error::Class::Data;
  e.message = std::move(message);
  return e;
}

}  // namespace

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

// An empty list is accepted and then refuses each value, with the message that there are no
// variants.
Type one_of(std::vector<std::string> names) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::OneOf;
  node->names = std::move(names);
  return node;
}

Field required(std::string name, Type type, std::vector<std::string> aliases) {
  return Field{std::move(name), std::move(type), true, std::move(aliases), std::nullopt};
}

// The default is copied into the result as it stands, without a check against `type`. With no
// default, an absent field leaves no key in the result.
Field defaulted(std::string name, Type type, std::optional<boost::json::value> def, std::vector<std::string> aliases) {
  return Field{std::move(name), std::move(type), false, std::move(aliases), std::move(def)};
}

Type record(std::string name, std::vector<Field> fields, Forms forms) {
  auto node = std::make_shared<TypeNode>();
  node->kind = Kind::Record;
  node->forms = forms;
  node->name = std::move(name);
  node->fields = std::move(fields);
  for (std::size_t k = 0; k < node->fields.size(); ++k) {
    const Field& f = node->fields[k];
    // find_field returns the first field that answers to a key, so any index other than this
    // field's own means an earlier field has it. If field 0 has the alias "b" and field 1 is named
    // "b", looking up "b" from field 1 gives 0 and throws. Without this the later field could
    // never be filled under that key.
    auto clash = [&](const std::string& key) { return find_field(*node, key) != static_cast<int>(k); };
    if (clash(f.name) || std::any_of(f.aliases.begin(), f.aliases.end(), clash))
      throw std::logic_error("record " + node->name + " names the key of field " + f.name + " twice");
  }
  return node;
}

// --- reading ------------------------------------------------------------------------------

std::string Error::display() const {
  std::string out = path.empty() ? message : path + ": " + message;
  if (line > 0) out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

// `type` must not be null. Each call makes its own reader, so calls share no state beyond the
// type, which is only read.
Result read_json(std::string_view text, const Type& type) { return JsonReader(text).run(*type); }

std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Passes over the empty parts of "a=1&&b=2" or a trailing "&".
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Split at the first "=" and before decoding, so "a=b=c" gives the value "b=c", and an encoded
    // "&" or "=" stays part of its text. A key without "=" has an empty value.
    pairs.push_back({form_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1))});
  }
  return pairs;
}

Result read_query(std::string_view query, const Type& record_type) {
  const TypeNode& t = *record_type;
  if (t.kind != Kind::Record) throw std::logic_error("a query string is read into a record");
  std::vector<char> given(t.fields.size(), 0);
  std::vector<std::optional<json::value>> values(t.fields.size());
  for (const QueryPair& pair : query_pairs(query)) {
    int k = find_field(t, pair.key);
    // Keys that no field takes are ignored, as in a JSON object.
    if (k < 0) continue;
    auto idx = static_cast<std::size_t>(k);
    // A repeated key is an error, not a list, and an alias counts as its field.
    if (given[idx]) return query_error("duplicate field `" + t.fields[idx].name + "`");
    given[idx] = 1;
    auto v = query_value(*t.fields[idx].type, pair.value);
    if (!v.value) return query_error(std::move(v.error));
    values[idx] = std::move(v.value);
  }
  json::object out;
  for (std::size_t k = 0; k < t.fields.size(); ++k) {
    const Field& f = t.fields[k];
    // A given field always has a value here, since a failed conversion returned above; that is why
    // it is dereferenced without the test that assemble needs for nulls.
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
